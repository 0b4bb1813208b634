#pragma once
// The password-change window, the password-recovery window and the verification picture window:
// what the core shows in them (the views) and what the player does in them (the events). The core
// decides every text, limit and enabled state; a view only draws them and hands back what was
// typed. Every call either way comes on the UI thread.
#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace postern {

// ---- Password change ---------------------------------------------------------------------------

enum class PasswordChangeField { account, old_password, new_password, confirmation };

// The texts of the four fields, as typed (GBK).
struct PasswordChangeForm {
  GbkString account;
  GbkString old_password;
  GbkString new_password;
  GbkString confirmation;
};

class PasswordChangeEvents {
 public:
  virtual ~PasswordChangeEvents() = default;
  virtual void on_submit() = 0;
  // The player closed the window with its close control.
  virtual void on_close() = 0;
};

class PasswordChangeView {
 public:
  PasswordChangeView() = default;
  PasswordChangeView(const PasswordChangeView&) = delete;
  PasswordChangeView& operator=(const PasswordChangeView&) = delete;
  virtual ~PasswordChangeView() = default;

  // Where the window reports the player's actions; nullptr: nowhere.
  virtual void set_events(PasswordChangeEvents* events) = 0;

  // The window is owned by the main window and made once, hidden; these show and hide it.
  virtual void show_window() = 0;
  virtual void hide_window() = 0;
  // Centres the window on the screen.
  virtual void centre_window() = 0;

  virtual PasswordChangeForm form() = 0;
  virtual void clear_fields() = 0;
  // Replaces the account field's text (the account lower-cased in place).
  virtual void set_account(GbkView text) = 0;
  // How many characters the three password fields accept.
  virtual void set_password_limit(int characters) = 0;
  virtual void focus_field(PasswordChangeField field) = 0;
  virtual void set_submit_enabled(bool enabled) = 0;
};

// ---- Password recovery -------------------------------------------------------------------------

enum class PasswordRecoveryField { account, birth_date, question1, answer1, question2, answer2 };

struct PasswordRecoveryForm {
  GbkString account;
  GbkString birth_date;
  GbkString question1;
  GbkString answer1;
  GbkString question2;
  GbkString answer2;
};

class PasswordRecoveryEvents {
 public:
  virtual ~PasswordRecoveryEvents() = default;
  virtual void on_submit() = 0;
  virtual void on_close() = 0;
};

class PasswordRecoveryView {
 public:
  PasswordRecoveryView() = default;
  PasswordRecoveryView(const PasswordRecoveryView&) = delete;
  PasswordRecoveryView& operator=(const PasswordRecoveryView&) = delete;
  virtual ~PasswordRecoveryView() = default;

  virtual void set_events(PasswordRecoveryEvents* events) = 0;

  virtual void show_window() = 0;
  virtual void hide_window() = 0;
  virtual void centre_window() = 0;

  virtual PasswordRecoveryForm form() = 0;
  virtual void clear_fields() = 0;
  virtual void set_account(GbkView text) = 0;
  virtual void focus_field(PasswordRecoveryField field) = 0;
  // Selects the whole text of the field (after focusing it).
  virtual void select_field_text(PasswordRecoveryField field) = 0;
  virtual void set_submit_enabled(bool enabled) = 0;
};

// ---- Verification picture ----------------------------------------------------------------------

// A clickable region of the verification picture, in the picture's own pixels.
struct VerificationRegion {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const VerificationRegion&) const = default;
};

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// Where the window's parts go, in the window's pixels: the window's size, the picture control's
// top left corner and size (the picture's own), and the top of the controls under it.
struct VerificationLayout {
  int window_width = 0;
  int window_height = 0;
  int picture_left = 0;
  int picture_top = 0;
  PictureSize picture;
  int controls_top = 0;
  bool operator==(const VerificationLayout&) const = default;
};

class VerificationEvents {
 public:
  virtual ~VerificationEvents() = default;
  // A press of the mouse button that chooses a region (the primary one) or the one that takes a
  // choice back (the secondary one), at (x, y) in the picture's pixels.
  virtual void on_choose(int x, int y) = 0;
  virtual void on_unchoose(int x, int y) = 0;
  virtual void on_confirm() = 0;
  // The player closed the window with its close control.
  virtual void on_close() = 0;
};

class VerificationView {
 public:
  VerificationView() = default;
  VerificationView(const VerificationView&) = delete;
  VerificationView& operator=(const VerificationView&) = delete;
  virtual ~VerificationView() = default;

  virtual void set_events(VerificationEvents* events) = 0;

  // Puts the picture (an image file's bytes) in the picture control and returns its size;
  // {0, 0}, with the control left empty, when the bytes are no image the view can read.
  virtual PictureSize set_picture(ByteView image) = 0;
  virtual void set_layout(const VerificationLayout& layout) = 0;
  // Shows the window modal over the main window; returns at once.
  virtual void show_window() = 0;
  // Takes the window away at the core's word; on_close is for the player's close control only.
  virtual void close_window() = 0;
  // Draws the rectangles of `regions` on the picture, and no others.
  virtual void draw_regions(const std::vector<VerificationRegion>& regions) = 0;
};

}  // namespace postern
