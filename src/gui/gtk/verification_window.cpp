/*
 * Shows a modal window, built with the shared account-window helpers, in which the player picks
 * regions of a picture that the core supplies. The picture area, the hint and the two buttons are
 * first put at the body's origin and then moved by set_layout. The constructor calls set_layout
 * with a starting layout, and the core calls it again once set_picture has returned the picture's
 * size. draw_regions stores the regions and the draw handler paints them over the picture. Presses
 * and confirm go to the events; cancel and both close controls share close_requested.
 */
#include "gui/gtk/verification_window.h"

#include <algorithm>

#include "gui/gtk/account_pictures.h"

namespace postern::gtk {
namespace {

constexpr int kButtonWidth = 104;
constexpr int kButtonHeight = 34;
constexpr int kButtonGap = 16;
constexpr int kHintHeight = 24;
// Until the core lays the window out: room for a picture of the usual size.
constexpr VerificationLayout kFirstLayout{360, 245, 20, 0, {320, 160}, 191};

}  // namespace

GtkVerificationWindow::GtkVerificationWindow(GtkWindow* owner) : owner_(owner) {
  // The requested height adds the header strip to the layout's height, because the layout's pixels
  // start below the header.
  parts_ = make_account_window(owner, "postern-verification", "安全验证", kFirstLayout.window_width,
                               kFirstLayout.window_height + kAccountHeaderHeight, true);
  gtk_window_set_modal(GTK_WINDOW(parts_.window), TRUE);

  picture_ = gtk_drawing_area_new();
  add_style_class(picture_, "verification-picture");
  // A drawing area receives no button presses unless it asks for them.
  gtk_widget_add_events(picture_, GDK_BUTTON_PRESS_MASK);
  gtk_fixed_put(GTK_FIXED(parts_.body), picture_, 0, 0);
  gtk_widget_show(picture_);

  hint_ = gtk_label_new("左键点选图中的目标，右键取消选择");
  add_style_class(hint_, "verification-hint");
  gtk_fixed_put(GTK_FIXED(parts_.body), hint_, 0, 0);
  gtk_widget_show(hint_);

  confirm_ = add_form_button(parts_.body, "确定", 0, 0, kButtonWidth, kButtonHeight);
  cancel_ = add_form_button(parts_.body, "取消", 0, 0, kButtonWidth, kButtonHeight);
  add_style_class(cancel_, "secondary");

  g_signal_connect(picture_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(picture_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(confirm_, "clicked", G_CALLBACK(on_confirm), this);
  g_signal_connect(cancel_, "clicked", G_CALLBACK(on_cancel), this);
  g_signal_connect(parts_.close_button, "button-release-event", G_CALLBACK(on_close_control),
                   this);
  g_signal_connect(parts_.window, "delete-event", G_CALLBACK(on_delete), this);
  set_layout(kFirstLayout);
}

GtkVerificationWindow::~GtkVerificationWindow() {
  destroy_account_window(parts_.window, this);
  if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
}

PictureSize GtkVerificationWindow::set_picture(ByteView image) {
  if (pixbuf_ != nullptr) {
    g_object_unref(pixbuf_);
    pixbuf_ = nullptr;
  }
  // The old picture is dropped and a redraw queued before any decoding, so after an empty or
  // unreadable image the area shows only the regions.
  gtk_widget_queue_draw(picture_);
  if (image.empty()) return {};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool read = gdk_pixbuf_loader_write(loader, image.data(), image.size(), nullptr) != FALSE;
  // Closed whatever the write said, so the loader lets go of what it holds.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  // The loader owns its pixbuf. It is taken only when both the write and the close succeed, and it
  // gets its own reference before the loader is released.
  GdkPixbuf* pixbuf = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) pixbuf_ = GDK_PIXBUF(g_object_ref(pixbuf));
  g_object_unref(loader);
  // Empty input and input that cannot be decoded both return a default PictureSize.
  if (pixbuf_ == nullptr) return {};
  return {gdk_pixbuf_get_width(pixbuf_), gdk_pixbuf_get_height(pixbuf_)};
}

void GtkVerificationWindow::set_layout(const VerificationLayout& layout) {
  layout_ = layout;
  GtkFixed* body = GTK_FIXED(parts_.body);
  const int top = kAccountHeaderHeight;  // the layout's pixels start under the header
  // A negative picture size counts as zero, both for the area and for where the hint goes below
  // it.
  gtk_widget_set_size_request(picture_, std::max(layout.picture.width, 0),
                              std::max(layout.picture.height, 0));
  gtk_fixed_move(body, picture_, layout.picture_left, top + layout.picture_top);

  // The hint in the gap between the picture and the controls.
  const int picture_bottom = layout.picture_top + std::max(layout.picture.height, 0);
  // Centres the 24-pixel hint between the picture and the buttons. For example, picture_top 10,
  // height 160 and controls_top 200 give a bottom of 170 and a gap of (200 - 170 - 24) / 2 = 3.
  // When the room is too small, the gap is 0 and the hint sits right under the picture.
  const int gap = std::max(0, (layout.controls_top - picture_bottom - kHintHeight) / 2);
  gtk_widget_set_size_request(hint_, layout.window_width, kHintHeight);
  gtk_fixed_move(body, hint_, 0, top + picture_bottom + gap);

  // The two buttons and their gap make a 224-pixel row centred in the window: a width of 360 puts
  // confirm at 68 and cancel at 188.
  const int row = 2 * kButtonWidth + kButtonGap;
  const int left = (layout.window_width - row) / 2;
  gtk_fixed_move(body, confirm_, left, top + layout.controls_top);
  gtk_fixed_move(body, cancel_, left + kButtonWidth + kButtonGap, top + layout.controls_top);

  const int height = top + layout.window_height;
  gtk_widget_set_size_request(parts_.body, layout.window_width, height);
  // A window that cannot be resized keeps at least its default size: both change.
  gtk_window_set_default_size(GTK_WINDOW(parts_.window), layout.window_width, height);
  gtk_window_resize(GTK_WINDOW(parts_.window), layout.window_width, height);
}

void GtkVerificationWindow::show_window() {
  // Centring uses the size from the last set_layout, header included.
  centre_over_owner(parts_.window, owner_, layout_.window_width,
                    layout_.window_height + kAccountHeaderHeight);
  present_account_window(parts_.window);
  // Keyboard focus starts on the confirm button.
  gtk_widget_grab_focus(confirm_);
}

void GtkVerificationWindow::close_window() {
  gtk_widget_hide(parts_.window);
}

void GtkVerificationWindow::draw_regions(const std::vector<VerificationRegion>& regions) {
  regions_ = regions;
  gtk_widget_queue_draw(picture_);
}

void GtkVerificationWindow::close_requested() {
  if (events_ != nullptr) {
    events_->on_close();
  } else {
    close_window();
  }
}

gboolean GtkVerificationWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkVerificationWindow*>(data);
  // Single presses only: the second press of a double click is its own press event already.
  if (event->type != GDK_BUTTON_PRESS || self->events_ == nullptr) return FALSE;
  // The coordinates are truncated to whole pixels of the picture area.
  const int x = static_cast<int>(event->x);
  const int y = static_cast<int>(event->y);
  if (event->button == GDK_BUTTON_PRIMARY) {
    self->events_->on_choose(x, y);
    return TRUE;
  }
  if (event->button == GDK_BUTTON_SECONDARY) {
    self->events_->on_unchoose(x, y);
    return TRUE;
  }
  // Other buttons are left unhandled, so the event goes on.
  return FALSE;
}

gboolean GtkVerificationWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  const auto* self = static_cast<GtkVerificationWindow*>(data);
  if (self->pixbuf_ != nullptr) {
    // The picture is painted unscaled at the area's corner; the outlines are drawn even when no
    // picture is held.
    gdk_cairo_set_source_pixbuf(cr, self->pixbuf_, 0, 0);
    cairo_paint(cr);
  }
  draw_region_outlines(cr, self->regions_);
  return FALSE;
}

void GtkVerificationWindow::on_confirm(GtkButton*, gpointer data) {
  auto* self = static_cast<GtkVerificationWindow*>(data);
  if (self->events_ != nullptr) self->events_->on_confirm();
}

void GtkVerificationWindow::on_cancel(GtkButton*, gpointer data) {
  static_cast<GtkVerificationWindow*>(data)->close_requested();
}

gboolean GtkVerificationWindow::on_close_control(GtkWidget*, GdkEventButton* event,
                                                 gpointer data) {
  // Only a release of the primary button counts; anything else is passed on.
  if (!is_primary_release(event)) return FALSE;
  static_cast<GtkVerificationWindow*>(data)->close_requested();
  return TRUE;
}

gboolean GtkVerificationWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkVerificationWindow*>(data)->close_requested();
  return TRUE;  // never destroyed: the window is made once
}

}  // namespace postern::gtk
