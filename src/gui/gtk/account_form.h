#pragma once
// What the account windows (registration, password change and recovery, the verification
// picture) have in common: a window owned by the main window, made once and kept hidden between
// uses, with a header strip that carries its title and its close control; form rows of a caption
// and a text entry; the fields' texts as GBK; centring over the owner. The windows take their
// looks from the skin (resources/skin/skin.css) through the names and classes given here. UI
// thread.
#include <gtk/gtk.h>

#include "base/bytes.h"

namespace postern::gtk {

// The header strip's height; a window's own widgets start below it.
inline constexpr int kAccountHeaderHeight = 52;

struct AccountWindowParts {
  GtkWidget* window = nullptr;  // held with a reference of its own, hidden
  GtkWidget* body = nullptr;    // GtkFixed of exactly width x height
  // The header's close control, an event box: its "button-release-event" with the primary
  // button (is_primary_release) closes; nullptr without a header.
  GtkWidget* close_button = nullptr;
};

// A hidden window named `name` (the skin's handle) owned by `owner`, destroyed with it, of the
// fixed client size width x height. With `header`, a strip at the top shows `title` and a close
// control.
AccountWindowParts make_account_window(GtkWindow* owner, const char* name, const char* title,
                                       int width, int height, bool header);
// Disconnects what `data` connected to the window, destroys it and drops the reference. The
// window's own widgets go with it, so nothing else needs disconnecting; and since the window is
// held by its reference, this is safe after the owner (destroying it with itself) has gone.
void destroy_account_window(GtkWidget* window, gpointer data);

// A row of the form at `top`: its caption right-aligned in the caption column and a text entry
// beside it. A secret entry shows invisible characters. Returns the entry.
GtkWidget* add_form_row(GtkWidget* body, int width, int top, const char* caption, bool secret);

// A button with the skin's gold look, `width` x `height` at (left, top).
GtkWidget* add_form_button(GtkWidget* body, const char* text, int left, int top, int width,
                           int height);

// The entry's text as GBK, and its text set from GBK (cut to the entry's limit, if it has one).
GbkString entry_gbk(GtkWidget* entry);
void set_entry_gbk(GtkWidget* entry, GbkView text);

// Gives `entry` the focus in its window; with `select_all` its whole text is selected, else the
// cursor goes to the end with nothing selected.
void focus_entry(GtkWidget* entry, bool select_all);

// Moves `window` (of the given size) to the centre of `owner` while the owner shows, else to the
// centre of the screen.
void centre_over_owner(GtkWidget* window, GtkWindow* owner, int width, int height);

// Shows the window over its owner and gives it the input focus.
void present_account_window(GtkWidget* window);

void add_style_class(GtkWidget* widget, const char* name);

bool is_primary_release(const GdkEventButton* event);

}  // namespace postern::gtk
