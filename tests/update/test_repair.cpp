// The resource repair's deletion: only the game's folder, only strictly inside the run folder,
// never through a link.
#include "update/repair.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

class RepairTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    run_folder = dir() / "run";
    write("run/Game/Data/a.wzl", "a");
    write("run/Game/Client.exe", "client");
    write("run/Other/keep.dat", "keep");
    write("run/postern", "launcher");
  }
  fs::path run_folder;
};

TEST_F(RepairTest, DeletesTheGameFolderAndNothingElse) {
  EXPECT_EQ(delete_game_folder(run_folder, "game"), RepairOutcome::repaired);  // any letter case
  EXPECT_FALSE(fs::exists(run_folder / "Game"));
  EXPECT_TRUE(fs::exists(run_folder / "Other" / "keep.dat"));
  EXPECT_TRUE(fs::exists(run_folder / "postern"));
  // Already gone: nothing to do.
  EXPECT_EQ(delete_game_folder(run_folder, "Game"), RepairOutcome::repaired);
}

TEST_F(RepairTest, RefusesWhatIsNotStrictlyInside) {
  for (const char* name : {"", ".", "..", "../run", "Game/..", "/tmp"}) {
    EXPECT_EQ(delete_game_folder(run_folder, name), RepairOutcome::refused) << name;
  }
  EXPECT_TRUE(fs::exists(run_folder / "Game" / "Client.exe"));
  EXPECT_TRUE(fs::exists(run_folder / "postern"));
}

TEST_F(RepairTest, FollowsNoLink) {
  write("elsewhere/precious.dat", "precious");
  fs::create_directory_symlink(dir() / "elsewhere", run_folder / "Linked");
  EXPECT_EQ(delete_game_folder(run_folder, "Linked"), RepairOutcome::refused);
  EXPECT_TRUE(fs::exists(dir() / "elsewhere" / "precious.dat"));

  // A link inside the game folder is deleted, not what it leads to.
  fs::create_directory_symlink(dir() / "elsewhere", run_folder / "Game" / "Data" / "link");
  EXPECT_EQ(delete_game_folder(run_folder, "Game"), RepairOutcome::repaired);
  EXPECT_FALSE(fs::exists(run_folder / "Game"));
  EXPECT_TRUE(fs::exists(dir() / "elsewhere" / "precious.dat"));
}

TEST_F(RepairTest, StopLeavesTheRestAndSaysSo) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(delete_game_folder(run_folder, "Game", stop.get_token()), RepairOutcome::failed);
  EXPECT_TRUE(fs::exists(run_folder / "Game"));
}

}  // namespace
}  // namespace postern
