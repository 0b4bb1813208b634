// The GTK front end in this process, on a private X server: the posting primitive, the caption's
// encoding, the skin, and the main window's controls, notice line, notice window and timers,
// used as a player and as the core use them.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text_codecs.h"
#include "e2e/gtk_session.h"
#include "e2e/recording_events.h"
#include "e2e/stand_in_wm.h"
#include "e2e/xwin.h"
#include "gui/gtk/backdrop_mask.h"
#include "gui/gtk/gtk_ui.h"
#include "gui/gtk/main_window_view.h"
#include "gui/gtk/notice_window.h"
#include "gui/gtk/pictures.h"
#include "gui/gtk/update_window.h"

namespace postern::testing {
namespace {

using namespace std::chrono_literals;

GbkString gbk(const char* utf8) {
  return utf8_to_gbk(Utf8View(utf8));
}

bool has_class(GtkWidget* widget, const char* style_class) {
  return gtk_style_context_has_class(gtk_widget_get_style_context(widget), style_class);
}

class GtkFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(GtkSession::ready()) << "no display for GTK"; }

  static void settle() { GtkSession::settle(); }

  // Runs the main loop until the main window closes, or fails after a bound.
  static void run_bounded(gtk::GtkLoopService& loop) {
    bool timed_out = false;
    const guint guard = g_timeout_add_seconds(
        20,
        +[](gpointer data) {
          *static_cast<bool*>(data) = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    loop.run();
    if (!timed_out) g_source_remove(guard);
    EXPECT_FALSE(timed_out) << "the main loop did not end";
  }
};

TEST_F(GtkFrontEnd, PostedTasksRunLaterOnTheUiThreadInOrder) {
  gtk::GtkLoopService loop;
  gtk::GtkMainWindowView ui{loop};
  ui.create_main_window();
  ui.show_main_window();
  const auto ui_thread = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  auto record = [&](int step) {
    order.push_back(step);
    threads.push_back(std::this_thread::get_id());
  };

  loop.post([&] { record(0); });
  EXPECT_TRUE(order.empty()) << "a task never runs inside post()";
  // Posted from a worker while the loop is not running yet: the worker could take the main
  // context, and the tasks must still wait for the UI thread.
  std::thread worker([&] {
    for (int step = 1; step <= 3; ++step) loop.post([&record, step] { record(step); });
    loop.post([&ui] { gtk_window_close(GTK_WINDOW(ui.widgets()->window)); });
  });
  worker.join();
  EXPECT_TRUE(order.empty());

  run_bounded(loop);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  for (const auto& thread : threads) EXPECT_EQ(thread, ui_thread);
  loop.run();  // closed already: returns at once
}

TEST_F(GtkFrontEnd, CaptionArrivesAsGbkAndIsShownAsUtf8) {
  gtk::GtkLoopService loop;
  gtk::GtkMainWindowView ui{loop};
  const std::string caption = "传奇 Mir";
  ui.set_caption(utf8_to_gbk(Utf8View(caption)));
  ui.show_main_window();
  settle();
  XSession x(GtkSession::display());
  EXPECT_TRUE(x.wait_for_count(caption, 1, std::chrono::seconds(10)));
  ASSERT_NE(ui.widgets(), nullptr);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(ui.widgets()->caption))), caption);

  // Asked to present itself, a hidden window comes back.
  gtk_widget_hide(ui.widgets()->window);
  settle();
  EXPECT_TRUE(x.wait_for_count(caption, 0, std::chrono::seconds(10)));
  ui.present_main_window();
  settle();
  EXPECT_TRUE(x.wait_for_count(caption, 1, std::chrono::seconds(10)));
}

TEST_F(GtkFrontEnd, TheSkinStylesTheWindowAndABrokenOneIsIgnored) {
  gtk::GtkLoopService loop;
  gtk::GtkMainWindowView ui{loop};
  ui.create_main_window();
  GtkWidget* caption = ui.widgets()->caption;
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
  gtk::GtkLoopService loop;
  gtk::GtkMainWindowView ui{loop};
  ui.show_main_window();
  auto* view = ui.widgets();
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

// A shown main window whose events are recorded, with an X connection to click and type in it.
class MainWindowControls : public GtkFrontEnd {
 protected:
  static constexpr char kCaption[] = "controls";

  void SetUp() override {
    GtkFrontEnd::SetUp();
    ui.set_events(&events);
    ui.set_caption(kCaption);
    ui.show_main_window();
    view = ui.widgets();
    ASSERT_NE(view, nullptr);
    GtkSession::run_until([&] { return gtk_widget_get_mapped(view->window) != 0; }, 10s);
    ASSERT_TRUE(x.ok());
  }
  void TearDown() override { ui.set_events(nullptr); }

  // Clicks the middle of a widget with the X server's pointer, as a player does: the pointer
  // arrives, the window sees it, the button goes down and up, the window reacts.
  void click(GtkWidget* widget) {
    GtkSession::settle();
    int at_x = 0, at_y = 0;
    ASSERT_TRUE(GtkSession::centre_on_screen(widget, at_x, at_y));
    ASSERT_TRUE(x.move_pointer(at_x, at_y));
    GtkSession::run_for(100ms);
    ASSERT_TRUE(x.click(at_x, at_y));
    GtkSession::run_for(150ms);
  }

  static int notice_x(gtk::MainWindowWidgets* shown) {
    int left = 0;
    gtk_container_child_get(GTK_CONTAINER(shown->notice_strip), shown->notice_label, "x", &left,
                            nullptr);
    return left;
  }

  gtk::GtkLoopService loop;
  gtk::GtkMainWindowView ui{loop};
  gtk::GtkNoticeView notice{ui};
  RecordingEvents events;
  gtk::MainWindowWidgets* view = nullptr;
  XSession x{GtkSession::display()};
};

TEST_F(MainWindowControls, ClicksOnTheControlsGoToTheCoreAndChangeNothingByThemselves) {
  for (int tab = 0; tab < gtk::kPageTabs; ++tab)
    click(view->page_tabs[static_cast<std::size_t>(tab)]);
  EXPECT_EQ(events.tabs,
            (std::vector<PageTab>{PageTab::all_games, PageTab::favourites, PageTab::recent}));
  // Which tab shows as chosen is the core's word, not the click's.
  EXPECT_TRUE(has_class(view->page_tabs[0], "selected"));
  EXPECT_FALSE(has_class(view->page_tabs[2], "selected"));

  click(view->refresh_button);
  EXPECT_EQ(events.refreshes, 1);
  click(view->favourite_button);
  EXPECT_EQ(events.favourite_toggles, 1);
  // Back to the default game is off until the core turns it on.
  click(view->back_to_default_button);
  EXPECT_EQ(events.back_to_default, 0);
  ui.set_back_to_default_enabled(true);
  click(view->back_to_default_button);
  EXPECT_EQ(events.back_to_default, 1);
  click(view->logo);
  EXPECT_EQ(events.logo_links, 1);
  // The repair button works until the core turns it off for a repair under way.
  click(view->repair_button);
  EXPECT_EQ(events.repairs, 1);
  ui.set_repair_enabled(false);
  click(view->repair_button);
  EXPECT_EQ(events.repairs, 1);
  ui.set_repair_enabled(true);
  click(view->repair_button);
  EXPECT_EQ(events.repairs, 2);

  // The customer-service and minimise controls always work; the account buttons work while the
  // core has them on (a server answers).
  click(view->customer_service_button);
  EXPECT_EQ(events.customer_services, 1);
  click(view->minimise_button);
  EXPECT_EQ(events.minimises, 1);
  const auto press_account_buttons = [&] {
    click(view->action_buttons[gtk::kRegisterButton]);
    click(view->action_buttons[gtk::kChangePasswordButton]);
    click(view->action_buttons[gtk::kRecoverButton]);
  };
  press_account_buttons();
  EXPECT_EQ(events.registrations + events.password_changes + events.recoveries, 0);
  ui.set_action_buttons_enabled(true);
  press_account_buttons();
  EXPECT_EQ(events.registrations, 1);
  EXPECT_EQ(events.password_changes, 1);
  EXPECT_EQ(events.recoveries, 1);
  EXPECT_EQ(events.start_games, 0);
}

// A press on the caption area and a drag move the window as its title bar would; a press on a
// control there is the control's.
TEST_F(MainWindowControls, ADragOnTheCaptionAreaMovesTheWindow) {
  ASSERT_TRUE(GtkSession::run_until([&] { return x.windows_titled(kCaption).size() == 1; }, 5s));
  const unsigned long window = x.windows_titled(kCaption).front().id;
  int before_x = 0, before_y = 0;
  ASSERT_TRUE(x.origin(window, before_x, before_y));
  int at_x = 0, at_y = 0;
  ASSERT_TRUE(GtkSession::centre_on_screen(view->caption, at_x, at_y));
  ASSERT_TRUE(x.move_pointer(at_x, at_y));
  GtkSession::run_for(100ms);
  ASSERT_TRUE(x.set_button(true));
  GtkSession::run_for(100ms);
  for (int step = 1; step <= 4; ++step) {
    ASSERT_TRUE(x.move_pointer(at_x + 15 * step, at_y + 10 * step));
    GtkSession::run_for(50ms);
  }
  ASSERT_TRUE(x.set_button(false));
  int after_x = 0, after_y = 0;
  EXPECT_TRUE(GtkSession::run_until(
      [&] { return x.origin(window, after_x, after_y) && after_x == before_x + 60; }, 5s));
  EXPECT_EQ(after_x, before_x + 60);
  EXPECT_EQ(after_y, before_y + 40);

  click(view->refresh_button);  // in the caption area, yet a control
  EXPECT_EQ(events.refreshes, 1);
  int still_x = 0, still_y = 0;
  ASSERT_TRUE(x.origin(window, still_x, still_y));
  EXPECT_EQ(still_x, after_x);
}

TEST_F(MainWindowControls, TheSearchBoxHandsOverItsTextAsGbkAndShowsThePlaceholderWhenEmpty) {
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(view->search_entry)), "输入版本名称查找");
  click(view->search_button);  // empty: the core hears an empty search
  click(view->search_entry);
  gtk_entry_set_text(GTK_ENTRY(view->search_entry), "魔域 Legend");
  ASSERT_TRUE(x.press_key(x.windows_titled(kCaption).front().id, XK_Return));
  GtkSession::run_until([&] { return events.searches.size() == 2; }, 5s);
  click(view->search_button);
  EXPECT_EQ(events.searches, (std::vector<GbkString>{"", gbk("魔域 Legend"), gbk("魔域 Legend")}));

  ui.clear_search();
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(view->search_entry)), "");
}

TEST_F(MainWindowControls, TheCoreSetsWhatTheControlsShow) {
  ui.set_selected_tab(PageTab::recent);
  for (std::size_t tab = 0; tab < view->page_tabs.size(); ++tab) {
    EXPECT_EQ(has_class(view->page_tabs[tab], "selected"), tab == 2) << tab;
  }
  ui.set_game_name(gbk("龙门客栈"));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view->game_name)), "龙门客栈");

  ui.set_refresh_busy(true);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(view->refresh_images)), "busy");
  ui.set_refresh_busy(false);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(view->refresh_images)), "idle");

  ui.set_favourite(true);
  EXPECT_TRUE(has_class(view->favourite_button, "favourite"));
  ui.set_favourite(false);
  EXPECT_FALSE(has_class(view->favourite_button, "favourite"));

  EXPECT_TRUE(gtk_widget_get_visible(view->web_loading)) << "no page yet";
  ui.set_web_loading(false);
  EXPECT_FALSE(gtk_widget_get_visible(view->web_loading));

  // Operators 1 to 6 have their own logo; any other keeps the default emblem.
  struct Case {
    int operator_id;
    int brand;
  };
  for (const Case& c : {Case{1, 1}, Case{6, 6}, Case{7, 0}, Case{0, 0}, Case{-3, 0}, Case{4, 4}}) {
    ui.set_logo(c.operator_id);
    EXPECT_EQ(gtk::logo_brand(view->logo), c.brand) << c.operator_id;
  }
}

// The colours the tree's renderer is given for the item at `path`.
struct CellColours {
  std::optional<std::uint32_t> text;        // 0x00BBGGRR, nullopt: the theme's
  std::optional<std::uint32_t> background;  // the same
};

std::uint32_t colour_ref(const GdkRGBA& rgba) {
  const auto channel = [](double value) {
    return static_cast<std::uint32_t>(std::lround(value * 255.0));
  };
  return channel(rgba.red) | (channel(rgba.green) << 8) | (channel(rgba.blue) << 16);
}

CellColours cell_colours(gtk::MainWindowWidgets* view, const char* path) {
  GtkTreeView* tree = GTK_TREE_VIEW(view->server_tree);
  GtkTreeViewColumn* column = gtk_tree_view_get_column(tree, 0);
  GtkTreeIter iter;
  gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(view->server_store), &iter, path);
  gtk_tree_view_column_cell_set_cell_data(column, GTK_TREE_MODEL(view->server_store), &iter, FALSE,
                                          FALSE);
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  auto* cell = static_cast<GtkCellRenderer*>(cells->data);
  g_list_free(cells);
  gboolean text_set = FALSE;
  gboolean background_set = FALSE;
  GdkRGBA* text = nullptr;
  GdkRGBA* background = nullptr;
  g_object_get(cell, "foreground-set", &text_set, "cell-background-set", &background_set,
               "foreground-rgba", &text, "cell-background-rgba", &background, nullptr);
  CellColours colours;
  if (text_set) colours.text = colour_ref(*text);
  if (background_set) colours.background = colour_ref(*background);
  gdk_rgba_free(text);
  gdk_rgba_free(background);
  return colours;
}

TEST_F(MainWindowControls, TheServerTreeShowsGroupsAndServersInTheListsColours) {
  ui.set_server_tree({
      {gbk("一区"), true, true, -1, -1},
      {gbk("比奇"), false, false, 250, 4},
      {gbk("盟重"), false, false, -1, -1},
      {gbk("二区"), true, false, -1, -1},
      {gbk("白日门"), false, false, 0x00336699, 7},
  });
  GtkTreeModel* model = GTK_TREE_MODEL(view->server_store);
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 2);
  GtkTreeIter group;
  ASSERT_TRUE(gtk_tree_model_get_iter_from_string(model, &group, "0"));
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, &group), 2);
  gchar* text = nullptr;
  gtk_tree_model_get(model, &group, gtk::kServerText, &text, -1);
  EXPECT_STREQ(text, "一区");
  g_free(text);
  GtkTreePath* first = gtk_tree_path_new_from_string("0");
  GtkTreePath* second = gtk_tree_path_new_from_string("1");
  EXPECT_TRUE(gtk_tree_view_row_expanded(GTK_TREE_VIEW(view->server_tree), first));
  EXPECT_FALSE(gtk_tree_view_row_expanded(GTK_TREE_VIEW(view->server_tree), second));
  gtk_tree_path_free(first);
  gtk_tree_path_free(second);
  EXPECT_TRUE(events.server_selections.empty()) << "filling the tree picks nothing";

  // A pick reports the item's place in the list; a server of a closed group opens it.
  ui.select_server_item(2);
  ui.select_server_item(4);
  ui.select_server_item(9);
  EXPECT_EQ(events.server_selections, (std::vector<int>{2, 4}));
  GtkTreePath* opened = gtk_tree_path_new_from_string("1");
  EXPECT_TRUE(gtk_tree_view_row_expanded(GTK_TREE_VIEW(view->server_tree), opened));
  gtk_tree_path_free(opened);

  // Text in key_a, background key_b while not selected: a palette index or a colour value.
  struct Case {
    const char* path;
    std::optional<std::uint32_t> text;
    std::optional<std::uint32_t> background;
  };
  for (const Case& c :
       {Case{"0", std::nullopt, std::nullopt}, Case{"0:0", 0x00FF00, 0x840000},
        Case{"0:1", std::nullopt, std::nullopt}, Case{"1:0", 0x336699, std::nullopt}}) {
    const CellColours colours = cell_colours(view, c.path);
    EXPECT_EQ(colours.text, c.text) << c.path;
    EXPECT_EQ(colours.background, c.background) << c.path;
  }

  // Given the focus, the tree picks item 0; the selected item of the focused tree has the
  // selection background palette[152].
  events.server_selections.clear();
  gtk_window_present(GTK_WINDOW(view->window));
  gtk_widget_grab_focus(view->server_tree);
  GtkSession::run_until([&] { return gtk_widget_has_focus(view->server_tree) != 0; }, 5s);
  ASSERT_TRUE(gtk_widget_has_focus(view->server_tree));
  EXPECT_EQ(events.server_selections, (std::vector<int>{0}));
  ui.select_server_item(1);
  EXPECT_EQ(cell_colours(view, "0:0").background, 0x5A696Bu);
  EXPECT_EQ(cell_colours(view, "0:0").text, 0x00FF00u);
}

TEST_F(MainWindowControls, SelectingAGroupLeavesItAsTheListSaysAndAServerOpensItsGroup) {
  // Every list load selects item 0, a group: only `[expand]` may open it.
  ui.set_server_tree({
      {gbk("一区"), true, false, -1, -1},
      {gbk("比奇"), false, false, -1, -1},
      {gbk("二区"), true, false, -1, -1},
      {gbk("白日门"), false, false, -1, -1},
  });
  GtkTreeView* tree = GTK_TREE_VIEW(view->server_tree);
  auto expanded = [&](const char* path) {
    GtkTreePath* row = gtk_tree_path_new_from_string(path);
    const bool open = gtk_tree_view_row_expanded(tree, row) != 0;
    gtk_tree_path_free(row);
    return open;
  };
  ui.select_server_item(0);
  EXPECT_FALSE(expanded("0"));
  ui.select_server_item(2);
  EXPECT_FALSE(expanded("1"));
  ui.select_server_item(3);
  EXPECT_TRUE(expanded("1"));
  EXPECT_FALSE(expanded("0"));
  EXPECT_EQ(events.server_selections, (std::vector<int>{0, 2, 3}));
}

TEST_F(MainWindowControls, AClickOnTheSelectedServerPicksItAgain) {
  ui.set_server_tree({
      {gbk("一区"), true, true, -1, -1},
      {gbk("比奇"), false, false, -1, -1},
      {gbk("盟重"), false, false, -1, -1},
  });
  auto click_row = [&](const char* path_text) {
    int screen_x = 0, screen_y = 0;
    ASSERT_TRUE(GtkSession::tree_row_on_screen(view->server_tree, path_text, screen_x, screen_y));
    ASSERT_TRUE(x.move_pointer(screen_x, screen_y));
    GtkSession::run_for(100ms);
    ASSERT_TRUE(x.click(screen_x, screen_y));
    GtkSession::run_for(150ms);
  };
  settle();
  click_row("0:0");
  EXPECT_EQ(events.server_selections, (std::vector<int>{1}));
  // The same server again: no selection changes, and it is picked once more.
  click_row("0:0");
  EXPECT_EQ(events.server_selections, (std::vector<int>{1, 1}));
  // Another one is picked by its selection, once.
  click_row("0:1");
  EXPECT_EQ(events.server_selections, (std::vector<int>{1, 1, 2}));
  // The core's own selection says it once, too.
  ui.select_server_item(1);
  EXPECT_EQ(events.server_selections, (std::vector<int>{1, 1, 2, 1}));
}

TEST_F(MainWindowControls, StatusPictureButtonsAndLoadingPanelFollowTheCore) {
  EXPECT_EQ(gtk::status_image(*view), StatusPicture::nothing_chosen);
  for (int image = 1; image <= 8; ++image) {
    const auto picture = static_cast<StatusPicture>(image);
    ui.set_status_picture(picture);
    EXPECT_EQ(gtk::status_image(*view), picture) << image;
  }
  ui.set_status_picture(StatusPicture::online);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view->status_text)), "服务器在线");
  ui.set_status_picture(StatusPicture::offline);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view->status_text)), "服务器离线");

  for (GtkWidget* button : view->action_buttons) EXPECT_FALSE(gtk_widget_get_sensitive(button));
  ui.set_action_buttons_enabled(true);
  for (GtkWidget* button : view->action_buttons) EXPECT_TRUE(gtk_widget_get_sensitive(button));
  ui.set_action_buttons_enabled(false);
  for (GtkWidget* button : view->action_buttons) EXPECT_FALSE(gtk_widget_get_sensitive(button));
  ui.enable_first_action_button();
  for (std::size_t i = 0; i < view->action_buttons.size(); ++i) {
    EXPECT_EQ(gtk_widget_get_sensitive(view->action_buttons[i]) != 0,
              i == static_cast<std::size_t>(gtk::kStartButton))
        << i;
  }
  ui.focus_first_action_button();
  EXPECT_TRUE(
      gtk_widget_is_focus(view->action_buttons[static_cast<std::size_t>(gtk::kStartButton)]));
  ui.set_action_buttons_enabled(false);

  ui.set_loading_panel(true);
  EXPECT_TRUE(gtk_widget_get_visible(view->loading_panel));
  ui.set_loading_panel(false);
  EXPECT_FALSE(gtk_widget_get_visible(view->loading_panel));
}

TEST_F(MainWindowControls, TheStartButtonAndTheWindowModeToggleReportTheirClicks) {
  GtkWidget* start = view->action_buttons[static_cast<std::size_t>(gtk::kStartButton)];
  click(start);  // disabled until a server answers
  EXPECT_EQ(events.start_games, 0);
  ui.enable_first_action_button();
  click(start);
  click(start);
  EXPECT_EQ(events.start_games, 2);

  // The toggle reports a click and shows what the core answers, never flipping by itself.
  EXPECT_FALSE(gtk::window_mode_picture_on(*view));
  click(view->window_mode_toggle);
  EXPECT_EQ(events.window_mode_clicks, 1);
  EXPECT_FALSE(gtk::window_mode_picture_on(*view));
  ui.set_window_mode(true);
  EXPECT_TRUE(gtk::window_mode_picture_on(*view));
  EXPECT_TRUE(has_class(view->window_mode_toggle, "on"));
  click(view->window_mode_toggle);
  EXPECT_EQ(events.window_mode_clicks, 2);
  EXPECT_TRUE(gtk::window_mode_picture_on(*view));
  ui.set_window_mode(false);
  EXPECT_FALSE(gtk::window_mode_picture_on(*view));
  EXPECT_FALSE(has_class(view->window_mode_toggle, "on"));
  EXPECT_EQ(events.start_games, 2);
  EXPECT_TRUE(events.resolutions_chosen.empty());
}

// The two pictures differ where the knob sits: gold at the right when on, dark when off.
TEST(WindowModePictures, ShowTheStateByTheirKnobAndTrack) {
  constexpr int kWidth = 38, kHeight = 20;
  auto pixel = [](bool on, int at_x, int at_y) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    gtk::draw_window_mode_picture(cr, kWidth, kHeight, on);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::uint32_t argb = 0;
    std::memcpy(&argb, data + at_y * stride + at_x * 4, sizeof argb);
    cairo_surface_destroy(surface);
    return argb;
  };
  auto red = [](std::uint32_t argb) { return static_cast<int>((argb >> 16) & 0xFF); };
  // Left part of the track: lit gold when on, dark when off.
  EXPECT_GT(red(pixel(true, 8, 10)), 180);
  EXPECT_LT(red(pixel(false, 30, 10)), 60);
  // The knob's rim: light at the right when on, at the left when off.
  EXPECT_GT(red(pixel(true, 35, 10)), 200);
  EXPECT_GT(red(pixel(false, 3, 10)), 120);
  EXPECT_NE(pixel(true, 10, 10), pixel(false, 10, 10));
}

// The list's items in order, as the launch gives them.
std::vector<GbkString> resolution_items() {
  return {"800 X 600",   "900 X 600",  "1024 X 768",  "1152 X 864",  "1184 X 666",
          "1280 X 600",  "1280 X 720", "1280 X 768",  "1280 X 800",  "1280 X 960",
          "1280 X 1024", "1360 X 768", "1366 X 768",  "1400 X 1050", "1440 X 900",
          "1600 X 900",  "1680 X 900", "1776 X 1000", "1920 X 1080"};
}

std::string active_text(GtkWidget* list) {
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(list));
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

TEST_F(MainWindowControls, TheResolutionListShowsTheCoresChoiceAndReportsOnlyThePlayers) {
  GtkComboBox* list = GTK_COMBO_BOX(view->resolution_list);
  ui.set_resolution_items(resolution_items());
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(list), nullptr), 19);
  EXPECT_EQ(gtk_combo_box_get_active(list), -1);

  struct Case {
    int index;
    int active;
    std::string text;
  };
  for (const Case& c : {Case{2, 2, "1024 X 768"}, Case{18, 18, "1920 X 1080"}, Case{19, -1, ""},
                        Case{0, 0, "800 X 600"}, Case{-1, -1, ""}, Case{12, 12, "1366 X 768"}}) {
    ui.select_resolution(c.index);
    EXPECT_EQ(gtk_combo_box_get_active(list), c.active) << c.index;
    EXPECT_EQ(active_text(view->resolution_list), c.text) << c.index;
  }
  EXPECT_TRUE(events.resolutions_chosen.empty()) << "the core's own choices come not back";

  // The player moves the list down by one with the keyboard.
  gtk_window_present(GTK_WINDOW(view->window));
  gtk_widget_grab_focus(view->resolution_list);
  GtkSession::settle();
  ASSERT_TRUE(x.press_key(x.windows_titled(kCaption).front().id, XK_Down));
  GtkSession::run_until([&] { return !events.resolutions_chosen.empty(); }, 5s);
  EXPECT_EQ(events.resolutions_chosen, (std::vector<int>{13}));
  EXPECT_EQ(active_text(view->resolution_list), "1400 X 1050");

  // New items replace the old ones with nothing selected, and say nothing either.
  ui.set_resolution_items({"800 X 600", "1024 X 768"});
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(list), nullptr), 2);
  EXPECT_EQ(gtk_combo_box_get_active(list), -1);
  ui.select_resolution(1);
  EXPECT_EQ(events.resolutions_chosen, (std::vector<int>{13}));
}

TEST(UnpackBar, FillsTheBarsWidthPerCentLessItsFrame) {
  struct Case {
    int width, percent, filled;
  };
  for (const Case& c : {Case{300, 0, 0}, Case{300, 1, 1}, Case{300, 37, 109}, Case{300, 100, 298},
                        Case{280, 50, 138}, Case{280, 100, 278}, Case{347, 100, 345},
                        Case{347, 33, 112}, Case{0, 50, 0}}) {
    EXPECT_EQ(gtk::unpack_fill_width(c.width, c.percent), c.filled) << c.width << " " << c.percent;
  }
}

// The bar as drawn: the red channel of its pixels along the middle row.
std::vector<int> bar_row(GtkWidget* bar) {
  const int width = gtk_widget_get_allocated_width(bar);
  const int height = gtk_widget_get_allocated_height(bar);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(bar, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* row = cairo_image_surface_get_data(surface) +
                             (height / 2) * cairo_image_surface_get_stride(surface);
  std::vector<int> reds;
  for (int x = 0; x < width; ++x) {
    std::uint32_t argb = 0;
    std::memcpy(&argb, row + x * 4, sizeof argb);
    reds.push_back(static_cast<int>((argb >> 16) & 0xFF));
  }
  cairo_surface_destroy(surface);
  return reds;
}

TEST_F(MainWindowControls, TheUnpackBarTakesTheSettingsPlaceWithItsLabelAndFill) {
  ui.attach_skin(std::string(POSTERN_SOURCE_DIR) + "/resources/skin/skin.css");
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(view->settings_row)), "settings");
  EXPECT_FALSE(gtk_widget_get_mapped(view->unpack_bar));

  ui.set_unpack_progress(0);
  GtkSession::settle();
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(view->settings_row)), "unpack");
  ASSERT_TRUE(gtk_widget_get_mapped(view->unpack_bar));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view->unpack_label)), "0/100");
  const int width = gtk_widget_get_allocated_width(view->unpack_bar);
  ASSERT_GT(width, 150);

  // Gold up to the filled width (inside the one-pixel frame), the dark track after it.
  auto filled_pixels = [&] {
    const std::vector<int> reds = bar_row(view->unpack_bar);
    int lit = 0;
    for (int at = 1; at + 1 < width; ++at) lit += reds[static_cast<std::size_t>(at)] > 120 ? 1 : 0;
    return lit;
  };
  EXPECT_EQ(filled_pixels(), 0);
  struct Case {
    int percent;
    const char* label;
    int shown;
  };
  for (const Case& c : {Case{37, "37/100", 37}, Case{100, "100/100", 100}, Case{64, "64/100", 64},
                        Case{150, "100/100", 100}, Case{-5, "0/100", 0}}) {
    ui.set_unpack_progress(c.percent);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view->unpack_label)), c.label) << c.percent;
    EXPECT_EQ(filled_pixels(), gtk::unpack_fill_width(width, c.shown)) << c.percent;
  }

  ui.set_unpack_progress(std::nullopt);
  GtkSession::settle();
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(view->settings_row)), "settings");
  EXPECT_TRUE(gtk_widget_get_mapped(view->resolution_list));
  EXPECT_TRUE(events.resolutions_chosen.empty());
}

TEST_F(MainWindowControls, MinimisingAsksTheManagerToIconifyAndPresentingBringsTheWindowBack) {
  const std::uint64_t handle = ui.native_window_handle();
  ASSERT_TRUE(GtkSession::run_until([&] { return x.windows_titled(kCaption).size() == 1; }, 5s));
  EXPECT_EQ(handle, x.windows_titled(kCaption).front().id);

  {
    StandInWindowManager manager(GtkSession::display());
    ASSERT_TRUE(manager.ok());
    ui.minimise_main_window();
    EXPECT_TRUE(GtkSession::run_until(
        [&] {
          manager.handle_events();
          return x.windows_titled(kCaption).empty();
        },
        5s))
        << "the window is still shown";
    EXPECT_EQ(manager.iconify_asked, (std::vector<unsigned long>{handle}));
    GtkSession::run_until(
        [&] {
          return (gdk_window_get_state(gtk_widget_get_window(view->window)) &
                  GDK_WINDOW_STATE_ICONIFIED) != 0;
        },
        5s);
    EXPECT_NE(
        gdk_window_get_state(gtk_widget_get_window(view->window)) & GDK_WINDOW_STATE_ICONIFIED, 0);

    ui.present_main_window();
    EXPECT_TRUE(GtkSession::run_until(
        [&] {
          manager.handle_events();
          return x.windows_titled(kCaption).size() == 1;
        },
        5s))
        << "the window did not come back";
  }
  EXPECT_EQ(ui.native_window_handle(), handle);

  // Without a window manager nothing iconifies the window, and presenting it still works.
  ui.minimise_main_window();
  GtkSession::run_for(100ms);
  ui.present_main_window();
  GtkSession::run_for(100ms);
  EXPECT_EQ(x.windows_titled(kCaption).size(), 1u);
}

// With POSTERN_SCREENSHOTS=DIR: the main window in the launcher's skin with a server list, the
// client settings and then the unpack bar, saved as DIR/main-window-settings.png and
// DIR/main-window-unpack.png.
TEST_F(MainWindowControls, ScreenshotsOfTheSettingsAndTheUnpackBar) {
  const char* screenshots = std::getenv("POSTERN_SCREENSHOTS");
  if (screenshots == nullptr) GTEST_SKIP() << "POSTERN_SCREENSHOTS is not set";
  ui.attach_skin(std::string(POSTERN_SOURCE_DIR) + "/resources/skin/skin.css");
  ui.set_caption(gbk("PosternDemo"));
  ui.set_game_name(gbk("热血传奇"));
  ui.set_server_tree({
      {gbk("电信一区"), true, true, -1, -1},
      {gbk("比奇城"), false, false, 250, -1},
      {gbk("盟重省"), false, false, -1, -1},
      {gbk("网通二区"), true, false, -1, -1},
  });
  ui.select_server_item(1);
  ui.set_status_picture(StatusPicture::online);
  ui.set_action_buttons_enabled(true);
  ui.set_resolution_items(resolution_items());
  ui.select_resolution(2);
  ui.set_window_mode(true);
  x.move_pointer(0, 0);  // no control shown as hovered
  auto take = [&](const char* name) {
    // Long enough for the skin's transitions to end.
    GtkSession::run_for(800ms);
    std::filesystem::create_directories(screenshots);
    const std::string picture = (std::filesystem::path(screenshots) / name).string();
    const std::string command =
        "import -display '" + GtkSession::display() + "' -window root '" + picture + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  };
  take("main-window-settings.png");
  ui.set_unpack_progress(64);
  take("main-window-unpack.png");
  ui.set_unpack_progress(std::nullopt);
}

TEST_F(MainWindowControls, TheNoticeLineEntersFromTheRightAndWrapsOnceItHasLeft) {
  ui.set_notice_line(gbk("公告：新区开放"), 84);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view->notice_label)), "公告：新区开放");
  const int strip = view->notice_strip_width;
  ASSERT_GT(strip, 0);
  EXPECT_EQ(notice_x(view), strip);
  ui.move_notice_line();
  EXPECT_EQ(notice_x(view), strip - 1);
  // Its left edge reaches minus its width after strip + 84 steps, and it comes back at once.
  for (int step = 2; step < strip + 84; ++step) ui.move_notice_line();
  EXPECT_EQ(notice_x(view), -83);
  ui.move_notice_line();
  EXPECT_EQ(notice_x(view), strip + 10);
  ui.move_notice_line();
  EXPECT_EQ(notice_x(view), strip + 9);

  // New text starts over from the right edge.
  ui.set_notice_line(gbk("维护"), 24);
  EXPECT_EQ(notice_x(view), strip);
}

TEST_F(MainWindowControls, TheNoticeWindowShowsCentredAndClosesEveryWayAPlayerCloses) {
  auto* window = ui.notice_window();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->visible()) << "created hidden with the main window";
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(window->window())));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(window->window())), GTK_WINDOW(view->window));

  struct Closer {
    const char* how;
    std::function<void()> close;
  };
  const std::vector<Closer> closers = {
      {"its button", [&] { click(window->button()); }},
      {"its close control", [&] { x.close(x.windows_titled("提示").front().id); }},
      {"Space", [&] { x.press_key(x.windows_titled("提示").front().id, XK_space); }},
      {"Enter", [&] { x.press_key(x.windows_titled("提示").front().id, XK_Return); }},
  };
  struct ClosedRecorder : NoticeEvents {
    int closed = 0;
    void on_notice_closed() override { ++closed; }
  } recorder;
  notice.set_notice_events(&recorder);

  int closed = 0;
  for (const auto& closer : closers) {
    notice.show_notice(gbk("注册成功\r\n请牢记您的账号"));
    ASSERT_TRUE(GtkSession::run_until([&] { return x.windows_titled("提示").size() == 1; }, 10s))
        << closer.how;
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(window->label())), "注册成功\n请牢记您的账号");
    // A second notice while it shows replaces the text in the same window.
    notice.show_notice(gbk("密码修改成功"));
    GtkSession::settle();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(window->label())), "密码修改成功");
    EXPECT_EQ(x.windows_titled("提示").size(), 1u);
    // Its size whatever the text (the longest of the account notices here), and its one button
    // at its place.
    notice.show_notice(gbk("您的帐号创建成功。\r\n请妥善保管您的帐号和密码，\r\n并不要因任何原因把帐号和"
                           "密码告诉任何其他人.\r\n如果忘记密码, 你可以通过密码找回重新找回。"));
    GtkSession::settle();
    int notice_width = 0, notice_height = 0;
    gtk_window_get_size(GTK_WINDOW(window->window()), &notice_width, &notice_height);
    EXPECT_EQ(notice_width, gtk::kNoticeWidth);
    EXPECT_EQ(notice_height, gtk::kNoticeHeight);
    notice.show_notice(gbk("密码修改成功"));
    int button_x = 0, button_y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(window->button(), window->window(), 0, 0,
                                                 &button_x, &button_y));
    EXPECT_EQ(button_x, gtk::kNoticeButtonLeft);

    int main_x = 0, main_y = 0, main_width = 0, main_height = 0;
    gtk_window_get_position(GTK_WINDOW(view->window), &main_x, &main_y);
    gtk_window_get_size(GTK_WINDOW(view->window), &main_width, &main_height);
    int left = 0, top = 0;
    ASSERT_TRUE(x.origin(x.windows_titled("提示").front().id, left, top));
    EXPECT_EQ(left, main_x + main_width / 2 - gtk::kNoticeWidth / 2) << closer.how;
    EXPECT_EQ(top, main_y + main_height / 2 - gtk::kNoticeHeight / 2) << closer.how;

    EXPECT_EQ(recorder.closed, closed) << closer.how;
    closer.close();
    EXPECT_TRUE(GtkSession::run_until([&] { return !window->visible(); }, 10s)) << closer.how;
    EXPECT_TRUE(gtk_widget_get_visible(view->window)) << closer.how;
    // The core hears of each close once (it takes the notice's mask away).
    EXPECT_EQ(recorder.closed, ++closed) << closer.how;
  }
  notice.set_notice_events(nullptr);
}

// The mask's picture: the widget as it drew, blurred by a quarter-size copy and tinted black at
// alpha 50, so a plain area keeps its colour darkened by 50/255 and an edge between two colours
// is smeared.
TEST_F(GtkFrontEnd, TheMaskPictureIsTheWidgetBlurredAndDarkened) {
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 400, 200);
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                     cairo_set_source_rgb(cr, 1, 1, 1);  // white on the left half,
                     cairo_rectangle(cr, 0, 0, 200, 200);
                     cairo_fill(cr);
                     cairo_set_source_rgb(cr, 0, 0, 0);  // black on the right
                     cairo_rectangle(cr, 200, 0, 200, 200);
                     cairo_fill(cr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show_all(window);
  settle();

  cairo_surface_t* picture = gtk::masked_picture(area);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(cairo_image_surface_get_width(picture), 400);
  ASSERT_EQ(cairo_image_surface_get_height(picture), 200);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  auto green = [&](int px, int py) {  // RGB24 is B, G, R, unused in memory (little-endian)
    return static_cast<int>(data[py * stride + px * 4 + 1]);
  };
  const int darkened_white = 255 - 255 * gtk::kMaskTintAlpha / 255;  // 205
  EXPECT_NEAR(green(40, 100), darkened_white, 2);
  EXPECT_NEAR(green(360, 100), 0, 2);
  // Across the edge the colour falls over several pixels instead of at once.
  EXPECT_GT(green(199, 100), 40);
  EXPECT_LT(green(199, 100), darkened_white - 20);
  EXPECT_GT(green(201, 100), 0);
  cairo_surface_destroy(picture);
  gtk_widget_destroy(window);
}

// The mask on the main window: over the whole client area in the controls' place, one however
// often it is put on, moving with the window, and gone when it is taken off or the window closes.
TEST_F(MainWindowControls, TheMaskCoversTheWindowOnceFollowsItAndGoesWithIt) {
  gtk::GtkBackdropMaskView mask{ui};
  ASSERT_TRUE(GtkSession::run_until([&] { return x.windows_titled(kCaption).size() == 1; }, 5s));
  mask.show_backdrop_mask();
  settle();
  ASSERT_TRUE(gtk::mask_shown(*view));
  EXPECT_EQ(gtk_widget_get_allocated_width(view->mask), gtk::kWindowWidth);
  EXPECT_EQ(gtk_widget_get_allocated_height(view->mask), gtk::kWindowHeight);
  EXPECT_FALSE(gtk_widget_get_mapped(view->refresh_button)) << "no control takes a click";
  // Clicks on where a control was reach nothing.
  int at_x = 0, at_y = 0;
  ASSERT_TRUE(GtkSession::centre_on_screen(view->mask, at_x, at_y));
  ASSERT_TRUE(x.click(at_x, at_y));
  GtkSession::run_for(100ms);

  mask.show_backdrop_mask();  // a second time: still the one mask
  settle();
  EXPECT_TRUE(gtk::mask_shown(*view));

  const unsigned long window = x.windows_titled(kCaption).front().id;
  gtk_window_move(GTK_WINDOW(view->window), 37, 23);
  int moved_x = 0, moved_y = 0;
  EXPECT_TRUE(GtkSession::run_until(
      [&] { return x.origin(window, moved_x, moved_y) && moved_x == 37 && moved_y == 23; }, 5s));
  EXPECT_TRUE(gtk::mask_shown(*view));
  int mask_x = 0, mask_y = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(view->mask, view->window, 0, 0, &mask_x, &mask_y));
  EXPECT_EQ(mask_x, 0);
  EXPECT_EQ(mask_y, 0);

  mask.remove_backdrop_masks();
  settle();
  EXPECT_FALSE(gtk::mask_shown(*view));
  EXPECT_TRUE(gtk_widget_get_mapped(view->refresh_button));
  mask.remove_backdrop_masks();  // none: nothing happens
  EXPECT_FALSE(gtk::mask_shown(*view));

  // Closing the main window leaves no mask behind.
  mask.show_backdrop_mask();
  x.close(window);
  EXPECT_TRUE(GtkSession::run_until([&] { return !gtk_widget_get_visible(view->window); }, 5s));
  EXPECT_FALSE(gtk::mask_shown(*view));
  EXPECT_EQ(events.refreshes, 0);
}

TEST_F(MainWindowControls, TimersTickUntilTheirHandlesGoAndANewHandleReplacesTheOld) {
  int short_ticks = 0;
  int replaced_ticks = 0;
  int notice_ticks = 0;
  TimerHandle short_tick = loop.start_timer(10ms, [&] { ++replaced_ticks; });
  short_tick = loop.start_timer(10ms, [&] { ++short_ticks; });  // replaces, never doubles
  TimerHandle notice_tick = loop.start_timer(20ms, [&] { ++notice_ticks; });
  ASSERT_TRUE(GtkSession::run_until([&] { return short_ticks >= 3 && notice_ticks >= 2; }, 10s));
  EXPECT_EQ(replaced_ticks, 0);
  short_tick.reset();
  EXPECT_FALSE(short_tick.running());
  const int stopped_at = short_ticks;
  const int notice_before = notice_ticks;
  // Long enough for several of the stopped timer's periods, and until the other one has ticked
  // again, however slowly the loop runs.
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_TRUE(GtkSession::run_until(
      [&] {
        return std::chrono::steady_clock::now() - stopped >= 100ms && notice_ticks > notice_before;
      },
      10s))
      << "the other timer runs on";
  EXPECT_EQ(short_ticks, stopped_at);
  {
    TimerHandle gone = std::move(notice_tick);  // a moved handle still owns its timer
  }
  notice_tick.reset();  // resetting an empty handle is harmless
  const int notice_stopped_at = notice_ticks;
  GtkSession::run_for(100ms);
  EXPECT_EQ(notice_ticks, notice_stopped_at);

  // The core stops the start-page timer from inside its own tick, as page-ready does.
  int start_page_ticks = 0;
  TimerHandle start_page;
  start_page = loop.start_timer(10ms, [&] {
    ++start_page_ticks;
    start_page.reset();
  });
  GtkSession::run_for(150ms);
  EXPECT_EQ(start_page_ticks, 1);
}

TEST_F(MainWindowControls, WaitingKeepsTheLoopGoingForTheWholeDuration) {
  int ticks = 0;
  std::chrono::steady_clock::time_point last_tick;
  TimerHandle tick = loop.start_timer(10ms, [&] {
    ++ticks;
    last_tick = std::chrono::steady_clock::now();
  });
  bool posted_ran = false;
  loop.post([&] { posted_ran = true; });
  const auto started = std::chrono::steady_clock::now();
  loop.wait_processing_events(200ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  const int ticks_during_wait = ticks;
  tick.reset();
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
  EXPECT_TRUE(posted_ran);
  // A loop that ran only at the start of the wait, or not at all, leaves no tick in its second
  // half: the timer is due every 10 ms for as long as the loop runs, however few fit in.
  ASSERT_GE(ticks_during_wait, 1);
  EXPECT_GE(last_tick - started, 100ms);
}

TEST_F(MainWindowControls, TheUpdateWindowOpensModalOverTheMainWindowAndDrawsWhatTheCoreSays) {
  gtk::GtkUpdateWindows windows(ui);
  auto opened = windows.open_update_window();
  auto& update = dynamic_cast<gtk::GtkUpdateWindowView&>(*opened);
  GtkSession::run_until([&] { return gtk_widget_get_mapped(update.window()) != 0; }, 10s);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(update.window())));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(update.window())), GTK_WINDOW(view->window));
  EXPECT_EQ(x.windows_titled("更新").size(), 1u);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(update.percent_label())), "0%");
  // Centred over the main window.
  int main_x = 0, main_y = 0, main_w = 0, main_h = 0, x_at = 0, y_at = 0;
  gtk_window_get_position(GTK_WINDOW(view->window), &main_x, &main_y);
  gtk_window_get_size(GTK_WINDOW(view->window), &main_w, &main_h);
  gtk_window_get_position(GTK_WINDOW(update.window()), &x_at, &y_at);
  EXPECT_NEAR(x_at + gtk::kUpdateWindowWidth / 2, main_x + main_w / 2, 2);
  EXPECT_NEAR(y_at + gtk::kUpdateWindowHeight / 2, main_y + main_h / 2, 2);

  update.set_status(gbk("正在更新:Map.wil"));
  update.set_percent_text("37%");
  update.set_counter("2/5");
  update.set_transfer(gbk("1.5 MB / 4.0 MB"));
  update.set_file_bar(148);
  update.set_overall_bar(500);  // past full: drawn full
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(update.status_label())), "正在更新:Map.wil");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(update.percent_label())), "37%");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(update.counter_label())), "2/5");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(update.transfer_label())), "1.5 MB / 4.0 MB");
  EXPECT_EQ(update.file_bar_units(), 148);
  EXPECT_EQ(update.overall_bar_units(), kUpdateBarFull);

  // The window's close control does nothing: the run ends it.
  gtk_window_close(GTK_WINDOW(update.window()));
  GtkSession::run_for(100ms);
  ASSERT_NE(update.window(), nullptr);
  EXPECT_EQ(x.windows_titled("更新").size(), 1u);

  update.close();
  update.set_status("after");  // nothing is drawn on a closed window
  GtkSession::run_until([&] { return x.windows_titled("更新").empty(); }, 5s);
  EXPECT_TRUE(x.windows_titled("更新").empty());
}

TEST_F(GtkFrontEnd, AHandleThatOutlivesItsLoopServiceDoesNothing) {
  TimerHandle outliving;
  {
    gtk::GtkLoopService short_lived;
    int ticks = 0;
    outliving = short_lived.start_timer(10ms, [&ticks] { ++ticks; });
    EXPECT_TRUE(outliving.running());
  }
  EXPECT_FALSE(outliving.running());
  outliving.reset();
  GtkSession::run_for(50ms);  // no tick of the gone service runs
}

}  // namespace
}  // namespace postern::testing
