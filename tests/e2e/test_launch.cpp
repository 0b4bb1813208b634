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
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_window_setup.h"
#include "app/start_routine.h"
#include "base/md5.h"
#include "base/operator_constants.h"
#include "base/text_codecs.h"
#include "catalogue/operator_fixtures.h"
#include "e2e/gtk_session.h"
#include "e2e/xwin.h"
#include "gui/gtk/gtk_ui.h"
#include "gui/gtk/main_window_view.h"
#include "gui/gtk/update_window.h"
#include "interface_standin.h"
#include "platform/linux/linux_platform.h"
#include "postern/profile.h"
#include "standin_support.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "tools/demo/demo_operator_process.h"

namespace postern::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Generous bounds for a sanitizer build on a busy machine; they turn a fault into a failure,
// never a hang, and nothing is timed against them.
constexpr auto kPageLimit = 120s;
constexpr auto kStepLimit = 60s;
constexpr auto kLaunchLimit = 240s;

constexpr char kCaption[] = "PosternDemo";
constexpr char kUpdateTitle[] = "更新";

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The launcher's own platform, except that nothing reaches the desktop or the browser of the
// person running the tests: shortcuts and opened pages are recorded instead.
class SandboxedPlatform : public LinuxPlatform {
 public:
  bool open_with_default_handler(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return true;
  }
  std::optional<fs::path> shortcut_target(const std::string&) override { return std::nullopt; }
  bool create_shortcut(const std::string&, const fs::path&) override { return true; }
  bool remove_shortcut(const std::string&) override { return false; }
  bool remove_shortcut_to(const fs::path&) override { return false; }

  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
};

// The front end's update windows, counted.
class CountedUpdateWindows : public UpdateWindows {
 public:
  explicit CountedUpdateWindows(gtk::GtkUpdateWindows& windows) : windows_(windows) {}
  std::unique_ptr<UpdateWindowView> open_update_window() override {
    ++opened;
    return windows_.open_update_window();
  }
  int opened = 0;

 private:
  gtk::GtkUpdateWindows& windows_;
};

// Runs `tick` every 50 ms on the main loop for as long as it lives, inside the launch's own waits
// and message boxes too.
class EveryTick {
 public:
  explicit EveryTick(std::function<void()> tick) : tick_(std::move(tick)) {
    source_ = g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_CONTINUE;
        },
        &tick_);
  }
  ~EveryTick() { g_source_remove(source_); }
  EveryTick(const EveryTick&) = delete;
  EveryTick& operator=(const EveryTick&) = delete;

 private:
  std::function<void()> tick_;
  guint source_ = 0;
};

// The text of the message box shown now, if any.
std::optional<std::string> shown_message_box() {
  std::optional<std::string> text;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (!GTK_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_mapped(window)) continue;
    gchar* shown = nullptr;
    g_object_get(window, "text", &shown, nullptr);
    text = shown != nullptr ? shown : "";
    g_free(shown);
  }
  g_list_free(windows);
  return text;
}

// Answers every message box as a player would, with Return on its OK button, and keeps its text.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(XSession& x) : x_(x) {}
  void tick() {
    const auto text = shown_message_box();
    if (!text) {
      answered_ = false;
      return;
    }
    const auto boxes = x_.windows_titled(profile::kBoxTitle);
    if (answered_ || boxes.empty()) return;
    texts.push_back(*text);
    answered_ = x_.press_return(boxes.front().id);
  }
  std::vector<std::string> texts;

 private:
  XSession& x_;
  bool answered_ = false;
};

// --- The suite: the display's window manager, the catalogue database and the demo operator ---

struct DemoSuite {
  std::string problem;
  fs::path folder;
  ChildProcess window_manager;
  std::unique_ptr<OperatorDatabase> database;
  DemoOperatorProcess demo_operator;
  fs::path operator_log;
};

// The demo's catalogue (resources/demo/seed.sql) with its addresses moved to this demo operator.
std::string load_seed(OperatorDatabase& database, const DemoOperatorProcess& demo_operator) {
  std::string seed = text_of(POSTERN_DEMO_SEED);
  auto replace_all = [&seed](const std::string& from, const std::string& to) {
    for (std::size_t at = seed.find(from); at != std::string::npos; at = seed.find(from, at)) {
      seed.replace(at, from.size(), to);
      at += to.size();
    }
  };
  replace_all("http://127.0.0.1:8018", demo_operator.base());
  replace_all("tcp:127.0.0.1:8019", "tcp:127.0.0.1:" + std::to_string(demo_operator.ports().list));
  // Statements end a line with ";"; comment lines start with "--". The connection sends GBK
  // already, so the seed's own SET NAMES is left out.
  std::string statement;
  std::size_t start = 0;
  while (start < seed.size()) {
    const std::size_t end = std::min(seed.find('\n', start), seed.size());
    const std::string line = seed.substr(start, end - start);
    start = end + 1;
    if (line.rfind("--", 0) == 0) continue;
    statement += line + "\n";
    if (line.empty() || line.back() != ';') continue;
    if (statement.rfind("SET NAMES", 0) != 0 && !database.run(statement)) {
      return "the seed's statement failed: " + statement.substr(0, 80);
    }
    statement.clear();
  }
  return {};
}

void start_suite(DemoSuite& s, std::size_t throttle) {
  if (!GtkSession::ready()) {
    s.problem = "no display for GTK";
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "postern-e2e-launch-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    s.problem = "mkdtemp failed";
    return;
  }
  s.folder = pattern;

  ChildOptions manager;
  manager.environment = {{"DISPLAY", GtkSession::display()}};
  manager.lines_from = 1;
  if (!s.window_manager.start({POSTERN_STAND_IN_WM}, manager) ||
      s.window_manager.read_line(kStepLimit) != "ready") {
    s.problem = "the stand-in window manager did not start";
    return;
  }

  const MariaDbServer server = mariadb_server();
  if (!server.problem.empty()) {
    s.problem = server.problem;
    return;
  }
  s.database = std::make_unique<OperatorDatabase>(server, "postern_e2e_launch");
  if (!s.database->problem().empty()) {
    s.problem = s.database->problem();
    return;
  }
  const ConnectionValues values = s.database->connection();
  const fs::path env = s.folder / "operator.env";
  {
    std::ofstream out(env);
    out << "MARIADB_HOST=" << values.host << "\nMARIADB_PORT=" << values.port
        << "\nMARIADB_USER=" << values.user << "\nMARIADB_PASSWORD=" << values.password
        << "\nMARIADB_DATABASE=" << values.database << "\n";
  }
  fs::permissions(env, fs::perms::owner_read | fs::perms::owner_write);
  s.operator_log = s.folder / "demo-operator.log";
  std::vector<std::string> args = {"--port",
                                   "0",
                                   "--list-port",
                                   "0",
                                   "--login-port",
                                   "0",
                                   "--env",
                                   env.string(),
                                   "--lists",
                                   POSTERN_DEMO_LISTS,
                                   "--files",
                                   (s.folder / "files").string(),
                                   "--client",
                                   POSTERN_DEMO_CLIENT,
                                   "--interface-library",
                                   POSTERN_INTERFACE_STANDIN,
                                   "--login-hook-library",
                                   POSTERN_LOGIN_HOOK_STANDIN};
  if (throttle > 0) args.insert(args.end(), {"--throttle", std::to_string(throttle)});
  s.problem = s.demo_operator.start(args, s.operator_log);
  if (!s.problem.empty()) return;
  s.problem = load_seed(*s.database, s.demo_operator);
}

void stop_suite(DemoSuite& s) {
  if (s.demo_operator.pid() > 0) {
    EXPECT_EQ(s.demo_operator.stop(), 0) << "the demo operator did not end cleanly";
  }
  s.database.reset();
  s.window_manager.terminate(kStepLimit);
  if (!s.folder.empty() && !::testing::Test::HasFailure()) {
    std::error_code ignored;
    fs::remove_all(s.folder, ignored);
  }
}

// --- The launcher and the player -------------------------------------------------------------

class LaunchFixture : public Sandbox {
 protected:
  static DemoSuite& suite() {
    static DemoSuite* instance = nullptr;
    if (instance == nullptr) instance = new DemoSuite;
    return *instance;
  }
  static void set_up_suite(std::size_t throttle) { start_suite(suite(), throttle); }
  static void TearDownTestSuite() { stop_suite(suite()); }

  void SetUp() override {
    Sandbox::SetUp();
    ASSERT_TRUE(suite().problem.empty()) << suite().problem;
    ASSERT_TRUE(x.ok());
  }

  void TearDown() override {
    release_main_window(ui);
    release_globals(state);
    Sandbox::TearDown();
  }

  std::string operator_base() const { return suite().demo_operator.base(); }
  std::string operator_log() const { return text_of(suite().operator_log); }
  gtk::MainWindowWidgets& view() { return *ui.widgets(); }
  GtkWidget* start_button() { return view().action_buttons[gtk::kStartButton]; }
  fs::path game_folder(const char* name) const { return state.run_folder / name; }

  // The launcher of operator 1 with `default_game`, set up as its entry does it, until its page
  // is shown. `component_base` replaces the build profile's address of the component list.
  void start_launcher(const std::string& default_game,
                      std::optional<std::string> component_base = std::nullopt) {
    state.run_folder = dir() / kCaption / "";
    state.own_file_name = "postern";
    write(fs::path(kCaption) / "postern", "the launcher's own file");
    state.record = {"1", default_game, kCaption};
    init_code_page(state, platform);
    ui.set_run_folder(state.run_folder);
    ui.create_main_window();

    MainWindowSetUp set_up;
    ConnectionValues connection = suite().database->connection();
    connection.web_base = operator_base();
    connection.component_base = component_base.value_or(operator_base() + "/files/");
    set_up.connection = connection;
    ASSERT_TRUE(on_main_window_created(platform, {loop, ui, notice, update_windows}, state,
                                       std::move(set_up)));
    ASSERT_TRUE(GtkSession::run_until([&] { return state.page_ready; }, kPageLimit))
        << "the start page never became ready";
  }

  WebKitWebView* web() { return WEBKIT_WEB_VIEW(view().web_view); }
  std::string page_title() {
    const char* text = webkit_web_view_get_title(web());
    return text != nullptr ? text : "";
  }

  // Moves the pointer onto the root position, lets the launcher see it arrive, and clicks there.
  void click_at(int left, int top) {
    ASSERT_TRUE(x.move_pointer(left, top));
    GtkSession::run_for(200ms);
    ASSERT_TRUE(x.click(left, top));
  }

  void click_widget(GtkWidget* widget) {
    int left = 0, top = 0;
    ASSERT_TRUE(GtkSession::centre_on_screen(widget, left, top));
    click_at(left, top);
  }

  // The player clicks the page's row that shows `name`.
  void click_game_row(const std::string& name) {
    const std::string script =
        "(function () { var rows = document.querySelectorAll('.list_row');"
        " for (var i = 0; i < rows.length; ++i) {"
        "  if (rows[i].textContent.indexOf(\"" +
        name +
        "\") < 0) continue;"
        "  var spot = rows[i].querySelector('.desc_content') || rows[i];"
        "  spot.scrollIntoView({block: 'center'});"
        "  var box = spot.getBoundingClientRect();"
        "  document.title = 'row ' + Math.round(box.left + box.width / 2) + ' ' +"
        "   Math.round(box.top + box.height / 2); return; }"
        " document.title = 'row missing'; })()";
    webkit_web_view_evaluate_javascript(web(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    ASSERT_TRUE(
        GtkSession::run_until([&] { return page_title().rfind("row ", 0) == 0; }, kStepLimit));
    int left = 0, top = 0;
    ASSERT_EQ(std::sscanf(page_title().c_str(), "row %d %d", &left, &top), 2) << page_title();
    GtkWidget* top_level = gtk_widget_get_toplevel(view().web_view);
    int inside_x = 0, inside_y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(view().web_view, top_level, left, top, &inside_x,
                                                 &inside_y));
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top_level), &origin_x, &origin_y);
    click_at(origin_x + inside_x, origin_y + inside_y);
  }

  // The player chooses game `id` by its row. On a busy machine the start page may still be
  // loaded a second time just after it was shown, and a click then meets the old page: the
  // player clicks again.
  void choose_game(const std::string& name, const std::string& id) {
    for (int click = 0; click < 3 && state.current_game.id != id; ++click) {
      click_game_row(name);
      GtkSession::run_until([&] { return state.current_game.id == id; }, 20s);
    }
    ASSERT_EQ(state.current_game.id, id) << "three clicks on the row chose no game";
  }

  std::string first_group() {
    GtkTreeModel* tree = GTK_TREE_MODEL(view().server_store);
    GtkTreeIter group;
    if (!gtk_tree_model_get_iter_first(tree, &group)) return {};
    gchar* text = nullptr;
    gtk_tree_model_get(tree, &group, gtk::kServerText, &text, -1);
    std::string name = text != nullptr ? text : "";
    g_free(text);
    return name;
  }

  // Waits until the tree shows the list of game `id`, whose first group is `group`.
  void wait_for_list(const std::string& id, const std::string& group) {
    ASSERT_TRUE(GtkSession::run_until(
        [&] {
          return state.current_game.id == id && first_group() == group &&
                 !gtk_widget_get_visible(view().loading_panel);
        },
        kStepLimit))
        << "game " << state.current_game.id << ", first group " << first_group();
  }

  // The player clicks the server at `path` of the tree; its login server answers.
  void pick_server(const char* path_text) {
    GtkTreeView* tree = GTK_TREE_VIEW(view().server_tree);
    GtkTreePath* path = gtk_tree_path_new_from_string(path_text);
    gtk_tree_view_expand_to_path(tree, path);
    gtk_tree_view_scroll_to_cell(tree, path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
    GtkSession::settle();
    int screen_x = 0, screen_y = 0;
    ASSERT_TRUE(GtkSession::tree_row_on_screen(view().server_tree, path_text, screen_x, screen_y));
    click_at(screen_x, screen_y);
    ASSERT_TRUE(GtkSession::run_until(
        [&] {
          return gtk::status_image(view()) == StatusPicture::online &&
                 gtk_widget_get_sensitive(start_button());
        },
        kStepLimit))
        << "the server was never shown online";
  }

  // The player sets the window-mode toggle by clicking it and moves the resolution list to
  // `resolution` with the keyboard.
  void set_display(bool window_mode, int resolution) {
    if (state.display_settings.window_mode != window_mode) {
      click_widget(view().window_mode_toggle);
      ASSERT_TRUE(GtkSession::run_until(
          [&] { return state.display_settings.window_mode == window_mode; }, kStepLimit));
    }
    GtkComboBox* list = GTK_COMBO_BOX(view().resolution_list);
    gtk_widget_grab_focus(view().resolution_list);
    GtkSession::settle();
    while (gtk_combo_box_get_active(list) != resolution) {
      const int before = gtk_combo_box_get_active(list);
      const auto windows = x.windows_titled(kCaption);
      ASSERT_FALSE(windows.empty());
      ASSERT_TRUE(x.press_key(windows.front().id, before < resolution ? XK_Down : XK_Up));
      ASSERT_TRUE(GtkSession::run_until([&] { return gtk_combo_box_get_active(list) != before; },
                                        kStepLimit));
    }
    ASSERT_TRUE(GtkSession::run_until(
        [&] { return state.display_settings.screen_mode == resolution; }, kStepLimit));
  }

  bool main_window_iconified() {
    GdkWindow* window = gtk_widget_get_window(view().window);
    return window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
           x.windows_titled(kCaption).empty();
  }
  bool main_window_shown() {
    GdkWindow* window = gtk_widget_get_window(view().window);
    return window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) == 0 &&
           x.windows_titled(kCaption).size() == 1;
  }

  // started.json in `folder` once it is there and whole; nullopt once the launch has shown a
  // message box instead.
  std::optional<Json> started_record(const fs::path& folder) {
    std::optional<Json> record;
    GtkSession::run_until(
        [&] {
          const Json read = Json::parse(text_of(folder / "started.json"), nullptr, false);
          if (read.is_discarded()) return !boxes.texts.empty() && !state.launch_running;
          record = read;
          return true;
        },
        kLaunchLimit);
    return record;
  }

  gtk::GtkLoopService loop;
  gtk::GtkMainWindowView ui{loop};
  gtk::GtkNoticeView notice{ui};
  gtk::GtkUpdateWindows gtk_update_windows{ui};
  CountedUpdateWindows update_windows{gtk_update_windows};
  SandboxedPlatform platform;  // after the front end: its listener posts to the loop
  LauncherState state;
  XSession x{GtkSession::display()};
  BoxAnswerer boxes{x};
};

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
