// The main window's model starting up against the operator's database on the private MariaDB
// server of the CTest fixture "mariadb": the catalogue work reads it as the launcher does, and
// the model applies what it read.
#include "window/main_window_fixture.h"

namespace postern {
namespace {

using ::testing::ElementsAre;

class MainWindowDatabase : public MainWindowModelTest {};

TEST_F(MainWindowDatabase, StartsUpFromTheDatabase) {
  const auto server = testing::mariadb_server();
  testing::OperatorDatabase db(server, "model_start");
  ASSERT_EQ(db.problem(), "");
  ASSERT_TRUE(db.add_config(12, {{"gg", "新区开放"}, {"smrz", "1"}}));
  ASSERT_TRUE(db.add_game(12, {{"id", "5"}, {"gamename", "热血传奇"}, {"orderby", "1"}}));
  ASSERT_TRUE(db.add_game(12, {{"id", "7"},
                               {"gamename", "王者归来"},
                               {"orderby", "2"},
                               {"m2", "1"},
                               {"serverlist", "http://lists/7"}}));
  state.connection = db.connection();
  state.connection.web_base = "http://127.0.0.1:1";
  environment.load = {};  // the real read

  make_model().start_catalogue();
  finish_catalogue_work();

  ASSERT_EQ(state.game_list.size(), 2u);
  EXPECT_EQ(state.game_list[0].id, "7");
  EXPECT_EQ(state.last_catalogue_load, platform.uptime.load());
  EXPECT_TRUE(state.config.real_name_required);
  EXPECT_EQ(ui.notice_line, gbk("新区开放"));
  EXPECT_EQ(state.current_game.folder, gbk("王者归来"));
  EXPECT_EQ(state.current_game.account_mode, 1);
  EXPECT_EQ(state.start_page_url, "file:///html\\games.html");
  EXPECT_EQ(rows_in(state.run_folder / "html" / "games.html"), 2u);
  EXPECT_THAT(log.calls, ElementsAre("start_server_list", "focus_first_action_button"));

  // Within 30 seconds the start page loads without reading again.
  platform.uptime += 2'000;
  ASSERT_EQ(ui.fire_timer(milliseconds(2'000)), 1);
  EXPECT_FALSE(model->catalogue_busy());
  EXPECT_THAT(ui.loaded_urls, ElementsAre("file:///html\\games.html"));
}

}  // namespace
}  // namespace postern
