#pragma once
// The four account windows of the GTK front end, made together when the main window is made:
// registration, password change, password recovery and the verification picture. Each is
// hidden, transient for the main window and destroyed with it; the core shows and hides them
// through their views. They take their looks from the skin attached to the screen (the
// main window's attach_skin), so nothing else needs handing over.
//
//   gtk::GtkAccountWindows accounts(GTK_WINDOW(main_window_view.widgets()->window));
//   RegistrationWindow registration(accounts.registration(), ...);
//   PasswordWindows passwords(services, accounts.password_change(),
//                             accounts.password_recovery(), accounts.verification());
//
// Make it after the main window. The windows are destroyed with their owner; this object may
// still be let go after that, but its views must not be used once the owner has gone. UI thread.
#include <gtk/gtk.h>

#include <memory>

#include "gui/gtk/password_windows.h"
#include "gui/gtk/registration_window.h"
#include "gui/gtk/verification_window.h"

namespace postern::gtk {

class GtkAccountWindows {
 public:
  explicit GtkAccountWindows(GtkWindow* main_window);
  GtkAccountWindows(const GtkAccountWindows&) = delete;
  GtkAccountWindows& operator=(const GtkAccountWindows&) = delete;

  GtkRegistrationWindow& registration() { return registration_; }
  GtkPasswordChangeWindow& password_change() { return password_change_; }
  GtkPasswordRecoveryWindow& password_recovery() { return password_recovery_; }
  GtkVerificationWindow& verification() { return verification_; }

  // True while one of the three form windows shows (the verification window shows only over one
  // of them).
  bool any_form_visible() const;

 private:
  GtkRegistrationWindow registration_;
  GtkPasswordChangeWindow password_change_;
  GtkPasswordRecoveryWindow password_recovery_;
  GtkVerificationWindow verification_;
};

}  // namespace postern::gtk
