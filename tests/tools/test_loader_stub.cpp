#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/container.h"
#include "base/operator_constants.h"
#include "base/text_codecs.h"
#include "launch/client_lib.h"
#include "launch/client_records.h"
#include "launch_programs.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildOptions;
using testing::ChildProcess;

// A native client that only notes that it ran, with its arguments, and ends with code 3.
constexpr std::string_view kMarkingClient =
    "#!/bin/sh\n"
    "echo \"$@\" > \"$(dirname \"$0\")/client-ran\"\n"
    "exit 3\n";

class LoaderStub : public testing::Sandbox {
 protected:
  fs::path game() const { return dir() / "games" / "\xE7\xA5\x9E sw1"; }
  fs::path stub() const { return game() / "Client.dat"; }

  void SetUp() override {
    Sandbox::SetUp();
    testing::copy_program(POSTERN_LOADER_STUB, stub());
  }

  void write_client(const fs::path& place, std::string_view script) {
    write(place, script);
    fs::permissions(place, fs::perms::owner_all, fs::perm_options::add);
  }

  // Client.lib as a launch writes it, naming `client_path` as the client.
  void write_client_lib(const std::string& client_path) {
    ClientLibParts parts = testing::sample_client_lib(game());
    ClientParams params = *read_client_params(parts.client_params);
    params.client_path = client_path;
    parts.client_params = client_params_bytes(params);
    write(game() / "Client.lib", client_lib_file(parts));
  }

  // Runs the stub to its end from the sandbox (not the game folder), as the launch starts it.
  testing::CommandRun run_stub(const std::string& arguments) {
    return testing::run_command(
        "cd '" + dir().string() + "' && '" + stub().string() + "' " + arguments,
        dir() / "stub.err");
  }
};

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

// The client is looked for in the stub's own folder, however the record names it; a name that
// leaves the folder starts nothing.
TEST_F(LoaderStub, FindsTheClientOnlyInsideItsFolder) {
  write_client(game() / "Client.exe", kMarkingClient);
  write_client(game() / "bin" / "Client.exe", kMarkingClient);
  write_client(dir() / "games" / "other" / "Client.exe", kMarkingClient);
  fs::create_symlink(dir() / "games" / "other" / "Client.exe", game() / "Linked.exe");

  struct Case {
    std::string client_path;
    fs::path started;  // empty: refused
  };
  const std::string folder = gbk_from_path(game());
  const std::vector<Case> cases = {
      {folder + "/Client.exe", game()},
      {folder + "\\Client.exe", game()},
      {"Client.exe", game()},
      {"bin\\Client.exe", game() / "bin"},
      {folder + "/bin/../Client.exe", game()},
      {folder + "/../other/Client.exe", {}},
      {"../other/Client.exe", {}},
      {gbk_from_path(dir() / "games" / "other" / "Client.exe"), {}},
      {"Linked.exe", {}},
      {folder, {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client_path);
    for (const auto& place : {game(), game() / "bin", dir() / "games" / "other"}) {
      fs::remove(place / "client-ran");
    }
    write_client_lib(c.client_path);
    const auto run = run_stub(std::string(kLoaderToken));
    if (c.started.empty()) {
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.errors.find("is not inside"), std::string::npos) << run.errors;
      EXPECT_FALSE(fs::exists(dir() / "games" / "other" / "client-ran"));
      EXPECT_FALSE(fs::exists(game() / "client-ran"));
    } else {
      EXPECT_EQ(run.status, 3) << run.errors;
      EXPECT_TRUE(fs::exists(c.started / "client-ran"));
    }
  }
}

TEST_F(LoaderStub, RefusesWhatTheLaunchDidNotPrepare) {
  write_client(game() / "Client.exe", kMarkingClient);
  const std::string token(kLoaderToken);
  Bytes not_xored = pack_container(client_lib_content(testing::sample_client_lib(game())));

  struct Case {
    const char* name;
    std::string arguments;
    std::optional<Bytes> client_lib;  // nullopt: none
    std::string message;
  };
  const Bytes good = client_lib_file(testing::sample_client_lib(game()));
  Bytes cut = good;
  cut.resize(cut.size() - 10);
  const std::vector<Case> cases = {
      {"no argument", "", good, "started by the launcher"},
      {"a wrong token", "PosternLoaderKez", good, "started by the launcher"},
      {"the token and more", token + " x", good, "started by the launcher"},
      {"no Client.lib", token, std::nullopt, "cannot read"},
      {"Client.lib cut short", token, cut, "is damaged"},
      {"Client.lib not XORed", token, not_xored, "is damaged"},
      {"Client.lib of other bytes", token, to_bytes("PK\x03\x04 not ours"), "is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(game() / "Client.lib");
    if (c.client_lib) write(game() / "Client.lib", *c.client_lib);
    const auto run = run_stub(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(game() / "client-ran"));
  }

  // A client named inside the folder that is not there.
  fs::remove(game() / "Client.exe");
  write_client_lib(gbk_from_path(game() / "Client.exe"));
  const auto run = run_stub(token);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.errors.find("cannot start"), std::string::npos) << run.errors;
}

// A Windows program where Wine is missing: the player is told what to install.
TEST_F(LoaderStub, SaysWhatToInstallWhenWineIsMissing) {
  write_client(game() / "Client.exe", "MZ\x90 a Windows program");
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
