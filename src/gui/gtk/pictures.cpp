/*
 * Draws the launcher's vector pictures with cairo, most of them into a unit square centred in
 * whatever area they are given. draw_logo_picture paints a brand badge with its emblem, or the
 * gate emblem for ids outside the brand range; draw_picture draws the control images in one
 * supplied colour; draw_window_mode_picture works in pixels and its own fixed colours.
 * picture_widget makes a drawing area that stores its Picture as object data under one key, and
 * the shared draw handler reads that key and the widget's CSS colour at each redraw, so
 * set_picture only changes the data and queues a draw. Each public draw function saves and
 * restores the cairo state, so transforms, colours and line settings do not leak to the caller.
 */
#include "gui/gtk/pictures.h"

#include <cmath>
#include <initializer_list>

namespace postern::gtk {
namespace {

// The one key written by picture_widget and set_picture and read by draw_picture_widget.
constexpr char kPictureKey[] = "postern-picture";

struct Rgb {
  double red, green, blue;
};

// Each brand: the badge's deep tone and the emblem's light tone.
struct BrandColours {
  Rgb deep;
  Rgb light;
};

// Indexed by brand − kFirstBrand, so the entries must stay in id order, one per id from
// kFirstBrand to kLastBrand.
constexpr BrandColours kBrands[] = {
    {{0.35, 0.06, 0.09}, {1.00, 0.42, 0.35}},  // 1: crimson, a sword
    {{0.05, 0.18, 0.35}, {0.44, 0.71, 1.00}},  // 2: azure, a shield
    {{0.35, 0.16, 0.02}, {1.00, 0.68, 0.26}},  // 3: ember, a flame
    {{0.29, 0.23, 0.03}, {1.00, 0.84, 0.40}},  // 4: royal gold, a crown
    {{0.18, 0.09, 0.31}, {0.79, 0.64, 1.00}},  // 5: violet, a crescent and a star
    {{0.04, 0.25, 0.19}, {0.44, 0.88, 0.69}},  // 6: jade, mountains
};

// Alpha defaults to opaque.
void set_rgb(cairo_t* cr, const Rgb& colour, double alpha = 1.0) {
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, alpha);
}

// Work in a unit square centred in the area; returns the square's side in pixels.
double unit_square(cairo_t* cr, double width, double height) {
  // For a 100 × 60 area: size = 60, the origin moves to (20, 0) and one unit becomes 60 px, so
  // 0..1 in both axes covers the centred 60 px square.
  const double size = std::fmin(width, height);
  cairo_translate(cr, (width - size) / 2, (height - size) / 2);
  cairo_scale(cr, size, size);
  return size;
}

void star_path(cairo_t* cr, double cx, double cy, double outer, double inner) {
  // Ten vertices alternate tip and notch, starting straight up at −π/2 and stepping 36°, so even
  // points are the five tips at `outer` and odd points the notches at `inner`.
  for (int point = 0; point < 10; ++point) {
    const double radius = point % 2 == 0 ? outer : inner;
    const double angle = -M_PI / 2 + point * M_PI / 5;
    const double x = cx + radius * std::cos(angle);
    const double y = cy + radius * std::sin(angle);
    if (point == 0) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  cairo_close_path(cr);
}

// The launcher's own emblem: a small arched gate in the skin's colour.
void draw_gate(cairo_t* cr, const GdkRGBA& colour) {
  const double cx = 0.5;
  const double bottom = 0.84;
  const double outer = 0.34;
  const double inner = 0.20;
  // The straight sides end at y = 0.48 where the arches begin; the outer arch's top is at 0.48 −
  // 0.34 = 0.14.
  const double pillar = bottom - 0.36;
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  // Outer arch, filled; the doorway cut out of it.
  cairo_new_path(cr);
  cairo_move_to(cr, cx - outer, bottom);
  cairo_line_to(cr, cx - outer, pillar);
  cairo_arc(cr, cx, pillar, outer, M_PI, 2 * M_PI);
  cairo_line_to(cr, cx + outer, bottom);
  cairo_close_path(cr);
  // The doorway is a second sub-path inside the arch; it is drawn in the opposite direction and
  // filled with the even-odd rule, so it is cut out rather than filled.
  cairo_new_sub_path(cr);
  cairo_move_to(cr, cx + inner, bottom);
  cairo_line_to(cr, cx + inner, pillar + 0.04);
  // Going from 2π back to π passes 3π/2, the top in cairo's downward y, so the doorway's arch
  // rises to 0.52 − 0.20 = 0.32.
  cairo_arc_negative(cr, cx, pillar + 0.04, inner, 2 * M_PI, M_PI);
  cairo_line_to(cr, cx - inner, bottom);
  cairo_close_path(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_fill(cr);
  // Back to the default rule so later fills in this context are not hollowed.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);

  // Keystone and threshold.
  cairo_rectangle(cr, cx - 0.05, pillar - outer - 0.02, 0.10, 0.12);
  // The keystone spans y 0.12 to 0.24, straddling the arch's top at 0.14.
  cairo_fill(cr);
  cairo_set_line_width(cr, 0.05);
  // The threshold runs 0.04 below the gate's foot and reaches 0.08 past each side of the arch.
  cairo_move_to(cr, cx - outer - 0.08, bottom + 0.04);
  cairo_line_to(cr, cx + outer + 0.08, bottom + 0.04);
  cairo_stroke(cr);

  // The door's bars, fainter.
  GdkRGBA faint = colour;
  // Scaling the alpha keeps the bars relative to a colour that is itself translucent.
  faint.alpha *= 0.45;
  gdk_cairo_set_source_rgba(cr, &faint);
  cairo_set_line_width(cr, 0.03);
  // Three bars at x = 0.40, 0.50 and 0.60, from the foot up to 0.52 − 0.16 = 0.36, inside the
  // doorway; all are stroked together.
  for (int bar = -1; bar <= 1; ++bar) {
    const double x = cx + bar * inner * 0.5;
    cairo_move_to(cr, x, bottom);
    cairo_line_to(cr, x, pillar + 0.04 - inner * 0.8);
  }
  cairo_stroke(cr);
}

void draw_badge(cairo_t* cr, const BrandColours& brand) {
  // A radial gradient whose bright centre sits up and left of the disc's centre, lighting the
  // badge from that side.
  cairo_pattern_t* glow = cairo_pattern_create_radial(0.42, 0.36, 0.05, 0.5, 0.5, 0.48);
  // The deep tones are at most 0.35, so 1.6 times them stays below 1.
  cairo_pattern_add_color_stop_rgb(glow, 0, brand.deep.red * 1.6, brand.deep.green * 1.6,
                                   brand.deep.blue * 1.6);
  cairo_pattern_add_color_stop_rgb(glow, 1, brand.deep.red * 0.35, brand.deep.green * 0.35,
                                   brand.deep.blue * 0.35);
  cairo_arc(cr, 0.5, 0.5, 0.47, 0, 2 * M_PI);
  cairo_set_source(cr, glow);
  // Keeps the circle path so the same outline can be stroked in the light tone.
  cairo_fill_preserve(cr);
  // The source keeps its own reference to the pattern, so this drops only the local one.
  cairo_pattern_destroy(glow);
  set_rgb(cr, brand.light, 0.85);
  cairo_set_line_width(cr, 0.03);
  cairo_stroke(cr);
}

void draw_sword(cairo_t* cr, const BrandColours& brand) {
  set_rgb(cr, brand.light);
  cairo_move_to(cr, 0.5, 0.15);
  cairo_line_to(cr, 0.55, 0.26);
  cairo_line_to(cr, 0.55, 0.61);
  cairo_line_to(cr, 0.45, 0.61);
  cairo_line_to(cr, 0.45, 0.26);
  cairo_close_path(cr);
  cairo_fill(cr);
  // Guard and grip are queued as one path and filled together.
  cairo_rectangle(cr, 0.32, 0.61, 0.36, 0.055);   // cross-guard
  cairo_rectangle(cr, 0.475, 0.665, 0.05, 0.13);  // grip
  cairo_fill(cr);
  cairo_arc(cr, 0.5, 0.83, 0.04, 0, 2 * M_PI);  // pommel
  cairo_fill(cr);
  // The ridge is drawn in the deep tone over the light blade.
  set_rgb(cr, brand.deep);  // the blade's ridge
  cairo_set_line_width(cr, 0.015);
  cairo_move_to(cr, 0.5, 0.22);
  cairo_line_to(cr, 0.5, 0.59);
  cairo_stroke(cr);
}

void draw_shield(cairo_t* cr, const BrandColours& brand) {
  set_rgb(cr, brand.light);
  cairo_move_to(cr, 0.27, 0.24);
  cairo_curve_to(cr, 0.38, 0.24, 0.45, 0.21, 0.5, 0.17);
  cairo_curve_to(cr, 0.55, 0.21, 0.62, 0.24, 0.73, 0.24);
  cairo_line_to(cr, 0.73, 0.50);
  cairo_curve_to(cr, 0.73, 0.68, 0.61, 0.78, 0.5, 0.85);
  cairo_curve_to(cr, 0.39, 0.78, 0.27, 0.68, 0.27, 0.50);
  cairo_close_path(cr);
  cairo_fill(cr);
  set_rgb(cr, brand.deep);
  cairo_set_line_width(cr, 0.07);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // A chevron in the deep tone across the shield's face.
  cairo_move_to(cr, 0.37, 0.40);
  cairo_line_to(cr, 0.5, 0.54);
  cairo_line_to(cr, 0.63, 0.40);
  cairo_stroke(cr);
}

void draw_flame(cairo_t* cr, const BrandColours& brand) {
  set_rgb(cr, brand.light);
  cairo_move_to(cr, 0.5, 0.14);
  cairo_curve_to(cr, 0.60, 0.32, 0.76, 0.44, 0.72, 0.62);
  cairo_curve_to(cr, 0.69, 0.77, 0.60, 0.85, 0.5, 0.85);
  cairo_curve_to(cr, 0.40, 0.85, 0.31, 0.77, 0.28, 0.62);
  cairo_curve_to(cr, 0.26, 0.48, 0.36, 0.40, 0.41, 0.30);
  cairo_curve_to(cr, 0.45, 0.38, 0.47, 0.42, 0.47, 0.46);
  cairo_curve_to(cr, 0.52, 0.36, 0.52, 0.26, 0.5, 0.14);
  cairo_close_path(cr);
  cairo_fill(cr);
  // The heart is filled in the deep tone over the light flame, leaving the flame as a light rim.
  set_rgb(cr, brand.deep);  // the flame's heart
  cairo_move_to(cr, 0.5, 0.50);
  cairo_curve_to(cr, 0.56, 0.60, 0.62, 0.66, 0.60, 0.74);
  cairo_curve_to(cr, 0.58, 0.80, 0.54, 0.82, 0.5, 0.82);
  cairo_curve_to(cr, 0.46, 0.82, 0.42, 0.80, 0.40, 0.74);
  cairo_curve_to(cr, 0.38, 0.66, 0.45, 0.60, 0.5, 0.50);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void draw_crown(cairo_t* cr, const BrandColours& brand) {
  set_rgb(cr, brand.light);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 0.25, 0.66);
  cairo_line_to(cr, 0.25, 0.34);
  cairo_line_to(cr, 0.38, 0.50);
  cairo_line_to(cr, 0.5, 0.27);
  cairo_line_to(cr, 0.62, 0.50);
  cairo_line_to(cr, 0.75, 0.34);
  cairo_line_to(cr, 0.75, 0.66);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_rectangle(cr, 0.25, 0.70, 0.5, 0.07);
  cairo_fill(cr);
  for (const double x : {0.25, 0.5, 0.75}) {
    // The middle ball sits at 0.25 over the tallest peak at 0.27, the side balls at 0.32 over the
    // side peaks at 0.34.
    cairo_arc(cr, x, x == 0.5 ? 0.25 : 0.32, 0.04, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  set_rgb(cr, brand.deep);  // jewels in the band
  // Three jewels centred in the band, whose middle is y 0.735.
  for (const double x : {0.36, 0.5, 0.64}) {
    cairo_arc(cr, x, 0.735, 0.022, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

void draw_crescent(cairo_t* cr, const BrandColours& brand) {
  // Drawn in a group so the CLEAR disc erases only the moon's own disc and not the badge beneath
  // it.
  cairo_push_group(cr);
  set_rgb(cr, brand.light);
  cairo_arc(cr, 0.45, 0.53, 0.28, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_arc(cr, 0.56, 0.45, 0.25, 0, 2 * M_PI);
  cairo_fill(cr);
  // The operator goes back to OVER before the group is painted over the badge.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  set_rgb(cr, brand.light);
  // The star sits in the crescent's open upper right.
  star_path(cr, 0.68, 0.33, 0.10, 0.04);
  cairo_fill(cr);
}

void draw_mountains(cairo_t* cr, const BrandColours& brand) {
  set_rgb(cr, brand.light, 0.75);
  // The sun is filled first so the peaks cover its lower part.
  cairo_arc(cr, 0.67, 0.31, 0.07, 0, 2 * M_PI);  // the sun behind
  cairo_fill(cr);
  set_rgb(cr, brand.light);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 0.16, 0.75);
  cairo_line_to(cr, 0.41, 0.32);
  cairo_line_to(cr, 0.56, 0.57);
  cairo_line_to(cr, 0.65, 0.45);
  cairo_line_to(cr, 0.84, 0.75);
  cairo_close_path(cr);
  cairo_fill(cr);
  set_rgb(cr, brand.deep);  // snow line
  // The snow cap is a jagged patch in the deep tone hanging from the left peak at (0.41, 0.32).
  cairo_move_to(cr, 0.41, 0.32);
  cairo_line_to(cr, 0.48, 0.44);
  cairo_line_to(cr, 0.43, 0.41);
  cairo_line_to(cr, 0.38, 0.45);
  cairo_line_to(cr, 0.34, 0.44);
  cairo_close_path(cr);
  cairo_fill(cr);
}

gboolean draw_picture_widget(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_render_background(style, cr, 0, 0, width, height);
  GdkRGBA colour{};
  // Colour from the widget's current state, so CSS for states such as hover or insensitive
  // applies.
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  // The Picture is stored as an int in the pointer; every widget made by picture_widget has the
  // key set before its first draw.
  const auto picture =
      static_cast<Picture>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kPictureKey)));
  draw_picture(cr, width, height, picture, colour);
  // FALSE lets any later draw handlers run.
  return FALSE;
}

}  // namespace

void draw_logo_picture(cairo_t* cr, double width, double height, int brand, const GdkRGBA& colour) {
  cairo_save(cr);
  unit_square(cr, width, height);
  // Any id outside 1..6, 0 included, gets the gate in the supplied colour and no badge; the state
  // is restored before the early return.
  if (brand < kFirstBrand || brand > kLastBrand) {
    draw_gate(cr, colour);
    cairo_restore(cr);
    return;
  }
  const BrandColours& colours = kBrands[brand - kFirstBrand];
  draw_badge(cr, colours);
  // Only ids 1..6 reach here, so default handles brand 6.
  switch (brand) {
    case 1:
      draw_sword(cr, colours);
      break;
    case 2:
      draw_shield(cr, colours);
      break;
    case 3:
      draw_flame(cr, colours);
      break;
    case 4:
      draw_crown(cr, colours);
      break;
    case 5:
      draw_crescent(cr, colours);
      break;
    default:
      draw_mountains(cr, colours);
      break;
  }
  cairo_restore(cr);
}

void draw_picture(cairo_t* cr, double width, double height, Picture picture,
                  const GdkRGBA& colour) {
  cairo_save(cr);
  unit_square(cr, width, height);
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  switch (picture) {
    // The arc starts at −60° and runs 288°, leaving a 72° gap; it ends at about 228°.
    case Picture::refresh_idle: {
      const double start = -M_PI / 3;
      const double end = start + 1.6 * M_PI;
      cairo_set_line_width(cr, 0.10);
      cairo_arc(cr, 0.5, 0.5, 0.30, start, end);
      cairo_stroke(cr);
      // The arrowhead at the arc's open end, pointing along it.
      const double x = 0.5 + 0.30 * std::cos(end);
      const double y = 0.5 + 0.30 * std::sin(end);
      // In cairo's angles the tangent pointing onward along the arc is end + π/2, so the tip lies
      // 0.17 ahead of the arc's end and the base, 0.28 wide, lies across the radius there.
      const double along = end + M_PI / 2;
      const double across = end;
      cairo_move_to(cr, x + 0.17 * std::cos(along), y + 0.17 * std::sin(along));
      cairo_line_to(cr, x + 0.14 * std::cos(across), y + 0.14 * std::sin(across));
      cairo_line_to(cr, x - 0.14 * std::cos(across), y - 0.14 * std::sin(across));
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    }
    // Same star as favourite_on, stroked instead of filled.
    case Picture::favourite_off:
      star_path(cr, 0.5, 0.53, 0.42, 0.18);
      cairo_set_line_width(cr, 0.07);
      cairo_stroke(cr);
      break;
    case Picture::favourite_on:
      star_path(cr, 0.5, 0.53, 0.42, 0.18);
      cairo_fill(cr);
      break;
    // A roof, three walls open at the top and a filled door: a house outline.
    case Picture::back_home:
      cairo_set_line_width(cr, 0.08);
      cairo_move_to(cr, 0.14, 0.50);
      cairo_line_to(cr, 0.5, 0.18);
      cairo_line_to(cr, 0.86, 0.50);
      cairo_stroke(cr);
      cairo_move_to(cr, 0.26, 0.44);
      cairo_line_to(cr, 0.26, 0.84);
      cairo_line_to(cr, 0.74, 0.84);
      cairo_line_to(cr, 0.74, 0.44);
      cairo_stroke(cr);
      cairo_rectangle(cr, 0.43, 0.60, 0.14, 0.24);  // the door
      cairo_fill(cr);
      break;
    // A ring with a thicker handle running out at 45° to the lower right.
    case Picture::search:
      cairo_set_line_width(cr, 0.09);
      cairo_arc(cr, 0.42, 0.42, 0.24, 0, 2 * M_PI);
      cairo_stroke(cr);
      cairo_set_line_width(cr, 0.13);
      cairo_move_to(cr, 0.61, 0.61);
      cairo_line_to(cr, 0.82, 0.82);
      cairo_stroke(cr);
      break;
  }
  cairo_restore(cr);
}

void draw_window_mode_picture(cairo_t* cr, double width, double height, bool on) {
  constexpr Rgb kGoldLight{0.953, 0.812, 0.478};
  constexpr Rgb kGold{0.839, 0.667, 0.298};
  constexpr Rgb kGoldDeep{0.612, 0.455, 0.157};
  constexpr Rgb kTrackOff{0.137, 0.169, 0.239};
  constexpr Rgb kEdge{0.165, 0.196, 0.275};
  constexpr Rgb kKnobOn{1.0, 0.965, 0.871};
  constexpr Rgb kKnobOff{0.549, 0.573, 0.643};
  constexpr Rgb kSign{0.102, 0.078, 0.020};

  cairo_save(cr);
  // The track: a pill a pixel inside the area, so its edge stays sharp.
  const double r = height / 2 - 1;
  cairo_new_sub_path(cr);
  // The left cap runs from the bottom through the left to the top, the right cap from the top
  // through the right to the bottom; closing the path adds the bottom edge.
  cairo_arc(cr, 1 + r, height / 2, r, M_PI / 2, 3 * M_PI / 2);
  cairo_arc(cr, width - 1 - r, height / 2, r, -M_PI / 2, M_PI / 2);
  cairo_close_path(cr);
  if (on) {
    // A vertical gradient from light gold at the top through gold to deep gold at the foot.
    cairo_pattern_t* lit = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgb(lit, 0, kGoldLight.red, kGoldLight.green, kGoldLight.blue);
    cairo_pattern_add_color_stop_rgb(lit, 0.55, kGold.red, kGold.green, kGold.blue);
    cairo_pattern_add_color_stop_rgb(lit, 1, kGoldDeep.red, kGoldDeep.green, kGoldDeep.blue);
    cairo_set_source(cr, lit);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(lit);
    set_rgb(cr, kGoldDeep);
  } else {
    set_rgb(cr, kTrackOff);
    cairo_fill_preserve(cr);
    set_rgb(cr, kEdge);
  }
  // A 1 px edge stroked on the preserved track path, deep gold when on, the edge tone when off.
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);

  // The knob, with a drop of shadow under it.
  const double knob = r - 2;
  const double cx = on ? width - 1 - r : 1 + r;
  const double cy = height / 2;
  // The shadow is the same disc 1 px lower in 35 % black, under the knob.
  cairo_arc(cr, cx, cy + 1, knob, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
  cairo_fill(cr);
  cairo_arc(cr, cx, cy, knob, 0, 2 * M_PI);
  set_rgb(cr, on ? kKnobOn : kKnobOff);
  cairo_fill(cr);

  // The sign in the knob, on a grid of the knob's size.
  const double u = knob / 6;
  // On: a dark sign on the light knob; off: the track's colour on the grey knob.
  set_rgb(cr, on ? kSign : kTrackOff);
  cairo_set_line_width(cr, std::fmax(1.0, u * 0.9));
  if (on) {
    // A small window: a frame with a title bar.
    cairo_rectangle(cr, cx - 3.2 * u, cy - 2.4 * u, 6.4 * u, 4.8 * u);
    cairo_stroke(cr);
    cairo_rectangle(cr, cx - 3.2 * u, cy - 2.4 * u, 6.4 * u, 1.6 * u);
    cairo_fill(cr);
  } else {
    // The four corners of a full screen.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    for (const int sx : {-1, 1}) {
      for (const int sy : {-1, 1}) {
        cairo_move_to(cr, cx + sx * 3.2 * u, cy + sy * 1.2 * u);
        cairo_line_to(cr, cx + sx * 3.2 * u, cy + sy * 2.6 * u);
        cairo_line_to(cr, cx + sx * 1.6 * u, cy + sy * 2.6 * u);
      }
    }
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

GtkWidget* picture_widget(Picture picture, int size) {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, size, size);
  gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
  // The "picture" class gives CSS a hook for the colour the handler reads.
  gtk_style_context_add_class(gtk_widget_get_style_context(area), "picture");
  g_object_set_data(G_OBJECT(area), kPictureKey, GINT_TO_POINTER(static_cast<int>(picture)));
  // No user data: the handler reads the Picture from the widget itself, so set_picture needs no
  // reconnection.
  g_signal_connect(area, "draw", G_CALLBACK(draw_picture_widget), nullptr);
  return area;
}

void set_picture(GtkWidget* widget, Picture picture) {
  g_object_set_data(G_OBJECT(widget), kPictureKey, GINT_TO_POINTER(static_cast<int>(picture)));
  // The redraw makes the handler read the new value.
  gtk_widget_queue_draw(widget);
}

}  // namespace postern::gtk
