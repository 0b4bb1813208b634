// The start button, the whole way. The launcher as its entry wires it (the main window with its
// page, server tree, login connection, update window and launch, the real download engine and
// platform) runs in this process on a private X server with a stand-in window manager; the demo
// operator serves the demo's catalogue (in the private MariaDB server of the CTest fixture
// "mariadb"), its server lists, its login server and its update files, with our programs in
// them: the stand-in client as Client.exe in every client package, the stand-in interface and
// login-hook libraries as components. A player clicks a game row, a server and the start button;
// the stand-in client records how it was started (started.json in its folder) and is asked to
// quit again.
//
// The launcher runs in this process, so the clients' parent is this process, and the launch runs
// inside the start button's click handler: what has to happen while it runs (answering a message
// box, a second press, a screenshot) is done from a timer on the main loop.
//
// With POSTERN_SCREENSHOTS=DIR, the suite LaunchPictures saves DIR/launch-update-window.png (the
// update window during a launch) and DIR/launch-client-running.png (the client's window over the
// desktop with the launcher iconified).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/launcher_fixture.h"

namespace postern::testing {
namespace {

// --- The four paths ----------------------------------------------------------------------------

struct PathCase {
  const char* name;
  int mode;
  const char* default_game;  // the launcher copy's game
  const char* chosen;        // the game clicked in the page; nullptr: the default game stays
  const char* game;          // the game's name, its folder
  const char* list_group;    // the first group of its server list
  const char* server_path;   // the server clicked in the tree
  const char* server;        // its name
  bool second_address;       // it has a second address
  bool window_mode;          // as the player leaves the toggle
  int resolution;            // the index the player picks
  int width, height;
  const char* client_title;  // the client's window title; nullptr: the loader's title digest
  bool press_while_unpacking = false;
};

std::string case_name(const ::testing::TestParamInfo<PathCase>& info) {
  return info.param.name;
}
void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.name;
}

class Launch : public LaunchFixture, public ::testing::WithParamInterface<PathCase> {
 protected:
  static void SetUpTestSuite() { set_up_suite(0); }
};

// The game ids of the demo's catalogue: 1 and 5 (loader path), 2 (login hook), 7 (interface
// library), 3 (interface library, a TCP list), 4 (plain).
const PathCase kPaths[] = {
    {"loader", 0, "3", "5", "复古1.76", "电信一区", "0:1", "英雄二服", true, false, 3, 1152, 864,
     nullptr},
    {"login_hook", 1, "1", "2", "冰雪传奇", "冰雪一区", "1:0", "双线一服", true, true, 12, 1366,
     768, "Postern demo client"},
    {"interface_library", 2, "1", "7", "迷失之城", "冰雪一区", "0:1", "冰雪二服", false, false, 18,
     1920, 1080, "Postern demo client", /*press_while_unpacking=*/true},
    {"plain", 3, "4", nullptr, "沙城争霸", "冰雪一区", "0:0", "冰雪一服", false, true, 0, 800, 600,
     "Postern demo client"},
};

TEST_P(Launch, StartsTheClientWithItsSettingsAndStepsAsideWhileItRuns) {
  const PathCase& c = GetParam();
  const int login_port = suite().demo_operator.ports().login;
  start_launcher(c.default_game);
  if (c.chosen != nullptr) {
    choose_game(c.game, c.chosen);
    wait_for_list(c.chosen, c.list_group);
  } else {
    wait_for_list(c.default_game, c.list_group);
  }
  ASSERT_EQ(state.current_game.account_mode, c.mode);
  pick_server(c.server_path);
  set_display(c.window_mode, c.resolution);
  const fs::path game = game_folder(c.game);

  // On the interface-library path the player presses start again while the game unpacks: the
  // press reaches the button, and the launch under way ignores it.
  if (c.press_while_unpacking) setenv(standin::kUnpackStepVariable, "400", 1);
  int presses = 0;
  g_signal_connect(start_button(), "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer count) { ++*static_cast<int*>(count); }),
                   &presses);
  int second_press_step = 0;
  EveryTick during([&] {
    boxes.tick();
    if (!c.press_while_unpacking || second_press_step > 3) return;
    if (std::string(gtk_stack_get_visible_child_name(GTK_STACK(view().settings_row))) != "unpack") {
      return;
    }
    int left = 0, top = 0;
    if (!GtkSession::centre_on_screen(start_button(), left, top)) return;
    // The pointer arrives first, the press comes two ticks later.
    if (second_press_step == 0) x.move_pointer(left, top);
    if (second_press_step == 3) x.click(left, top);
    ++second_press_step;
  });
  click_widget(start_button());
  const auto record = started_record(game);
  unsetenv(standin::kUnpackStepVariable);
  std::string shown;
  for (const auto& text : boxes.texts) shown += "\n  " + text;
  ASSERT_TRUE(record) << "the client did not start; boxes:" << shown
                      << "\nthe interface library's calls:\n"
                      << text_of(state.run_folder / "Modules" / "RizIzaravedu.dll.calls")
                      << "\nthe demo operator said:\n"
                      << operator_log();
  EXPECT_TRUE(boxes.texts.empty()) << shown;

  // Where and by whom it was started.
  const fs::path canonical_game = fs::canonical(game);
  EXPECT_EQ(record->at("working_folder"), canonical_game.string());
  EXPECT_EQ(record->at("folder"), canonical_game.string());
  EXPECT_EQ(fs::path(record->at("program").get<std::string>()).filename(), "Client.exe");
  const std::int64_t parent = record->at("parent_id");
  if (c.mode == 0) {
    // Our loader program started it, and the launcher started the loader.
    EXPECT_EQ(record->at("parent_name"), "Client.dat");
    const std::string stat = text_of("/proc/" + std::to_string(parent) + "/stat");
    const auto after_name = stat.rfind(") ");
    ASSERT_NE(after_name, std::string::npos) << "the loader has gone: " << stat;
    long loader_parent = 0;
    ASSERT_EQ(std::sscanf(stat.c_str() + after_name + 2, "%*c %ld", &loader_parent), 1);
    EXPECT_EQ(loader_parent, ::getpid());
    // The loader was given the token alone; it hands the client its parameters in Client.lib.
    const std::string loader_command = text_of("/proc/" + std::to_string(parent) + "/cmdline");
    EXPECT_EQ(loader_command,
              (game / "Client.dat").string() + '\0' + std::string(kLoaderToken) + '\0');
  } else {
    EXPECT_EQ(parent, ::getpid());
  }
  EXPECT_EQ(record->at("window").at("opened"), true);

  // What it was handed.
  const std::string list_address = state.current_game.server_list_address;
  const std::string second_address = c.second_address ? "127.0.0.1" : "";
  const int second_port = c.second_address ? login_port : 0;
  const Json& settings_files = record->at("settings_files");
  if (c.mode == 0) {
    EXPECT_EQ(record->at("arguments"), Json::array());
    EXPECT_EQ(record->at("environment").value("POSTERN_CLIENT_LIB", ""),
              (game / "Client.lib").string());
    const Json& lib = record->at("client_lib");
    ASSERT_TRUE(lib.is_object()) << *record;
    ASSERT_FALSE(lib.contains("error")) << lib;
    EXPECT_EQ(lib.at("path"), (game / "Client.lib").string());
    const Json& p = lib.at("params");
    EXPECT_EQ(p.at("server_name"), c.server);
    EXPECT_EQ(p.at("address"), "127.0.0.1");
    EXPECT_EQ(p.at("port"), login_port);
    EXPECT_EQ(p.at("address2"), second_address);
    EXPECT_EQ(p.at("port2"), second_port);
    EXPECT_EQ(p.at("width"), c.width);
    EXPECT_EQ(p.at("height"), c.height);
    EXPECT_EQ(p.at("window_mode"), c.window_mode);
    EXPECT_EQ(p.at("client_path"), (game / "Client.exe").string());
    EXPECT_EQ(p.at("window_handle"), static_cast<std::uint32_t>(ui.native_window_handle()));
    // The client package's configuration and the list's [Setup] values travel along.
    EXPECT_EQ(p.at("loader_text"), "Postern demo loader text");
    EXPECT_EQ(p.at("loader_number"), 1);
    EXPECT_EQ(lib.at("loader_text"), "Postern demo field 24");
    EXPECT_EQ(lib.at("own_key"), "0");
    EXPECT_EQ(lib.at("item_colour1"), "-1");
    EXPECT_EQ(lib.at("item_colour2"), "-1");
    // Game 5 allows one client, and none runs yet: the title is the list addresses' digest.
    const std::string digest = md5_hex(as_bytes(list_address + ","));
    EXPECT_EQ(lib.at("client_title"), digest);
    EXPECT_EQ(record->at("title"), digest);
    // The settings file the package names, with every key a loader-path launch writes.
    EXPECT_EQ(settings_files.size(), 1u) << settings_files;
    const Json expected_settings = {{"Settings",
                                     {{"WindowMode", c.window_mode ? "1" : "0"},
                                      {"ScreenMode", std::to_string(c.resolution)},
                                      {"BitCount", "32"},
                                      {"Hardware", "0"},
                                      {"VSync", "0"},
                                      {"Caption", c.server},
                                      {"兼容模式", "0"}}}};
    EXPECT_EQ(settings_files.value("mir.ini", Json()), expected_settings) << settings_files;
  } else if (c.mode == 1 || c.mode == 2) {
    const Json& hook = record->at("hook_parameters");
    ASSERT_TRUE(hook.is_object()) << *record;
    ASSERT_FALSE(hook.contains("error")) << hook;
    EXPECT_EQ(hook.at("game_folder"), c.game);
    EXPECT_EQ(hook.at("address"), "127.0.0.1");
    EXPECT_EQ(hook.at("port"), login_port);
    EXPECT_EQ(hook.at("address2"), second_address);
    EXPECT_EQ(hook.at("port2"), second_port);
    EXPECT_EQ(hook.at("width"), c.width);
    EXPECT_EQ(hook.at("height"), c.height);
    EXPECT_EQ(hook.at("window_mode"), c.window_mode);
    EXPECT_EQ(record->at("client_lib"), nullptr);
    const Json expected_settings = {{"Settings",
                                     {{"WindowMode", c.window_mode ? "1" : "0"},
                                      {"ScreenMode", std::to_string(c.resolution)}}}};
    EXPECT_EQ(settings_files.value("ZevoZuRez.ini", Json()), expected_settings) << settings_files;
  } else {
    EXPECT_EQ(record->at("arguments"), Json::array());
    EXPECT_EQ(record->at("hook_parameters"), nullptr);
    EXPECT_EQ(record->at("client_lib"), nullptr);
    EXPECT_EQ(settings_files, Json::object());
  }
  if (c.client_title != nullptr) {
    EXPECT_EQ(record->at("title"), c.client_title);
  }

  if (c.mode == 2) {
    // The library was called once for the game: the second press changed nothing.
    std::vector<std::string> calls;
    for (const auto& call :
         standin::read_calls(state.run_folder / "Modules" / "RizIzaravedu.dll.calls")) {
      calls.push_back(call.name);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"InitGame", "UnpackGame", "StartGame"}));
  }
  if (c.press_while_unpacking) {
    EXPECT_EQ(presses, 2) << "the second press never reached the start button";
  } else {
    EXPECT_EQ(presses, 1);
  }
  EXPECT_EQ(update_windows.opened, 1);
  EXPECT_EQ(state.launch_attempts, 0);

  // The launcher has stepped aside while the client runs; but for the plain path, it has also
  // left the login server.
  ASSERT_TRUE(GtkSession::run_until([&] { return main_window_iconified(); }, kStepLimit))
      << "the launcher was not minimised";
  if (c.mode != 3) {
    EXPECT_EQ(gtk::status_image(view()), StatusPicture::nothing_chosen);
    EXPECT_FALSE(gtk_widget_get_sensitive(start_button()));
  }
  GtkSession::run_for(1500ms);  // the supervision looks once a second
  EXPECT_TRUE(main_window_iconified()) << "the launcher came back while the client runs";

  // The client ends; the launcher comes back.
  std::ofstream(game / "quit").flush();
  ASSERT_TRUE(GtkSession::run_until([&] { return main_window_shown(); }, kStepLimit))
      << "the launcher did not come back after the client ended";
  // The player can go again: a click on the server picked before checks it again (the plain
  // path never left it).
  if (c.mode != 3) {
    pick_server(c.server_path);
  } else {
    EXPECT_TRUE(gtk_widget_get_sensitive(start_button()));
  }
  EXPECT_TRUE(boxes.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, Launch, ::testing::ValuesIn(kPaths), case_name);

// --- A launch that fails --------------------------------------------------------------------

class FailingLaunch : public LaunchFixture {
 protected:
  static void SetUpTestSuite() { set_up_suite(0); }
};

TEST_F(FailingLaunch, WithoutTheComponentListItIsTriedThreeTimesThenTheFinalBoxAndSupportPage) {
  // The launcher's component list address leads nowhere on the demo operator.
  start_launcher("1", operator_base() + "/files/nowhere/");
  wait_for_list("1", "电信一区");
  pick_server("0:0");

  EveryTick during([&] { boxes.tick(); });
  click_widget(start_button());
  ASSERT_TRUE(GtkSession::run_until([&] { return !boxes.texts.empty(); }, kLaunchLimit))
      << operator_log();
  GtkSession::run_until([&] { return !platform.opened().empty(); }, kStepLimit);

  EXPECT_EQ(boxes.texts,
            std::vector<std::string>{
                "游戏启动失败,点击确定后请在弹窗页面中联系客服进行处理.\n\n错误代码:0009"});
  // Three tries, each through the three ways of asking for the list.
  const std::string log = operator_log();
  std::size_t asked = 0;
  for (std::size_t at = log.find("/files/nowhere/files.json"); at != std::string::npos;
       at = log.find("/files/nowhere/files.json", at + 1)) {
    ++asked;
  }
  EXPECT_EQ(asked, 9u) << log;
  // Then the catalogue's support page.
  EXPECT_EQ(platform.opened(), std::vector<std::string>{operator_base() + "/support"});
  EXPECT_EQ(state.last_launch_error, "0009");
  EXPECT_EQ(state.launch_attempts, 0);
  EXPECT_EQ(update_windows.opened, 0);
  EXPECT_FALSE(fs::exists(game_folder("英雄合击") / "Client.exe"));
  EXPECT_TRUE(main_window_shown());
}

// --- Pictures for the documentation ---------------------------------------------------------

// The update window's file percentage and entry counter ("37%", "2/2") while it is shown.
struct UpdateWindowText {
  std::string percent;
  std::string counter;
};
std::optional<UpdateWindowText> shown_update_window() {
  std::optional<UpdateWindowText> shown;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (std::string(gtk_widget_get_name(window)) != "postern-update" ||
        !gtk_widget_get_mapped(window)) {
      continue;
    }
    // Its two numbers are the labels on the right, the percentage above the counter.
    std::vector<std::string> numbers;
    GtkWidget* layout = gtk_bin_get_child(GTK_BIN(window));
    GList* children = gtk_container_get_children(GTK_CONTAINER(layout));
    for (GList* child = children; child != nullptr; child = child->next) {
      GtkWidget* widget = GTK_WIDGET(child->data);
      if (GTK_IS_LABEL(widget) &&
          gtk_style_context_has_class(gtk_widget_get_style_context(widget), "update-number")) {
        numbers.push_back(gtk_label_get_text(GTK_LABEL(widget)));
      }
    }
    g_list_free(children);
    if (numbers.size() == 2) shown = UpdateWindowText{numbers[0], numbers[1]};
  }
  g_list_free(windows);
  return shown;
}

// The demo operator sends its files at 1.5 MB a second here, so that the update window can be
// seen working on the client package.
class LaunchPictures : public LaunchFixture {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("POSTERN_SCREENSHOTS") != nullptr) set_up_suite(1'500'000);
  }
  void SetUp() override {
    if (std::getenv("POSTERN_SCREENSHOTS") == nullptr) {
      GTEST_SKIP() << "POSTERN_SCREENSHOTS is not set";
    }
    LaunchFixture::SetUp();
  }

  void take(const char* name) {
    fs::create_directories(folder_);
    const std::string picture = (fs::path(folder_) / name).string();
    const std::string command =
        "import -display '" + GtkSession::display() + "' -window root '" + picture + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    taken.push_back(name);
  }

  std::string folder_;
  std::vector<std::string> taken;
};

TEST_F(LaunchPictures, TheUpdateWindowDuringALaunchAndTheClientOverTheIconifiedLauncher) {
  folder_ = std::getenv("POSTERN_SCREENSHOTS");
  ui.attach_skin(fs::path(POSTERN_SOURCE_DIR) / "resources" / "skin" / "skin.css");
  start_launcher("3");
  choose_game("复古1.76", "5");
  wait_for_list("5", "电信一区");
  pick_server("0:1");
  set_display(true, 4);

  // The client package is the second entry; it is pictured a good way in, once the window has
  // had a few ticks to draw what its labels say.
  int ticks_on_package = 0;
  EveryTick during([&] {
    boxes.tick();
    const auto shown = shown_update_window();
    const bool on_package = shown && shown->counter == "2/2" &&
                            std::atoi(shown->percent.c_str()) >= 30 &&
                            std::atoi(shown->percent.c_str()) < 90;
    ticks_on_package = on_package ? ticks_on_package + 1 : 0;
    if (ticks_on_package == 1) x.move_pointer(0, 0);
    if (ticks_on_package == 4 && taken.empty()) take("launch-update-window.png");
  });
  click_widget(start_button());
  const auto record = started_record(game_folder("复古1.76"));
  ASSERT_TRUE(record);
  EXPECT_EQ(taken, std::vector<std::string>{"launch-update-window.png"});

  ASSERT_TRUE(GtkSession::run_until([&] { return main_window_iconified(); }, kStepLimit));
  GtkSession::run_for(1s);  // the client has drawn, the icon too
  take("launch-client-running.png");

  std::ofstream(game_folder("复古1.76") / "quit").flush();
  EXPECT_TRUE(GtkSession::run_until([&] { return main_window_shown(); }, kStepLimit));
}

}  // namespace
}  // namespace postern::testing
