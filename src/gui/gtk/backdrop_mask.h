#pragma once
// The backdrop mask on GTK: while it shows, the main window's client area shows, instead of its
// controls, a picture of them as they were when the mask came, blurred and darkened. It is part
// of the main window (the "mask" page of its body), so it covers the whole client area, moves with
// the window and goes with it; the controls under it take no click or key meanwhile.
#include <gtk/gtk.h>

#include "ui/backdrop_mask_view.h"

namespace postern::gtk {

class GtkMainWindowView;
struct MainWindowWidgets;

// The mask's tint over the picture: black, at this alpha of 255.
inline constexpr int kMaskTintAlpha = 50;
// The blur: the picture is drawn at this fraction of its width and height, then back to full size.
inline constexpr int kMaskBlurDivisor = 4;

// A picture of `widget` as it draws now, blurred and tinted; the caller owns it. nullptr when the
// widget has no size yet.
cairo_surface_t* masked_picture(GtkWidget* widget);

// Makes `area` draw the mask's picture (the main window's "mask" page).
void connect_mask_area(GtkWidget* area);

// Puts the mask over the main window (a new picture of its controls unless it shows already) or
// takes it away.
void show_mask(MainWindowWidgets& view);
void remove_mask(MainWindowWidgets& view);
bool mask_shown(const MainWindowWidgets& view);

class GtkBackdropMaskView : public BackdropMaskView {
 public:
  // `main_window` must outlive the view.
  explicit GtkBackdropMaskView(GtkMainWindowView& main_window) : main_window_(main_window) {}

  // Creates the main window first if it does not exist yet.
  void show_backdrop_mask() override;
  void remove_backdrop_masks() override;

 private:
  GtkMainWindowView& main_window_;
};

}  // namespace postern::gtk
