#include "gui/gtk/main_window_view.h"

#include <cmath>

namespace postern::gtk {
namespace {

// Client-area geometry, in pixels.
constexpr int kHeaderHeight = 88;
constexpr int kMargin = 12;
constexpr int kPanelLeft = 920;  // the loading panel's place is fixed: 347 x 446 at 920, 118
constexpr int kPanelTop = 118;
constexpr int kPanelWidth = 347;
constexpr int kPanelHeight = 446;
constexpr int kWebWidth = kPanelLeft - 2 * kMargin;
constexpr int kWebHeight = kWindowHeight - kPanelTop - kMargin;
constexpr int kStripTop = kHeaderHeight + 4;
constexpr int kStripHeight = kPanelTop - kStripTop - 4;
constexpr int kStatusTop = kPanelTop + kPanelHeight + 8;
constexpr int kStatusHeight = 28;
constexpr int kButtonsTop = kStatusTop + kStatusHeight + 8;
constexpr int kButtonGap = 11;
constexpr int kButtonWidth = (kPanelWidth - kButtonGap) / 2;
constexpr int kButtonHeight = (kWindowHeight - kMargin - kButtonsTop - kButtonGap) / 2;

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

GtkWidget* placed(GtkWidget* fixed, GtkWidget* child, int x, int y, int width, int height) {
  gtk_widget_set_size_request(child, width, height);
  gtk_fixed_put(GTK_FIXED(fixed), child, x, y);
  return child;
}

// The default emblem: a small arched gate. Its colour is the widget's CSS colour, so the skin
// decides it.
gboolean draw_logo(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_render_background(style, cr, 0, 0, width, height);
  GdkRGBA colour{};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);

  const double size = std::fmin(width, height);
  const double cx = width / 2;
  const double bottom = (height + size) / 2 - size * 0.16;
  const double outer = size * 0.34;
  const double inner = size * 0.20;
  const double pillar = bottom - size * 0.36;
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  // Outer arch, filled; the doorway cut out of it.
  cairo_new_path(cr);
  cairo_move_to(cr, cx - outer, bottom);
  cairo_line_to(cr, cx - outer, pillar);
  cairo_arc(cr, cx, pillar, outer, M_PI, 2 * M_PI);
  cairo_line_to(cr, cx + outer, bottom);
  cairo_close_path(cr);
  cairo_new_sub_path(cr);
  cairo_move_to(cr, cx + inner, bottom);
  cairo_line_to(cr, cx + inner, pillar + size * 0.04);
  cairo_arc_negative(cr, cx, pillar + size * 0.04, inner, 2 * M_PI, M_PI);
  cairo_line_to(cr, cx - inner, bottom);
  cairo_close_path(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_fill(cr);

  // Keystone and threshold.
  cairo_rectangle(cr, cx - size * 0.05, pillar - outer - size * 0.02, size * 0.10, size * 0.12);
  cairo_fill(cr);
  cairo_set_line_width(cr, size * 0.05);
  cairo_move_to(cr, cx - outer - size * 0.08, bottom + size * 0.04);
  cairo_line_to(cr, cx + outer + size * 0.08, bottom + size * 0.04);
  cairo_stroke(cr);

  // The door's bars, fainter.
  GdkRGBA faint = colour;
  faint.alpha *= 0.45;
  gdk_cairo_set_source_rgba(cr, &faint);
  cairo_set_line_width(cr, size * 0.03);
  for (int bar = -1; bar <= 1; ++bar) {
    const double x = cx + bar * inner * 0.5;
    cairo_move_to(cr, x, bottom);
    cairo_line_to(cr, x, pillar + size * 0.04 - inner * 0.8);
  }
  cairo_stroke(cr);
  return FALSE;
}

GtkWidget* build_header(MainWindowView& view) {
  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  add_class(header, "launcher-header");

  view.logo = gtk_drawing_area_new();
  gtk_widget_set_size_request(view.logo, 64, 64);
  gtk_widget_set_valign(view.logo, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(view.logo, 20);
  add_class(view.logo, "launcher-logo");
  g_signal_connect(view.logo, "draw", G_CALLBACK(draw_logo), nullptr);
  gtk_box_pack_start(GTK_BOX(header), view.logo, FALSE, FALSE, 0);

  view.caption = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(view.caption), 0);
  gtk_label_set_ellipsize(GTK_LABEL(view.caption), PANGO_ELLIPSIZE_END);
  gtk_widget_set_valign(view.caption, GTK_ALIGN_CENTER);
  add_class(view.caption, "launcher-caption");
  gtk_box_pack_start(GTK_BOX(header), view.caption, TRUE, TRUE, 0);

  view.header_tools = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_valign(view.header_tools, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_end(view.header_tools, 20);
  add_class(view.header_tools, "header-tools");
  gtk_box_pack_end(GTK_BOX(header), view.header_tools, FALSE, FALSE, 0);
  return header;
}

GtkWidget* build_web_area(MainWindowView& view) {
  view.web_area = gtk_overlay_new();

  view.page_placeholder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  add_class(view.page_placeholder, "page-placeholder");
  gtk_container_add(GTK_CONTAINER(view.web_area), view.page_placeholder);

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

GtkWidget* build_server_panel(MainWindowView& view) {
  GtkWidget* panel = gtk_overlay_new();

  view.server_store = gtk_tree_store_new(kServerColumns, G_TYPE_STRING, G_TYPE_INT);
  view.server_tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(view.server_store));
  g_object_unref(view.server_store);  // the tree view holds it
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view.server_tree), FALSE);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view.server_tree), -1, "",
                                              gtk_cell_renderer_text_new(), "text", kServerText,
                                              nullptr);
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
  gtk_widget_set_no_show_all(view.loading_panel, TRUE);  // shown only while a list is fetched
  gtk_overlay_add_overlay(GTK_OVERLAY(panel), view.loading_panel);
  return styled_frame(panel, "server-panel");
}

}  // namespace

MainWindowView build_main_window_view() {
  MainWindowView view;
  view.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(view.window, "postern-main");
  gtk_window_set_resizable(GTK_WINDOW(view.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(view.window), GTK_WIN_POS_CENTER);

  GtkWidget* layout = gtk_fixed_new();
  gtk_widget_set_size_request(layout, kWindowWidth, kWindowHeight);
  add_class(layout, "launcher-body");
  gtk_container_add(GTK_CONTAINER(view.window), layout);

  placed(layout, build_header(view), 0, 0, kWindowWidth, kHeaderHeight);

  view.notice_strip = gtk_layout_new(nullptr, nullptr);
  add_class(view.notice_strip, "notice-strip");
  placed(layout, view.notice_strip, kMargin, kStripTop, kWebWidth, kStripHeight);

  placed(layout, build_web_area(view), kMargin, kPanelTop, kWebWidth, kWebHeight);

  view.game_name = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(view.game_name), 0);
  gtk_label_set_ellipsize(GTK_LABEL(view.game_name), PANGO_ELLIPSIZE_END);
  add_class(view.game_name, "game-name");
  placed(layout, view.game_name, kPanelLeft, kStripTop, kPanelWidth, kStripHeight);

  placed(layout, build_server_panel(view), kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);

  view.status_line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  add_class(view.status_line, "status-line");
  placed(layout, view.status_line, kPanelLeft, kStatusTop, kPanelWidth, kStatusHeight);

  // Start, register, change password, recover password.
  static constexpr const char* kButtonLabels[] = {"开始游戏", "注册账号", "修改密码", "找回密码"};
  for (int i = 0; i < 4; ++i) {
    GtkWidget* button = gtk_button_new_with_label(kButtonLabels[i]);
    add_class(button, "action-button");
    if (i == kStartButton) add_class(button, "action-primary");
    gtk_widget_set_sensitive(button, FALSE);
    placed(layout, button, kPanelLeft + (i % 2) * (kButtonWidth + kButtonGap),
           kButtonsTop + (i / 2) * (kButtonHeight + kButtonGap), kButtonWidth, kButtonHeight);
    view.action_buttons[static_cast<std::size_t>(i)] = button;
  }

  gtk_widget_show_all(layout);
  return view;
}

}  // namespace postern::gtk
