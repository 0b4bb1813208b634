// The launch as the main window reaches it: the hooks the wiring fills, over the launcher's own
// state, with the recording front end, a fake platform and files.json from a web operator on
// loopback.
#include "app/launch_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/ascii.h"
#include "base/launcher_files.h"
#include "base/md5.h"
#include "base/text_codecs.h"
#include "catalogue/favourites.h"
#include "catalogue/operator_fixtures.h"
#include "launch/client_records.h"
#include "startup/companion_files.h"
#include "support/fake_platform.h"
#include "support/fake_ui.h"
#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::SizeIs;

// The operator's list gives the module's checksum as upper-case hex, so it matches the module
// written to disk.
std::string upper(std::string text) {
  for (char& c : text) c = ascii_upper(c);
  return text;
}

// A run folder holding the local database, opened read-write with UTF-8 paths before any hook is
// wired.
class LaunchSetUpTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    state.run_folder = dir() / "run";
    fs::create_directories(state.run_folder);
    write_local_database_if_missing(state.run_folder);
    ASSERT_TRUE(state.local_db.open(utf8_from_path(state.run_folder / kLocalDatabase),
                                    kSqliteOpenReadWrite, /*utf8=*/true));
  }

  // The fake front end is passed in both front-end roles; the hooks are filled in place, and any
  // hook already set is left alone.
  std::shared_ptr<LaunchSequence> connect(LaunchLinks links = {}) {
    return connect_launch(hooks, platform, ui, ui, state, std::move(links));
  }

  testing::FakeUi ui;
  testing::FakePlatform platform;
  LauncherState state;
  MainWindowHooks hooks;
};

TEST_F(LaunchSetUpTest, TheToggleAndTheListKeepTheirValuesInTheState) {
  connect();
  ASSERT_TRUE(hooks.window_mode_clicked && hooks.resolution_chosen);
  // Each click flips the setting and shows it; from the starting state the first click turns
  // window mode off.
  hooks.window_mode_clicked();
  EXPECT_FALSE(state.display_settings.window_mode);
  EXPECT_EQ(ui.window_mode, false);
  hooks.window_mode_clicked();
  EXPECT_TRUE(state.display_settings.window_mode);
  EXPECT_EQ(ui.window_mode, true);

  hooks.resolution_chosen(17);
  EXPECT_EQ(state.display_settings.screen_mode, 17);
  // Indices 19 and -1 are outside the list, so they are ignored and 17 stays.
  hooks.resolution_chosen(19);  // no item of the list
  hooks.resolution_chosen(-1);
  EXPECT_EQ(state.display_settings.screen_mode, 17);
}

TEST_F(LaunchSetUpTest, AGamesSettingsFileIsShownAndAGameWithoutOneKeepsThePreviousChoices) {
  connect();
  ASSERT_TRUE(hooks.show_display_settings);
  // WindowMode=2 is read as not windowed, and ScreenMode=9 is both stored and selected in the
  // list.
  const fs::path ini =
      write("run/Game/ZevoZuRez.ini", "[Settings]\r\nWindowMode=2\r\nScreenMode=9\r\n");
  hooks.show_display_settings(ini);
  EXPECT_EQ(state.display_settings, (DisplaySettings{false, 9}));
  EXPECT_EQ(ui.window_mode, false);
  EXPECT_THAT(ui.selected_resolutions, ElementsAre(9));

  // A settings file that is not there changes neither the state nor the list, so no second
  // selection is recorded.
  hooks.show_display_settings(dir() / "run" / "Other" / "ZevoZuRez.ini");
  EXPECT_EQ(state.display_settings, (DisplaySettings{false, 9}));
  EXPECT_THAT(ui.selected_resolutions, ElementsAre(9));
}

TEST_F(LaunchSetUpTest, HooksFilledAlreadyStay) {
  int started = 0;
  // A start hook set before wiring is kept, while the empty hooks, such as the direct launch, are
  // still filled.
  hooks.start_game = [&] { ++started; };
  connect();
  hooks.start_game();
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(hooks.launch_direct);
}

TEST_F(LaunchSetUpTest, TheStartButtonLaunchesTheCurrentGameOnThePickedServer) {
  // The modules are current, the client is in place: the launch needs no update window.
  const std::string module = "the login hook module";
  // The login hook module on disk matches the checksum in files.json, so fetching the list once is
  // the only request.
  write("run/Modules/gxxvornlog.dll", module);
  write("run/Modules/Load.dll", "the loader module");
  write("run/Game/Client.exe", "the client");
  const std::string list = R"({"updatetime":"now","load_dll_md5":"AB","load_dll_downurl":"u",)"
                           R"("gxxvornlog_dll_md5":")" +
                           upper(md5_hex(as_bytes(module))) + R"(","gxxvornlog_dll_downurl":"v"})";
  testing::WebOperator server([&list](const testing::WebRequest&) {
    return testing::WebReply{200, list};
  });
  state.connection.component_base = server.base() + "/components/";
  state.current_game = {"Game", "21", "http://lists/a", "", "http://packages/Game.exe", 1};
  state.chosen_server.name = "S1";
  state.chosen_server.address = "127.0.0.1";
  state.chosen_server.port = 7000;
  state.display_settings = {false, 2};
  // The launch is expected to set this to 0 and to turn off the account buttons.
  state.login_connection_state = 1;
  int dropped = 0;
  LaunchLinks links;
  links.drop_login_connection = [&] { ++dropped; };
  connect(std::move(links));

  hooks.start_game();

  EXPECT_THAT(ui.messages, SizeIs(0));
  ASSERT_THAT(server.requests(), SizeIs(1));
  EXPECT_EQ(server.requests()[0].path, "/components/files.json");
  ASSERT_THAT(platform.client_starts, SizeIs(1));
  const ProcessStart& started = platform.client_starts[0];
  EXPECT_EQ(started.program, state.run_folder / "Game" / "Client.exe");
  // The first argument carries the hook parameters: the chosen server's address and port, and
  // screen mode 2, which comes out as a width of 1024.
  const auto params = read_hook_parameter_text(started.arguments.at(0));
  ASSERT_TRUE(params);
  EXPECT_EQ(params->address, "127.0.0.1");
  EXPECT_EQ(params->port, 7000);
  EXPECT_EQ(params->width, 1024);
  EXPECT_FALSE(params->window_mode);
  // The game is a recent game now, and the account buttons show the launcher is not connected.
  EXPECT_TRUE(is_recent(state.local_db, "21"));
  EXPECT_EQ(state.login_connection_state, 0);
  EXPECT_EQ(ui.action_buttons_enabled, false);
  EXPECT_EQ(dropped, 0);  // the login-hook path leaves the connection to the client
  EXPECT_EQ(state.launch_attempts, 0);
  // The launcher minimises once after starting the client.
  EXPECT_EQ(ui.minimised, 1);
}

TEST_F(LaunchSetUpTest, TheSupportPageIsTheCataloguesElseTheCurrentServerLists) {
  const auto open = support_page_opener(platform, state);
  // A catalogue value of "NULL" falls back to the server list's support page; any other value is
  // opened as given.
  state.config.kfurl = "NULL";
  state.server_list.settings.customer_service = "https://support/cs";
  open();
  state.config.kfurl = "http://support/kf";
  open();
  EXPECT_THAT(platform.opened, ElementsAre("https://support/cs", "http://support/kf"));
}

}  // namespace
}  // namespace postern
