/*
 * Drives start_routine and the main-window set-up against a fake platform and a recording UI
 * inside a sandbox folder, checking where the launcher decides to run from. Each test brands a
 * launcher with a record text after a separator. start_routine reads that record. It then either
 * copies the launcher to an install folder on the root with the most free space, starts the copy
 * and ends, or stays, writes the web-view runtime marker and asks its callback to create the main
 * window. MainWindowCreation adds the real window set-up, then pumps the UI thread until the
 * set-up's closing work has registered the single-instance name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "app/main_window_setup.h"
#include "app/start_routine.h"
#include "base/text_codecs.h"
#include "startup/appended_record.h"
#include "startup/companion_files.h"
#include "startup/relocation.h"
#include "support/fake_platform.h"
#include "support/fake_ui.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

using testing::FakePlatform;

using testing::FakeUi;

// A run folder with a branded launcher in it, the roots of two "drives" and a home.
class StartRoutine : public testing::Sandbox {
 protected:
  // Each test sets executable, roots and free_kib on this fake; the routine leaves the processes
  // it starts, names it registers and shortcuts it writes on it for the checks.
  FakePlatform platform;
  FakeUi ui;
  // Launcher globals the routine fills, such as the parsed record and the run folder; TearDown
  // releases them.
  LauncherState state;

  void SetUp() override {
    Sandbox::SetUp();
    // Home and temp live in the sandbox, so the system-root fallback and del.dat land where the
    // tests can look at them.
    platform.home = dir() / "home";
    platform.temp = dir() / "tmp";
    // The current marker's name, an older marker's name and the bytes written as the marker: a run
    // that stays writes "engine" into webview.stamp and removes webview.old.
    platform.runtime = {"webview.stamp", "webview.old", to_bytes("engine")};
    fs::create_directories(platform.home);
    fs::create_directories(platform.temp);
  }
  void TearDown() override {
    // TearDown runs even after a failed check, so the next test starts without this one's window
    // or globals.
    release_main_window(ui);
    release_globals(state);
    Sandbox::TearDown();
  }

  // Writes a launcher image followed by the separator and the given text as is, well-formed or
  // not, so broken records such as "12|3" can be branded too.
  fs::path brand(const fs::path& folder, std::string_view record, const char* name = "postern") {
    fs::create_directories(folder);
    Bytes image = to_bytes("launcher image");
    // An empty record gives the image, the separator and whatever append_record writes for an
    // empty record.
    Bytes branded = append_record(image, {});
    // With k bytes added by append_record, the file keeps image.size() + k - 2 bytes before the
    // record text goes on.
    branded.resize(image.size() + (branded.size() - image.size() - 2));  // keep the separator
    branded.insert(branded.end(), record.begin(), record.end());
    auto file = folder / name;
    // write takes a path relative to the sandbox folder.
    write(fs::relative(file, dir()), branded);
    return file;
  }

  // The callback only creates a counted window and reports success, so ui.windows_created tells
  // whether the routine reached window creation.
  StartOutcome start() {
    return start_routine(platform, ui, state, [&] {
      ui.create_main_window();
      return true;
    });
  }
};

// Roots with zero or unreadable free space are no candidates, and so is the root equal to home,
// compared without case or trailing separator. Among the rest a later root replaces the best when
// its space is at least as large, so {300, 300, 100} gives /e. With no candidate the result is
// home itself.
TEST(InstallRoot, ChoosesByFreeSpaceSkippingTheSystemRoot) {
  const fs::path home = "/home/player";
  struct Case {
    const char* what;
    std::vector<RootSpace> roots;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"more free space wins", {{"/d", 100}, {"/e", 200}}, "/e"},
      {"the system root is never chosen", {{"/home/player", 900}, {"/d", 10}}, "/d"},
      {"the system root compares without case", {{"/HOME/Player/", 900}, {"/d", 10}}, "/d"},
      {"of two equals the later one wins", {{"/d", 300}, {"/e", 300}}, "/e"},
      {"strictly greater only", {{"/d", 300}, {"/e", 300}, {"/f", 100}}, "/e"},
      {"nothing but the system root", {{"/home/player", 900}}, home},
      {"no roots at all", {}, home},
      {"no free space counts as none", {{"/d", 0}}, home},
      {"unreadable free space is skipped", {{"/d", std::nullopt}, {"/e", 5}}, "/e"},
      {"beyond 32-bit kibibytes", {{"/d", 5'000'000'000}, {"/e", 2'000'000'000}}, "/d"},
  };
  // The last case needs 64-bit sums: 5,000,000,000 KiB is above 4,294,967,295, and cut to 32 bits
  // it would be 705,032,704 and lose to /e's 2,000,000,000.
  for (const auto& c : cases) EXPECT_EQ(choose_install_root(c.roots, home), c.expected) << c.what;
}

// same_folder ignores case and a trailing separator, so install_folder's result matches the
// lowercase form, while mir2 and mir stay different.
TEST(InstallRoot, FoldersCompareWithoutCase) {
  EXPECT_TRUE(same_folder("/media/d/mir/", "/media/D/Mir"));
  EXPECT_TRUE(same_folder(install_folder("/media/D", "Mir"), "/media/d/MIR/"));
  EXPECT_FALSE(same_folder("/media/d/mir2/", "/media/d/mir/"));
}

// With d at 100 KiB and e at 500 KiB, e wins and the copy goes to e/Mir/postern and is started.
// Parameter.dat moves with it, and del.dat in temp names the old executable. No window and no
// runtime marker appear in the old folder.
TEST_F(StartRoutine, RelocatesToTheRootWithMostFreeSpaceAndHandsOverTheOldCopy) {
  platform.executable = brand(dir() / "d" / "Games", "12|3|Mir");
  write("d/Games/Parameter.dat", "parameters");
  platform.roots = {dir() / "d", dir() / "e"};
  platform.free_kib = {{dir() / "d", 100}, {dir() / "e", 500}};

  // Starting the relocated copy ends this run without a window.
  EXPECT_EQ(start(), StartOutcome::end);

  const fs::path target = dir() / "e" / "Mir";
  EXPECT_THAT(platform.started, ElementsAre(target / "postern"));
  EXPECT_EQ(testing::read_file(target / "postern"), testing::read_file(platform.executable));
  EXPECT_EQ(to_string(testing::read_file(target / "Parameter.dat")), "parameters");
  EXPECT_FALSE(fs::exists(dir() / "d" / "Games" / "Parameter.dat"));
  EXPECT_EQ(to_string(testing::read_file(platform.temp / "del.dat")), platform.executable.string());
  EXPECT_EQ(ui.windows_created, 0);
  EXPECT_FALSE(fs::exists(dir() / "d" / "Games" / "webview.stamp"));
}

TEST_F(StartRoutine, StaysWhenAlreadyInItsInstallFolderWhateverTheCase) {
  // The folder is MIR while the record names Mir; same_folder ignores case, so e/MIR counts as the
  // install folder on the best root and nothing is copied.
  platform.executable = brand(dir() / "e" / "MIR", "12|3|Mir");
  platform.roots = {dir() / "e"};
  platform.free_kib = {{dir() / "e", 500}};

  EXPECT_EQ(start(), StartOutcome::main_window);
  EXPECT_TRUE(platform.started.empty());
  EXPECT_EQ(ui.windows_created, 1);
  EXPECT_EQ(to_string(testing::read_file(dir() / "e" / "MIR" / "webview.stamp")), "engine");
  // The record "12|3|Mir" splits on '|' into operator id, default game id and install folder name.
  EXPECT_EQ(state.record.operator_id, "12");
  EXPECT_EQ(state.record.default_game_id, "3");
  // The run folder keeps a trailing separator, which the empty last path element adds.
  EXPECT_EQ(state.run_folder, dir() / "e" / "MIR" / "");
}

TEST_F(StartRoutine, FallsBackToTheSystemRootWhenNoOtherRootQualifies) {
  // The only root is home, the system root, so choose_install_root falls back to home and the copy
  // goes to home/Mir.
  platform.executable = brand(dir() / "d", "12|3|Mir");
  platform.roots = {platform.home};
  platform.free_kib = {{platform.home, 999}};
  EXPECT_EQ(start(), StartOutcome::end);
  EXPECT_THAT(platform.started, ElementsAre(platform.home / "Mir" / "postern"));
}

// Either marker file in the launcher's folder keeps the run in place wherever that folder is.
// Afterwards the current marker holds the runtime bytes and the older marker is gone.
TEST_F(StartRoutine, AWebViewRuntimeFileSkipsTheInstallCheckAndTheOlderOneIsRemoved) {
  for (const char* marker : {"webview.stamp", "webview.old"}) {
    const fs::path folder = dir() / "anywhere" / marker;
    platform.executable = brand(folder, "12|3|Mir");
    write(fs::relative(folder / marker, dir()), "present");
    platform.roots = {dir() / "e"};
    platform.free_kib = {{dir() / "e", 500}};
    EXPECT_EQ(start(), StartOutcome::main_window) << marker;
    EXPECT_TRUE(platform.started.empty()) << marker;
    EXPECT_EQ(to_string(testing::read_file(folder / "webview.stamp")), "engine");
    EXPECT_FALSE(fs::exists(folder / "webview.old"));
  }
}

// When the copy cannot be started, the routine withdraws del.dat and carries on from the original
// folder d.
TEST_F(StartRoutine, AFailedRelocationWithdrawsDelDatAndRunsInPlace) {
  platform.executable = brand(dir() / "d", "12|3|Mir");
  platform.roots = {dir() / "e"};
  platform.free_kib = {{dir() / "e", 500}};
  platform.start_succeeds = false;

  EXPECT_EQ(start(), StartOutcome::main_window);
  EXPECT_FALSE(fs::exists(platform.temp / "del.dat"));
  EXPECT_EQ(state.run_folder, dir() / "d" / "");
}

// A Demo.exe beside the launcher, branded with its own record, wins over the launcher's record.
// The empty webview.stamp keeps the run in place, so only the record source is checked.
TEST_F(StartRoutine, DemoExeNextToTheLauncherSuppliesTheRecord) {
  platform.executable = brand(dir() / "run", "1|1|Own");
  brand(dir() / "run", "77|8|FromDemo", "Demo.exe");
  write("run/webview.stamp", "");
  EXPECT_EQ(start(), StartOutcome::main_window);
  EXPECT_EQ(state.record.operator_id, "77");
  EXPECT_EQ(state.record.install_folder_name, "FromDemo");
}

// Every case ends with one message whose text, read as UTF-8, ends with the error-code label and
// the code. Only the two 001 cases leave Data, Map and Wav created, and no case writes the runtime
// marker.
TEST_F(StartRoutine, RecordFailuresShowTheirMessageAndEnd) {
  struct Case {
    const char* what;
    std::optional<std::string> record;  // nullopt: a file without any separator
    bool readable;
    const char* code;
    bool client_folders;
  };
  const std::vector<Case> cases = {
      {"no separator", std::nullopt, true, "001", true},
      {"unreadable file", std::nullopt, false, "001", true},
      {"two fields", "12|3", true, "002", false},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir() / c.what;
    if (c.record) {
      platform.executable = brand(folder, *c.record);
    } else {
      // In the unreadable case no file is written at all, so reading the executable fails.
      platform.executable = folder / "postern";
      if (c.readable) write(fs::relative(platform.executable, dir()), "unbranded image");
    }
    // Cleared per case so each case's one message is counted alone; state, platform and the window
    // count carry across cases.
    ui.messages.clear();

    EXPECT_EQ(start(), StartOutcome::end) << c.what;
    ASSERT_EQ(ui.messages.size(), 1u) << c.what;
    // Messages are kept as GBK bytes, so the check converts them before comparing the ending.
    EXPECT_TRUE(gbk_to_utf8_text(ui.messages[0].text).ends_with(std::string("错误代码:") + c.code))
        << c.what;
    for (const char* sub : {"Data", "Map", "Wav"}) {
      EXPECT_EQ(fs::is_directory(folder / sub), c.client_folders) << c.what << " " << sub;
    }
    EXPECT_FALSE(fs::exists(folder / "webview.stamp")) << c.what;
  }
  // Counted over all cases together: none reached the window callback or started a copy.
  EXPECT_EQ(ui.windows_created, 0);
  EXPECT_TRUE(platform.started.empty());
}

// Brands a launcher in Mir with an empty webview.stamp beside it, so every start runs in place and
// reaches the real window set-up.
class MainWindowCreation : public StartRoutine {
 protected:
  void SetUp() override {
    StartRoutine::SetUp();
    platform.executable = brand(dir() / "Mir", "12|3|Mir");
    write("Mir/webview.stamp", "");
  }
  // Sets the window up against an operator that is not there (no database, a closed web port,
  // no pauses) and lets the catalogue work finish, so its closing steps have run.
  bool create() {
    postern::MainWindowSetUp set_up;
    set_up.connection = ConnectionValues{};
    set_up.connection->web_base = "http://127.0.0.1:1";
    // The pause hook returns true at once instead of waiting.
    set_up.environment.pause = [](std::chrono::milliseconds, std::stop_token) { return true; };
    bool created = false;
    // The callback's result is both kept and returned, so start_routine learns whether the window
    // came up and create can report it.
    start_routine(platform, ui, state, [&] {
      created = on_main_window_created(platform, ui.front_end(), state, set_up);
      return created;
    });
    if (created) {
      // Pumps the UI thread, which here is the test thread, in 200 ms waits for posted work, for
      // up to 60 seconds, until the single-instance name has been registered.
      testing::wait_until([&] { return !platform.registered.empty(); }, std::chrono::seconds(60),
                          [&] {
                            ui.wait_for_post(std::chrono::milliseconds(200));
                            ui.run_posted();
                          });
    }
    return created;
  }
};

// The small controls and the account buttons of the window as the set-up wires them: each
// account window comes over the masked main window, a notice over it leaves the mask when it
// closes, and the mask goes with the last window that held it.
TEST_F(MainWindowCreation, TheAccountButtonsOpenTheirWindowsOverTheMask) {
  ASSERT_TRUE(create());
  MainWindowModel* model = main_window_model();
  ASSERT_NE(model, nullptr);

  model->on_open_registration();
  EXPECT_TRUE(ui.registration.shown);
  EXPECT_TRUE(ui.mask.shown);
  // A submit that stops at its first check tells the player in the notice, over the window.
  ASSERT_NE(ui.registration.events, nullptr);
  // The registration form was never filled in, so the submit stops at its first check.
  ui.registration.events->on_submit();
  ASSERT_FALSE(ui.notices.empty());
  // The notice is kept as GBK bytes; converted, it must equal the first check's prompt exactly.
  EXPECT_EQ(gbk_to_utf8_text(ui.notices.back()), "提示:账号不能为空.");
  EXPECT_TRUE(ui.notice_shown);
  ui.close_notice();
  EXPECT_TRUE(ui.mask.shown) << "the registration window still shows";
  ui.registration.events->on_close();
  EXPECT_FALSE(ui.registration.shown);
  EXPECT_FALSE(ui.mask.shown);

  // The two password windows: one closing leaves the mask for the other.
  model->on_open_password_change();
  // Both password windows are open at once under one mask; the mask calls expected below are one
  // show and one remove for the registration window and one pair for the two password windows.
  model->on_open_password_recovery();
  EXPECT_TRUE(ui.password_change.visible);
  EXPECT_TRUE(ui.recovery.visible);
  ui.password_change.press_close();
  EXPECT_TRUE(ui.mask.shown);
  ui.recovery.press_close();
  EXPECT_FALSE(ui.mask.shown);
  // One picture of the main window each time the mask came, never two at once.
  EXPECT_THAT(ui.mask.calls, ElementsAre("show", "remove", "show", "remove"));

  // The customer-service control opens the catalogue's page, else the server list's, only on
  // the web; the minimise control minimises.
  state.config.kfurl = "NULL";
  // "NULL" counts as no catalogue page, so this first call opens the server list's address.
  state.server_list.settings.customer_service = "https://support.example/cs";
  model->on_customer_service();
  // A non-web address in the catalogue is not opened and nothing is opened in its place, so
  // platform.opened keeps one entry.
  state.config.kfurl = "javascript:alert(1)";
  model->on_customer_service();
  EXPECT_THAT(platform.opened, ElementsAre("https://support.example/cs"));
  model->on_minimise();
  EXPECT_EQ(ui.minimised, 1);
}

// Runs one query on a read-only connection and returns the first column of its first row. The
// result is -1 when the database won't open, the query won't prepare or there is no row.
int count_rows(const fs::path& db, const char* sql) {
  sqlite3* handle = nullptr;
  int count = -1;
  if (sqlite3_open_v2(utf8_from_path(db).c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int(statement, 0);
    }
    // sqlite3_finalize accepts a null statement, so this needs no guard.
    sqlite3_finalize(statement);
  }
  // Close runs even after a failed open, since sqlite3_open_v2 can hand back a handle then;
  // closing a null handle does nothing.
  sqlite3_close(handle);
  return count;
}

// After set-up the window has the folder name as caption and the skin written beside the launcher.
// The database holds exactly the three tables plus at most sqlite_sequence, one User row with id 1
// and 1024-byte pages, and the shortcut named Mir points at the launcher.
TEST_F(MainWindowCreation, WritesItsCompanionFilesAndOpensTheSeededDatabase) {
  ASSERT_TRUE(create());
  const fs::path run = dir() / "Mir";
  EXPECT_EQ(ui.caption, "Mir");
  EXPECT_TRUE(ui.shown);
  EXPECT_TRUE(state.startup_state);
  EXPECT_EQ(ui.skin, run / "skin.css");
  EXPECT_GT(fs::file_size(run / "skin.css"), 0u);

  const fs::path db = run / "Ziridizidir.db";
  EXPECT_EQ(count_rows(db,
                       "select count(*) from sqlite_master where type='table' and name in "
                       "('LikeGame','LatelyGame','User')"),
            3);
  EXPECT_EQ(count_rows(db,
                       "select count(*) from sqlite_master where type='table' and "
                       "name not in ('LikeGame','LatelyGame','User','sqlite_sequence')"),
            0);
  EXPECT_EQ(count_rows(db, "select count(*) from User where id=1"), 1);
  EXPECT_EQ(count_rows(db, "pragma page_size"), 1024);
  // The set-up also keeps the database open in state.
  EXPECT_NE(state.local_db.handle(), nullptr);

  EXPECT_EQ(platform.shortcuts["Mir"], run / "postern");
  // This registration is what create waits for.
  EXPECT_THAT(platform.registered, ElementsAre(single_instance_name(state)));
}

// Opening shows 19 resolutions in window mode with item 2 selected. Choosing a game by web command
// then reads that game's settings file, whose WindowMode=0 and ScreenMode=7 turn window mode off,
// select item 7 and store screen mode 7.
TEST_F(MainWindowCreation, ShowsTheResolutionListAndTheToggleAndThenAChosenGamesSettings) {
  ASSERT_TRUE(create());
  EXPECT_EQ(ui.resolution_items.size(), 19u);
  EXPECT_EQ(ui.window_mode, true);
  ASSERT_FALSE(ui.selected_resolutions.empty());
  EXPECT_EQ(ui.selected_resolutions.front(), 2);

  // The settings file sits in the game's folder under the run folder, with CRLF line endings.
  write("Mir/Game/ZevoZuRez.ini", "[Settings]\r\nWindowMode=0\r\nScreenMode=7\r\n");
  ASSERT_NE(main_window_model(), nullptr);
  main_window_model()->on_web_cmd({"Game", "5", "", "", "0", ""});
  EXPECT_EQ(ui.window_mode, false);
  EXPECT_EQ(ui.selected_resolutions.back(), 7);
  EXPECT_EQ(state.display_settings.screen_mode, 7);
}

// A database already there is kept byte for byte, and a shortcut that already points at the
// launcher is not rewritten, so shortcut_writes stays 0.
TEST_F(MainWindowCreation, KeepsThePlayersDatabaseAndACorrectShortcut) {
  write("Mir/Ziridizidir.db", "the player's own data");
  platform.shortcuts["Mir"] = dir() / "Mir" / "postern";
  ASSERT_TRUE(create());
  EXPECT_EQ(to_string(testing::read_file(dir() / "Mir" / "Ziridizidir.db")),
            "the player's own data");
  EXPECT_EQ(platform.shortcut_writes, 0);
}

// A shortcut that points elsewhere is rewritten to the launcher in the run folder.
TEST_F(MainWindowCreation, RepairsAShortcutThatPointsElsewhere) {
  platform.shortcuts["Mir"] = "/somewhere/else/postern";
  ASSERT_TRUE(create());
  EXPECT_EQ(platform.shortcuts["Mir"], dir() / "Mir" / "postern");
}

// With another instance of this copy running, set-up fails before showing the window, registering
// the name or creating the database, so create skips its wait and returns false.
TEST_F(MainWindowCreation, ASecondInstanceOfTheSameCopyEndsAtOnce) {
  platform.other_instance_running = true;
  EXPECT_FALSE(create());
  EXPECT_FALSE(ui.shown);
  EXPECT_TRUE(platform.registered.empty());
  EXPECT_FALSE(fs::exists(dir() / "Mir" / "Ziridizidir.db"));
}

TEST_F(MainWindowCreation, ALaterStartPresentsTheWindowThroughTheUiThread) {
  ASSERT_TRUE(create());
  // The set-up leaves an on_present callback with the platform for later starts of the same copy.
  ASSERT_TRUE(platform.on_present);
  // Called here as from the platform's thread, the callback only posts; the window is presented
  // once the UI thread runs that post.
  platform.on_present();
  EXPECT_EQ(ui.presented, 0);  // not from the platform's thread
  ASSERT_EQ(ui.pending_posts(), 1u);
  ui.run_posted();
  EXPECT_EQ(ui.presented, 1);
}

// Separators are dropped from the run folder and the file name is appended, so "/home/p/Mir/" and
// "postern" give "homepMirpostern".
TEST(SingleInstanceName, IsTheRunPathWithoutSeparators) {
  LauncherState state;
  state.run_folder = "/home/p/Mir/";
  state.own_file_name = "postern";
  EXPECT_EQ(single_instance_name(state), "homepMirpostern");
}

// program_entry returns 0 either way, but it runs the UI loop only when a window was created. A
// second front end with another instance running gets no loop.
TEST_F(StartRoutine, ProgramEntryRunsTheLoopOnlyWithAWindow) {
  platform.executable = brand(dir() / "Mir", "12|3|Mir");
  write("Mir/webview.stamp", "");
  EXPECT_EQ(program_entry(platform, ui.front_end()), 0);
  EXPECT_EQ(ui.windows_created, 1);
  EXPECT_EQ(ui.loops_run, 1);

  FakeUi second;
  platform.other_instance_running = true;
  EXPECT_EQ(program_entry(platform, second.front_end()), 0);
  EXPECT_EQ(second.loops_run, 0);
}

}  // namespace
}  // namespace postern
