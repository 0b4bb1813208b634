// The interface-library path through our stand-in library, loaded from the run folder's Modules
// as the launcher loads it: its callbacks come from its own threads and reach the launch on the
// UI thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launch/client_records.h"
#include "launch/game_library_interface.h"
#include "launch_fixture.h"
#include "standin_support.h"
#include "support/client_start.h"
#include "support/scoped_env.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LibraryLaunchTest : public testing::LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    game.account_mode = 2;
    fs::create_directories(modules());
    fs::copy_file(POSTERN_INTERFACE_STANDIN, library_file());
    listed["rizIzaravedu_dll_md5"] = testing::upper(md5_file_hex(library_file()).value_or(""));
    // The client reports its start, lives a moment and ends.
    fs::create_directories(game_folder());
    fs::copy_file(POSTERN_TEST_CLIENT, game_folder() / "Client.exe");
    bring_client = false;
    ui.block_for_posts = 20ms;
    make_library = [this](const fs::path& file) {
      return load_interface_library(file, ui.poster());
    };
  }

  fs::path library_file() const { return modules() / "RizIzaravedu.dll"; }
  std::vector<std::string> library_calls() const {
    std::vector<std::string> names;
    for (const auto& call : standin::read_calls(library_file().string() + ".calls")) {
      names.push_back(call.name);
    }
    return names;
  }
  void set_knobs(std::string_view knobs) { put("run/Game/standin-knobs.txt", knobs); }

  testing::ScopedEnv fast_unpack{"POSTERN_STANDIN_UNPACK_STEP_MS", "1"};
};

TEST_F(LibraryLaunchTest, TheLibraryUnpacksAndStartsTheClientAndItsEndReachesTheLaunch) {
  set_knobs("game_callback=at_end\n");
  sequence().launch_game();

  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_THAT(library_calls(), ElementsAre("InitGame", "UnpackGame", "StartGame"));
  // The bar followed the library's steps and went when it was done.
  ASSERT_GE(ui.unpack_progress.size(), 3u);
  EXPECT_EQ(ui.unpack_progress.front(), 0);
  EXPECT_EQ(ui.unpack_progress[ui.unpack_progress.size() - 2], 100);
  EXPECT_EQ(ui.unpack_progress.back(), std::nullopt);
  EXPECT_TRUE(state.unpack_done);
  EXPECT_EQ(state.launch_attempts, 0);
  EXPECT_TRUE(sequence().supervision().supervising());

  // The client started in the game folder with the start record's values, and its end is
  // reported through the library: the launcher steps aside.
  ASSERT_TRUE(testing::pump_until(ui, [&] { return ui.minimised == 1; }));
  const auto started = read_hook_parameter_text(testing::read_client_start(game_folder())["arg"]);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->game_folder, "Game");
  EXPECT_EQ(started->address, "127.0.0.1");
  EXPECT_EQ(started->port, 7000);
  EXPECT_EQ(started->width, 1184);
  EXPECT_EQ(started->height, 666);
  EXPECT_TRUE(started->window_mode);
  EXPECT_THAT(calls, ElementsAre("drop connection", "not connected"));
  EXPECT_THAT(ui.status_pictures, ElementsAre(StatusPicture::nothing_chosen));
}

TEST_F(LibraryLaunchTest, TheLibrarysRefusalsAreToldWithTheirMessages) {
  set_knobs("start_game=-2\n");
  sequence().launch_game();
  EXPECT_THAT(message_texts(), ElementsAre(std::string(kTooManyClients)));
  EXPECT_EQ(state.launch_attempts, 1);

  ui.messages.clear();
  set_knobs("init_game=0\n");
  sequence().launch_game();
  EXPECT_THAT(message_texts(), ElementsAre("DavUveError:1"));
  EXPECT_EQ(state.launch_attempts, 2);
}

TEST_F(LibraryLaunchTest, AFileThatIsNoLibraryFailsAsAGameThatCannotBePrepared) {
  // The update window brings a module that does not load (an error page, say).
  listed["rizIzaravedu_dll_md5"] = "0123456789ABCDEF0123456789ABCDEF";
  sequence().launch_game();
  EXPECT_THAT(message_texts(), ElementsAre("DavUveError:1"));
  EXPECT_THAT(ui.unpack_progress, IsEmpty());
}

}  // namespace
}  // namespace postern
