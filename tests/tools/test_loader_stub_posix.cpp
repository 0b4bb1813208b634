// The loader stub's Linux start: its client as its own child (the stand-in client's Linux and
// Windows builds), the signals passed on, links, and Wine.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "base/operator_constants.h"
#include "base/text_codecs.h"
#include "launch_programs.h"
#include "loader_stub_fixture.h"
#include "support/child_process.h"
#include "support/client_start.h"
#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::LoaderStub;

TEST_F(LoaderStub, StartsTheClientAsItsOwnChildAndEndsWithItsCode) {
  testing::copy_program(POSTERN_DEMO_CLIENT, game() / "Client.exe");
  write(game() / "ZevoZuRez.ini", "[Settings]\r\nWindowMode=1\r\n");
  write_client_lib(gbk_from_path(game() / "Client.exe"));
  // Another Client.lib in the folder the stub is started from: the stub reads the one beside it.
  write(dir() / "Client.lib", "not this one");

  ChildProcess loader;
  ChildOptions options;
  options.working_folder = dir();
  options.errors = dir() / "stub.err";
  options.environment = {{"DISPLAY", std::nullopt},
                         {"POSTERN_DEMO_CLIENT_EXIT_CODE", "5"},
                         {"POSTERN_DEMO_CLIENT_TITLE", std::nullopt},
                         {"POSTERN_CLIENT_LIB", std::nullopt}};
  ASSERT_TRUE(loader.start({stub().string(), std::string(kLoaderToken)}, options));
  const auto record = testing::wait_for_record(game(), std::chrono::seconds(20));
  ASSERT_TRUE(record) << to_string(testing::read_file(dir() / "stub.err"));
  const json& r = *record;
  EXPECT_EQ(r["parent_id"], loader.pid());
  EXPECT_EQ(r["parent_name"], "Client.dat");
  EXPECT_EQ(r["working_folder"], game().string());
  EXPECT_EQ(r["arguments"], json::array());
  EXPECT_EQ(r["environment"]["POSTERN_CLIENT_LIB"], (game() / "Client.lib").string());
  EXPECT_EQ(r["client_lib"]["client_title"], testing::sample_client_lib(game()).client_title);
  EXPECT_EQ(r["client_lib"]["params"]["client_path"], (game() / "Client.exe").string());
  EXPECT_EQ(r["client_lib"]["params"]["port"], 7000);
  EXPECT_EQ(r["title"], testing::sample_client_lib(game()).client_title);

  // The stub waits for its client.
  EXPECT_FALSE(loader.wait(std::chrono::milliseconds(300)));
  write(game() / "quit", "");
  EXPECT_EQ(loader.wait(std::chrono::seconds(20)), 5);
}

TEST_F(LoaderStub, PassesAStopOnToItsClient) {
  testing::copy_program(POSTERN_DEMO_CLIENT, game() / "Client.exe");
  write_client_lib(gbk_from_path(game() / "Client.exe"));
  ChildProcess loader;
  ChildOptions options;
  options.environment = {{"DISPLAY", std::nullopt}, {"POSTERN_DEMO_CLIENT_EXIT_CODE", "4"}};
  ASSERT_TRUE(loader.start({stub().string(), std::string(kLoaderToken)}, options));
  const auto record = testing::wait_for_record(game(), std::chrono::seconds(20));
  ASSERT_TRUE(record);
  const int client = (*record)["process_id"];

  // The client ends on the stop and the stub, having collected it, ends with its code.
  EXPECT_EQ(loader.terminate(std::chrono::seconds(20)), 4);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(client)));
}

// A link in the folder to a client outside it starts nothing: the stub follows the link.
TEST_F(LoaderStub, DoesNotFollowALinkOutOfItsFolder) {
  testing::copy_program(POSTERN_TEST_CLIENT, dir() / "games" / "other" / "Client.exe");
  fs::create_symlink(dir() / "games" / "other" / "Client.exe", game() / "Linked.exe");
  write_client_lib("Linked.exe");
  const auto run = run_stub(std::string(kLoaderToken));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.errors.find("is not inside"), std::string::npos) << run.errors;
  EXPECT_TRUE(testing::read_client_start(game()).empty());
}

// A Windows program where Wine is missing: the player is told what to install.
TEST_F(LoaderStub, SaysWhatToInstallWhenWineIsMissing) {
  write(game() / "Client.exe", "MZ\x90 a Windows program");
  fs::permissions(game() / "Client.exe", fs::perms::owner_all, fs::perm_options::add);
  write_client_lib(gbk_from_path(game() / "Client.exe"));
  const auto run = testing::run_command(
      "PATH=/nonexistent '" + stub().string() + "' " + std::string(kLoaderToken),
      dir() / "stub.err");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.errors.find("Wine is not installed"), std::string::npos) << run.errors;
}

// A Windows client (the stand-in's Windows build) through Wine, as the stub's own child.
class LoaderStubThroughWine : public LoaderStub {};

TEST_F(LoaderStubThroughWine, StartsAWindowsClient) {
  const std::string windows_client = POSTERN_DEMO_CLIENT_WINDOWS;
  ASSERT_FALSE(windows_client.empty())
      << "the mingw-w64 compiler and its zlib are missing: scripts/bootstrap installs them";
  testing::copy_program(windows_client, game() / "Client.exe");
  write(game() / "ZevoZuRez.ini", "[Settings]\r\nWindowMode=0\r\n");
  write_client_lib(gbk_from_path(game() / "Client.exe"));
  testing::PrivateDisplay display;
  ASSERT_TRUE(display.start());

  ChildProcess loader;
  ChildOptions options;
  options.working_folder = dir();
  options.output = dir() / "wine.log";
  options.environment = {{"DISPLAY", display.name()},
                         {"WINEPREFIX", POSTERN_WINE_PREFIX},
                         {"POSTERN_DEMO_CLIENT_EXIT_CODE", "6"}};
  ASSERT_TRUE(loader.start({stub().string(), std::string(kLoaderToken)}, options));
  const auto record = testing::wait_for_record(game(), std::chrono::seconds(100));
  ASSERT_TRUE(record) << to_string(testing::read_file(dir() / "wine.log"));
  const json& r = *record;
  EXPECT_EQ(r["platform"], "windows");
  EXPECT_EQ(r["client_lib"]["client_title"], testing::sample_client_lib(game()).client_title);
  EXPECT_EQ(r["client_lib"]["params"]["server_name"],
            "\xE7\xA5\x9E\xE6\xAD\xA6\xE4\xB8\x80\xE5\x8C\xBA");
  EXPECT_EQ(r["settings_files"]["ZevoZuRez.ini"]["Settings"]["WindowMode"], "0");
  EXPECT_EQ(r["window"]["opened"], true);

  write(game() / "quit", "");
  EXPECT_EQ(loader.wait(std::chrono::seconds(60)), 6);
}

}  // namespace
}  // namespace postern
