/*
 * Makes the four account windows against one main window and tells whether a form window shows.
 */
#include "gui/gtk/account_windows.h"

namespace postern::gtk {

GtkAccountWindows::GtkAccountWindows(GtkWindow* main_window)
    : registration_(main_window),
      password_change_(main_window),
      password_recovery_(main_window),
      verification_(main_window) {}

bool GtkAccountWindows::any_form_visible() const {
  // The verification window is not checked.
  for (GtkWidget* window :
       {registration_.window(), password_change_.window(), password_recovery_.window()}) {
    if (gtk_widget_get_visible(window)) return true;
  }
  return false;
}

}  // namespace postern::gtk
