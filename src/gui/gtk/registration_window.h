#pragma once
// The registration window: the ten fields of the form, the agreement row (the tick box, the
// user-agreement link, the word between the links and the privacy-policy link) and the submit
// button with its pictures: the start-up countdown's three steps as a ring that empties around
// the seconds left, and a crossed-out plug while the button is unavailable. Enabled, the button
// shows its text. Made once, hidden, owned by the main window; the core shows and hides it.
//
// The window's close controls (its header's and the window manager's) only report on_close; the
// core answers with hide(). Without events they hide the window themselves, so it never sticks.
// UI thread.
#include <gtk/gtk.h>

#include <array>

#include "gui/gtk/account_form.h"
#include "ui/registration_view.h"

namespace postern::gtk {

inline constexpr int kRegistrationWidth = 460;
inline constexpr int kRegistrationHeight = 590;
inline constexpr int kRegistrationSubmitTop = 516;
inline constexpr int kRegistrationFields = 10;

class GtkRegistrationWindow : public RegistrationView {
 public:
  explicit GtkRegistrationWindow(GtkWindow* owner);
  ~GtkRegistrationWindow() override;

  void set_events(RegistrationEvents* events) override { events_ = events; }
  // Centred over the main window while it shows (else on the screen).
  void show_centred() override;
  void hide() override;
  void set_layout(const RegistrationLayout& layout) override;
  GbkString field_text(RegistrationField field) override;
  void set_field_text(RegistrationField field, GbkView text) override;
  void set_password_limit(int characters) override;
  void focus_field(RegistrationField field, bool select_all) override;
  void set_agreement_ticked(bool ticked) override;
  void set_submit_picture(RegistrationSubmitPicture picture) override;
  void set_submit_enabled(bool enabled) override;

  // For the tests and the screenshots.
  GtkWidget* window() const { return parts_.window; }
  GtkWidget* entry(RegistrationField field) const;
  GtkWidget* tick() const { return tick_; }
  GtkWidget* user_agreement_link() const { return user_link_; }
  GtkWidget* link_separator() const { return separator_; }
  GtkWidget* privacy_link() const { return privacy_link_; }
  GtkWidget* submit() const { return submit_; }
  GtkWidget* close_control() const { return parts_.close_button; }
  bool agreement_ticked() const { return ticked_; }
  RegistrationSubmitPicture submit_picture() const { return picture_; }
  // The window's client height as the layout makes it.
  int height() const { return height_; }

 private:
  static void on_submit(GtkButton*, gpointer data);
  static void on_tick(GtkButton*, gpointer data);
  static void on_user_link(GtkButton*, gpointer data);
  static void on_privacy_link(GtkButton*, gpointer data);
  static gboolean on_close_control(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean draw_tick(GtkWidget* area, cairo_t* cr, gpointer data);
  static gboolean draw_submit_picture(GtkWidget* area, cairo_t* cr, gpointer data);
  void close_requested();
  void update_submit();

  GtkWindow* owner_;
  RegistrationEvents* events_ = nullptr;
  AccountWindowParts parts_;
  std::array<GtkWidget*, kRegistrationFields> entries_{};
  GtkWidget* tick_ = nullptr;           // button: the tick picture and its words
  GtkWidget* tick_picture_ = nullptr;
  GtkWidget* user_link_ = nullptr;
  GtkWidget* separator_ = nullptr;
  GtkWidget* privacy_link_ = nullptr;
  GtkWidget* submit_ = nullptr;
  GtkWidget* submit_picture_area_ = nullptr;
  GtkWidget* submit_label_ = nullptr;
  bool ticked_ = false;
  RegistrationSubmitPicture picture_ = RegistrationSubmitPicture::countdown_first;
  int height_ = kRegistrationHeight;
};

}  // namespace postern::gtk
