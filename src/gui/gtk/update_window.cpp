/*
 * Shows a modal progress window that the player cannot close: a status line, two bars and three
 * number lines, each at fixed pixels on a GtkFixed. Each setter converts its GBK text or clamps
 * its units. It touches a widget only while the window exists, so calls after close() do nothing.
 * The two bars are drawing areas whose draw handler reads each Bar's units through a pointer into
 * the heap-held Impl. GtkUpdateWindows builds the main window before it opens one over it.
 */
#include "gui/gtk/update_window.h"

#include <algorithm>
#include <utility>

#include "base/text_codecs.h"
#include "gui/gtk/gtk_ui.h"
#include "gui/gtk/main_window_view.h"

namespace postern::gtk {
namespace {

constexpr int kMargin = 24;
constexpr int kBarHeight = 12;
// With the window 480 wide, the bar is 480 - 48 - 64 = 368 pixels, leaving 64 for the numbers on
// its right.
constexpr int kBarWidth = kUpdateWindowWidth - 2 * kMargin - 64;  // room for "100%" and "i/n"

void add_class(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

// Makes a one-line label aligned by xalign (0 left, 1 right) that shortens long text in the
// middle, since each label is given a fixed size request.
GtkWidget* text_label(const char* style, float xalign) {
  GtkWidget* label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(label), xalign);
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  add_class(label, style);
  return label;
}

// A bar is a drawing area: its fill is `units` out of kUpdateBarFull of its own width.
struct Bar {
  GtkWidget* area = nullptr;
  int units = 0;
};

// Paints the theme background over the whole area, then a fill from the left in proportion to the
// units: on a 368-pixel area, units at half of kUpdateBarFull fill 184 pixels.
gboolean draw_bar(GtkWidget* area, cairo_t* cr, gpointer data) {
  const Bar& bar = *static_cast<Bar*>(data);
  GtkStyleContext* style = gtk_widget_get_style_context(area);
  const double width = gtk_widget_get_allocated_width(area);
  const double height = gtk_widget_get_allocated_height(area);
  gtk_render_background(style, cr, 0, 0, width, height);
  const double filled = width * std::clamp(bar.units, 0, kUpdateBarFull) / kUpdateBarFull;
  // At zero units only the background shows, and no pattern is made.
  if (filled <= 0) return FALSE;
  // The fill in the theme's gold, lighter at the top: the colour comes from the style's own
  // "color" so a skin can change it.
  GdkRGBA colour;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  // Vertical gradient: the top stop is the colour with 0.12 added to each channel, capped at 1,
  // and the bottom stop is the colour itself, so a red of 0.95 becomes 1.0 at the top.
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, height);
  cairo_pattern_add_color_stop_rgba(gradient, 0, std::min(1.0, colour.red + 0.12),
                                    std::min(1.0, colour.green + 0.12),
                                    std::min(1.0, colour.blue + 0.12), colour.alpha);
  cairo_pattern_add_color_stop_rgba(gradient, 1, colour.red, colour.green, colour.blue,
                                    colour.alpha);
  cairo_rectangle(cr, 0, 0, filled, height);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);
  return FALSE;
}

void set_label(GtkWidget* label, GbkView text) {
  // GTK labels take UTF-8, so the GBK text is converted on every call.
  gtk_label_set_text(GTK_LABEL(label), gbk_to_utf8_text(text).c_str());
}

}  // namespace

struct GtkUpdateWindowView::Impl {
  GtkWidget* window = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* percent = nullptr;
  GtkWidget* counter = nullptr;
  GtkWidget* transfer = nullptr;
  Bar file_bar;
  Bar overall_bar;

  // Clamping first keeps the stored units, and what the test getters report, inside
  // 0..kUpdateBarFull; an unchanged value queues no redraw.
  void set_units(Bar& bar, int units) {
    units = std::clamp(units, 0, kUpdateBarFull);
    if (units == bar.units) return;
    bar.units = units;
    gtk_widget_queue_draw(bar.area);
  }
};

namespace {

// The player cannot close the window: the run ends it.
gboolean refuse_delete(GtkWidget*, GdkEvent*, gpointer) {
  // Returning TRUE stops the default handler, which would destroy the window; only close() takes
  // it away.
  return TRUE;
}

GtkWidget* placed(GtkWidget* layout, GtkWidget* widget, int x, int y, int width, int height) {
  gtk_widget_set_size_request(widget, width, height);
  gtk_fixed_put(GTK_FIXED(layout), widget, x, y);
  return widget;
}

}  // namespace

GtkUpdateWindowView::GtkUpdateWindowView(GtkWindow* owner) : impl_(std::make_unique<Impl>()) {
  Impl& ui = *impl_;
  ui.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The view holds its own reference, so after gtk_widget_destroy in close() the object stays
  // until the matching g_object_unref.
  g_object_ref_sink(ui.window);
  gtk_widget_set_name(ui.window, "postern-update");
  gtk_window_set_title(GTK_WINDOW(ui.window), "更新");
  if (owner != nullptr) gtk_window_set_transient_for(GTK_WINDOW(ui.window), owner);
  gtk_window_set_modal(GTK_WINDOW(ui.window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(ui.window), FALSE);
  gtk_window_set_deletable(GTK_WINDOW(ui.window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(ui.window), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(ui.window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(ui.window), kUpdateWindowWidth, kUpdateWindowHeight);
  g_signal_connect(ui.window, "delete-event", G_CALLBACK(refuse_delete), nullptr);

  GtkWidget* layout = gtk_fixed_new();
  gtk_widget_set_size_request(layout, kUpdateWindowWidth, kUpdateWindowHeight);
  add_class(layout, "update-body");
  gtk_container_add(GTK_CONTAINER(ui.window), layout);

  const int text_width = kUpdateWindowWidth - 2 * kMargin;
  ui.status = placed(layout, text_label("update-status", 0), kMargin, 20, text_width, 22);

  // The numbers sit 10 pixels right of the bars: left 24 + 368 + 10 = 402, width 480 - 24 - 402 =
  // 54.
  const int number_left = kMargin + kBarWidth + 10;
  const int number_width = kUpdateWindowWidth - kMargin - number_left;
  ui.file_bar.area = placed(layout, gtk_drawing_area_new(), kMargin, 62, kBarWidth, kBarHeight);
  ui.percent = placed(layout, text_label("update-number", 1), number_left, 56, number_width, 22);
  ui.overall_bar.area = placed(layout, gtk_drawing_area_new(), kMargin, 100, kBarWidth, kBarHeight);
  ui.counter = placed(layout, text_label("update-number", 1), number_left, 94, number_width, 22);
  ui.transfer = placed(layout, text_label("update-transfer", 0), kMargin, 136, text_width, 20);
  // Each bar's address goes to its draw handler; the Impl sits on the heap behind impl_ and is
  // never moved, so the addresses hold for the window's life.
  for (Bar* bar : {&ui.file_bar, &ui.overall_bar}) {
    add_class(bar->area, "update-bar");
    g_signal_connect(bar->area, "draw", G_CALLBACK(draw_bar), bar);
  }
  set_label(ui.percent, "0%");
  // The children are shown now, but the window only after it has been placed.
  gtk_widget_show_all(layout);

  // Centred over the owner by its own arithmetic, as the notice window is.
  if (owner != nullptr) {
    // An owner at (100, 50) that is 800 by 600 gives left 100 + 400 - 240 = 260 and top 50 + 300 -
    // 95 = 255.
    int left = 0, top = 0, width = 0, height = 0;
    gtk_window_get_position(owner, &left, &top);
    gtk_window_get_size(owner, &width, &height);
    gtk_window_move(GTK_WINDOW(ui.window), left + width / 2 - kUpdateWindowWidth / 2,
                    top + height / 2 - kUpdateWindowHeight / 2);
  } else {
    gtk_window_set_position(GTK_WINDOW(ui.window), GTK_WIN_POS_CENTER);
  }
  gtk_widget_show(ui.window);
  gtk_window_present(GTK_WINDOW(ui.window));
}

GtkUpdateWindowView::~GtkUpdateWindowView() {
  close();
}

void GtkUpdateWindowView::set_status(GbkView text) {
  if (impl_->window) set_label(impl_->status, text);
}
void GtkUpdateWindowView::set_percent_text(GbkView text) {
  if (impl_->window) set_label(impl_->percent, text);
}
void GtkUpdateWindowView::set_file_bar(int units) {
  if (impl_->window) impl_->set_units(impl_->file_bar, units);
}
void GtkUpdateWindowView::set_overall_bar(int units) {
  if (impl_->window) impl_->set_units(impl_->overall_bar, units);
}
void GtkUpdateWindowView::set_counter(GbkView text) {
  if (impl_->window) set_label(impl_->counter, text);
}
void GtkUpdateWindowView::set_transfer(GbkView text) {
  if (impl_->window) set_label(impl_->transfer, text);
}

void GtkUpdateWindowView::close() {
  Impl& ui = *impl_;
  if (ui.window == nullptr) return;
  // The pointer is cleared before destroying, so a second close() and every setter return early.
  // The child labels and areas go with the window, and the setters never reach their stale
  // pointers because each tests window first.
  GtkWidget* window = std::exchange(ui.window, nullptr);
  gtk_widget_destroy(window);
  g_object_unref(window);
}

GtkWidget* GtkUpdateWindowView::window() const {
  return impl_->window;
}
GtkWidget* GtkUpdateWindowView::status_label() const {
  return impl_->status;
}
GtkWidget* GtkUpdateWindowView::percent_label() const {
  return impl_->percent;
}
GtkWidget* GtkUpdateWindowView::counter_label() const {
  return impl_->counter;
}
GtkWidget* GtkUpdateWindowView::transfer_label() const {
  return impl_->transfer;
}
int GtkUpdateWindowView::file_bar_units() const {
  return impl_->file_bar.units;
}
int GtkUpdateWindowView::overall_bar_units() const {
  return impl_->overall_bar.units;
}

std::unique_ptr<UpdateWindowView> GtkUpdateWindows::open_update_window() {
  // The main window is made first so that widgets() can give an owner; if it still gives none, the
  // update window is centred on the screen.
  main_window_.create_main_window();
  MainWindowWidgets* widgets = main_window_.widgets();
  GtkWindow* owner = widgets != nullptr ? GTK_WINDOW(widgets->window) : nullptr;
  return std::make_unique<GtkUpdateWindowView>(owner);
}

}  // namespace postern::gtk
