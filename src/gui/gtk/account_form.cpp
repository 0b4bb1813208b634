/*
 * Builds the fixed-layout account dialogs: make_account_window creates a non-resizable dialog with
 * a GtkFixed body and, optionally, a title strip with a drawn close control, and the form helpers
 * place caption and entry rows and buttons at pixel positions on that body. The caller owns the
 * window through the reference taken at creation and gives it up with destroy_account_window.
 * Entries are read and written in GBK, converted from and to the toolkit's UTF-8. Placing and
 * showing are separate steps: centre_over_owner positions the window, then present_account_window
 * shows and raises it.
 */
#include "gui/gtk/account_form.h"

#include <string>

#include "base/text_codecs.h"

namespace postern::gtk {
namespace {

constexpr int kCaptionLeft = 20;
constexpr int kCaptionWidth = 104;
// Entries start 12 pixels right of the caption column: 20 + 104 + 12 = 136.
constexpr int kEntryLeft = kCaptionLeft + kCaptionWidth + 12;
constexpr int kEntryRightMargin = 36;
constexpr int kEntryHeight = 32;
constexpr int kCloseSize = 28;

gboolean draw_close_cross(GtkWidget* area, cairo_t* cr, gpointer) {
  GtkStyleContext* style = gtk_widget_get_style_context(area);
  const GtkStateFlags state = gtk_style_context_get_state(style);
  const double size = gtk_widget_get_allocated_width(area);
  GdkRGBA colour;
  gtk_style_context_get_color(style, state, &colour);
  // While lit, a disc of the same colour at 0.16 alpha fills the whole area behind the cross.
  if ((state & GTK_STATE_FLAG_PRELIGHT) != 0) {
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, 0.16);
    cairo_arc(cr, size / 2, size / 2, size / 2, 0, 2 * G_PI);
    cairo_fill(cr);
  }
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const double arm = size * 0.2;
  cairo_move_to(cr, size / 2 - arm, size / 2 - arm);
  cairo_line_to(cr, size / 2 + arm, size / 2 + arm);
  cairo_move_to(cr, size / 2 + arm, size / 2 - arm);
  cairo_line_to(cr, size / 2 - arm, size / 2 + arm);
  cairo_stroke(cr);
  return FALSE;
}

// The prelight flag goes on the cross rather than the event box, since draw_close_cross reads the
// cross's own state; any event other than enter, here a leave, clears it. Returning FALSE lets the
// crossing event propagate.
gboolean light_close_cross(GtkWidget*, GdkEventCrossing* event, gpointer cross) {
  if (event->type == GDK_ENTER_NOTIFY) {
    gtk_widget_set_state_flags(GTK_WIDGET(cross), GTK_STATE_FLAG_PRELIGHT, FALSE);
  } else {
    gtk_widget_unset_state_flags(GTK_WIDGET(cross), GTK_STATE_FLAG_PRELIGHT);
  }
  return FALSE;
}

}  // namespace

// Only a release of the primary button counts; presses and other buttons are rejected.
bool is_primary_release(const GdkEventButton* event) {
  return event->type == GDK_BUTTON_RELEASE && event->button == GDK_BUTTON_PRIMARY;
}

void add_style_class(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

AccountWindowParts make_account_window(GtkWindow* owner, const char* name, const char* title,
                                       int width, int height, bool header) {
  AccountWindowParts parts;
  parts.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The reference taken here belongs to the caller and is given up by destroy_account_window.
  g_object_ref_sink(parts.window);
  gtk_widget_set_name(parts.window, name);
  add_style_class(parts.window, "account-window");
  gtk_window_set_title(GTK_WINDOW(parts.window), title);
  if (owner != nullptr) gtk_window_set_transient_for(GTK_WINDOW(parts.window), owner);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(parts.window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(parts.window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(parts.window), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(parts.window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(parts.window), width, height);

  parts.body = gtk_fixed_new();
  gtk_widget_set_size_request(parts.body, width, height);
  add_style_class(parts.body, "account-body");
  gtk_container_add(GTK_CONTAINER(parts.window), parts.body);

  if (header) {
    GtkWidget* strip = gtk_label_new(title);
    gtk_label_set_xalign(GTK_LABEL(strip), 0.5f);
    add_style_class(strip, "account-title");
    gtk_widget_set_size_request(strip, width, kAccountHeaderHeight);
    gtk_fixed_put(GTK_FIXED(parts.body), strip, 0, 0);

    // The close control: a cross drawn in its CSS colour, lit while the pointer is over it.
    parts.close_button = gtk_event_box_new();
    // An input-only event box placed above its child takes the pointer and button events over the
    // cross instead of the drawing area.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(parts.close_button), FALSE);
    gtk_event_box_set_above_child(GTK_EVENT_BOX(parts.close_button), TRUE);
    gtk_widget_add_events(parts.close_button, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                  GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_widget_set_tooltip_text(parts.close_button, "关闭");
    GtkWidget* cross = gtk_drawing_area_new();
    add_style_class(cross, "account-close");
    gtk_widget_set_size_request(cross, kCloseSize, kCloseSize);
    gtk_container_add(GTK_CONTAINER(parts.close_button), cross);
    g_signal_connect(cross, "draw", G_CALLBACK(draw_close_cross), nullptr);
    g_signal_connect(parts.close_button, "enter-notify-event", G_CALLBACK(light_close_cross), cross);
    g_signal_connect(parts.close_button, "leave-notify-event", G_CALLBACK(light_close_cross), cross);
    // Right-aligned 12 pixels in from the body's edge and centred vertically in the header strip.
    gtk_fixed_put(GTK_FIXED(parts.body), parts.close_button, width - kCloseSize - 12,
                  (kAccountHeaderHeight - kCloseSize) / 2);
  }
  // Only the body and its children are shown; the window stays hidden until
  // present_account_window.
  gtk_widget_show_all(parts.body);
  return parts;
}

// Handlers connected with `data` are disconnected first, so none of them runs while the window is
// torn down; the final unref balances the reference taken in make_account_window. A null window
// does nothing.
void destroy_account_window(GtkWidget* window, gpointer data) {
  if (window == nullptr) return;
  g_signal_handlers_disconnect_by_data(window, data);
  gtk_widget_destroy(window);
  g_object_unref(window);
}

GtkWidget* add_form_row(GtkWidget* body, int width, int top, const char* caption, bool secret) {
  GtkWidget* label = gtk_label_new(caption);
  gtk_label_set_xalign(GTK_LABEL(label), 1.0f);
  add_style_class(label, "account-caption");
  gtk_widget_set_size_request(label, kCaptionWidth, kEntryHeight);
  gtk_fixed_put(GTK_FIXED(body), label, kCaptionLeft, top);

  GtkWidget* entry = gtk_entry_new();
  add_style_class(entry, "account-entry");
  if (secret) {
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_invisible_char(GTK_ENTRY(entry), 0x25CF);  // ●
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  }
  // The entry fills the rest of the row less the right margin: a 420-pixel body gives 420 - 136 -
  // 36 = 248.
  gtk_widget_set_size_request(entry, width - kEntryLeft - kEntryRightMargin, kEntryHeight);
  gtk_fixed_put(GTK_FIXED(body), entry, kEntryLeft, top);
  gtk_widget_show(label);
  gtk_widget_show(entry);
  return entry;
}

GtkWidget* add_form_button(GtkWidget* body, const char* text, int left, int top, int width,
                           int height) {
  GtkWidget* button = gtk_button_new_with_label(text);
  add_style_class(button, "account-button");
  gtk_widget_set_size_request(button, width, height);
  gtk_fixed_put(GTK_FIXED(body), button, left, top);
  gtk_widget_show(button);
  return button;
}

GbkString entry_gbk(GtkWidget* entry) {
  return utf8_to_gbk(Utf8View(gtk_entry_get_text(GTK_ENTRY(entry))));
}

void set_entry_gbk(GtkWidget* entry, GbkView text) {
  gtk_entry_set_text(GTK_ENTRY(entry), gbk_to_utf8_text(text).c_str());
}

void focus_entry(GtkWidget* entry, bool select_all) {
  // Through the window rather than grab_focus: the window may still be hidden, and grab_focus
  // selects the whole text by the toolkit's own setting.
  GtkWidget* window = gtk_widget_get_toplevel(entry);
  // Only an entry inside a window gets the focus; otherwise only its selection or caret changes.
  if (GTK_IS_WINDOW(window)) {
    // The entry that had the focus lets go of its selection, which it would go on showing.
    GtkWidget* before = gtk_window_get_focus(GTK_WINDOW(window));
    if (before != nullptr && before != entry && GTK_IS_EDITABLE(before)) {
      gtk_editable_select_region(GTK_EDITABLE(before), 0, 0);
    }
    gtk_window_set_focus(GTK_WINDOW(window), entry);
  }
  // Selecting 0 to -1 takes the whole text; otherwise the caret moves to the end with no
  // selection.
  if (select_all) {
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  } else {
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  }
}

void centre_over_owner(GtkWidget* window, GtkWindow* owner, int width, int height) {
  // By its own arithmetic, as the notice window does, so it lands in the same place with or
  // without a window manager.
  if (owner != nullptr && gtk_widget_get_visible(GTK_WIDGET(owner))) {
    int left = 0, top = 0, owner_width = 0, owner_height = 0;
    gtk_window_get_position(owner, &left, &top);
    gtk_window_get_size(owner, &owner_width, &owner_height);
    // An owner at (100, 50) sized 800 by 600 and a 400 by 300 window put the window at (300, 200).
    gtk_window_move(GTK_WINDOW(window), left + owner_width / 2 - width / 2,
                    top + owner_height / 2 - height / 2);
    return;
  }
  // With no visible owner the window is centred on the primary monitor's work area, else on the
  // first monitor's; with neither, area keeps its zero origin and the window goes to (0, 0).
  GdkRectangle area{0, 0, width, height};
  GdkDisplay* display = gtk_widget_get_display(window);
  if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display)) {
    gdk_monitor_get_workarea(monitor, &area);
  } else if (GdkMonitor* first = gdk_display_get_monitor(display, 0)) {
    gdk_monitor_get_workarea(first, &area);
  }
  gtk_window_move(GTK_WINDOW(window), area.x + area.width / 2 - width / 2,
                  area.y + area.height / 2 - height / 2);
}

void present_account_window(GtkWidget* window) {
  // Shown first and then presented, so the window is mapped and raised with focus requested.
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace postern::gtk
