// Choosing a game, the whole way: the operator's catalogue (in its database, or through its web
// interface when the database is down), the main window's model, the GTK window with its web
// view on a private X server, and a player's click on a row of the page the launcher shows.
// The window and the model run in this process, so the test can see which game became current.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_window_setup.h"
#include "base/text_codecs.h"
#include "catalogue/operator_fixtures.h"
#include "e2e/gtk_session.h"
#include "e2e/page_rows.h"
#include "e2e/xwin.h"
#include "gui/gtk/gtk_ui.h"
#include "gui/gtk/main_window_view.h"
#include "platform/linux/linux_platform.h"
#include "startup/companion_files.h"
#include "support/loopback_ports.h"
#include "support/sandbox.h"
#include "window/main_window_model.h"

namespace postern::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

GbkString gbk(const char* utf8) {
  return utf8_to_gbk(Utf8View(utf8));
}

// The system's own platform, except that nothing is handed to a browser: that is recorded.
class RecordingPlatform : public LinuxPlatform {
 public:
  bool open_with_default_handler(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return true;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
};

// The game the player clicks, with a quote in its name and a "%" in its server list address:
// both must reach the launcher as the operator wrote them.
constexpr char kChosenName[] = "Dragon's Gate 龙门";
constexpr char kChosenList[] = "http://127.0.0.1:1/list%201.txt";
constexpr char kChosenData[] = "http://127.0.0.1:1/pack.zip";
constexpr char kChosenList2[] = "http://127.0.0.1:1/list2.txt";

CurrentGame chosen_game() {
  return {gbk(kChosenName), "8", kChosenList, kChosenList2, kChosenData, 1};
}

class ChooseGame : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ASSERT_TRUE(GtkSession::ready()) << "no display for GTK";
    ASSERT_TRUE(x.ok());
    state.run_folder = dir() / "Mir" / "";
    state.own_file_name = "postern";
    write("Mir/postern", std::string(1'000, 'P'));
    state.record = {"12", "7", "Mir"};
    write_local_database_if_missing(state.run_folder);
    ASSERT_TRUE(state.local_db.open((state.run_folder / kLocalDatabase).string(),
                                    kSqliteOpenReadWrite, true));
    ui.set_run_folder(state.run_folder);
    ui.show_main_window();
    hooks.start_server_list = [this](const CurrentGame& game) { server_lists.push_back(game); };
  }
  void TearDown() override {
    ui.set_events(nullptr);
    model.reset();
    state.local_db.close_v2();
    Sandbox::TearDown();
  }

  // The main window's set-up as the launcher does it, from the catalogue work to the start page
  // being ready in the web view.
  void start_launcher() {
    model = std::make_unique<MainWindowModel>(
        platform, loop, ui, notice, state, state, state.upgrade_list,
        launcher_hooks ? main_window_hooks(platform, loop, ui, state) : hooks);
    ui.set_events(model.get());
    model->start_catalogue();
    ASSERT_TRUE(GtkSession::run_until([&] { return state.page_ready; }, 90s))
        << "the start page never became ready";
  }

  WebKitWebView* web() { return WEBKIT_WEB_VIEW(ui.widgets()->web_view); }
  std::string title() {
    const char* text = webkit_web_view_get_title(web());
    return text != nullptr ? text : "";
  }

  // The player moves the pointer onto the row and clicks it.
  void click_row(const std::string& name) {
    int left = 0, top = 0;
    ASSERT_TRUE(find_game_row(web(), name, left, top, 60s)) << title();
    GtkWidget* page = ui.widgets()->web_view;
    GtkWidget* top_level = gtk_widget_get_toplevel(page);
    int inside_x = 0, inside_y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(page, top_level, left, top, &inside_x, &inside_y));
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top_level), &origin_x, &origin_y);
    ASSERT_TRUE(x.move_pointer(origin_x + inside_x, origin_y + inside_y));
    GtkSession::run_for(300ms);
    opened_before_click = platform.opened().size();
    ASSERT_TRUE(x.click(origin_x + inside_x, origin_y + inside_y));
  }

  // The player clicks the row that shows `name` to choose game `id`. On a busy machine the start
  // page may be loaded a second time just after it was shown, and a click then meets the old
  // page: the player clicks again.
  void choose_row(const std::string& name, const std::string& id) {
    for (int click = 0; click < 3 && state.current_game.id != id; ++click) {
      click_row(name);
      GtkSession::run_until([&] { return state.current_game.id == id; }, 20s);
    }
    ASSERT_EQ(state.current_game.id, id) << "three clicks on the row chose no game";
  }

  void expect_chosen() {
    const CurrentGame expected = chosen_game();
    EXPECT_EQ(state.current_game.folder, expected.folder);
    EXPECT_EQ(state.current_game.server_list_address, expected.server_list_address);
    EXPECT_EQ(state.current_game.server_list_address2, expected.server_list_address2);
    EXPECT_EQ(state.current_game.package_address, expected.package_address);
    EXPECT_EQ(state.current_game.account_mode, expected.account_mode);
    EXPECT_FALSE(state.startup_state);
    // The window shows the chosen game, and its server list is fetched.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(ui.widgets()->game_name)), kChosenName);
    ASSERT_FALSE(server_lists.empty());
    EXPECT_EQ(server_lists.back().id, "8");
    EXPECT_EQ(server_lists.back().server_list_address, kChosenList);
    // The click hands nothing to a browser. What the start-up did before it is left out: on a
    // slow machine the start page's retry timer loads the page again while the first load is
    // still waiting for its navigation decision, and that second load is refused and handed to
    // the browser, which is the model's own affair and not what this test is about.
    const std::vector<std::string> opened = platform.opened();
    ASSERT_GE(opened.size(), opened_before_click);
    EXPECT_EQ(opened.size(), opened_before_click) << opened.back();
  }

  gtk::GtkLoopService loop;
  gtk::GtkMainWindowView ui{loop};
  gtk::GtkNoticeView notice{ui};
  RecordingPlatform platform;  // after the Ui: its listeners post to it, so it goes first
  LauncherState state;
  MainWindowHooks hooks;
  bool launcher_hooks = false;  // the launcher's own hooks instead of `hooks`
  std::vector<CurrentGame> server_lists;
  std::size_t opened_before_click = 0;
  std::unique_ptr<MainWindowModel> model;
  XSession x{GtkSession::display()};
};

TEST_F(ChooseGame, AClickOnARowOfTheLaunchersOwnPageMakesItsGameCurrent) {
  const MariaDbServer server = mariadb_server();
  ASSERT_TRUE(server.problem.empty()) << server.problem;
  OperatorDatabase database(server, "postern_e2e_choose");
  ASSERT_TRUE(database.problem().empty()) << database.problem();
  ASSERT_TRUE(database.add_config(12, {{"gg", "欢迎光临"}, {"smrz", "1"}, {"smdq", ""}}));
  ASSERT_TRUE(database.add_game(12, {{"id", "7"},
                                     {"gamename", "王者归来"},
                                     {"orderby", "5"},
                                     {"introduce", "默认的游戏"},
                                     {"serverlist", "http://sl/7"},
                                     {"m2", "0"},
                                     {"icon", "0"},
                                     {"showname", "0"},
                                     {"bgimage", "0"},
                                     {"isshow", "0"},
                                     {"updateurl", ""}}));
  ASSERT_TRUE(database.add_game(12, {{"id", "8"},
                                     {"gamename", kChosenName},
                                     {"orderby", "9"},
                                     {"introduce", "龙门新区"},
                                     {"opentime", "今日开放"},
                                     {"serverlist", kChosenList},
                                     {"gamedata", kChosenData},
                                     {"serverlist2", kChosenList2},
                                     {"m2", "1"},
                                     {"icon", "1"},
                                     {"showname", "2"},
                                     {"bgimage", "1"},
                                     {"isshow", "0"},
                                     {"webhome", "http://127.0.0.1:1/home"},
                                     {"updateurl", ""}}));
  state.connection = database.connection();

  start_launcher();
  ASSERT_EQ(state.current_game.id, "7") << "the default game is current at first";
  EXPECT_TRUE(fs::exists(state.run_folder / "html" / "games.html"));
  choose_row("Dragon's Gate", "8");
  expect_chosen();
}

TEST_F(ChooseGame, WithTheDatabaseDownAClickOnARowOfTheOperatorsPageMakesItsGameCurrent) {
  // The operator's page, as its web interface serves it: rows that call WebCmd with values
  // escaped for a script string, names shown as written.
  const std::string row =
      "<div class=\"new_list_row\"><a href=\"javascript:WebCmd('Dragon\\x27s Gate 龙门','8',"
      "'http://127.0.0.1:1/list\\x25201.txt','http://127.0.0.1:1/pack.zip','1',"
      "'http://127.0.0.1:1/list2.txt')\"><div class=\"list_row\" style=\"height:60px\">"
      "<div class=\"desc_content\" style=\"width:100%;height:60px\">Dragon's Gate 龙门</div>"
      "</div></a></div>";
  const std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>games</title></head>"
      "<body style=\"margin:0;background:#0f0f12;color:#fef3d8\">" +
      row + "</body></html>";
  WebOperator operator_web([&](const WebRequest& request) -> WebReply {
    if (request.path == "/defaultGame") {
      return {200, "王者归来|7|http://sl/7|http://gd/7|0|short|http://sl2/7"};
    }
    if (request.path == "/getconfig/12") return {200, "1||欢迎光临本服务器||http://smrz"};
    if (request.path == "/gamelist" && request.params.count("id") != 0 &&
        request.params.at("id") == "12") {
      return {200, page, "text/html; charset=utf-8"};
    }
    return {404, "not found"};
  });
  state.connection.host = "127.0.0.1";
  state.connection.port = closed_port();  // the database is down
  state.connection.user = "nobody";
  state.connection.database = "none";
  state.connection.web_base = operator_web.base();

  start_launcher();
  ASSERT_EQ(state.current_game.id, "7");
  EXPECT_EQ(std::string(webkit_web_view_get_uri(web())), operator_web.base() + "/gamelist?id=12");
  choose_row("Dragon's Gate", "8");
  expect_chosen();
}

std::string selected_path(gtk::MainWindowWidgets* view) {
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(
          gtk_tree_view_get_selection(GTK_TREE_VIEW(view->server_tree)), &model, &iter)) {
    return "nothing";
  }
  gchar* text = gtk_tree_model_get_string_from_iter(model, &iter);
  std::string path = text;
  g_free(text);
  return path;
}

TEST_F(ChooseGame, TheChosenGamesServerListFillsTheTreeAndAServerClickedThereIsChecked) {
  SilentListener login;  // a login server that the kernel answers for
  ASSERT_GT(login.port(), 0);
  const std::string list = mark_plain_document(
      gbk("[Setup]\r\n1=一区|比奇|1|127.0.0.1|") + std::to_string(login.port()) +
      "|0\r\n250,4=" + gbk("一区|盟重|1|127.0.0.1|") + std::to_string(closed_port()) + "|0\r\n");
  const std::string row =
      "<div class=\"new_list_row\"><a href=\"javascript:WebCmd('Dragon Gate','8',"
      "'LIST','http://127.0.0.1:1/pack.zip','0','')\"><div class=\"list_row\" "
      "style=\"height:60px\"><div class=\"desc_content\" style=\"width:100%;height:60px\">"
      "Dragon Gate</div></div></a></div>";
  std::string base;
  WebOperator operator_web([&](const WebRequest& request) -> WebReply {
    if (request.path == "/defaultGame") return {200, "王者归来|7||http://gd/7|0|short|"};
    if (request.path == "/getconfig/12") return {200, "1||欢迎光临本服务器||http://smrz"};
    if (request.path == "/list/8") return {200, list};
    if (request.path == "/gamelist") {
      std::string page = row;
      page.replace(page.find("LIST"), 4, base + "/list/8");
      return {200,
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body "
              "style=\"margin:0\">" +
                  page + "</body></html>",
              "text/html; charset=utf-8"};
    }
    return {404, "not found"};
  });
  base = operator_web.base();
  state.connection.host = "127.0.0.1";
  state.connection.port = closed_port();  // the database is down
  state.connection.user = "nobody";
  state.connection.database = "none";
  state.connection.web_base = base;
  launcher_hooks = true;

  start_launcher();
  choose_row("Dragon Gate", "8");
  gtk::MainWindowWidgets* view = ui.widgets();
  GtkTreeModel* tree = GTK_TREE_MODEL(view->server_store);
  ASSERT_TRUE(GtkSession::run_until(
      [&] { return gtk_tree_model_iter_n_children(tree, nullptr) == 1; }, 30s))
      << "the chosen game's list never filled the tree";
  GtkTreeIter group;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(tree, &group));
  EXPECT_EQ(gtk_tree_model_iter_n_children(tree, &group), 2);
  EXPECT_FALSE(gtk_widget_get_visible(view->loading_panel));
  for (GtkWidget* button : view->action_buttons) EXPECT_FALSE(gtk_widget_get_sensitive(button));

  // The player clicks the first server of the group.
  GtkTreePath* path = gtk_tree_path_new_from_string("0:0");
  gtk_tree_view_expand_to_path(GTK_TREE_VIEW(view->server_tree), path);
  GtkSession::settle();
  GdkRectangle cell{};
  gtk_tree_view_get_cell_area(GTK_TREE_VIEW(view->server_tree), path, nullptr, &cell);
  gtk_tree_path_free(path);
  int window_x = 0, window_y = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(view->server_tree),
                                                    cell.x + cell.width / 2,
                                                    cell.y + cell.height / 2, &window_x, &window_y);
  GtkWidget* top_level = gtk_widget_get_toplevel(view->server_tree);
  int inside_x = 0, inside_y = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(view->server_tree, top_level, window_x, window_y,
                                               &inside_x, &inside_y));
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(top_level), &origin_x, &origin_y);
  ASSERT_TRUE(x.move_pointer(origin_x + inside_x, origin_y + inside_y));
  GtkSession::run_for(200ms);
  ASSERT_TRUE(x.click(origin_x + inside_x, origin_y + inside_y));

  ASSERT_TRUE(
      GtkSession::run_until([&] { return gtk::status_image(*view) == StatusPicture::online; }, 20s))
      << "the server was never shown online; image " << static_cast<int>(gtk::status_image(*view))
      << "; selected " << selected_path(view);
  for (GtkWidget* button : view->action_buttons) EXPECT_TRUE(gtk_widget_get_sensitive(button));
  EXPECT_EQ(state.login_connection_state, 1);
}

}  // namespace
}  // namespace postern::testing
