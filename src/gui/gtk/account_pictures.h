#pragma once
// The account windows' pictures, drawn with cairo in the launcher's colours over the area
// width x height: the agreement tick box, the submit button's countdown and its unavailable
// picture, and the chosen regions of the verification picture.
#include <gtk/gtk.h>

#include <vector>

#include "ui/password_views.h"

namespace postern::gtk {

// A rounded box: empty with a gold edge, or filled gold with a dark tick.
void draw_agreement_tick(cairo_t* cr, double width, double height, bool ticked);
// A ring in gold whose lit part is `seconds` thirds of it, around the number `seconds` (1 to 3).
void draw_countdown_picture(cairo_t* cr, double width, double height, int seconds);
// A plug crossed out: the button waits for a connection or an answer.
void draw_unavailable_picture(cairo_t* cr, double width, double height);
// The outlines of `regions` (picture pixels, drawn 1:1), each with a soft fill and its place in
// the list as a small numbered badge.
void draw_region_outlines(cairo_t* cr, const std::vector<VerificationRegion>& regions);

}  // namespace postern::gtk
