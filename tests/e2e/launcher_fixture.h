#pragma once
// The launcher as its entry wires it, in the test process on a private X server with the
// stand-in window manager, against the demo operator (its catalogue in the private MariaDB server
// of the CTest fixture "mariadb") with our stand-in client and libraries; and the player who
// clicks in it. Shared by the suites of the launch and of the account windows, each of which
// starts the demo operator once (SetUpTestSuite) and stops it at its end.
//
// The launcher runs in this process, so what has to happen while a handler of the launcher runs
// (answering a message box, a screenshot) is done from a timer on the main loop (EveryTick).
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
#include "account/real_name.h"
#include "app/start_routine.h"
#include "base/md5.h"
#include "base/operator_constants.h"
#include "base/text_codecs.h"
#include "catalogue/operator_fixtures.h"
#include "e2e/gtk_session.h"
#include "e2e/page_rows.h"
#include "e2e/xwin.h"
#include "gui/gtk/account_windows.h"
#include "gui/gtk/backdrop_mask.h"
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
    accounts.reset();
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
    accounts = std::make_unique<gtk::GtkAccountWindows>(GTK_WINDOW(view().window));

    MainWindowSetUp set_up;
    ConnectionValues connection = suite().database->connection();
    connection.web_base = operator_base();
    connection.component_base = component_base.value_or(operator_base() + "/files/");
    set_up.connection = connection;
    set_up.accounts.real_name.endpoint = operator_base() + std::string(kRealNamePath);
    ASSERT_TRUE(on_main_window_created(
        platform,
        {loop, ui, notice, update_windows, mask,
         {accounts->registration(), accounts->password_change(), accounts->password_recovery(),
          accounts->verification()}},
        state, std::move(set_up)));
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
    int left = 0, top = 0;
    ASSERT_TRUE(find_game_row(web(), name, left, top, kStepLimit)) << page_title();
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
  gtk::GtkBackdropMaskView mask{ui};
  // Made with the main window, and gone before it.
  std::unique_ptr<gtk::GtkAccountWindows> accounts;
  SandboxedPlatform platform;  // after the front end: its listener posts to the loop
  LauncherState state;
  XSession x{GtkSession::display()};
  BoxAnswerer boxes{x};
};

}  // namespace
}  // namespace postern::testing
