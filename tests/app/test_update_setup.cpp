// The update window as the launcher opens it, with the recording front end, a fake platform and
// a fake Downloader. The test thread is the UI thread; the nested wait runs what the run posts.
#include "app/update_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/md5.h"
#include "support/fake_downloader.h"
#include "support/fake_platform.h"
#include "support/fake_ui.h"
#include "support/sandbox.h"
#include "update/package_builder.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A front end whose nested wait runs the posted tasks, as the main loop would.
class WaitingUi : public testing::FakeUi {
 public:
  // Runs on every turn of the wait (what else the main loop would do meanwhile).
  std::function<void()> meanwhile;

  // Makes a nested wait behave like the main loop. It does the base wait, waits up to the same
  // duration for a post, runs everything posted and then calls meanwhile, so tests can change
  // shared state while an update is running.
  void wait_processing_events(std::chrono::milliseconds duration) override {
    FakeLoopService::wait_processing_events(duration);
    wait_for_post(duration);
    run_posted();
    if (meanwhile) meanwhile();
  }
};

// Both served files hold this text, so one MD5 matches either download.
const std::string kFile = "a game file of more than a hundred bytes " + std::string(100, 'f');

class UpdateFlowTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The launcher runs from sandbox/run; game files land under run/<game>.
    identity.run_folder = dir() / "run";
    identity.own_file_name = "postern";
    identity.record.install_folder_name = "Postern";
    write("run/postern", "the running launcher");
    fs::create_directories(dir() / "tmp");
    platform.temp = dir() / "tmp";
    write("served/a.dat", kFile);
    write("served/b.dat", kFile);
    // Emplaced here because its served folder lies inside the sandbox, which exists only after
    // Sandbox::SetUp.
    downloader.emplace(dir() / "served");
    // Each hook appends to calls, so tests can check the order of mask, support page and process
    // end.
    hooks.backdrop_mask = [this](bool on) { calls.push_back(on ? "mask on" : "mask off"); };
    // A message becomes "message N", N being the enum's integer value, which lets a test tell
    // which message was shown.
    hooks.download_message_text = [](DownloadMessage message) {
      return "message " + std::to_string(static_cast<int>(message));
    };
    hooks.open_support_page = [this] { calls.push_back("support page"); };
    hooks.end_process = [this](int code) { calls.push_back("end " + std::to_string(code)); };
    // The run reads time from the manual clock, not the real one.
    environment.clock = manual.clock();
    // The remote length is the served file's size, or -1 when the URL maps to no served file.
    environment.remote_length = [this](const std::string& url, std::stop_token) {
      std::error_code error;
      const auto size = fs::file_size(downloader->served(url), error);
      return error ? std::int64_t{-1} : static_cast<std::int64_t>(size);
    };
  }

  // A game-file entry for the given game, whose MD5 matches the served contents of every served
  // file.
  UpgradeEntry game_file(const std::string& name, const std::string& game = "Game") {
    UpgradeEntry entry;
    entry.kind = UpgradeKind::game_file;
    entry.file = name;
    entry.md5 = md5_hex(as_bytes(kFile));
    entry.url = "http://files/" + name;
    entry.game = game;
    return entry;
  }

  WaitingUi ui;
  testing::FakePlatform platform;
  LauncherIdentity identity;
  std::optional<testing::FakeDownloader> downloader;
  ManualClock manual;
  UpdateFlowHooks hooks;
  UpdateRunEnvironment environment;
  std::vector<std::string> calls;
};

// The parser only posts the configuration to the UI thread, so config changes when that post runs,
// and only for a package that parses; after Broken.exe it still reads "before".
TEST_F(UpdateFlowTest, APackagesConfigurationReachesTheStateOnTheUiThreadAndABadOneChangesNothing) {
  PackageBuild build;
  build.client_program = write("client.exe", "MZ the client program");
  build.config.loader_text = "loader";
  build.config.settings_file = "ZevoZuRez.ini";
  build.config.client_limit = 2;
  build.marked = true;
  fs::create_directories(dir() / "game");
  // build_package makes Client.exe from the client program and the marked configuration.
  const PackageBuildResult built = build_package(build, dir() / "game" / "Client.exe");
  ASSERT_TRUE(built.ok()) << built.error;
  write("game/Broken.exe", "MZ no trailer at all");

  PackageConfig config;
  config.loader_text = "before";
  const PackageParser parse = keep_package_config(ui, config);
  EXPECT_FALSE(parse(dir() / "game" / "Broken.exe", dir() / "game", {}));
  ui.run_posted();
  EXPECT_EQ(config.loader_text, "before");

  ASSERT_TRUE(parse(dir() / "game" / "Client.exe", dir() / "game", {}));
  EXPECT_EQ(config.loader_text, "before");  // the worker does not touch it
  ui.run_posted();
  EXPECT_EQ(config, build.config);
}

// An empty list still opens one window: both bars go from 0 to full at 392, the percent reads 0%,
// the window closes, the mask comes and goes, and the flow is no longer busy.
TEST_F(UpdateFlowTest, EmptyListFillsTheBarsAndClosesAtOnce) {
  UpdateFlow update(platform, ui, ui, ui, identity, *downloader, hooks, environment);
  const auto result = update.run(UpgradeList{}, "Game", 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->end, UpdateEnd::done);
  ASSERT_EQ(ui.windows.size(), 1u);
  const auto& window = *ui.last();
  EXPECT_THAT(window.overall_bars, ElementsAre(0, 392));
  EXPECT_THAT(window.file_bars, ElementsAre(0, 392));
  EXPECT_THAT(window.percent_texts, ElementsAre("0%"));
  EXPECT_TRUE(window.closed);
  EXPECT_THAT(calls, ElementsAre("mask on", "mask off"));
  EXPECT_FALSE(update.busy());
}

// The refresh replaces the list during the window's wait, yet only a.dat, the entry for Game, is
// downloaded. Afterwards the list holds what the refresh brought, and the counter shows 1 of 1.
TEST_F(UpdateFlowTest, RunWorksOnTheListAsItWasWhenTheWindowOpened) {
  UpgradeList list{game_file("a.dat"), game_file("b.dat", "Other")};
  CurrentGame game;
  game.folder = "Game";
  // A server list's refresh replaces the list while the window is open.
  bool refreshed = false;
  // Runs once, on the first turn of the window's wait.
  ui.meanwhile = [&] {
    if (refreshed) return;
    refreshed = true;
    std::erase_if(
        list, [](const UpgradeEntry& entry) { return entry.source == UpgradeSource::server_list; });
    list.push_back(game_file("b.dat"));
  };
  UpdateFlow update(platform, ui, ui, ui, identity, *downloader, hooks, environment);
  const auto result = update.run(list, game);

  ASSERT_TRUE(result);
  EXPECT_TRUE(refreshed);
  // Only this game's entry as the window found it; the other game's waits for its own game.
  EXPECT_THAT(downloader->urls(), ElementsAre("http://files/a.dat"));
  EXPECT_TRUE(fs::exists(identity.run_folder / "Game" / "a.dat"));
  EXPECT_FALSE(fs::exists(identity.run_folder / "Game" / "b.dat"));
  EXPECT_FALSE(fs::exists(identity.run_folder / "Other"));
  // What the refresh brought stays for the next window.
  EXPECT_THAT(list, ElementsAre(game_file("b.dat")));
  EXPECT_THAT(ui.last()->counters, ElementsAre("1/1"));
}

// Entries tagged for another game are skipped and stay in the list. Once claim_server_list_entries
// gives the untagged entry the game Other, a run for Other downloads it into run/Other and removes
// it from the list.
TEST_F(UpdateFlowTest, AnotherGamesEntriesAreNeverApplied) {
  UpgradeList list{game_file("a.dat", "Other")};
  CurrentGame game;
  game.folder = "Game";
  UpdateFlow update(platform, ui, ui, ui, identity, *downloader, hooks, environment);
  update.run(list, game);
  EXPECT_THAT(downloader->urls(), IsEmpty());
  EXPECT_EQ(list.size(), 1u);

  // Claimed for the game whose list gave them, they run for it.
  UpgradeList fresh{game_file("a.dat", "")};
  claim_server_list_entries(fresh, "Other");
  game.folder = "Other";
  update.run(fresh, game);
  EXPECT_THAT(downloader->urls(), ElementsAre("http://files/a.dat"));
  EXPECT_TRUE(fs::exists(identity.run_folder / "Other" / "a.dat"));
  EXPECT_THAT(fresh, IsEmpty());
}

// A launcher entry ends the run with restart: the window closes, the mask goes, one process is
// started and end_process gets 0.
TEST_F(UpdateFlowTest, NewLauncherEndsTheProcess) {
  write("served/postern-new", "the new launcher");
  UpgradeEntry launcher;
  launcher.kind = UpgradeKind::launcher;
  launcher.md5 = "111";
  launcher.url = "http://files/postern-new";
  launcher.source = UpgradeSource::launcher;
  UpdateFlow update(platform, ui, ui, ui, identity, *downloader, hooks, environment);
  const auto result = update.run({launcher}, "", 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->end, UpdateEnd::restart);
  EXPECT_TRUE(ui.last()->closed);
  EXPECT_THAT(calls, ElementsAre("mask on", "mask off", "end 0"));
  EXPECT_EQ(platform.started.size(), 1u);
}

// The first download fails every way, so the run stops there and b.dat is never asked for. Its
// message is shown with the information icon, then the support page opens and the process ends
// with 0; 2003 is that enum value as the hook prints it.
TEST_F(UpdateFlowTest, DownloadThatFailsEveryWayShowsItsMessageThenEnds) {
  downloader->failing.insert("http://files/a.dat");
  downloader->failure_message = DownloadMessage::aria2_silent_direct_failed;
  UpdateFlow update(platform, ui, ui, ui, identity, *downloader, hooks, environment);
  const auto result = update.run({game_file("a.dat"), game_file("b.dat")}, "Game", 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->end, UpdateEnd::download_message);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "message 2003");
  EXPECT_EQ(ui.messages[0].icon, MessageIcon::information);
  EXPECT_THAT(calls, ElementsAre("mask on", "mask off", "support page", "end 0"));
  EXPECT_THAT(downloader->urls(), ElementsAre("http://files/a.dat"));
}

// A run started while another window is open returns no result and opens no window; only the first
// run's file is downloaded.
TEST_F(UpdateFlowTest, SecondWindowWhileOneIsOpenDoesNothing) {
  UpdateFlow update(platform, ui, ui, ui, identity, *downloader, hooks, environment);
  // The outer optional records whether the nested run happened, the inner one its result.
  std::optional<std::optional<UpdateRunResult>> nested;
  ui.meanwhile = [&] {
    if (!nested) nested = update.run({game_file("b.dat")}, "Game", 0);
  };
  update.run({game_file("a.dat")}, "Game", 0);
  ASSERT_TRUE(nested);
  EXPECT_FALSE(*nested);
  EXPECT_EQ(ui.windows.size(), 1u);
  EXPECT_THAT(downloader->urls(), ElementsAre("http://files/a.dat"));
}

// connect_update_window returns the flow and fills open_update_window only when the set-up has a
// downloader and the hook is still empty. Otherwise it returns nothing and leaves the hook as it
// was.
TEST_F(UpdateFlowTest, MainWindowHookOpensTheWindowOnlyWithADownloader) {
  UpgradeList list;
  CurrentGame game;
  MainWindowHooks without;
  EXPECT_FALSE(
      connect_update_window(without, platform, ui, ui, ui, identity, list, game, UpdateSetUp{}));
  EXPECT_FALSE(without.open_update_window);

  MainWindowHooks hooks_made;
  UpdateSetUp set_up;
  set_up.downloader = std::make_shared<testing::FakeDownloader>(dir() / "served");
  set_up.environment = environment;
  const auto flow =
      connect_update_window(hooks_made, platform, ui, ui, ui, identity, list, game, set_up);
  ASSERT_TRUE(flow);
  ASSERT_TRUE(hooks_made.open_update_window);
  // The list is empty, so the window opens and closes at once.
  hooks_made.open_update_window();
  EXPECT_EQ(ui.windows.size(), 1u);
  EXPECT_TRUE(ui.last()->closed);
  // The launch opens the same flow with its own entries.
  flow->run(UpgradeList{}, "Game", 0);
  EXPECT_EQ(ui.windows.size(), 2u);

  // A hook filled already (a test's own) stays.
  int own = 0;
  MainWindowHooks filled;
  filled.open_update_window = [&own] { ++own; };
  EXPECT_FALSE(connect_update_window(filled, platform, ui, ui, ui, identity, list, game, set_up));
  filled.open_update_window();
  EXPECT_EQ(own, 1);
}

}  // namespace
}  // namespace postern
