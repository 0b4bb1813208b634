// The GTK front end in this process, on a private X server: the posting primitive, the caption's
// encoding and the skin.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/text_codecs.h"
#include "e2e/processes.h"
#include "e2e/xwin.h"
#include "gui/gtk/gtk_ui.h"
#include "gui/gtk/main_window_view.h"
#include "support/sandbox.h"

namespace postern::testing {
namespace {

class GtkFrontEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XServer;
    if (!server_->start()) return;
    setenv("DISPLAY", server_->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    initialised_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    // GTK's display stays open: closing it unloads the GL driver, whose leftovers LeakSanitizer
    // could then no longer tell from ours. Nothing talks to the server after this.
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(initialised_) << "no display for GTK"; }

  // Lets GTK hand everything pending to the X server.
  static void settle() {
    while (gtk_events_pending()) gtk_main_iteration();
    gdk_display_sync(gdk_display_get_default());
  }

  // Runs the main loop until the main window closes, or fails after a bound.
  static void run_bounded(gtk::GtkUi& ui) {
    bool timed_out = false;
    const guint guard = g_timeout_add_seconds(
        20,
        +[](gpointer data) {
          *static_cast<bool*>(data) = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    ui.run();
    if (!timed_out) g_source_remove(guard);
    EXPECT_FALSE(timed_out) << "the main loop did not end";
  }

  static XServer* server_;
  static bool initialised_;
};

XServer* GtkFrontEnd::server_ = nullptr;
bool GtkFrontEnd::initialised_ = false;

TEST_F(GtkFrontEnd, PostedTasksRunLaterOnTheUiThreadInOrder) {
  gtk::GtkUi ui;
  ui.create_main_window();
  ui.show_main_window();
  const auto ui_thread = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  auto record = [&](int step) {
    order.push_back(step);
    threads.push_back(std::this_thread::get_id());
  };

  ui.post([&] { record(0); });
  EXPECT_TRUE(order.empty()) << "a task never runs inside post()";
  // Posted from a worker while the loop is not running yet: the worker could take the main
  // context, and the tasks must still wait for the UI thread.
  std::thread worker([&] {
    for (int step = 1; step <= 3; ++step) ui.post([&record, step] { record(step); });
    ui.post([&ui] { gtk_window_close(GTK_WINDOW(ui.main_window_view()->window)); });
  });
  worker.join();
  EXPECT_TRUE(order.empty());

  run_bounded(ui);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  for (const auto& thread : threads) EXPECT_EQ(thread, ui_thread);
  ui.run();  // closed already: returns at once
}

TEST_F(GtkFrontEnd, CaptionArrivesAsGbkAndIsShownAsUtf8) {
  gtk::GtkUi ui;
  const std::string caption = "传奇 Mir";
  ui.set_caption(utf8_to_gbk(Utf8View(caption)));
  ui.show_main_window();
  settle();
  XSession x(server_->display());
  EXPECT_TRUE(x.wait_for_count(caption, 1, std::chrono::seconds(10)));
  ASSERT_NE(ui.main_window_view(), nullptr);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(ui.main_window_view()->caption))), caption);

  // Asked to present itself, a hidden window comes back.
  gtk_widget_hide(ui.main_window_view()->window);
  settle();
  EXPECT_TRUE(x.wait_for_count(caption, 0, std::chrono::seconds(10)));
  ui.present_main_window();
  settle();
  EXPECT_TRUE(x.wait_for_count(caption, 1, std::chrono::seconds(10)));
}

TEST_F(GtkFrontEnd, TheSkinStylesTheWindowAndABrokenOneIsIgnored) {
  gtk::GtkUi ui;
  ui.create_main_window();
  GtkWidget* caption = ui.main_window_view()->caption;
  auto caption_colour = [&] {
    GdkRGBA colour{};
    GtkStyleContext* style = gtk_widget_get_style_context(caption);
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
    return colour;
  };
  auto is_gold = [](const GdkRGBA& c) {  // @gold_light, #f3cf7a
    return std::abs(c.red - 0xf3 / 255.0) < 0.01 && std::abs(c.green - 0xcf / 255.0) < 0.01 &&
           std::abs(c.blue - 0x7a / 255.0) < 0.01;
  };
  EXPECT_FALSE(is_gold(caption_colour()));

  ui.attach_skin(std::string(POSTERN_SOURCE_DIR) + "/resources/skin/skin.css");
  EXPECT_TRUE(is_gold(caption_colour()));

  // A missing skin file leaves the attached one in place.
  ui.attach_skin("/nonexistent/skin.css");
  EXPECT_TRUE(is_gold(caption_colour()));
}

TEST_F(GtkFrontEnd, TheLoadingPanelCoversTheServerTreeExactly) {
  gtk::GtkUi ui;
  ui.show_main_window();
  auto* view = ui.main_window_view();
  ASSERT_NE(view, nullptr);
  gtk_widget_show(view->loading_panel);
  settle();
  int x = 0, y = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(view->loading_panel, view->window, 0, 0, &x, &y));
  EXPECT_EQ(x, 920);
  EXPECT_EQ(y, 118);
  EXPECT_EQ(gtk_widget_get_allocated_width(view->loading_panel), 347);
  EXPECT_EQ(gtk_widget_get_allocated_height(view->loading_panel), 446);
  for (GtkWidget* button : view->action_buttons) EXPECT_FALSE(gtk_widget_get_sensitive(button));
}

}  // namespace
}  // namespace postern::testing
