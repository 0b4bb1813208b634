// The loader stub's Windows start: its client (the tests' client) as its own child, with the
// parameter file's place in its environment. Run under Wine, which starts programs and reports
// parents and exit codes as Windows does. Not covered here: the console's events (Ctrl+C, the
// console closed), which reach only programs sharing a console with the sender; under CTest and
// Wine the stub has no real console, so a test of them would show nothing of Windows' behaviour.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/operator_constants.h"
#include "base/text_codecs.h"
#include "loader_stub_fixture.h"
#include "platform/windows/windows_platform.h"
#include "support/client_start.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using testing::LoaderStub;

TEST_F(LoaderStub, StartsTheClientAsItsOwnChildAndEndsWithItsCode) {
  testing::copy_program(POSTERN_TEST_CLIENT, game() / "Client.exe");
  write_client_lib(gbk_from_path(game() / "Client.exe"));
  // Another Client.lib in the folder the stub is started from: the stub reads the one beside it.
  write(dir() / "Client.lib", "not this one");

  WindowsPlatform platform(dir() / "desktop");
  ProcessStart start;
  start.program = stub();
  start.arguments = {std::string(kLoaderToken)};
  start.working_folder = dir();
  const std::unique_ptr<ChildProcess> loader = platform.start_child(start);
  ASSERT_TRUE(loader);
  // The stub ends with its client's code: it waited for the client.
  EXPECT_EQ(loader->wait_for(std::chrono::seconds(60)), testing::kClientExitCode);

  const auto record = testing::read_client_start(game());
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.at("parent"), std::to_string(loader->id()));
  EXPECT_TRUE(fs::equivalent(path_from_utf8(record.at("cwd")), game())) << record.at("cwd");
  EXPECT_TRUE(fs::equivalent(path_from_utf8(record.at("program")), game() / "Client.exe"))
      << record.at("program");
  EXPECT_EQ(record.at("argc"), "0");
  EXPECT_TRUE(fs::equivalent(path_from_utf8(record.at("client_lib")), game() / "Client.lib"))
      << record.at("client_lib");
}

}  // namespace
}  // namespace postern
