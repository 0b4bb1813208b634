/*
 * Recording fakes of the password-change, recovery and verification windows, which a test hands to
 * the core in place of real windows. Each core call lands in a public field: the latest value of a
 * control, a counter per show, centre, clear or close, or a vector where the order of calls
 * matters. The test plays the player through the helpers that are not overrides. These call
 * straight into the events object the core registered, so set_events must have run before any
 * press, choose or unchoose.
 */
#pragma once
// Recording fakes of the password-change, password-recovery and verification picture windows
// (ui/password_views.h). Each keeps what the core told it (the latest value of each control and,
// where the order matters, every change) and plays the player: typing into the fields, pressing
// the buttons, clicking the picture.
#include <optional>
#include <string>
#include <vector>

#include "ui/password_views.h"

namespace postern::testing {

class FakePasswordChangeView : public PasswordChangeView {
 public:
  PasswordChangeEvents* events = nullptr;
  bool visible = false;
  int shows = 0;
  int centred = 0;
  int clears = 0;
  // What form() returns. The player's typing and the account the core writes share this one form,
  // so clear_fields wipes both.
  PasswordChangeForm fields;
  int password_limit = 0;
  std::vector<PasswordChangeField> focused;
  // Empty until the core first enables or disables submit, so a test can tell "never set" from
  // false.
  std::optional<bool> submit_enabled;

  // The player.
  void type(PasswordChangeForm form) { fields = std::move(form); }
  void press_submit() { events->on_submit(); }
  void press_close() { events->on_close(); }

  void set_events(PasswordChangeEvents* value) override { events = value; }
  void show_window() override {
    visible = true;
    ++shows;
  }
  void hide_window() override { visible = false; }
  void centre_window() override { ++centred; }
  PasswordChangeForm form() override { return fields; }
  // Resets the form to its defaults and counts the clear, so a test can check both that the fields
  // were emptied and how often.
  void clear_fields() override {
    fields = {};
    ++clears;
  }
  void set_account(GbkView text) override { fields.account = text; }
  void set_password_limit(int characters) override { password_limit = characters; }
  void focus_field(PasswordChangeField field) override { focused.push_back(field); }
  void set_submit_enabled(bool enabled) override { submit_enabled = enabled; }
};

class FakePasswordRecoveryView : public PasswordRecoveryView {
 public:
  PasswordRecoveryEvents* events = nullptr;
  bool visible = false;
  int shows = 0;
  int centred = 0;
  int clears = 0;
  PasswordRecoveryForm fields;
  std::vector<PasswordRecoveryField> focused;
  // Fields whose text the core asked to select, in order, kept apart from plain focus requests.
  std::vector<PasswordRecoveryField> selected;
  std::optional<bool> submit_enabled;

  void type(PasswordRecoveryForm form) { fields = std::move(form); }
  void press_submit() { events->on_submit(); }
  void press_close() { events->on_close(); }

  void set_events(PasswordRecoveryEvents* value) override { events = value; }
  void show_window() override {
    visible = true;
    ++shows;
  }
  void hide_window() override { visible = false; }
  void centre_window() override { ++centred; }
  PasswordRecoveryForm form() override { return fields; }
  void clear_fields() override {
    fields = {};
    ++clears;
  }
  void set_account(GbkView text) override { fields.account = text; }
  void focus_field(PasswordRecoveryField field) override { focused.push_back(field); }
  void select_field_text(PasswordRecoveryField field) override { selected.push_back(field); }
  void set_submit_enabled(bool enabled) override { submit_enabled = enabled; }
};

class FakeVerificationView : public VerificationView {
 public:
  VerificationEvents* events = nullptr;
  // What set_picture answers: the size of a picture the view could read.
  PictureSize readable_size{200, 80};
  std::vector<std::string> pictures;  // every picture given, as bytes
  std::optional<VerificationLayout> layout;
  bool open = false;
  int shows = 0;
  int closes = 0;
  std::vector<std::vector<VerificationRegion>> drawings;  // every drawing, in order

  void choose(int x, int y) { events->on_choose(x, y); }
  void unchoose(int x, int y) { events->on_unchoose(x, y); }
  void press_confirm() { events->on_confirm(); }
  void press_close() { events->on_close(); }

  void set_events(VerificationEvents* value) override { events = value; }
  // Copies the image bytes into a string, so a test can compare them after the caller's buffer is
  // gone. It answers readable_size whatever the bytes are.
  PictureSize set_picture(ByteView image) override {
    pictures.emplace_back(reinterpret_cast<const char*>(image.data()), image.size());
    return readable_size;
  }
  void set_layout(const VerificationLayout& value) override { layout = value; }
  void show_window() override {
    open = true;
    ++shows;
  }
  void close_window() override {
    open = false;
    ++closes;
  }
  void draw_regions(const std::vector<VerificationRegion>& regions) override {
    drawings.push_back(regions);
  }
  // The rectangles on the picture now.
  std::vector<VerificationRegion> drawn() const {
    // Before any draw_regions call nothing is drawn, so an empty list stands for that state.
    return drawings.empty() ? std::vector<VerificationRegion>{} : drawings.back();
  }
};

}  // namespace postern::testing
