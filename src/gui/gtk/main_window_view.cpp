/*
 * Builds the launcher's main window as a tree of GTK widgets at fixed pixel positions, and draws
 * the parts that have no stock widget: the logo, the status disc, the window-mode picture and the
 * unpack bar. build_main_window_widgets makes a toplevel window holding a stack with two pages,
 * the "live" fixed layout and the "mask" drawing area, and records each widget it makes in a
 * MainWindowWidgets record. Small per-widget values (brand, status image, window mode, unpack
 * percent, last press time) live as GObject data under string keys. The setter functions store a
 * value and queue a redraw, and the matching draw handler reads it back. The setters dereference
 * the record's widgets, so they are called only after the record has been built.
 */
#include "gui/gtk/main_window_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/gtk/backdrop_mask.h"
#include "gui/gtk/pictures.h"
#include "window/palette.h"

namespace postern::gtk {
namespace {

// Client-area geometry, in pixels.
constexpr int kHeaderHeight = 88;
constexpr int kMargin = 12;
constexpr int kPanelLeft = 920;  // the loading panel's place is fixed: 347 x 446 at 920, 118
constexpr int kPanelTop = 118;
constexpr int kPanelWidth = 347;
constexpr int kPanelHeight = 446;
// The web area runs from the left margin to one margin short of the panel: 920 - 2 * 12 = 896
// pixels wide.
constexpr int kWebWidth = kPanelLeft - 2 * kMargin;
// Whatever kWindowHeight is, the web area stops one margin above the bottom, so it is
// kWindowHeight - 130 tall.
constexpr int kWebHeight = kWindowHeight - kPanelTop - kMargin;
constexpr int kStripTop = kHeaderHeight + 4;
// The notice strip sits between the header and the panel, with 4 pixels above and below it: 118 -
// 92 - 4 = 22 pixels tall.
constexpr int kStripHeight = kPanelTop - kStripTop - 4;
constexpr int kStatusTop = kPanelTop + kPanelHeight + 2;
constexpr int kStatusHeight = 24;
// The rows under the panel stack downwards: status at 118 + 446 + 2 = 566, settings at 566 + 24 +
// 2 = 592, and the buttons at 592 + 30 + 6 = 628.
constexpr int kSettingsTop = kStatusTop + kStatusHeight + 2;
constexpr int kSettingsHeight = 30;
constexpr int kButtonsTop = kSettingsTop + kSettingsHeight + 6;
constexpr int kButtonGap = 11;
constexpr int kButtonRowGap = 8;
// Two buttons and the gap fill the panel's width: (347 - 11) / 2 = 168, and 168 * 2 + 11 = 347.
constexpr int kButtonWidth = (kPanelWidth - kButtonGap) / 2;
// Two button rows and the row gap fill the height from kButtonsTop to the bottom margin; integer
// division may leave one pixel spare.
constexpr int kButtonHeight = (kWindowHeight - kMargin - kButtonsTop - kButtonRowGap) / 2;
// The unpack bar leaves room for its label "100/100" beside it.
constexpr int kUnpackLabelWidth = 62;
constexpr int kUnpackBarHeight = 14;

void add_class(GtkWidget* widget, const char* style_class) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), style_class);
}

// An overlay draws no background or border of its own; a box around it carries the style.
GtkWidget* styled_frame(GtkWidget* child, const char* style_class) {
  GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  add_class(frame, style_class);
  gtk_box_pack_start(GTK_BOX(frame), child, TRUE, TRUE, 0);
  return frame;
}

// GtkFixed places a child only at its x, y, so the size request is what gives it its width and
// height. The child is returned so a call can build and place a widget in one expression.
GtkWidget* placed(GtkWidget* fixed, GtkWidget* child, int x, int y, int width, int height) {
  gtk_widget_set_size_request(child, width, height);
  gtk_fixed_put(GTK_FIXED(fixed), child, x, y);
  return child;
}

// The brand is stored as a pointer-sized integer under this key. A logo that never had a brand set
// reads back as 0.
constexpr char kBrandKey[] = "postern-brand";

// Paints the theme's background first, then the brand picture in the style's foreground colour, so
// CSS sets both. Returning FALSE lets other draw handlers run after it.
gboolean draw_logo(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_render_background(style, cr, 0, 0, width, height);
  GdkRGBA colour{};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  draw_logo_picture(cr, width, height, logo_brand(widget), colour);
  return FALSE;
}

// A flat button that shows a picture and says what it does in its tooltip.
GtkWidget* picture_button(Picture picture, int size, const char* tooltip, const char* style_class,
                          GtkWidget** picture_out = nullptr) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* image = picture_widget(picture, size);
  gtk_container_add(GTK_CONTAINER(button), image);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  // With focus-on-click off, a click leaves the keyboard focus where it was.
  gtk_widget_set_focus_on_click(button, FALSE);
  add_class(button, "picture-button");
  add_class(button, style_class);
  if (picture_out != nullptr) *picture_out = image;
  return button;
}

// A button of the header's right side that says what it does in words.
GtkWidget* header_button(const char* label, const char* tooltip, const char* style_class) {
  GtkWidget* button = gtk_button_new_with_label(label);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_set_focus_on_click(button, FALSE);
  add_class(button, style_class);
  return button;
}

// Fills the header's fields of `view`: the logo and its event box, the caption, the tool box with
// the page tabs, the search entry and button, refresh, customer service and minimise.
GtkWidget* build_header(MainWindowWidgets& view) {
  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  add_class(header, "launcher-header");

  view.logo = gtk_drawing_area_new();
  gtk_widget_set_size_request(view.logo, 64, 64);
  add_class(view.logo, "launcher-logo");
  g_signal_connect(view.logo, "draw", G_CALLBACK(draw_logo), nullptr);
  view.logo_link = gtk_event_box_new();
  // The event box has no visible window and lies above its child, so presses anywhere over the
  // logo reach the event box and not the drawing area.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(view.logo_link), FALSE);
  gtk_event_box_set_above_child(GTK_EVENT_BOX(view.logo_link),
                                TRUE);  // the logo draws in a window of its own
  gtk_widget_set_valign(view.logo_link, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(view.logo_link, 20);
  gtk_container_add(GTK_CONTAINER(view.logo_link), view.logo);
  gtk_box_pack_start(GTK_BOX(header), view.logo_link, FALSE, FALSE, 0);

  view.caption = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(view.caption), 0);
  gtk_label_set_ellipsize(GTK_LABEL(view.caption), PANGO_ELLIPSIZE_END);
  gtk_widget_set_valign(view.caption, GTK_ALIGN_CENTER);
  add_class(view.caption, "launcher-caption");
  // Only the caption expands, so it takes whatever width the logo and the tools leave and is cut
  // with an ellipsis at its end.
  gtk_box_pack_start(GTK_BOX(header), view.caption, TRUE, TRUE, 0);

  view.header_tools = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_valign(view.header_tools, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_end(view.header_tools, 20);
  add_class(view.header_tools, "header-tools");
  // Packed from the end, the tool box sits at the header's right edge, 20 pixels in from it.
  gtk_box_pack_end(GTK_BOX(header), view.header_tools, FALSE, FALSE, 0);

  // All games, favourites, recent games: one linked row, the chosen one marked "selected".
  static constexpr const char* kTabLabels[kPageTabs] = {"全部游戏", "我的收藏", "最近玩过"};
  GtkWidget* tabs = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  add_class(tabs, "linked");
  add_class(tabs, "page-tabs");
  // The loop is bounded by page_tabs.size() but also indexes kTabLabels, so both hold kPageTabs
  // entries.
  for (std::size_t i = 0; i < view.page_tabs.size(); ++i) {
    GtkWidget* tab = gtk_button_new_with_label(kTabLabels[i]);
    gtk_widget_set_focus_on_click(tab, FALSE);
    add_class(tab, "page-tab");
    gtk_box_pack_start(GTK_BOX(tabs), tab, FALSE, FALSE, 0);
    view.page_tabs[i] = tab;
  }
  // The first tab, all games, starts marked as the chosen one.
  add_class(view.page_tabs[0], "selected");
  gtk_box_pack_start(GTK_BOX(view.header_tools), tabs, FALSE, FALSE, 6);

  GtkWidget* search = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  add_class(search, "linked");
  add_class(search, "search-box");
  view.search_entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(view.search_entry), "输入版本名称查找");
  gtk_entry_set_width_chars(GTK_ENTRY(view.search_entry), 16);
  // The entry accepts at most 64 characters.
  gtk_entry_set_max_length(GTK_ENTRY(view.search_entry), 64);
  gtk_box_pack_start(GTK_BOX(search), view.search_entry, FALSE, FALSE, 0);
  view.search_button = picture_button(Picture::search, 16, "查找", "search-button");
  gtk_box_pack_start(GTK_BOX(search), view.search_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(view.header_tools), search, FALSE, FALSE, 0);

  // The refresh button: its idle picture, or a spinner while the catalogue is read again.
  view.refresh_images = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(view.refresh_images), picture_widget(Picture::refresh_idle, 18),
                      "idle");
  GtkWidget* spinner = gtk_spinner_new();
  gtk_widget_set_size_request(spinner, 18, 18);
  // The spinner is started once, here. Showing the "busy" page of the stack is then enough to show
  // it turning.
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_stack_add_named(GTK_STACK(view.refresh_images), spinner, "busy");
  view.refresh_button = gtk_button_new();
  gtk_container_add(GTK_CONTAINER(view.refresh_button), view.refresh_images);
  gtk_widget_set_tooltip_text(view.refresh_button, "刷新");
  gtk_widget_set_valign(view.refresh_button, GTK_ALIGN_CENTER);
  gtk_widget_set_focus_on_click(view.refresh_button, FALSE);
  add_class(view.refresh_button, "picture-button");
  add_class(view.refresh_button, "refresh-button");
  gtk_box_pack_start(GTK_BOX(view.header_tools), view.refresh_button, FALSE, FALSE, 0);

  view.customer_service_button = header_button("客服", "客户服务", "customer-service-button");
  gtk_box_pack_start(GTK_BOX(view.header_tools), view.customer_service_button, FALSE, FALSE, 6);
  view.minimise_button = header_button("\u2014", "最小化", "minimise-button");
  gtk_box_pack_start(GTK_BOX(view.header_tools), view.minimise_button, FALSE, FALSE, 0);
  return header;
}

// view.web_view must already hold the page widget, since it becomes the overlay's main child. The
// spinner box is centred on top of it, and the returned frame wraps the overlay, which stays in
// view.web_area.
GtkWidget* build_web_area(MainWindowWidgets& view) {
  view.web_area = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(view.web_area), view.web_view);

  view.web_loading = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_halign(view.web_loading, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(view.web_loading, GTK_ALIGN_CENTER);
  add_class(view.web_loading, "web-loading");
  GtkWidget* spinner = gtk_spinner_new();
  gtk_widget_set_size_request(spinner, 48, 48);
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_pack_start(GTK_BOX(view.web_loading), spinner, FALSE, FALSE, 0);
  gtk_overlay_add_overlay(GTK_OVERLAY(view.web_area), view.web_loading);
  return styled_frame(view.web_area, "web-area");
}

// ColourRef packs red in the low byte, then green, then blue. For example, 0x00FF8000 gives red 0,
// green 128/255 ≈ 0.50 and blue 1.0. Alpha is 1 in every case.
GdkRGBA rgba_of(ColourRef colour) {
  return GdkRGBA{static_cast<double>(colour & 0xFF) / 255.0,
                 static_cast<double>((colour >> 8) & 0xFF) / 255.0,
                 static_cast<double>((colour >> 16) & 0xFF) / 255.0, 1.0};
}

// The list's colours: with `key_a` -1 the theme's own; otherwise the text in `key_a`, the
// background palette[152] for the selected item while the tree has the focus, `key_b` for an
// item that is not selected, and the theme's selection background for the selected item of a
// tree without the focus.
void server_cell_colours(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model,
                         GtkTreeIter* iter, gpointer data) {
  // `data` is the tree view itself, passed when the function was set up in build_server_panel, so
  // the selection and the focus can be checked here.
  auto* tree = static_cast<GtkWidget*>(data);
  gint key_a = -1;
  gint key_b = -1;
  // Both keys default to -1 when the row leaves them unset.
  gtk_tree_model_get(model, iter, kServerKeyA, &key_a, kServerKeyB, &key_b, -1);
  const std::optional<ColourRef> text = tree_colour(key_a);
  if (!text) {
    // One renderer draws every row, so colours set for an earlier row would stay on this one.
    // Clearing the "-set" flags hands this row back to the theme.
    g_object_set(cell, "foreground-set", FALSE, "cell-background-set", FALSE, nullptr);
    return;
  }
  const GdkRGBA foreground = rgba_of(*text);
  g_object_set(cell, "foreground-rgba", &foreground, nullptr);
  const bool selected =
      gtk_tree_selection_iter_is_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), iter);
  std::optional<ColourRef> background;
  // A selected row in a tree with the focus uses the palette colour; an unselected row uses key_b.
  if (selected && gtk_widget_has_focus(tree)) {
    background = palette_colour(kSelectedFocusedPaletteIndex);
  } else if (!selected) {
    background = tree_colour(key_b);
  }
  if (background) {
    const GdkRGBA fill = rgba_of(*background);
    g_object_set(cell, "cell-background-rgba", &fill, nullptr);
  } else {
    g_object_set(cell, "cell-background-set", FALSE, nullptr);
  }
}

constexpr char kStatusKey[] = "postern-status";

// The colour of the status disc as RGB components from 0 to 1, and the text the status line shows
// beside it.
struct StatusLook {
  double red, green, blue;
  const char* text;
};

const StatusLook& status_look(int image) {
  static constexpr StatusLook kLooks[] = {
      {0.55, 0.57, 0.60, "请选择游戏"},          // 0: unknown, drawn as 8
      {0.20, 0.66, 0.33, "服务器在线"},          // 1
      {0.82, 0.24, 0.22, "服务器离线"},          // 2
      {0.91, 0.55, 0.16, "服务器已断开连接"},    // 3
      {0.22, 0.51, 0.86, "正在检测服务器"},      // 4
      {0.16, 0.60, 0.62, "服务器列表已载入"},    // 5
      {0.45, 0.47, 0.80, "请选择服务器"},        // 6
      {0.60, 0.36, 0.78, "正在获取服务器列表"},  // 7
      {0.55, 0.57, 0.60, "请选择游戏"},          // 8
  };
  // Any value outside 1 to 8 takes entry 0, which matches entry 8. For example, 9 or -1 yields
  // grey and "请选择游戏".
  return kLooks[image >= 1 && image <= 8 ? image : 0];
}

// Our own status images: a coloured disc with a white sign for each state.
gboolean draw_status(GtkWidget* widget, cairo_t* cr, gpointer) {
  // The disc is drawn in a square as large as the shorter side, at the allocation's top-left
  // corner.
  const double size =
      std::min(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  const int image = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kStatusKey));
  const StatusLook& look = status_look(image);
  // For the 20 by 20 request, c is 10, the radius is 9 (one pixel inside the edge), the line is 2
  // pixels wide and u is about 0.83.
  const double c = size / 2;
  const double r = size / 2 - 1;
  cairo_set_source_rgb(cr, look.red, look.green, look.blue);
  cairo_arc(cr, c, c, r, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, size / 10);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const double u = size / 24;  // drawn on a 24-unit grid
  // Values other than 1 to 7, 0 included, take the default ring, which matches the grey picked by
  // status_look.
  switch (image) {
    case 1:  // a tick
      cairo_move_to(cr, 7 * u, 12.5 * u);
      cairo_line_to(cr, 10.5 * u, 16 * u);
      cairo_line_to(cr, 17 * u, 8.5 * u);
      cairo_stroke(cr);
      break;
    case 2:  // a cross
      cairo_move_to(cr, 8 * u, 8 * u);
      cairo_line_to(cr, 16 * u, 16 * u);
      cairo_move_to(cr, 16 * u, 8 * u);
      cairo_line_to(cr, 8 * u, 16 * u);
      cairo_stroke(cr);
      break;
    case 3:  // a broken link
      cairo_move_to(cr, 6 * u, 12 * u);
      cairo_line_to(cr, 10 * u, 12 * u);
      cairo_move_to(cr, 14 * u, 12 * u);
      cairo_line_to(cr, 18 * u, 12 * u);
      cairo_stroke(cr);
      break;
    case 4:  // three dots: under way
      for (int i = -1; i <= 1; ++i) {
        // The three dots sit at the centre and 5 units to either side, each 1.6 units in radius.
        cairo_arc(cr, c + i * 5 * u, c, 1.6 * u, 0, 2 * M_PI);
        cairo_fill(cr);
      }
      break;
    case 5:  // a list
      for (int i = -1; i <= 1; ++i) {
        cairo_move_to(cr, 7.5 * u, c + i * 4 * u);
        cairo_line_to(cr, 16.5 * u, c + i * 4 * u);
      }
      cairo_stroke(cr);
      break;
    case 6:  // an arrow to the tree
      cairo_move_to(cr, 9.5 * u, 7 * u);
      cairo_line_to(cr, 15 * u, 12 * u);
      cairo_line_to(cr, 9.5 * u, 17 * u);
      cairo_stroke(cr);
      break;
    case 7:  // a play sign: a game is chosen
      cairo_move_to(cr, 9 * u, 7 * u);
      cairo_line_to(cr, 17 * u, 12 * u);
      cairo_line_to(cr, 9 * u, 17 * u);
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    default:  // 8: a ring, nothing chosen yet
      cairo_arc(cr, c, c, 5 * u, 0, 2 * M_PI);
      cairo_stroke(cr);
      break;
  }
  return FALSE;
}

// Selects the model's first row; an empty model leaves the selection as it is.
void selected_on_focus(GtkWidget* tree) {
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree));
  GtkTreeIter first;
  if (!gtk_tree_model_get_iter_first(model, &first)) return;
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), &first);
}

constexpr char kPressKey[] = "postern-press";

// A click gives the tree the focus too, but the window system tells of the focus only after the
// click has selected its item; the click's item stays selected, as it ends up after a click on
// Windows, where the focus comes first and the click's selection after it.
constexpr gint64 kClickFocusWindowUs = 500'000;

// Records when the press came in the gint64 attached in build_server_panel. Returning FALSE lets
// the tree go on to select the clicked row.
gboolean on_tree_press(GtkWidget* tree, GdkEvent*, gpointer) {
  auto* pressed = static_cast<gint64*>(g_object_get_data(G_OBJECT(tree), kPressKey));
  if (pressed != nullptr) *pressed = g_get_monotonic_time();
  return FALSE;
}

// A stored time of 0 means no press yet. For example, a press at t followed by focus-in at t +
// 30000 µs keeps the clicked row, while focus by keyboard long after any press selects the first
// row.
gboolean on_tree_focus_in(GtkWidget* tree, GdkEvent*, gpointer) {
  const auto* pressed = static_cast<const gint64*>(g_object_get_data(G_OBJECT(tree), kPressKey));
  if (pressed != nullptr && *pressed != 0 &&
      g_get_monotonic_time() - *pressed < kClickFocusWindowUs) {
    return FALSE;
  }
  selected_on_focus(tree);
  return FALSE;
}

constexpr char kWindowModeKey[] = "postern-window-mode";
constexpr char kUnpackKey[] = "postern-unpack";

gboolean draw_window_mode(GtkWidget* widget, cairo_t* cr, gpointer) {
  // Any non-null data means on; set_window_mode_picture stores 1 or nothing.
  const bool on = g_object_get_data(G_OBJECT(widget), kWindowModeKey) != nullptr;
  draw_window_mode_picture(cr, gtk_widget_get_allocated_width(widget),
                           gtk_widget_get_allocated_height(widget), on);
  return FALSE;
}

// The bar's frame and track, then the filled part in the style's colour, from the left.
gboolean draw_unpack_bar(GtkWidget* widget, cairo_t* cr, gpointer) {
  // Paints the theme's background and frame, then the filled part from x = 1 inside the one-pixel
  // frame. Its gradient runs from the style colour lightened by 15% (each channel capped at 1) at
  // the top to the colour darkened to 72% at the bottom.
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_render_background(style, cr, 0, 0, width, height);
  gtk_render_frame(style, cr, 0, 0, width, height);
  const int percent = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kUnpackKey));
  const int filled = unpack_fill_width(width, percent);
  // With a fill of zero, as at 0 percent, only the empty track shows.
  if (filled <= 0) return FALSE;
  GdkRGBA colour{};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 1, 0, height - 1);
  cairo_pattern_add_color_stop_rgba(fill, 0, std::min(colour.red * 1.15, 1.0),
                                    std::min(colour.green * 1.15, 1.0),
                                    std::min(colour.blue * 1.15, 1.0), colour.alpha);
  cairo_pattern_add_color_stop_rgba(fill, 1, colour.red * 0.72, colour.green * 0.72,
                                    colour.blue * 0.72, colour.alpha);
  cairo_rectangle(cr, 1, 1, filled, height - 2);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  return FALSE;
}

// The window-mode toggle and the resolution list, or the unpack bar in their place.
GtkWidget* build_settings_row(MainWindowWidgets& view) {
  view.settings_row = gtk_stack_new();
  add_class(view.settings_row, "settings-row");

  GtkWidget* settings = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  view.window_mode_toggle = gtk_button_new();
  GtkWidget* toggle_content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
  view.window_mode_picture = gtk_drawing_area_new();
  gtk_widget_set_size_request(view.window_mode_picture, 38, 20);
  gtk_widget_set_valign(view.window_mode_picture, GTK_ALIGN_CENTER);
  g_signal_connect(view.window_mode_picture, "draw", G_CALLBACK(draw_window_mode), nullptr);
  gtk_box_pack_start(GTK_BOX(toggle_content), view.window_mode_picture, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(toggle_content), gtk_label_new("窗口模式"), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(view.window_mode_toggle), toggle_content);
  gtk_widget_set_tooltip_text(view.window_mode_toggle, "游戏以窗口运行；关闭时全屏运行");
  gtk_widget_set_focus_on_click(view.window_mode_toggle, FALSE);
  gtk_widget_set_valign(view.window_mode_toggle, GTK_ALIGN_CENTER);
  add_class(view.window_mode_toggle, "window-mode-toggle");
  gtk_box_pack_start(GTK_BOX(settings), view.window_mode_toggle, FALSE, FALSE, 0);

  view.resolution_list = gtk_combo_box_text_new();
  gtk_widget_set_size_request(view.resolution_list, 132, -1);
  gtk_widget_set_valign(view.resolution_list, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(view.resolution_list, "游戏窗口大小");
  add_class(view.resolution_list, "resolution-list");
  // Packed from the end, the list takes the right edge and its caption sits just left of it.
  gtk_box_pack_end(GTK_BOX(settings), view.resolution_list, FALSE, FALSE, 0);
  GtkWidget* resolution_caption = gtk_label_new("分辨率");
  add_class(resolution_caption, "settings-caption");
  gtk_box_pack_end(GTK_BOX(settings), resolution_caption, FALSE, FALSE, 0);
  gtk_stack_add_named(GTK_STACK(view.settings_row), settings, "settings");

  GtkWidget* unpack = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* caption = gtk_label_new("解压");
  add_class(caption, "settings-caption");
  gtk_box_pack_start(GTK_BOX(unpack), caption, FALSE, FALSE, 4);
  view.unpack_bar = gtk_drawing_area_new();
  gtk_widget_set_size_request(view.unpack_bar, -1, kUnpackBarHeight);
  gtk_widget_set_valign(view.unpack_bar, GTK_ALIGN_CENTER);
  add_class(view.unpack_bar, "unpack-bar");
  g_signal_connect(view.unpack_bar, "draw", G_CALLBACK(draw_unpack_bar), nullptr);
  gtk_box_pack_start(GTK_BOX(unpack), view.unpack_bar, TRUE, TRUE, 0);
  // The label starts at "0/100". It is right-aligned and given a fixed width, so its text can
  // change without moving the bar.
  view.unpack_label = gtk_label_new("0/100");
  gtk_label_set_xalign(GTK_LABEL(view.unpack_label), 1);
  gtk_widget_set_size_request(view.unpack_label, kUnpackLabelWidth, -1);
  add_class(view.unpack_label, "unpack-label");
  gtk_box_pack_start(GTK_BOX(unpack), view.unpack_label, FALSE, FALSE, 0);
  gtk_stack_add_named(GTK_STACK(view.settings_row), unpack, "unpack");
  return view.settings_row;
}

// The server tree is shown in a vertical-only scroller. The loading panel lies over it in an
// overlay and stays hidden until shown.
GtkWidget* build_server_panel(MainWindowWidgets& view) {
  GtkWidget* panel = gtk_overlay_new();

  view.server_store =
      gtk_tree_store_new(kServerColumns, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT);
  view.server_tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(view.server_store));
  // The tree view took its own reference, so this pointer stays valid for as long as the tree
  // lives, without owning the store.
  g_object_unref(view.server_store);  // the tree view holds it
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view.server_tree), FALSE);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  GtkTreeViewColumn* column =
      gtk_tree_view_column_new_with_attributes("", text, "text", kServerText, nullptr);
  gtk_tree_view_column_set_cell_data_func(column, text, server_cell_colours, view.server_tree,
                                          nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view.server_tree), column);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view.server_tree)),
                              GTK_SELECTION_SINGLE);
  // When the tree gets the focus it selects its first item, unless a click brought the focus.
  g_object_set_data_full(G_OBJECT(view.server_tree), kPressKey, g_new0(gint64, 1), g_free);
  g_signal_connect(view.server_tree, "button-press-event", G_CALLBACK(on_tree_press), nullptr);
  g_signal_connect(view.server_tree, "focus-in-event", G_CALLBACK(on_tree_focus_in), nullptr);
  add_class(view.server_tree, "server-tree");
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroller), view.server_tree);
  gtk_container_add(GTK_CONTAINER(panel), scroller);

  view.loading_panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  add_class(view.loading_panel, "loading-panel");
  GtkWidget* spinner = gtk_spinner_new();
  gtk_widget_set_size_request(spinner, 40, 40);
  gtk_widget_set_vexpand(spinner, TRUE);
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_widget_show(spinner);
  gtk_box_pack_start(GTK_BOX(view.loading_panel), spinner, TRUE, TRUE, 0);
  // With no-show-all set, the show_all call at the end of the build skips the panel. The spinner
  // is shown on its own, so showing the panel later also shows the spinner.
  gtk_widget_set_no_show_all(view.loading_panel, TRUE);  // shown only while a list is fetched
  gtk_overlay_add_overlay(GTK_OVERLAY(panel), view.loading_panel);
  return styled_frame(panel, "server-panel");
}

}  // namespace

// Queues a redraw so the next draw_logo picks up the new brand.
void set_logo_brand(GtkWidget* logo, int brand) {
  g_object_set_data(G_OBJECT(logo), kBrandKey, GINT_TO_POINTER(brand));
  gtk_widget_queue_draw(logo);
}

int logo_brand(GtkWidget* logo) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(logo), kBrandKey));
}

// The enum is stored as its integer value; a value outside 1 to 8 draws and reads like the unknown
// entry. The text changes at once, and the disc on the next draw.
void set_status_image(MainWindowWidgets& view, StatusPicture picture) {
  const int image = static_cast<int>(picture);
  g_object_set_data(G_OBJECT(view.status_picture), kStatusKey, GINT_TO_POINTER(image));
  gtk_label_set_text(GTK_LABEL(view.status_text), status_look(image).text);
  gtk_widget_queue_draw(view.status_picture);
}

// The "on" style class lets CSS style the toggle differently when it is on, alongside the drawn
// picture.
void set_window_mode_picture(MainWindowWidgets& view, bool on) {
  g_object_set_data(G_OBJECT(view.window_mode_picture), kWindowModeKey,
                    on ? GINT_TO_POINTER(1) : nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(view.window_mode_toggle);
  if (on) {
    gtk_style_context_add_class(style, "on");
  } else {
    gtk_style_context_remove_class(style, "on");
  }
  gtk_widget_queue_draw(view.window_mode_picture);
}

bool window_mode_picture_on(const MainWindowWidgets& view) {
  return g_object_get_data(G_OBJECT(view.window_mode_picture), kWindowModeKey) != nullptr;
}

// The 2 pixels are the frame on each side, matching the fill drawn at x = 1. For example, a width
// of 200 gives 98 at 50 percent, 198 at 100 percent and 0 at 0 percent. A width below 2 clamps to
// 0.
int unpack_fill_width(int bar_width, int percent) {
  const int filled = static_cast<int>(bar_width / 100.0 * percent) - 2;
  return std::clamp(filled, 0, std::max(bar_width - 2, 0));
}

void set_unpack_bar(MainWindowWidgets& view, std::optional<int> percent) {
  // No percent brings back the settings page and leaves the stored percent as it was.
  if (!percent) {
    gtk_stack_set_visible_child_name(GTK_STACK(view.settings_row), "settings");
    return;
  }
  // A library may report past either end; the bar shows what fits.
  const int shown = std::clamp(*percent, 0, 100);
  g_object_set_data(G_OBJECT(view.unpack_bar), kUnpackKey, GINT_TO_POINTER(shown));
  gtk_label_set_text(GTK_LABEL(view.unpack_label), (std::to_string(shown) + "/100").c_str());
  gtk_stack_set_visible_child_name(GTK_STACK(view.settings_row), "unpack");
  gtk_widget_queue_draw(view.unpack_bar);
}

// Reads back the value stored by set_status_image. The build stores nothing_chosen, so there is a
// value from the start.
StatusPicture status_image(const MainWindowWidgets& view) {
  return static_cast<StatusPicture>(
      GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view.status_picture), kStatusKey)));
}

// `page` is the web view widget placed in the web area. The window has a fixed size and opens
// centred, and the layout and the mask share one size, so switching stack pages keeps the window's
// size.
MainWindowWidgets build_main_window_widgets(GtkWidget* page) {
  MainWindowWidgets view;
  view.web_view = page;
  view.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(view.window, "postern-main");
  gtk_window_set_resizable(GTK_WINDOW(view.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(view.window), GTK_WIN_POS_CENTER);

  GtkWidget* layout = gtk_fixed_new();
  gtk_widget_set_size_request(layout, kWindowWidth, kWindowHeight);
  add_class(layout, "launcher-body");
  view.live = layout;
  view.mask = gtk_drawing_area_new();
  gtk_widget_set_size_request(view.mask, kWindowWidth, kWindowHeight);
  add_class(view.mask, "backdrop-mask");
  connect_mask_area(view.mask);
  view.body = gtk_stack_new();
  // With no transition, switching between the live layout and the mask is immediate.
  gtk_stack_set_transition_type(GTK_STACK(view.body), GTK_STACK_TRANSITION_TYPE_NONE);
  gtk_stack_add_named(GTK_STACK(view.body), layout, "live");
  gtk_stack_add_named(GTK_STACK(view.body), view.mask, "mask");
  gtk_container_add(GTK_CONTAINER(view.window), view.body);
  // Presses on the caption area reach the window (see the view's caption drag).
  gtk_widget_add_events(view.window, GDK_BUTTON_PRESS_MASK);

  view.header = build_header(view);
  placed(layout, view.header, 0, 0, kWindowWidth, kHeaderHeight);

  view.notice_strip = gtk_layout_new(nullptr, nullptr);
  add_class(view.notice_strip, "notice-strip");
  placed(layout, view.notice_strip, kMargin, kStripTop, kWebWidth, kStripHeight);
  // The strip's size is kept in the record for moving the notice line.
  view.notice_strip_width = kWebWidth;
  view.notice_strip_height = kStripHeight;
  view.notice_label = gtk_label_new("");
  gtk_label_set_single_line_mode(GTK_LABEL(view.notice_label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(view.notice_label), 0);
  gtk_widget_set_size_request(view.notice_label, 0, kStripHeight);
  add_class(view.notice_label, "notice-line");
  // The notice label starts at the strip's right edge, x = 896, just outside the visible part.
  view.notice_x = kWebWidth;
  gtk_layout_put(GTK_LAYOUT(view.notice_strip), view.notice_label, view.notice_x, 0);

  placed(layout, build_web_area(view), kMargin, kPanelTop, kWebWidth, kWebHeight);

  // The current game's name, with its favourite toggle and the way back to the default game.
  GtkWidget* game_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  view.game_name = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(view.game_name), 0);
  gtk_label_set_ellipsize(GTK_LABEL(view.game_name), PANGO_ELLIPSIZE_END);
  add_class(view.game_name, "game-name");
  gtk_box_pack_start(GTK_BOX(game_row), view.game_name, TRUE, TRUE, 0);
  view.favourite_button = picture_button(Picture::favourite_off, 16, "收藏", "favourite-button",
                                         &view.favourite_picture);
  gtk_box_pack_start(GTK_BOX(game_row), view.favourite_button, FALSE, FALSE, 0);
  view.back_to_default_button =
      picture_button(Picture::back_home, 16, "返回默认游戏", "back-to-default-button");
  // The way back to the default game starts disabled.
  gtk_widget_set_sensitive(view.back_to_default_button, FALSE);
  gtk_box_pack_start(GTK_BOX(game_row), view.back_to_default_button, FALSE, FALSE, 0);
  view.repair_button = gtk_button_new_with_label("修复");
  gtk_widget_set_tooltip_text(view.repair_button, "资源修复");
  gtk_widget_set_valign(view.repair_button, GTK_ALIGN_CENTER);
  gtk_widget_set_focus_on_click(view.repair_button, FALSE);
  add_class(view.repair_button, "repair-button");
  gtk_box_pack_start(GTK_BOX(game_row), view.repair_button, FALSE, FALSE, 0);
  placed(layout, game_row, kPanelLeft, kStripTop, kPanelWidth, kStripHeight);

  placed(layout, build_server_panel(view), kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);

  view.status_line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  add_class(view.status_line, "status-line");
  placed(layout, view.status_line, kPanelLeft, kStatusTop, kPanelWidth, kStatusHeight);
  view.status_picture = gtk_drawing_area_new();
  gtk_widget_set_size_request(view.status_picture, 20, 20);
  gtk_widget_set_valign(view.status_picture, GTK_ALIGN_CENTER);
  add_class(view.status_picture, "status-picture");
  g_signal_connect(view.status_picture, "draw", G_CALLBACK(draw_status), nullptr);
  gtk_box_pack_start(GTK_BOX(view.status_line), view.status_picture, FALSE, FALSE, 4);
  view.status_text = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(view.status_text), 0);
  add_class(view.status_text, "status-text");
  gtk_box_pack_start(GTK_BOX(view.status_line), view.status_text, TRUE, TRUE, 0);
  // Setting the status here gives the status text its words before the window is first shown.
  set_status_image(view, StatusPicture::nothing_chosen);

  placed(layout, build_settings_row(view), kPanelLeft, kSettingsTop, kPanelWidth, kSettingsHeight);

  // Start, register, change password, recover password.
  static constexpr const char* kButtonLabels[] = {"开始游戏", "注册账号", "修改密码", "找回密码"};
  for (int i = 0; i < 4; ++i) {
    GtkWidget* button = gtk_button_new_with_label(kButtonLabels[i]);
    add_class(button, "action-button");
    if (i == kStartButton) add_class(button, "action-primary");
    // Every action button starts disabled.
    gtk_widget_set_sensitive(button, FALSE);
    // Even i goes to the left column and odd i to the right; i / 2 picks the row. For example, i =
    // 3 sits at x = 920 + 168 + 11 = 1099 in the second row.
    placed(layout, button, kPanelLeft + (i % 2) * (kButtonWidth + kButtonGap),
           kButtonsTop + (i / 2) * (kButtonHeight + kButtonRowGap), kButtonWidth, kButtonHeight);
    view.action_buttons[static_cast<std::size_t>(i)] = button;
  }

  // A stack only switches to a visible child, so everything is shown before the live page is
  // chosen; the loading panel stays hidden because of its no-show-all flag.
  gtk_widget_show_all(view.body);
  gtk_stack_set_visible_child(GTK_STACK(view.body), layout);
  return view;
}

}  // namespace postern::gtk
