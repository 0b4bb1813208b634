// The real launcher, branded by the operator tool, run on a private X server: what a player
// sees and what is left on disk.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/x_server.h"
#include "e2e/xwin.h"
#include "postern/profile.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace postern::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The launcher under AddressSanitizer starts slowly; these bound every wait, so a fault shows
// as a failure, never as a hang.
constexpr auto kWindowTimeout = 60s;
constexpr auto kExitTimeout = 60s;

// --- Fixture ------------------------------------------------------------------------------------

class Launcher : public Sandbox {
 protected:
  static void SetUpTestSuite() {
    server_ = new XServer;
    if (!server_->start()) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    Sandbox::SetUp();
    ASSERT_NE(server_, nullptr) << "Xvfb did not start";
    x_.emplace(server_->display());
    ASSERT_TRUE(x_->ok());
    home_ = dir() / "home";
    fs::create_directories(home_);
    fs::create_directories(dir() / "tmp");
  }

  // A launcher copy in `folder` (made), branded with the record; with `stamp`, it has run
  // from there before, so it stays put.
  fs::path branded_copy(const fs::path& folder, const std::string& operator_id,
                        const std::string& game, const std::string& install_folder,
                        bool stamp = true) {
    fs::create_directories(folder);
    const fs::path copy = folder / "postern";
    ChildProcess tool;
    ChildOptions options;
    options.output = dir() / "tool.log";
    EXPECT_TRUE(tool.start({POSTERN_TOOL, "record", "append", operator_id, game, install_folder,
                            POSTERN_LAUNCHER, copy.string()},
                           options));
    EXPECT_EQ(tool.wait(kExitTimeout), 0);
    if (stamp) write(folder / "webview.stamp", "webkit2gtk-4.1\n");
    return copy;
  }

  // Starts a launcher as the player would, in this sandbox's home and on the private display.
  void start(ChildProcess& child, const fs::path& launcher) {
    ChildOptions options;
    options.output = dir() / "launcher.log";
    options.environment = {
        {"DISPLAY", server_->display()},
        {"HOME", home_.string()},
        {"TMPDIR", (dir() / "tmp").string()},
        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},            // no accessibility bus in the sandbox
        {"GSETTINGS_BACKEND", "memory"},  // no dconf either
        {"LSAN_OPTIONS", "suppressions=" POSTERN_LSAN_SUPPRESSIONS ":print_suppressions=0"},
    };
    ASSERT_TRUE(child.start({launcher.string()}, options));
  }

  std::string launcher_log() {
    auto bytes = read_file(dir() / "launcher.log");
    return std::string(bytes.begin(), bytes.end());
  }

  // Closes the launcher's window and expects the process to end with exit code 0.
  void close_and_expect_clean_exit(ChildProcess& child, const std::string& title) {
    auto windows = x_->windows_titled(title);
    ASSERT_FALSE(windows.empty());
    for (const auto& window : windows) EXPECT_TRUE(x_->close(window.id));
    EXPECT_EQ(child.wait(kExitTimeout), 0) << launcher_log();
  }

  static bool wait_for_file(const fs::path& file) {
    return wait_until([&] { return fs::exists(file); }, kExitTimeout);
  }

  static XServer* server_;
  std::optional<XSession> x_;
  fs::path home_;
};

XServer* Launcher::server_ = nullptr;

std::set<std::string> table_names(const fs::path& database) {
  std::set<std::string> names;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1,
                           &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        names.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return names;
}

std::vector<std::int64_t> column_values(const fs::path& database, const char* sql) {
  std::vector<std::int64_t> values;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        values.push_back(sqlite3_column_int64(statement, 0));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return values;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// --- Tests --------------------------------------------------------------------------------------

TEST_F(Launcher, ShowsItsWindowWritesItsFilesAndEndsCleanlyWhenClosed) {
  fs::create_directories(home_ / "Desktop");
  const auto launcher = branded_copy(dir() / "games" / "Mir", "12", "3", "Mir");
  ChildProcess child;
  start(child, launcher);
  ASSERT_TRUE(x_->wait_for_count("Mir", 1, kWindowTimeout)) << launcher_log();

  const auto folder = launcher.parent_path();
  // The shortcut is the last of the files the window's set-up writes.
  ASSERT_TRUE(wait_for_file(home_ / "Desktop" / "Mir.desktop"));
  EXPECT_EQ(read_file(folder / "skin.css"),
            read_file(fs::path(POSTERN_SOURCE_DIR) / "resources/skin/skin.css"));
  const auto tables = table_names(folder / "Ziridizidir.db");
  for (const char* table : {"LikeGame", "LatelyGame", "User"}) {
    EXPECT_EQ(tables.count(table), 1u) << table;
  }
  EXPECT_EQ(column_values(folder / "Ziridizidir.db", "SELECT id FROM User"),
            std::vector<std::int64_t>{1});
  const auto entry = read_file(home_ / "Desktop" / "Mir.desktop");
  const std::string text(entry.begin(), entry.end());
  EXPECT_NE(text.find("\nExec=\"" + launcher.string() + "\"\n"), std::string::npos) << text;
  EXPECT_EQ(fs::status(home_ / "Desktop" / "Mir.desktop").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_TRUE(child.running());

  close_and_expect_clean_exit(child, "Mir");
  EXPECT_TRUE(x_->windows_titled("Mir").empty());
}

TEST_F(Launcher, ASecondStartOfTheSameCopyBringsTheFirstForwardAndEnds) {
  const auto launcher = branded_copy(dir() / "games" / "Mir", "12", "3", "Mir");
  ChildProcess first;
  start(first, launcher);
  ASSERT_TRUE(x_->wait_for_count("Mir", 1, kWindowTimeout)) << launcher_log();
  const auto window = x_->windows_titled("Mir").front().id;
  x_->focus_root();

  ChildProcess second;
  start(second, launcher);
  EXPECT_EQ(second.wait(kExitTimeout), 0) << launcher_log();
  EXPECT_TRUE(first.running());
  EXPECT_EQ(x_->windows_titled("Mir").size(), 1u);
  // Presenting gives the first window the focus (there is no window manager to refuse it).
  EXPECT_TRUE(wait_until([&] { return x_->contains(window, x_->focus()); }, 10s));

  // The same record at another path is another copy, with its own window. The copy is the
  // branded file itself: the tool would write the same bytes again, only more slowly.
  const fs::path other = dir() / "elsewhere" / "Mir" / "postern";
  fs::create_directories(other.parent_path());
  fs::copy_file(launcher, other);
  write(other.parent_path() / "webview.stamp", "webkit2gtk-4.1\n");
  ChildProcess third;
  start(third, other);
  EXPECT_TRUE(x_->wait_for_count("Mir", 2, kWindowTimeout)) << launcher_log();
  EXPECT_TRUE(third.running());

  close_and_expect_clean_exit(first, "Mir");  // closes both windows
  EXPECT_EQ(third.wait(kExitTimeout), 0);
}

TEST_F(Launcher, AnUnbrandedCopyShowsMessage001AndMakesTheClientFolders) {
  const auto folder = dir() / "plain";
  fs::create_directories(folder);
  fs::copy_file(POSTERN_LAUNCHER, folder / "postern");
  ChildProcess child;
  start(child, folder / "postern");
  ASSERT_TRUE(x_->wait_for_count(profile::kBoxTitle, 1, kWindowTimeout)) << launcher_log();
  // The folders follow the message, once the player has read it.
  EXPECT_FALSE(fs::exists(folder / "Data"));
  EXPECT_TRUE(child.running());

  EXPECT_TRUE(x_->close(x_->windows_titled(profile::kBoxTitle).front().id));
  EXPECT_EQ(child.wait(kExitTimeout), 0) << launcher_log();
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"Data", "Map", "Wav", "postern"}));
}

TEST_F(Launcher, ARecordWithTwoFieldsShowsMessage002AndMakesNothing) {
  // Branded, then cut back to "12|3": the tool itself refuses to write such a record.
  const auto folder = dir() / "short";
  const auto launcher = branded_copy(folder, "12", "3", "X", /*stamp=*/false);
  fs::resize_file(launcher, fs::file_size(launcher) - 2);
  ChildProcess show;
  ChildOptions options;
  options.output = dir() / "show.log";
  ASSERT_TRUE(show.start({POSTERN_TOOL, "record", "show", launcher.string()}, options));
  EXPECT_EQ(show.wait(kExitTimeout), 1);
  const auto shown = read_file(dir() / "show.log");
  EXPECT_EQ(std::string(shown.begin(), shown.end()), "failure: 002\n");

  ChildProcess child;
  start(child, launcher);
  ASSERT_TRUE(x_->wait_for_count(profile::kBoxTitle, 1, kWindowTimeout)) << launcher_log();
  EXPECT_TRUE(child.running());
  // This time the player presses Return on the OK button.
  EXPECT_TRUE(x_->press_return(x_->windows_titled(profile::kBoxTitle).front().id));
  EXPECT_EQ(child.wait(kExitTimeout), 0) << launcher_log();
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"postern"});
}

TEST_F(Launcher, KeepsAnExistingLocalDatabaseAndMakesNoShortcutWithoutADesktop) {
  const auto launcher = branded_copy(dir() / "games" / "Mir", "12", "3", "Mir");
  const auto database = launcher.parent_path() / "Ziridizidir.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE LikeGame (id INTEGER UNIQUE);"
                           "INSERT INTO LikeGame VALUES (41), (42);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  ChildProcess child;
  start(child, launcher);
  ASSERT_TRUE(x_->wait_for_count("Mir", 1, kWindowTimeout)) << launcher_log();
  ASSERT_TRUE(wait_for_file(launcher.parent_path() / "skin.css"));
  close_and_expect_clean_exit(child, "Mir");

  EXPECT_EQ(table_names(database), std::set<std::string>{"LikeGame"});
  EXPECT_EQ(column_values(database, "SELECT id FROM LikeGame ORDER BY id"),
            (std::vector<std::int64_t>{41, 42}));
  EXPECT_FALSE(fs::exists(home_ / "Desktop"));
}

// The skin is written and attached at every start; a rule GTK cannot parse would make the
// whole file be dropped, so the launcher would look plain without anyone noticing.
TEST(Skin, ParsesWithoutErrors) {
  GtkCssProvider* provider = gtk_css_provider_new();
  std::vector<std::string> errors;
  auto on_error = +[](GtkCssProvider*, GtkCssSection* section, GError* error, gpointer data) {
    static_cast<std::vector<std::string>*>(data)->push_back(
        "line " + std::to_string(gtk_css_section_get_start_line(section) + 1) + ": " +
        error->message);
  };
  g_signal_connect(provider, "parsing-error", G_CALLBACK(on_error), &errors);
  GError* error = nullptr;
  const std::string skin = std::string(POSTERN_SOURCE_DIR) + "/resources/skin/skin.css";
  EXPECT_TRUE(gtk_css_provider_load_from_path(provider, skin.c_str(), &error));
  g_clear_error(&error);
  for (const auto& message : errors) ADD_FAILURE() << message;
  g_object_unref(provider);
}

}  // namespace
}  // namespace postern::testing
