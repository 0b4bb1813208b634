// The launch sequence on its four paths with a recording front end, a fake platform, a fake update
// window that puts files in place as a real one would, a fake component list and a fake interface
// library. The test thread is the UI thread; the launch's waits run what was posted meanwhile.
#include "launch/launch_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/operator_constants.h"
#include "launch/client_lib.h"
#include "launch/client_records.h"
#include "launch_fixture.h"

namespace postern {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LaunchTest;
using ::testing::SizeIs;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
// The server name that the fixture's server carries; the loader test expects it as the Caption
// line of the settings file and as the server name in the client parameters.
constexpr const char* kServerName = testing::kServerName;

// The name of a table's case in the test's name, and in a failure's report.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  // gtest appends this to the test's name, so each case's name may use only letters, digits and
  // underscores.
  return info.param.name;
}
// The constraint limits this overload to the table rows that have a name member. gtest finds it by
// argument-dependent lookup and prints a failing case by its name instead of dumping its bytes.
template <typename Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// ---- the codes, each tried three times, then the final message ----

struct CodeCase {
  // name is the test's suffix, code is the expected launch error, and mode is the account mode: 0
  // loader, 1 login hook, 2 interface library, 3 plain.
  const char* name;
  const char* code;
  int mode;
  // Changes the fixture so that the launch fails with the case's code.
  std::function<void(LaunchTest&)> arrange;
  // 0 for codes raised before any update window opens (the id, the list), 3 for codes found after
  // the update on each of the three tries.
  std::size_t update_windows;  // over the three tries
};

class LaunchCodeTest : public LaunchTest, public ::testing::WithParamInterface<CodeCase> {};

// A press makes the three tries and ends with the final message for the code, shown with the
// information icon. The tries are then reset to 0, the support page opens, and no client is
// started.
TEST_P(LaunchCodeTest, IsTriedThreeTimesThenTheFinalMessageAndTheSupportPage) {
  const CodeCase& c = GetParam();
  game.account_mode = c.mode;
  c.arrange(*this);

  sequence().launch_game();

  EXPECT_THAT(message_texts(), ElementsAre(final_text(c.code)));
  EXPECT_EQ(ui.messages.at(0).icon, MessageIcon::information);
  EXPECT_EQ(state.last_launch_error, c.code);
  EXPECT_EQ(state.launch_attempts, 0);
  EXPECT_FALSE(state.launch_running);
  EXPECT_THAT(updates, SizeIs(c.update_windows));
  EXPECT_THAT(platform.opened, ElementsAre("http://support/kf"));
  EXPECT_THAT(platform.client_starts, IsEmpty());
  // The id rule is checked before the list is fetched, so neither a fetch nor a recent-game entry
  // happens.
  if (std::string_view(c.code) == "0001") {
    // The id rule deletes the game's client and reaches nothing else.
    EXPECT_FALSE(fs::exists(game_folder() / "Client.exe"));
    EXPECT_THAT(fetched_urls, IsEmpty());
    EXPECT_THAT(recent, IsEmpty());
  } else {
    // One fetch of files.json and one recent entry for game id "12" on each of the three tries.
    EXPECT_THAT(fetched_urls,
                ElementsAre("http://components/files.json", "http://components/files.json",
                            "http://components/files.json"));
    EXPECT_THAT(recent, ElementsAre("12", "12", "12"));
  }
}

// Places a client so the id rule's deletion of it can be observed.
void old_client(LaunchTest& test) {
  test.put("run/Game/Client.exe", "an old client");
}

const CodeCase kCodesCases[] = {
    CodeCase{"IdZero", "0001", 0,
             [](LaunchTest& test) {
               test.game.id = "0";
               old_client(test);
             },
             0},
    CodeCase{"IdEmpty", "0001", 3,
             [](LaunchTest& test) {
               test.game.id = "";
               old_client(test);
             },
             0},
    CodeCase{"IdNotANumber", "0001", 1,
             [](LaunchTest& test) {
               test.game.id = "abc";
               old_client(test);
             },
             0},
    CodeCase{"NoListText", "0009", 0, [](LaunchTest& test) { test.list_served = false; }, 0},
    CodeCase{"NoLoadDigest", "0010", 2, [](LaunchTest& test) { test.listed.erase("load_dll_md5"); },
             0},
    CodeCase{"EmptyLoadAddress", "0010", 3,
             [](LaunchTest& test) { test.listed["load_dll_downurl"] = ""; }, 0},
    CodeCase{"LoaderNoClient", "0002", 0, [](LaunchTest& test) { test.bring_client = false; }, 3},
    CodeCase{"LoaderNoModule", "0003", 0, [](LaunchTest& test) { test.bring_modules = false; }, 3},
    CodeCase{"HookNoModule", "0004", 1, [](LaunchTest& test) { test.bring_modules = false; }, 3},
    CodeCase{"HookNoClient", "0005", 1, [](LaunchTest& test) { test.bring_client = false; }, 3},
    CodeCase{"LibraryMissing", "0006", 2, [](LaunchTest& test) { test.bring_modules = false; }, 3},
    CodeCase{"LibraryDataMissing", "0007", 2,
             [](LaunchTest& test) {
               test.bring_modules = false;
               test.put("run/Modules/RizIzaravedu.dll", test.served["RizIzaravedu.dll"]);
             },
             3}};

INSTANTIATE_TEST_SUITE_P(Codes, LaunchCodeTest, ::testing::ValuesIn(kCodesCases),
                         case_name<CodeCase>);

// The two stale entries are cleared even though the list is not served and the launch stops early.
// The existing lower-case "game" folder is matched to the game's folder "Game" and its subfolders
// are created inside it.
TEST_F(LaunchTest, EveryTryEmptiesTheUpgradeListAndMakesTheGamesFolders) {
  UpgradeEntry old;
  old.url = "http://lists/old.dat";
  upgrade_list = {old, old};
  write("run/game/keep.txt", "the game's folder exists in another letter case");
  list_served = false;
  sequence().launch_game();
  EXPECT_THAT(upgrade_list, IsEmpty());
  // The existing folder is used; no twin appears.
  EXPECT_FALSE(fs::exists(run_folder / "Game"));
  for (const char* folder : {"game/Data", "game/Map", "game/Wav", "Modules"}) {
    EXPECT_TRUE(fs::is_directory(run_folder / folder)) << folder;
  }
}

class RefusedFolderTest : public LaunchTest, public ::testing::WithParamInterface<const char*> {};

// Each folder name here is refused with code 0001 before anything happens: the outside client
// survives, Modules is not created, and nothing is fetched or recorded as recent.
TEST_P(RefusedFolderTest, IsRefusedBeforeAnythingIsTouched) {
  game.folder = GetParam();
  write("outside/Client.exe", "not the launcher's");
  sequence().launch_game();
  EXPECT_THAT(message_texts(), ElementsAre(final_text("0001")));
  EXPECT_TRUE(fs::exists(dir() / "outside" / "Client.exe"));
  EXPECT_FALSE(fs::exists(run_folder / "Modules"));
  EXPECT_THAT(fetched_urls, IsEmpty());
  EXPECT_THAT(recent, IsEmpty());
}

// A parent reference, a nested path with either separator, an absolute path and an empty name.
INSTANTIATE_TEST_SUITE_P(FolderNames, RefusedFolderTest,
                         ::testing::Values("..", "../outside", "a/b", "a\\b", "/tmp/abs", ""));

// ---- the component digests ----

struct DigestCase {
  const char* name;
  std::function<void(LaunchTest&)> arrange;
  // Whether the update window should receive a Load.dll entry ahead of the client package.
  bool entry_expected;
};

class DigestTest : public LaunchTest, public ::testing::WithParamInterface<DigestCase> {};

// The whole expected UpgradeEntry is compared, so kind, folder with its trailing slash, file,
// listed digest, address and source must all match. The client package entry in mode 0 carries
// only its address and source.
TEST_P(DigestTest, AModuleIsListedForTheUpdateUnlessItsDigestMatchesTheUpperCaseValue) {
  game.account_mode = 0;
  GetParam().arrange(*this);
  sequence().launch_game();
  ASSERT_THAT(updates, SizeIs(1));
  UpgradeEntry component;
  component.kind = UpgradeKind::module_component;
  component.folder = modules().string() + "/";
  component.file = "Load.dll";
  component.md5 = listed["load_dll_md5"];
  component.url = "http://components/Load.dll";
  component.source = UpgradeSource::launch;
  UpgradeEntry client;
  client.kind = UpgradeKind::client_package;
  client.url = "http://packages/Game.exe";
  client.source = UpgradeSource::launch;
  if (GetParam().entry_expected) {
    EXPECT_THAT(updates[0].entries, ElementsAre(component, client));
  } else {
    EXPECT_THAT(updates[0].entries, ElementsAre(client));
  }
  EXPECT_EQ(updates[0].folder, "Game");
  EXPECT_EQ(updates[0].mode, 0);
}

// "Current" puts the served bytes in place, so the file's digest equals the listed one and no
// entry is made. "Missing" and "AnotherFile" both produce one.
const DigestCase kDigestsCases[] = {
    DigestCase{"Missing", [](LaunchTest&) {}, true},
    DigestCase{"Current",
               [](LaunchTest& test) { test.put("run/Modules/Load.dll", test.served["Load.dll"]); },
               false},
    // The list must hold upper case: the same digest in lower case counts as different.
    DigestCase{"ListedInLowerCase",
               [](LaunchTest& test) {
                 test.put("run/Modules/Load.dll", test.served["Load.dll"]);
                 // md5_hex gives the digest in lower case. The file is current, but the comparison
                 // is made against the upper-case form, so this listed value counts as a mismatch.
                 test.listed["load_dll_md5"] = md5_hex(as_bytes(test.served["Load.dll"]));
               },
               true},
    DigestCase{"AnotherFile",
               [](LaunchTest& test) { test.put("run/Modules/Load.dll", "an old module"); }, true}};

INSTANTIATE_TEST_SUITE_P(Digests, DigestTest, ::testing::ValuesIn(kDigestsCases),
                         case_name<DigestCase>);

// In mode 2 both RizIzaravedu.dll and davUveClient.dat are compared. The current library is
// skipped and the old data file is listed. On this path the client package entry also names the
// game folder with a trailing slash and Client.exe.
TEST_F(LaunchTest, TheInterfaceLibrarysModulesAreEachChecked) {
  game.account_mode = 2;
  write("run/Modules/RizIzaravedu.dll", served["RizIzaravedu.dll"]);
  write("run/Modules/davUveClient.dat", "an old data file");
  sequence().launch_game();
  ASSERT_THAT(updates, SizeIs(1));
  ASSERT_THAT(updates[0].entries, SizeIs(2));
  EXPECT_EQ(updates[0].entries[0].file, "davUveClient.dat");
  EXPECT_EQ(updates[0].entries[0].md5, listed["newgomclient_dat_md5"]);
  EXPECT_EQ(updates[0].entries[0].url, "http://components/davUveClient.dat");
  EXPECT_EQ(updates[0].entries[1].kind, UpgradeKind::client_package);
  EXPECT_EQ(updates[0].entries[1].folder, game_folder().string() + "/");
  EXPECT_EQ(updates[0].entries[1].file, "Client.exe");
}

// ---- the loader path ----

TEST_F(LaunchTest, TheLoaderPathWritesItsFilesAndStartsTheLoader) {
  game.account_mode = 0;
  // Window mode off and screen mode 18. The parameters below expect 1920 by 1080 and window mode
  // false.
  display = {false, 18};
  // The client's own lines must survive: the launch appends its keys after them, keeping the CRLF
  // line ends.
  write("run/Game/Mir.ini", "; the client's own\r\n[Settings]\r\nVolume=5\r\n");
  sequence().launch_game();

  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_THAT(recent, ElementsAre("12"));
  EXPECT_EQ(testing::read_file(game_folder() / "Data" / "bbzdywb.txt"), to_bytes("QELT"));
  EXPECT_EQ(testing::read_file(game_folder() / "Load.dll"), to_bytes(served["Load.dll"]));
  EXPECT_EQ(testing::read_file(game_folder() / "Data" / "progress.bmp"), to_bytes("BMpicture"));
  EXPECT_EQ(testing::read_file(game_folder() / "D3DX81ab.dll"), to_bytes("d3dx"));
  EXPECT_EQ(testing::read_file(game_folder() / "Client.dat"), loader_files->client_dat);
  // The execute bit is checked only where the file system keeps one.
  if (testing::system_has_execute_bit()) {
    EXPECT_NE(fs::status(game_folder() / "Client.dat").permissions() & fs::perms::owner_exec,
              fs::perms::none);
  }

  // The settings file the package names, with the client's own lines kept.
  EXPECT_EQ(to_string(testing::read_file(game_folder() / "Mir.ini")),
            "; the client's own\r\n[Settings]\r\nVolume=5\r\nWindowMode=0\r\nScreenMode=18\r\n"
            "BitCount=32\r\nHardware=1\r\nVSync=0\r\nCaption=" +
                std::string(kServerName) + "\r\n\xBC\xE6\xC8\xDD\xC4\xA3\xCA\xBD=0\r\n");
  // The login-hook and library paths write this file; the loader path does not.
  EXPECT_FALSE(fs::exists(game_folder() / "ZevoZuRez.ini"));

  // Client.lib as the loader reads it.
  const auto parts = read_client_lib_file(testing::read_file(game_folder() / "Client.lib"));
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->piece3, config.piece3);
  EXPECT_EQ(parts->piece4, config.piece4);
  EXPECT_EQ(parts->loader_text, "field 24");
  // The title is a digest of the two list addresses. The client-limit test below shows it replaced
  // by "," when the limit is reached.
  EXPECT_EQ(parts->client_title, client_title_digest("http://lists/a.txt", "http://lists/b.txt"));
  EXPECT_EQ(parts->own_key, "1");
  EXPECT_EQ(parts->item_colour1, "3");
  EXPECT_EQ(parts->item_colour2, "4");
  const auto params = read_client_params(parts->client_params);
  ASSERT_TRUE(params);
  // The window handle and process id that the fake platform reports.
  EXPECT_EQ(params->window_handle, 0x5a00001u);
  EXPECT_EQ(params->client_path, (game_folder() / "Client.exe").string());
  EXPECT_EQ(params->server_name, kServerName);
  EXPECT_EQ(params->address, "127.0.0.1");
  EXPECT_EQ(params->port, 7000);
  EXPECT_EQ(params->address2, "127.0.0.2");
  EXPECT_EQ(params->port2, 7100);
  EXPECT_EQ(params->loader_text, "loader text");
  EXPECT_EQ(params->width, 1920);
  EXPECT_EQ(params->height, 1080);
  EXPECT_FALSE(params->window_mode);
  EXPECT_EQ(params->hardware, 1);
  EXPECT_EQ(params->vsync, 0);
  // 258 is 0x102, so keeping only its low byte gives 2.
  EXPECT_EQ(params->loader_number, 2);  // 258, its low byte

  ASSERT_THAT(platform.client_starts, SizeIs(1));
  const ProcessStart& started = platform.client_starts[0];
  // The loader path starts Client.dat with the loader token as its only argument, in the game
  // folder, and waits 500 ms once.
  EXPECT_EQ(started.program, game_folder() / "Client.dat");
  EXPECT_THAT(started.arguments, ElementsAre(std::string(kLoaderToken)));
  EXPECT_EQ(started.working_folder, game_folder());

  EXPECT_EQ(ui.minimised, 1);
  EXPECT_THAT(calls, ElementsAre("drop connection", "not connected"));
  EXPECT_THAT(ui.status_pictures, ElementsAre(StatusPicture::nothing_chosen));
  EXPECT_EQ(ui.waits_of(500ms), 1u);
  EXPECT_EQ(state.launch_attempts, 0);
  EXPECT_TRUE(sequence().supervision().supervising());
  // The supervision keeps the one started client.
  EXPECT_EQ(sequence().supervision().clients_kept(), 1u);
}

// Mode 2 is left out because there the library starts the client; the three other paths each start
// one, always in the game folder.
TEST_F(LaunchTest, TheLauncherNeverChangesItsOwnCurrentFolder) {
  const fs::path before = fs::current_path();
  for (int mode : {0, 1, 3}) {
    game.account_mode = mode;
    sequence().launch_game();
    EXPECT_EQ(fs::current_path(), before) << mode;
  }
  EXPECT_THAT(platform.client_starts, SizeIs(3));
  for (const ProcessStart& start : platform.client_starts) {
    EXPECT_EQ(start.working_folder, game_folder());
  }
}

// The configured limit, how many windows carry the digest title, and whether the title written
// should be the "," that marks the limit.
struct TitleCase {
  int client_limit;
  int windows;
  bool limited;
};

TEST_F(LaunchTest, TheClientLimitCountsTheWindowsTitledWithTheDigest) {
  const GbkString digest = client_title_digest("http://lists/a.txt", "http://lists/b.txt");
  // A limit of 0 imposes none: five windows are not limited. Otherwise the title is limited once
  // the windows with the digest title reach the limit, so two of two is limited and one of two is
  // not. The extra "another window" is never counted.
  const std::vector<TitleCase> cases = {
      {0, 5, false}, {2, 1, false}, {2, 2, true}, {1, 1, true}, {2, 3, true},
  };
  game.account_mode = 0;
  for (const TitleCase& c : cases) {
    config.client_limit = c.client_limit;
    platform.window_titles.assign(static_cast<std::size_t>(c.windows), digest);
    platform.window_titles.push_back("another window");
    sequence().launch_game();
    const auto parts = read_client_lib_file(testing::read_file(game_folder() / "Client.lib"));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->client_title, c.limited ? GbkString(",") : digest)
        << c.client_limit << " " << c.windows;
  }
}

TEST_F(LaunchTest, WithoutThePackagesConfigurationTheLoaderPathFailsInsteadOfWritingClientLib) {
  // A configuration left from an earlier game must not be used: without the package's own
  // configuration the launch fails with 0002 and writes nothing.
  game.account_mode = 0;
  // A configuration of an earlier game is still in the state: it is not this game's.
  package_config = config;
  package_has_config = false;
  sequence().launch_game();
  EXPECT_THAT(message_texts(), ElementsAre(final_text("0002")));
  EXPECT_FALSE(fs::exists(game_folder() / "Client.lib"));
  EXPECT_FALSE(fs::exists(game_folder() / "Client.dat"));
  EXPECT_THAT(platform.client_starts, IsEmpty());
}

TEST_F(LaunchTest, ASettingsFileNameThatWouldLeaveTheGameFolderIsRefused) {
  game.account_mode = 0;
  // A parent reference, an absolute path, a folder name and an empty name each end in 0002, with
  // neither the settings file nor Client.lib written.
  for (const char* name : {"../outside.ini", "/tmp/abs.ini", "Data/", ""}) {
    SCOPED_TRACE(name);
    config.settings_file = name;
    sequence().launch_game();
    EXPECT_EQ(state.last_launch_error, "0002");
    EXPECT_FALSE(fs::exists(run_folder / "outside.ini"));
    EXPECT_FALSE(fs::exists(game_folder() / "Client.lib"));
  }
  EXPECT_THAT(platform.client_starts, IsEmpty());
}

TEST_F(LaunchTest, LoaderFilesThatCannotBeWrittenBringTheWindowBackWithAMessage) {
  game.account_mode = 0;
  // With no loader files, the launch brings the window back with kLaunchFilesNotWritten and starts
  // no supervision.
  loader_files.reset();  // a build that carries none
  sequence().launch_game();
  EXPECT_THAT(message_texts(), ElementsAre(std::string(kLaunchFilesNotWritten)));
  EXPECT_EQ(ui.presented, 1);
  EXPECT_THAT(platform.client_starts, IsEmpty());
  EXPECT_FALSE(sequence().supervision().supervising());
}

// ---- the login-hook path ----

TEST_F(LaunchTest, TheLoginHookPathStartsTheClientWithTheEncodedParameters) {
  game.account_mode = 1;
  // The single argument decodes to 900 by 600 in window mode. This path also writes gxxvornlog.dll
  // and a ZevoZuRez.ini holding only the two mode keys.
  display = {true, 1};  // "900 X 600"
  sequence().launch_game();

  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(testing::read_file(game_folder() / "gxxvornlog.dll"),
            to_bytes(served["gxxvornlog.dll"]));
  EXPECT_EQ(to_string(testing::read_file(game_folder() / "ZevoZuRez.ini")),
            "[Settings]\r\nWindowMode=1\r\nScreenMode=1\r\n");
  ASSERT_THAT(platform.client_starts, SizeIs(1));
  const ProcessStart& started = platform.client_starts[0];
  EXPECT_EQ(started.program, game_folder() / "Client.exe");
  ASSERT_THAT(started.arguments, SizeIs(1));
  const auto params = read_hook_parameter_text(started.arguments[0]);
  ASSERT_TRUE(params);
  HookParams expected;
  expected.game_folder = "Game";
  expected.address = "127.0.0.1";
  expected.port = 7000;
  expected.address2 = "127.0.0.2";
  expected.port2 = 7100;
  expected.width = 900;
  expected.height = 600;
  expected.window_mode = true;
  EXPECT_EQ(*params, expected);
  EXPECT_EQ(ui.minimised, 1);
  EXPECT_EQ(ui.waits_of(500ms), 1u);
  // Only "not connected" is called here, whereas the loader and library paths also drop the
  // connection.
  EXPECT_THAT(calls, ElementsAre("not connected"));
  EXPECT_THAT(ui.status_pictures, ElementsAre(StatusPicture::nothing_chosen));
  EXPECT_TRUE(sequence().supervision().supervising());
  EXPECT_EQ(state.launch_attempts, 0);
}

// ---- the interface-library path ----

TEST_F(LaunchTest, TheLibraryPathPreparesUnpacksAndStartsThroughTheLibrary) {
  game.account_mode = 2;
  // Screen mode 0. The start record below expects 800 by 600 and window mode false.
  display = {false, 0};
  sequence().launch_game();

  EXPECT_THAT(message_texts(), IsEmpty());
  // On this path Client.dat receives the served davUveClient.dat.
  EXPECT_EQ(testing::read_file(game_folder() / "Client.dat"), to_bytes(served["davUveClient.dat"]));
  EXPECT_EQ(to_string(testing::read_file(game_folder() / "ZevoZuRez.ini")),
            "[Settings]\r\nWindowMode=0\r\nScreenMode=0\r\n");
  EXPECT_THAT(library_files, ElementsAre(modules() / "RizIzaravedu.dll"));
  ASSERT_THAT(library->inits, SizeIs(1));
  const InitGameArguments& init = library->inits[0];
  EXPECT_EQ(init.key, "operator-key");
  EXPECT_EQ(init.game_folder, game_folder().string() + "/");
  EXPECT_EQ(init.client_program, (game_folder() / "Client.exe").string());
  EXPECT_EQ(init.client_data, (game_folder() / "Client.dat").string());
  EXPECT_EQ(init.window, 0x5a00001u);
  EXPECT_EQ(init.process_id, 4242);
  // The bar shows from 0, follows the library and goes when the unpack is done.
  EXPECT_THAT(ui.unpack_progress, ElementsAre(0, 40, 100, std::nullopt));
  EXPECT_TRUE(state.unpack_done);

  ASSERT_THAT(library->start_records, SizeIs(1));
  const auto record = read_box_start_record(library->start_records[0]);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->game_folder, "Game");
  EXPECT_EQ(record->address, "127.0.0.1");
  EXPECT_EQ(record->port, 7000);
  EXPECT_EQ(record->address2, "127.0.0.2");
  EXPECT_EQ(record->port2, 7100);
  EXPECT_EQ(record->width, 800);
  EXPECT_EQ(record->height, 600);
  EXPECT_FALSE(record->window_mode);
  EXPECT_EQ(state.launch_attempts, 0);
  EXPECT_TRUE(sequence().supervision().supervising());
  // The library starts the client; the launcher starts nothing itself.
  EXPECT_THAT(platform.client_starts, IsEmpty());
  // The window stays up until the game reports through the library's callback.
  EXPECT_EQ(ui.minimised, 0);

  // When the game reports, the launcher steps aside.
  ASSERT_TRUE(library->game_event);
  // Calls the callback the launch gave the library. This callback is what minimises the window and
  // drops the connection.
  library->game_event();
  EXPECT_EQ(ui.minimised, 1);
  EXPECT_THAT(calls, ElementsAre("drop connection", "not connected"));
  EXPECT_THAT(ui.status_pictures, ElementsAre(StatusPicture::nothing_chosen));
}

struct StartGameCase {
  const char* name;
  std::optional<int> result;
  std::string_view message;
  // Whether the client counts as started, which resets the tries to 0 and starts supervision.
  bool started;
};

class StartGameTest : public LaunchTest, public ::testing::WithParamInterface<StartGameCase> {};

// The tries begin at 1, as if an earlier press had been refused. A refusal raises them to 2 and a
// success resets them to 0.
TEST_P(StartGameTest, IsToldAndOnlySuccessResetsTheTries) {
  const StartGameCase& c = GetParam();
  game.account_mode = 2;
  library->start_result = c.result;
  state.launch_attempts = 1;  // an earlier press's refusal
  sequence().launch_game();
  if (c.message.empty()) {
    EXPECT_THAT(message_texts(), IsEmpty());
  } else {
    EXPECT_THAT(message_texts(), ElementsAre(std::string(c.message)));
  }
  EXPECT_EQ(state.launch_attempts, c.started ? 0 : 2);
  EXPECT_EQ(sequence().supervision().supervising(), c.started);
}

// Zero and any positive result count as started. -5 is refused without any message, and a library
// without StartGame gives the internal-error message.
const StartGameCase kResultsCases[] = {
    StartGameCase{"Zero", 0, "", true}, StartGameCase{"Positive", 3, "", true},
    StartGameCase{"BadParameters", -1, kBadParameters, false},
    StartGameCase{"TooManyClients", -2, kTooManyClients, false},
    StartGameCase{"TooManyAnywhere", -3, kTooManyClientsAnywhere, false},
    StartGameCase{"Internal", -4, kInternalError, false}, StartGameCase{"Unnamed", -5, "", false},
    // A library without StartGame.
    StartGameCase{"NotCalled", std::nullopt, kInternalError, false}};

INSTANTIATE_TEST_SUITE_P(Results, StartGameTest, ::testing::ValuesIn(kResultsCases),
                         case_name<StartGameCase>);

// Three refused presses load the library once and initialise it three times.
TEST_F(LaunchTest, RefusedThreeTimesTheFourthPressShowsTheFinalMessageWithoutTheLibrary) {
  game.account_mode = 2;
  library->start_result = -2;
  state.last_launch_error = "0009";  // from some earlier launch
  for (int press = 0; press < 3; ++press) sequence().launch_game();
  EXPECT_THAT(library->inits, SizeIs(3));
  // One library for the presses: it is loaded once and keeps its game's reports coming.
  EXPECT_THAT(library_files, SizeIs(1));
  EXPECT_EQ(state.launch_attempts, 3);
  ui.messages.clear();

  // The fourth press goes straight to the final message for the stored code "0009", with no init
  // and no fourth update window, and it resets the tries.
  sequence().launch_game();
  EXPECT_THAT(library->inits, SizeIs(3));
  EXPECT_THAT(updates, SizeIs(3));
  EXPECT_THAT(message_texts(), ElementsAre(final_text("0009")));
  EXPECT_EQ(state.launch_attempts, 0);
  EXPECT_THAT(platform.opened, ElementsAre("http://support/kf"));
}

TEST_F(LaunchTest, ALibraryThatGivesNoGameOrCannotUnpackSaysSo) {
  game.account_mode = 2;
  // A handle of 0 means the library gave no game: the generic message, no unpack, and the refusal
  // counts as one try.
  library->handle = 0;
  sequence().launch_game();
  EXPECT_THAT(message_texts(), ElementsAre("DavUveError:1"));
  EXPECT_EQ(library->unpacks, 0);
  EXPECT_EQ(state.launch_attempts, 1);

  ui.messages.clear();
  library->handle = 77;
  // The game is given this time, but the unpack cannot be called. Nothing is started, and the bar
  // still ends hidden.
  library->unpack_callable = false;
  sequence().launch_game();
  EXPECT_THAT(message_texts(), ElementsAre("DavUveError:1"));
  EXPECT_THAT(library->start_records, IsEmpty());
  EXPECT_EQ(ui.unpack_progress.back(), std::nullopt);
}

TEST_F(LaunchTest, AnUnpackThatNeverEndsIsGivenUpAfterTheLimit) {
  game.account_mode = 2;
  library->unpack_finishes = false;
  sequence().launch_game();
  EXPECT_THAT(message_texts(), ElementsAre(std::string(kUnpackTimedOut)));
  // The unpack is polled with 500 ms waits, so the count of waits is the limit divided by 500 ms.
  EXPECT_EQ(ui.waits_of(500ms), static_cast<std::size_t>(kUnpackWaitLimit / 500ms));
  EXPECT_EQ(ui.unpack_progress.back(), std::nullopt);
  EXPECT_THAT(library->start_records, IsEmpty());
}

struct PortCase {
  const char* name;
  int port;
  GbkString address2;
  int port2;
  // The message expected, or empty if the start record should be made.
  std::string_view message;  // empty: the client starts
};

class PortTest : public LaunchTest, public ::testing::WithParamInterface<PortCase> {};

// Ports must be from 1 to 65535. A bad one shows its message, makes no start record and ends the
// launcher with "end 0".
TEST_P(PortTest, OneTheStartRecordCannotCarryEndsTheLauncherButOnlyForAServerThatHasIt) {
  const PortCase& c = GetParam();
  game.account_mode = 2;
  server.port = c.port;
  server.address2 = c.address2;
  server.port2 = c.port2;
  sequence().launch_game();
  if (c.message.empty()) {
    EXPECT_THAT(message_texts(), IsEmpty());
    EXPECT_THAT(library->start_records, SizeIs(1));
    EXPECT_THAT(calls, IsEmpty());
  } else {
    EXPECT_THAT(message_texts(), ElementsAre(std::string(c.message)));
    EXPECT_THAT(library->start_records, IsEmpty());
    EXPECT_THAT(calls, ElementsAre("end 0"));
  }
}

// The second port is checked only when a second address is present, so 70000 passes without one.
const PortCase kPortsCases[] = {
    // No second address: its port is not looked at.
    PortCase{"NoSecondAddress", 7000, "", 0, ""},
    PortCase{"NoSecondAddressLargePort", 7000, "", 70000, ""},
    PortCase{"Zero", 0, "", 0, kPortNotPositive},
    PortCase{"SecondZero", 7000, "127.0.0.2", 0, kPortNotPositive},
    PortCase{"TooLarge", 65536, "", 0, kPortTooLarge},
    PortCase{"SecondTooLarge", 7000, "127.0.0.2", 65536, kPortTooLarge}};

INSTANTIATE_TEST_SUITE_P(Ports, PortTest, ::testing::ValuesIn(kPortsCases), case_name<PortCase>);

// ---- the plain path ----

TEST_F(LaunchTest, ThePlainPathStartsTheClientAloneAndTidiesItsShortcut) {
  // Mode 3: four presses give four starts, and the tries stay at 0 throughout.
  game.account_mode = 3;
  platform.shortcuts["Game"] = game_folder() / "Client.exe";
  platform.shortcuts["Postern"] = run_folder / "postern";
  for (int press = 1; press <= 4; ++press) {
    sequence().launch_game();
    ASSERT_THAT(platform.client_starts, SizeIs(press));
    EXPECT_EQ(state.launch_attempts, 0);
  }
  ASSERT_THAT(updates, SizeIs(4));
  // No module is checked, and the list only names the client.
  ASSERT_THAT(updates[0].entries, SizeIs(1));
  EXPECT_EQ(updates[0].entries[0].kind, UpgradeKind::client_package);
  EXPECT_FALSE(fs::exists(game_folder() / "Data" / "bbzdywb.txt"));
  EXPECT_TRUE(fs::exists(game_folder() / "Data" / "Prguse2.wzl"));
  EXPECT_TRUE(fs::exists(game_folder() / "Data" / "Prguse2.wzx"));
  const ProcessStart& started = platform.client_starts[0];
  EXPECT_EQ(started.program, game_folder() / "Client.exe");
  EXPECT_THAT(started.arguments, IsEmpty());
  EXPECT_EQ(started.working_folder, game_folder());
  EXPECT_EQ(state.client_program_path, game_folder() / "Client.exe");
  EXPECT_EQ(ui.minimised, 4);
  // One 2000 ms wait for each press.
  EXPECT_EQ(ui.waits_of(2000ms), 4u);
  EXPECT_TRUE(sequence().supervision().supervising());
  // Across the four presses only the shortcut to the game's client is removed, and only once; the
  // launcher's own shortcut stays.
  EXPECT_THAT(platform.removed_shortcut_targets, ElementsAre(game_folder() / "Client.exe"));
  EXPECT_EQ(platform.shortcuts.count("Postern"), 1u);
}

// The existing lower-case "data" folder is used for the data files: its Prguse2.wzl keeps its
// content, no .wzx is added beside it, and no "Data" twin is created.
TEST_F(LaunchTest, ExistingDataFilesOfAPlainGameStay) {
  game.account_mode = 3;
  write("run/Game/data/Prguse2.wzl", "the game's own");
  sequence().launch_game();
  EXPECT_EQ(testing::read_file(game_folder() / "data" / "Prguse2.wzl"), to_bytes("the game's own"));
  EXPECT_FALSE(fs::exists(game_folder() / "data" / "Prguse2.wzx"));
  EXPECT_FALSE(fs::exists(game_folder() / "Data"));
}

// ---- starts that fail ----

struct StartFailureCase {
  const char* name;
  int mode;
  ClientStartFailure failure;
  std::string_view message;
};

class StartFailureTest : public LaunchTest,
                         public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, BringsTheWindowBackAndTellsThePlayer) {
  const StartFailureCase& c = GetParam();
  game.account_mode = c.mode;
  platform.client_start_failure = c.failure;
  sequence().launch_game();
  EXPECT_THAT(message_texts(), ElementsAre(std::string(c.message)));
  EXPECT_EQ(ui.presented, 1);
  // The plain path had not minimised the window when the start failed; the other paths had, and
  // bring it back.
  EXPECT_EQ(ui.minimised, c.mode == 3 ? 0 : 1);
  // Nothing to wait for: no supervision, and the window is not left minimised.
  EXPECT_FALSE(sequence().supervision().supervising());
  EXPECT_EQ(sequence().supervision().clients_kept(), 0u);
  EXPECT_THAT(platform.removed_shortcut_targets, IsEmpty());
}

// A failed start gives kClientNotStarted. A plain start without Wine gives kWineMissing.
const StartFailureCase kFailuresCases[] = {
    StartFailureCase{"Loader", 0, ClientStartFailure::not_started, kClientNotStarted},
    StartFailureCase{"LoginHook", 1, ClientStartFailure::not_started, kClientNotStarted},
    StartFailureCase{"Plain", 3, ClientStartFailure::not_started, kClientNotStarted},
    StartFailureCase{"WineMissing", 3, ClientStartFailure::wine_missing, kWineMissing}};

INSTANTIATE_TEST_SUITE_P(Failures, StartFailureTest, ::testing::ValuesIn(kFailuresCases),
                         case_name<StartFailureCase>);

// ---- presses while a launch runs ----

TEST_F(LaunchTest, APressOrADirectStartWhileALaunchRunsIsIgnored) {
  // During the update, a second press and a direct start are both ignored. The id staying "12"
  // shows the direct start did not run, since the direct start sets it to "0".
  game.account_mode = 3;
  int presses = 0;
  during_update = [&] {
    ++presses;
    sequence().launch_game();
    sequence().start_plain_game();
  };
  sequence().launch_game();
  EXPECT_EQ(presses, 1);
  EXPECT_THAT(updates, SizeIs(1));
  EXPECT_EQ(pending_updates, 0);
  EXPECT_THAT(platform.client_starts, SizeIs(1));
  EXPECT_EQ(game.id, "12");  // the direct start did not run
  // Once the launch has ended, the next press launches again.
  during_update = nullptr;
  sequence().launch_game();
  EXPECT_THAT(platform.client_starts, SizeIs(2));
}

// The folder and server are changed while the update runs, but the start uses the values read when
// the press began.
TEST_F(LaunchTest, TheLaunchUsesTheGameAndServerOfThePress) {
  game.account_mode = 1;
  during_update = [&] {
    game.folder = "Other";
    server.address = "10.0.0.9";
  };
  sequence().launch_game();
  ASSERT_THAT(platform.client_starts, SizeIs(1));
  EXPECT_EQ(platform.client_starts[0].working_folder, game_folder());
  const auto params = read_hook_parameter_text(platform.client_starts[0].arguments.at(0));
  ASSERT_TRUE(params);
  EXPECT_EQ(params->game_folder, "Game");
  EXPECT_EQ(params->address, "127.0.0.1");
}

TEST_F(LaunchTest, AnUpdateWindowThatDidNotOpenOrEndedTheRunLaunchesNothing) {
  game.account_mode = 3;
  // With no update window opened, nothing happens: no try is counted and no message is shown.
  update_result.reset();  // another update window is open
  sequence().launch_game();
  EXPECT_EQ(state.launch_attempts, 0);
  EXPECT_THAT(message_texts(), IsEmpty());

  // The update window stopped, so nothing is started and nothing is said.
  update_result = UpdateRunResult{UpdateEnd::stopped, DownloadMessage::none};
  sequence().launch_game();
  EXPECT_THAT(platform.client_starts, IsEmpty());
  EXPECT_THAT(message_texts(), IsEmpty());
}

// ---- the direct start of a game with its own program ----

TEST_F(LaunchTest, ADirectStartUpdatesWhenTheProgramIsMissingOrOfAnotherSize) {
  // Mode 4 starts the game's own Game.exe. The first start finds it missing, so it goes through
  // the pending update, after a single size query on the package address, and not through the
  // launch's update window.
  game.account_mode = 4;
  platform.shortcuts["Game"] = game_folder() / "Game.exe";
  // The pending update brings the program; the operator's is of another size.
  during_update = [&] { write("run/Game/Game.exe", "the program"); };
  remote_size = 5;
  sequence().start_plain_game();

  // The direct start sets the game's id to "0".
  EXPECT_EQ(game.id, "0");
  EXPECT_EQ(pending_updates, 2);
  EXPECT_THAT(remote_lengths, ElementsAre("http://packages/Game.exe"));
  EXPECT_THAT(updates, IsEmpty());
  ASSERT_THAT(platform.client_starts, SizeIs(1));
  EXPECT_EQ(platform.client_starts[0].program, game_folder() / "Game.exe");
  EXPECT_EQ(platform.client_starts[0].working_folder, game_folder());
  EXPECT_TRUE(fs::exists(game_folder() / "Data" / "Prguse2.wzl"));
  EXPECT_EQ(ui.minimised, 1);
  EXPECT_EQ(ui.waits_of(500ms), 1u);
  EXPECT_EQ(ui.waits_of(2000ms), 1u);
  // No supervision: the window stays minimised until the player brings it back.
  EXPECT_FALSE(sequence().supervision().supervising());
  EXPECT_THAT(platform.removed_shortcut_targets, ElementsAre(game_folder() / "Game.exe"));
  EXPECT_EQ(ui.loading_panel, false);

  // A current program opens no update window.
  remote_size = static_cast<std::int64_t>(fs::file_size(game_folder() / "Game.exe"));
  sequence().start_plain_game();
  EXPECT_EQ(pending_updates, 2);
  EXPECT_THAT(platform.client_starts, SizeIs(2));
}

TEST_F(LaunchTest, ADirectStartWhoseProgramDoesNotStartSaysSo) {
  game.account_mode = 3;
  platform.client_start_failure = ClientStartFailure::not_started;
  sequence().start_plain_game();
  EXPECT_THAT(message_texts(), ElementsAre(std::string(kClientNotStarted)));
  // The window was never minimised, and the loading panel is hidden again.
  EXPECT_EQ(ui.minimised, 0);
  EXPECT_EQ(ui.loading_panel, false);
}

// ---- the support page ----

struct SupportCase {
  GbkString kfurl;
  GbkString customer_service;
  // The addresses expected to be handed to the browser; empty means none.
  std::vector<std::string> opened;
};

TEST_F(LaunchTest, TheSupportPageIsTheCataloguesElseTheServerListsAndOnlyAWebAddress) {
  // The catalogue's kfurl comes first. "NULL" in either case counts as empty, and only http or
  // https in any case is accepted. A kfurl that is not a web address opens nothing, even when a
  // valid customer-service address is present.
  const std::vector<SupportCase> cases = {
      {"http://kf/page", "http://cs/page", {"http://kf/page"}},
      {"HTTPS://kf/page", "", {"HTTPS://kf/page"}},
      {"", "http://cs/page", {"http://cs/page"}},
      {"NULL", "http://cs/page", {"http://cs/page"}},
      {"null", "https://cs/page", {"https://cs/page"}},
      {"NULL", "", {}},
      {"file:///etc/passwd", "http://cs/page", {}},
      {"", "javascript:alert(1)", {}},
      {"", "/usr/bin/xterm", {}},
  };
  for (const SupportCase& c : cases) {
    catalogue.kfurl = c.kfurl;
    setup.customer_service = c.customer_service;
    platform.opened.clear();
    sequence().open_support_page();
    EXPECT_EQ(platform.opened, c.opened) << c.kfurl << " " << c.customer_service;
  }
  // A GBK address reaches the browser in UTF-8.
  catalogue.kfurl = "http://kf/\xD2\xBB";
  platform.opened.clear();
  sequence().open_support_page();
  EXPECT_THAT(platform.opened, ElementsAre("http://kf/\xE4\xB8\x80"));
}

}  // namespace
}  // namespace postern
