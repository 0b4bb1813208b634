#pragma once
// The main window's small pictures, drawn with cairo so they stay sharp at any size and need no
// files beside the launcher: the logo (the default emblem and the six operator brands), and the
// images of the refresh, favourite, back-to-default and search controls. Pictures that follow the
// skin take their colour from the widget's CSS colour.
#include <gtk/gtk.h>

namespace postern::gtk {

// Operator ids with a picture of their own; any other id shows the default emblem.
inline constexpr int kFirstBrand = 1;
inline constexpr int kLastBrand = 6;

enum class Picture {
  refresh_idle,   // a circular arrow
  favourite_off,  // an outlined star
  favourite_on,   // a filled star
  back_home,      // an arrow turning back
  search,         // a magnifying glass
};

// The logo of `brand` (0 or out of range: the default emblem) over the area width x height.
void draw_logo_picture(cairo_t* cr, double width, double height, int brand, const GdkRGBA& colour);

void draw_picture(cairo_t* cr, double width, double height, Picture picture, const GdkRGBA& colour);

// The window-mode toggle's two pictures, in the launcher's colours over the area width x height:
// on (the client runs in a window), a lit gold switch whose knob, at the right, holds a small
// window; off (full screen), a dark switch whose knob, at the left, holds the four corners of a
// full screen.
void draw_window_mode_picture(cairo_t* cr, double width, double height, bool on);

// A drawing area of `size` x `size` that draws `picture` in its CSS colour.
GtkWidget* picture_widget(Picture picture, int size);
// Changes what a widget made by picture_widget() draws.
void set_picture(GtkWidget* widget, Picture picture);

}  // namespace postern::gtk
