#include "e2e/gtk_session.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include "e2e/x_server.h"
#include "support/wait.h"

namespace postern::testing {
namespace {

struct Session {
  XServer server;
  bool started = false;
  bool initialised = false;
};

Session& session() {
  // Stopped when the process ends. GTK's display stays open to the end: closing it unloads the
  // GL driver, whose leftovers LeakSanitizer could then no longer tell from ours.
  static Session instance;
  static const bool set_up = [] {
    instance.started = instance.server.start();
    if (!instance.started) return false;
    setenv("DISPLAY", instance.server.display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    instance.initialised = gtk_init_check(nullptr, nullptr);
    return instance.initialised;
  }();
  (void)set_up;
  return instance;
}

}  // namespace

bool GtkSession::ready() {
  return session().initialised;
}

const std::string& GtkSession::display() {
  return session().server.display();
}

void GtkSession::settle() {
  while (gtk_events_pending()) gtk_main_iteration();
  gdk_display_sync(gdk_display_get_default());
}

bool GtkSession::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // A short tick wakes the loop, so a condition that changes outside it (the X server, another
  // process) and the limit are seen soon.
  const guint tick = g_timeout_add(
      20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const bool held = wait_until(done, limit, [] { g_main_context_iteration(nullptr, TRUE); });
  g_source_remove(tick);
  return held;
}

void GtkSession::run_for(std::chrono::milliseconds duration) {
  run_until([] { return false; }, duration);
}

bool GtkSession::point_on_screen(GtkWidget* widget, int inside_x, int inside_y, int& x, int& y) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* surface = gtk_widget_get_window(top);
  if (surface == nullptr || !gtk_widget_get_mapped(widget)) return false;
  int top_x = 0, top_y = 0;
  if (!gtk_widget_translate_coordinates(widget, top, inside_x, inside_y, &top_x, &top_y)) {
    return false;
  }
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(surface, &origin_x, &origin_y);
  x = origin_x + top_x;
  y = origin_y + top_y;
  return true;
}

bool GtkSession::centre_on_screen(GtkWidget* widget, int& x, int& y) {
  return point_on_screen(widget, gtk_widget_get_allocated_width(widget) / 2,
                                gtk_widget_get_allocated_height(widget) / 2, x, y);
}

bool GtkSession::tree_row_on_screen(GtkWidget* tree_widget, const char* path_text, int& x, int& y) {
  GtkTreeView* tree = GTK_TREE_VIEW(tree_widget);
  GtkTreePath* path = gtk_tree_path_new_from_string(path_text);
  if (path == nullptr) return false;
  GdkRectangle cell{};
  gtk_tree_view_get_cell_area(tree, path, nullptr, &cell);
  gtk_tree_path_free(path);
  if (cell.height == 0) return false;  // not shown: its group is closed, or no such row
  int inside_x = 0, inside_y = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x + cell.width / 2,
                                                    cell.y + cell.height / 2, &inside_x, &inside_y);
  return point_on_screen(tree_widget, inside_x, inside_y, x, y);
}

}  // namespace postern::testing
