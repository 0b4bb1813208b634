/*
 * Draws the account windows' pictures with cairo, each into an area of width x height in the units
 * the context currently uses. rounded_rectangle only adds a closed sub-path and centred_text only
 * places one line of text, so callers pick the source and then fill or stroke. Most drawing
 * functions leave their source, line width, cap and join set on the context for whoever draws
 * next; only draw_unavailable_picture saves and restores the context around its work.
 */
#include "gui/gtk/account_pictures.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace postern::gtk {
namespace {

// Channels run from 0 to 1, the range cairo takes.
struct Rgb {
  double red, green, blue;
};

// The skin's palette (resources/skin/skin.css).
constexpr Rgb kGold{0xd6 / 255.0, 0xaa / 255.0, 0x4c / 255.0};
constexpr Rgb kGoldLight{0xf3 / 255.0, 0xcf / 255.0, 0x7a / 255.0};
constexpr Rgb kGoldDeep{0x9c / 255.0, 0x74 / 255.0, 0x28 / 255.0};
constexpr Rgb kNight{0x0b / 255.0, 0x0e / 255.0, 0x15 / 255.0};
constexpr Rgb kMuted{0x8c / 255.0, 0x92 / 255.0, 0xa4 / 255.0};
constexpr Rgb kDarkInk{0x1a / 255.0, 0x14 / 255.0, 0x05 / 255.0};

// Alpha defaults to opaque.
void set_rgb(cairo_t* cr, const Rgb& colour, double alpha = 1.0) {
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, alpha);
}

// Four quarter arcs clockwise from the top right corner; cairo_arc joins each to the end of the
// previous one with a straight line, which gives the edges. The new sub-path keeps a line from
// being drawn from any earlier current point. A radius over half the width or height makes the
// arcs overlap.
void rounded_rectangle(cairo_t* cr, double x, double y, double width, double height,
                       double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// `text` centred on (cx, cy) in a bold face of `pixels` height.
void centred_text(cairo_t* cr, const std::string& text, double cx, double cy, double pixels) {
  // The layout follows this context's transform, so `pixels` is in the context's current units.
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  // The layout's box is moved so its middle falls on (cx, cy): text 20 x 14 centred on (50, 30)
  // starts at (40, 23).
  cairo_move_to(cr, cx - width / 2.0, cy - height / 2.0);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

}  // namespace

void draw_agreement_tick(cairo_t* cr, double width, double height, bool ticked) {
  // One unit of margin keeps the outline's stroke inside the area: in an 18 x 14 area the box is
  // 12 wide at (3, 1).
  const double size = std::min(width, height) - 2;
  const double x = (width - size) / 2;
  const double y = (height - size) / 2;
  rounded_rectangle(cr, x, y, size, size, 3.5);
  if (ticked) {
    // Lighter at the box's top, deeper gold at its bottom.
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, y, 0, y + size);
    cairo_pattern_add_color_stop_rgb(fill, 0, kGoldLight.red, kGoldLight.green, kGoldLight.blue);
    cairo_pattern_add_color_stop_rgb(fill, 1, kGold.red, kGold.green, kGold.blue);
    cairo_set_source(cr, fill);
    // The path is kept so the edge is stroked along the same outline.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    set_rgb(cr, kGoldDeep);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The tick thickens with the box but never drops below 1.6: a box of 12 gets 1.6 (12 / 8 is
    // 1.5), one of 24 gets 3.
    cairo_set_line_width(cr, std::max(1.6, size / 8));
    set_rgb(cr, kDarkInk);
    cairo_move_to(cr, x + size * 0.24, y + size * 0.52);
    cairo_line_to(cr, x + size * 0.43, y + size * 0.72);
    cairo_line_to(cr, x + size * 0.77, y + size * 0.30);
    cairo_stroke(cr);
  } else {
    // Unticked: a dark, slightly see-through face with a gold edge.
    set_rgb(cr, kNight, 0.9);
    cairo_fill_preserve(cr);
    set_rgb(cr, kGold, 0.85);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  }
}

void draw_countdown_picture(cairo_t* cr, double width, double height, int seconds) {
  // Out-of-range counts are drawn as 0 or 3; at 0 the lit arc is empty and the ring shows only its
  // faint track.
  seconds = std::clamp(seconds, 0, 3);
  const double cx = width / 2;
  const double cy = height / 2;
  // Two units in from the area's edge, which holds the 2.5-wide stroke inside it.
  const double radius = std::min(width, height) / 2 - 2;
  cairo_set_line_width(cr, 2.5);
  set_rgb(cr, kMuted, 0.35);
  cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
  cairo_stroke(cr);
  // What is left of the wait, clockwise from the top.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  set_rgb(cr, kGold);
  // Cairo's angles grow clockwise on screen, so the arc runs from the top: 2 seconds light 240
  // degrees, ending at -pi/2 + 4pi/3.
  cairo_arc(cr, cx, cy, radius, -M_PI / 2, -M_PI / 2 + 2 * M_PI * seconds / 3.0);
  cairo_stroke(cr);
  set_rgb(cr, kGoldLight);
  centred_text(cr, std::to_string(seconds), cx, cy, radius * 1.1);
}

void draw_unavailable_picture(cairo_t* cr, double width, double height) {
  const double size = std::min(width, height);
  // Saved so the translation, scale and line settings below do not reach the caller.
  cairo_save(cr);
  cairo_translate(cr, (width - size) / 2, (height - size) / 2);
  // From here on the picture is drawn in a unit square; line widths are fractions of `size` too,
  // so 0.08 at a size of 50 is 4 pixels.
  cairo_scale(cr, size, size);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  set_rgb(cr, kMuted);
  // The plug: two prongs, its body and the cable.
  cairo_set_line_width(cr, 0.08);
  cairo_move_to(cr, 0.40, 0.16);
  cairo_line_to(cr, 0.40, 0.32);
  cairo_move_to(cr, 0.60, 0.16);
  cairo_line_to(cr, 0.60, 0.32);
  cairo_stroke(cr);
  rounded_rectangle(cr, 0.28, 0.32, 0.44, 0.28, 0.08);
  cairo_fill(cr);
  cairo_set_line_width(cr, 0.09);
  cairo_move_to(cr, 0.50, 0.60);
  cairo_curve_to(cr, 0.50, 0.74, 0.50, 0.80, 0.50, 0.88);
  cairo_stroke(cr);
  // Crossed out in a muted red.
  cairo_set_line_width(cr, 0.1);
  cairo_set_source_rgba(cr, 0.85, 0.38, 0.33, 0.95);
  cairo_move_to(cr, 0.14, 0.86);
  cairo_line_to(cr, 0.86, 0.14);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void draw_region_outlines(cairo_t* cr, const std::vector<VerificationRegion>& regions) {
  // Counted before the size check, so a skipped region still uses its number and each badge keeps
  // its place in the list.
  int number = 0;
  for (const VerificationRegion& region : regions) {
    ++number;
    // The corner is moved by half a pixel while width and height come from the unmoved
    // coordinates: left 10, right 40 draws 30 wide starting at 10.5.
    const double left = region.left + 0.5;
    const double top = region.top + 0.5;
    const double width = static_cast<double>(region.right) - region.left;
    const double height = static_cast<double>(region.bottom) - region.top;
    // Empty or inverted regions are not drawn.
    if (width <= 0 || height <= 0) continue;
    cairo_rectangle(cr, left, top, width, height);
    set_rgb(cr, kGoldLight, 0.18);
    cairo_fill_preserve(cr);
    set_rgb(cr, kGoldLight);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    // The badge in the top left corner: the order of the choice.
    const double badge = 16;
    // A 16 x 16 badge at the region's top left corner with its number in 11-unit text.
    rounded_rectangle(cr, left, top, badge, badge, 3);
    set_rgb(cr, kGold);
    cairo_fill(cr);
    set_rgb(cr, kDarkInk);
    centred_text(cr, std::to_string(number), left + badge / 2, top + badge / 2, 11);
  }
}

}  // namespace postern::gtk
