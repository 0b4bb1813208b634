// The loader stub's checks on what it is given, on every system, with the tests' client
// (tests/gamelib/client_program.cpp) as the game's Client.exe.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/container.h"
#include "base/operator_constants.h"
#include "base/text_codecs.h"
#include "launch/client_lib.h"
#include "loader_stub_fixture.h"
#include "support/client_start.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using testing::LoaderStub;

void copy_client(const fs::path& place) {
  testing::copy_program(POSTERN_TEST_CLIENT, place);
}

// The client is looked for in the stub's own folder, however the record names it; a name that
// leaves the folder starts nothing. (Every client starts in the game folder and writes its
// started.txt there, naming its own file.)
TEST_F(LoaderStub, FindsTheClientOnlyInsideItsFolder) {
  copy_client(game() / "Client.exe");
  copy_client(game() / "bin" / "Client.exe");
  copy_client(dir() / "games" / "other" / "Client.exe");

  struct Case {
    std::string client_path;
    fs::path started;  // empty: refused
  };
  const std::string folder = gbk_from_path(game());
  const std::vector<Case> cases = {
      {folder + "/Client.exe", game() / "Client.exe"},
      {folder + "\\Client.exe", game() / "Client.exe"},
      {"Client.exe", game() / "Client.exe"},
      {"bin\\Client.exe", game() / "bin" / "Client.exe"},
      {folder + "/bin/../Client.exe", game() / "Client.exe"},
      {folder + "/../other/Client.exe", {}},
      {"../other/Client.exe", {}},
      {gbk_from_path(dir() / "games" / "other" / "Client.exe"), {}},
      {folder, {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client_path);
    fs::remove(game() / "started.txt");
    write_client_lib(c.client_path);
    const auto run = run_stub(std::string(kLoaderToken));
    const auto start = testing::read_client_start(game());
    if (c.started.empty()) {
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.errors.find("is not inside"), std::string::npos) << run.errors;
      EXPECT_TRUE(start.empty());
    } else {
      EXPECT_EQ(run.status, testing::kClientExitCode) << run.errors;
      ASSERT_TRUE(start.contains("program"));
      EXPECT_TRUE(fs::equivalent(path_from_utf8(start.at("program")), c.started))
          << start.at("program");
    }
  }
}

TEST_F(LoaderStub, RefusesWhatTheLaunchDidNotPrepare) {
  copy_client(game() / "Client.exe");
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
    EXPECT_FALSE(fs::exists(game() / "started.txt"));
  }

  // A client named inside the folder that is not there.
  fs::remove(game() / "Client.exe");
  write_client_lib(gbk_from_path(game() / "Client.exe"));
  const auto run = run_stub(token);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.errors.find("cannot start"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace postern
