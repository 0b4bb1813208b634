#include "gui/gtk/backdrop_mask.h"

#include <algorithm>

#include "gui/gtk/gtk_ui.h"
#include "gui/gtk/main_window_view.h"

namespace postern::gtk {
namespace {

constexpr char kPictureKey[] = "postern-mask-picture";

void destroy_surface(gpointer surface) {
  cairo_surface_destroy(static_cast<cairo_surface_t*>(surface));
}

// Draws `from` scaled to fill a new surface of width x height.
cairo_surface_t* scaled(cairo_surface_t* from, int from_width, int from_height, int width,
                        int height) {
  cairo_surface_t* to = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(to);
  cairo_scale(cr, static_cast<double>(width) / from_width,
              static_cast<double>(height) / from_height);
  cairo_set_source_surface(cr, from, 0, 0);
  // Padding, not transparency, beyond the edges: the edges keep their colour.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint(cr);
  cairo_destroy(cr);
  return to;
}

gboolean draw_mask(GtkWidget* widget, cairo_t* cr, gpointer) {
  auto* picture = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(widget), kPictureKey));
  if (picture == nullptr) return FALSE;
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

}  // namespace

cairo_surface_t* masked_picture(GtkWidget* widget) {
  // A change of the controls may still wait for its layout (the window lays itself out when it
  // next draws); the picture shows them laid out in the place they have.
  GtkAllocation kept{};
  gtk_widget_get_allocation(widget, &kept);
  gtk_widget_size_allocate(widget, &kept);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  if (width <= 1 || height <= 1) return nullptr;
  cairo_surface_t* snapshot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(snapshot);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);

  const int small_width = std::max(width / kMaskBlurDivisor, 1);
  const int small_height = std::max(height / kMaskBlurDivisor, 1);
  cairo_surface_t* small = scaled(snapshot, width, height, small_width, small_height);
  cairo_surface_destroy(snapshot);
  cairo_surface_t* picture = scaled(small, small_width, small_height, width, height);
  cairo_surface_destroy(small);

  cr = cairo_create(picture);
  cairo_set_source_rgba(cr, 0, 0, 0, kMaskTintAlpha / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
  return picture;
}

void connect_mask_area(GtkWidget* area) {
  g_signal_connect(area, "draw", G_CALLBACK(draw_mask), nullptr);
}

void show_mask(MainWindowWidgets& view) {
  // Once the mask shows, the controls are no longer drawn: a second picture would be of nothing.
  if (mask_shown(view)) return;
  cairo_surface_t* picture = masked_picture(view.live);
  if (picture != nullptr) {
    g_object_set_data_full(G_OBJECT(view.mask), kPictureKey, picture, destroy_surface);
  }
  gtk_stack_set_visible_child(GTK_STACK(view.body), view.mask);
}

void remove_mask(MainWindowWidgets& view) {
  if (!mask_shown(view)) return;
  gtk_stack_set_visible_child(GTK_STACK(view.body), view.live);
  g_object_set_data(G_OBJECT(view.mask), kPictureKey, nullptr);
}

bool mask_shown(const MainWindowWidgets& view) {
  return gtk_stack_get_visible_child(GTK_STACK(view.body)) == view.mask;
}

void GtkBackdropMaskView::show_backdrop_mask() {
  main_window_.create_main_window();
  show_mask(*main_window_.widgets());
}

void GtkBackdropMaskView::remove_backdrop_masks() {
  if (MainWindowWidgets* view = main_window_.widgets()) remove_mask(*view);
}

}  // namespace postern::gtk
