#include "gui/gtk/notice_window.h"

namespace postern::gtk {
namespace {

constexpr int kButtonWidth = kNoticeWidth - 2 * kNoticeButtonLeft;
constexpr int kButtonHeight = 32;
constexpr int kTextMargin = 24;
constexpr int kLabelChars = 36;

}  // namespace

NoticeWindow::NoticeWindow(GtkWindow* owner) : owner_(owner) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_widget_set_name(window_, "postern-notice");
  gtk_window_set_title(GTK_WINDOW(window_), "提示");
  gtk_window_set_transient_for(GTK_WINDOW(window_), owner);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window_), TRUE);
  gtk_window_set_modal(GTK_WINDOW(window_), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(window_), kNoticeWidth, kNoticeHeight);

  GtkWidget* layout = gtk_fixed_new();
  gtk_widget_set_size_request(layout, kNoticeWidth, kNoticeHeight);
  gtk_style_context_add_class(gtk_widget_get_style_context(layout), "notice-body");
  gtk_container_add(GTK_CONTAINER(window_), layout);

  label_ = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(label_), GTK_JUSTIFY_CENTER);
  // The label wraps at a width of its own, near the size request's, so that its height is that
  // of the lines at this width: measured at its narrowest (one character), a long notice would
  // make the window grow far past its size.
  gtk_label_set_width_chars(GTK_LABEL(label_), kLabelChars);
  gtk_label_set_max_width_chars(GTK_LABEL(label_), kLabelChars);
  gtk_label_set_selectable(GTK_LABEL(label_), FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(label_), "notice-text");
  gtk_widget_set_size_request(label_, kNoticeWidth - 2 * kTextMargin,
                              kNoticeHeight - kButtonHeight - 3 * kTextMargin / 2 - 8);
  gtk_fixed_put(GTK_FIXED(layout), label_, kTextMargin, kTextMargin / 2);

  button_ = gtk_button_new_with_label("确定");
  gtk_style_context_add_class(gtk_widget_get_style_context(button_), "notice-button");
  gtk_widget_set_size_request(button_, kButtonWidth, kButtonHeight);
  gtk_fixed_put(GTK_FIXED(layout), button_, kNoticeButtonLeft,
                kNoticeHeight - kButtonHeight - kTextMargin / 2 - 4);
  gtk_widget_show_all(layout);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(button_, "clicked", G_CALLBACK(on_button), this);
}

NoticeWindow::~NoticeWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(button_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void NoticeWindow::show(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
  if (visible()) return;
  // Centred over the main window by its own arithmetic, so it lands in the same place with or
  // without a window manager.
  int left = 0, top = 0, width = 0, height = 0;
  gtk_window_get_position(owner_, &left, &top);
  gtk_window_get_size(owner_, &width, &height);
  gtk_window_move(GTK_WINDOW(window_), left + width / 2 - kNoticeWidth / 2,
                  top + height / 2 - kNoticeHeight / 2);
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(button_);
}

void NoticeWindow::close() {
  if (!visible()) return;
  gtk_widget_hide(window_);
  if (on_closed_) on_closed_();
}

bool NoticeWindow::visible() const {
  return gtk_widget_get_visible(window_);
}

gboolean NoticeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<NoticeWindow*>(data)->close();
  return TRUE;  // hidden, never destroyed: it is shown again for the next notice
}

gboolean NoticeWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  switch (event->keyval) {
    case GDK_KEY_space:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      static_cast<NoticeWindow*>(data)->close();
      return TRUE;
    default:
      return FALSE;
  }
}

void NoticeWindow::on_button(GtkButton*, gpointer data) {
  static_cast<NoticeWindow*>(data)->close();
}

}  // namespace postern::gtk
