#pragma once
// Recording fakes of the registration window's view, for tests that drive the account windows'
// logic without a window. Fields hold what the test types and what the core writes; every other
// call is recorded in order. The password windows' fakes are in fake_password_views.h.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/registration_view.h"

namespace postern::testing {

class FakeRegistrationView : public RegistrationView {
 public:
  RegistrationEvents* events = nullptr;
  bool shown = false;
  int times_shown = 0;
  std::optional<RegistrationLayout> layout;
  std::map<RegistrationField, std::string> fields;
  // Every text the core wrote, in order.
  std::vector<std::pair<RegistrationField, std::string>> written;
  std::optional<int> password_limit;
  // Every focus asked for: the field and whether its text was selected.
  std::vector<std::pair<RegistrationField, bool>> focuses;
  std::optional<bool> agreement_ticked;
  std::vector<RegistrationSubmitPicture> submit_pictures;
  std::vector<bool> submit_enables;  // every change, in order

  void set_events(RegistrationEvents* value) override { events = value; }
  void show_centred() override {
    shown = true;
    ++times_shown;
  }
  void hide() override { shown = false; }
  void set_layout(const RegistrationLayout& value) override { layout = value; }
  GbkString field_text(RegistrationField field) override { return fields[field]; }
  void set_field_text(RegistrationField field, GbkView text) override {
    fields[field] = std::string(text);
    written.emplace_back(field, std::string(text));
  }
  void set_password_limit(int characters) override { password_limit = characters; }
  void focus_field(RegistrationField field, bool select_all) override {
    focuses.emplace_back(field, select_all);
  }
  void set_agreement_ticked(bool ticked) override { agreement_ticked = ticked; }
  void set_submit_picture(RegistrationSubmitPicture picture) override {
    submit_pictures.push_back(picture);
  }
  void set_submit_enabled(bool enabled) override { submit_enables.push_back(enabled); }

  // The submit button as it is now: enabled, and showing its latest picture.
  bool submit_enabled() const { return !submit_enables.empty() && submit_enables.back(); }
  std::optional<RegistrationSubmitPicture> submit_picture() const {
    if (submit_pictures.empty()) return std::nullopt;
    return submit_pictures.back();
  }

  // The player fills the whole form.
  void type(std::map<RegistrationField, std::string> values) {
    for (auto& [field, text] : values) fields[field] = std::move(text);
  }
};

}  // namespace postern::testing
