#pragma once
// The registration window as the core sees it: the form, the agreement row with its two links,
// the submit button with its pictures (RegistrationView), and what the player does in it
// (RegistrationEvents). The window is an owned window of the main window, created hidden at
// start; the core decides every text, picture, limit and place. Every call either way comes on
// the UI thread.
#include "base/bytes.h"

namespace postern {

// The form's fields, in the order of the window.
enum class RegistrationField {
  account,
  password,
  password_confirmation,
  full_name,
  identity_card,
  birth_date,
  question1,
  answer1,
  question2,
  answer2,
};

// The submit button's pictures: the three steps of the start-up countdown, and unavailable (no
// connection, or a request on its way).
enum class RegistrationSubmitPicture {
  countdown_first,
  countdown_second,
  countdown_third,
  unavailable
};

// The agreement row under the form: the tick box, the user-agreement link, the control between
// the two links and the privacy-policy link.
struct RegistrationLayout {
  bool user_agreement_link = true;
  bool privacy_link = true;
  bool link_separator = true;
  // Set: the link that is still shown moves to this left position (pixels, window coordinates).
  int moved_link_left = -1;
  // False: the whole row is hidden, and the window takes its other background picture, the
  // height `compact_height` and the submit button the top position `compact_submit_top`.
  bool agreement_row = true;
  int compact_height = 0;
  int compact_submit_top = 0;
  bool operator==(const RegistrationLayout&) const = default;
};

class RegistrationEvents {
 public:
  virtual ~RegistrationEvents() = default;
  virtual void on_submit() = 0;
  // A click on the tick box (the view does not flip it itself: the core answers with
  // set_agreement_ticked).
  virtual void on_agreement_clicked() = 0;
  virtual void on_user_agreement_link() = 0;
  virtual void on_privacy_link() = 0;
  // The window's close control. The view does not hide itself: the core answers with hide().
  virtual void on_close() = 0;
};

class RegistrationView {
 public:
  RegistrationView() = default;
  RegistrationView(const RegistrationView&) = delete;
  RegistrationView& operator=(const RegistrationView&) = delete;
  virtual ~RegistrationView() = default;

  // Where the window's events go; nullptr: nowhere.
  virtual void set_events(RegistrationEvents* events) = 0;

  // Shows the window centred on the screen, over the main window.
  virtual void show_centred() = 0;
  virtual void hide() = 0;

  virtual void set_layout(const RegistrationLayout& layout) = 0;
  // The field's text (GBK).
  virtual GbkString field_text(RegistrationField field) = 0;
  virtual void set_field_text(RegistrationField field, GbkView text) = 0;
  // The most characters the password and confirmation fields accept.
  virtual void set_password_limit(int characters) = 0;
  // Gives the field the keyboard focus; with `select_all` its whole text is selected.
  virtual void focus_field(RegistrationField field, bool select_all) = 0;
  virtual void set_agreement_ticked(bool ticked) = 0;
  virtual void set_submit_picture(RegistrationSubmitPicture picture) = 0;
  virtual void set_submit_enabled(bool enabled) = 0;
};

}  // namespace postern
