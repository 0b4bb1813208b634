// The main window's repair where the game folder is a link to a folder elsewhere: the deletion
// must not reach through it.
#include "window/main_window_fixture.h"

namespace postern {
namespace {

using ::testing::ElementsAre;

TEST_F(MainWindowModelTest, RepairThatCannotDeleteSaysSo) {
  hold_catalogue();
  write("elsewhere/keep.dat", "keep");
  fs::create_directory_symlink(dir() / "elsewhere", state.run_folder / path_from_utf8("王者归来"));
  make_model().on_repair();
  while (model->repairing()) {
    ASSERT_TRUE(ui.wait_for_post());
    ui.run_posted();
  }
  EXPECT_TRUE(fs::exists(dir() / "elsewhere" / "keep.dat"));
  EXPECT_THAT(ui.notices, ElementsAre(std::string(kRepairFailedNotice)));
  EXPECT_THAT(ui.repair_enabled, ElementsAre(false, true));
}

}  // namespace
}  // namespace postern
