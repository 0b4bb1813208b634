// The main window's model, driven as the front end drives it, with a recording fake Ui. The test
// thread plays the UI thread: it runs what the catalogue workers post.
#include <memory>

#include "catalogue/favourites.h"
#include "support/loopback_ports.h"
#include "support/wait.h"
#include "window/main_window_fixture.h"
#include "window/palette.h"

namespace postern {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// ---- choosing a game ----

TEST_F(MainWindowModelTest, ChoosingAGameMakesItCurrent) {
  // Without hold_catalogue the model has no local game list; with it, the rows below come from
  // state.game_list and the tabs and search build local pages.
  hold_catalogue();
  // Set first so the test can show that choosing a game is what clears the start-up flag.
  state.startup_state = true;
  // on_web_cmd is the page's entry point, so the row goes through the same route a click in the
  // game page takes, not straight to choose_game.
  make_model().on_web_cmd(row_call(state.game_list[2]));

  EXPECT_FALSE(state.startup_state);
  const CurrentGame& chosen = state.current_game;
  EXPECT_EQ(chosen.folder, gbk("沉默"));
  EXPECT_EQ(chosen.id, "9");
  EXPECT_EQ(chosen.server_list_address, "http://lists/9");
  EXPECT_EQ(chosen.server_list_address2, "http://lists2/9");
  EXPECT_EQ(chosen.package_address, "http://data/9");
  EXPECT_EQ(chosen.account_mode, 0);
  EXPECT_EQ(ui.game_name, gbk("沉默"));
  EXPECT_EQ(ui.back_to_default_enabled, true);
  EXPECT_EQ(ui.favourite, false);
  // Choosing a different game leaves the current server, ends automatic refresh and starts a
  // server-list fetch, in that order.
  EXPECT_THAT(log.calls, ElementsAre("leave_server", "end_automatic_refresh", "start_server_list"));
  ASSERT_EQ(log.server_lists.size(), 1u);
  EXPECT_EQ(log.server_lists[0].id, "9");
  EXPECT_EQ(state.default_game.id, "7");  // the default copy stays
}

TEST_F(MainWindowModelTest, TheBackToDefaultButtonFollowsTheChosenGame) {
  hold_catalogue();
  make_model();
  // Row 1 is the default game (id 7, as the later tests show), so the button is enabled for every
  // row but that one.
  const struct {
    std::size_t game;
    bool enabled;
  } cases[] = {{0, true}, {1, false}, {2, true}};
  for (const auto& c : cases) {
    // The cases run on one model without a reset, so each choice also moves the current game away
    // from the previous case's.
    model->choose_game(row_call(state.game_list[c.game]));
    EXPECT_EQ(ui.back_to_default_enabled, c.enabled) << c.game;
  }
}

TEST_F(MainWindowModelTest, TheCurrentRowClickedAgainChangesOnlyTheFolder) {
  hold_catalogue();
  make_model();
  const struct {
    const char* m2;
    bool goes_on;
  } cases[] = {{"0", false}, {"x", false}, {"1", true}};
  for (const auto& c : cases) {
    // Each case restarts from row 1 as the current game and an empty log, so it sees only its own
    // second click.
    state.current_game = current(state.game_list[1]);
    log = {};
    auto again = row_call(state.game_list[1]);
    // Index 0 carries the folder, 2 the server-list address and 4 the m2 field; the other fields
    // stay as row 1 has them, so the model takes it as the same game.
    again[0] = gbk("改名");
    again[2] = "http://elsewhere/";
    again[4] = c.m2;
    model->choose_game(again);
    EXPECT_EQ(state.current_game.folder, gbk("改名")) << c.m2;
    // When m2 is not "1", the old server-list address is kept even though the new call carries
    // another one.
    EXPECT_EQ(state.current_game.server_list_address,
              c.goes_on ? "http://elsewhere/" : "http://lists/7")
        << c.m2;
    if (c.goes_on) {
      EXPECT_THAT(log.calls,
                  ElementsAre("leave_server", "end_automatic_refresh", "start_server_list"))
          << c.m2;
    } else {
      // The folder-only path still leaves the server, but starts no new fetch.
      EXPECT_THAT(log.calls, ElementsAre("leave_server")) << c.m2;
    }
  }
}

TEST_F(MainWindowModelTest, ARowClickedAgainWhileItsListLoadsFetchesItAgain) {
  // A double click: the second click's leave stops the first click's fetch, so the second must
  // fetch the list itself or the tree stays covered and empty.
  hold_catalogue();
  make_model();
  const auto row = row_call(state.game_list[2]);
  model->choose_game(row);
  // The fake log's fetching flag shows the first click's server-list fetch is still running.
  ASSERT_TRUE(log.fetching);
  log.calls.clear();
  model->choose_game(row);
  EXPECT_THAT(log.calls, ElementsAre("leave_server", "end_automatic_refresh", "start_server_list"));
  ASSERT_EQ(log.server_lists.size(), 2u);
  // The second fetch is for the same game, id 9.
  EXPECT_EQ(log.server_lists.back().id, "9");

  // Once the list is there, the same row clicked again leaves it as it is.
  log.fetching = false;
  log.calls.clear();
  model->choose_game(row);
  EXPECT_THAT(log.calls, ElementsAre("leave_server"));
}

TEST_F(MainWindowModelTest, AGameOfAccountModeThreeStartsDirectly) {
  hold_catalogue();
  // The fourth argument of game() ends up as the account mode, checked below as 3.
  GameRecord plain = game("20", "单机", "", "3");
  make_model().choose_game(row_call(plain));
  // Account mode 3 skips the server list: launch_direct takes the place of start_server_list.
  EXPECT_THAT(log.calls, ElementsAre("leave_server", "end_automatic_refresh", "launch_direct"));
  ASSERT_EQ(log.direct_starts.size(), 1u);
  EXPECT_EQ(log.direct_starts[0].account_mode, 3);
  EXPECT_EQ(state.current_game.id, "20");
}

TEST_F(MainWindowModelTest, DisplaySettingsShowForAGameFolderWithItsSettingsFile) {
  hold_catalogue();
  // The file is written in lower case; the model must still find it, which on a case-sensitive
  // file system means it looks for the name in any letter case.
  const fs::path ini = write(fs::path("Mir") / path_from_utf8("王者") / "zevozurez.ini", "[Settings]");
  make_model();
  const struct {
    std::string folder;
    bool shown;
  } cases[] = {
      {"王者", true},     // the file in another letter case
      {"沉默", false},    // no such folder
      {"../Mir", false},  // not a folder of the run folder
      {"", false},
  };
  for (const auto& c : cases) {
    log = {};
    auto call = row_call(state.game_list[0]);
    // The folder name is replaced in row 0's call, so only the folder decides whether the display
    // settings show.
    call[0] = gbk(c.folder.c_str());
    model->choose_game(call);
    // Whether the settings were shown is read off the hook log, not the Ui.
    const bool shown = !log.display_settings.empty();
    EXPECT_EQ(shown, c.shown) << c.folder;
    if (shown) {
      // The written file, under either spelling where the file system ignores letter case.
      std::error_code error;
      // The error_code overload keeps a missing path from throwing; equivalent compares the files
      // themselves, so either spelling of the name passes.
      EXPECT_TRUE(fs::equivalent(log.display_settings[0], ini, error))
          << c.folder << ": " << log.display_settings[0];
    }
  }
}

TEST_F(MainWindowModelTest, GoingBackToTheDefaultGameRestoresIt) {
  hold_catalogue();
  // Marked before the model is made, so the model must read favourites from the local database
  // when it returns to the default game.
  ASSERT_TRUE(add_favourite(state.local_db, "7"));
  make_model().choose_game(row_call(state.game_list[0]));
  EXPECT_EQ(ui.favourite, false);
  // Cleared so that only the calls made by on_back_to_default are checked below.
  log = {};

  model->on_back_to_default();
  EXPECT_EQ(state.current_game.id, "7");
  EXPECT_EQ(state.current_game.folder, gbk("王者归来"));
  EXPECT_EQ(state.current_game.server_list_address, "http://lists/7");
  EXPECT_EQ(ui.game_name, gbk("王者归来"));
  EXPECT_EQ(ui.back_to_default_enabled, false);
  EXPECT_EQ(ui.favourite, true);
  // Going back disables the action buttons and fetches the default game's server list; unlike
  // choosing a row, it does not call leave_server or end_automatic_refresh.
  EXPECT_THAT(log.calls, ElementsAre("disable_action_buttons", "start_server_list"));
}

// ---- favourites ----

// ---- resource repair ----

TEST_F(MainWindowModelTest, RepairWithoutAGameOnlyTellsThePlayer) {
  // Without a held catalogue there is no current game, so repair stops at the notice.
  make_model().on_repair();
  EXPECT_THAT(ui.notices, ElementsAre(std::string(kRepairNoGameNotice)));
  // The button is never disabled or enabled again when no repair starts.
  EXPECT_THAT(ui.repair_enabled, ::testing::IsEmpty());
}

TEST_F(MainWindowModelTest, RepairDeletesTheGameFolderWithTheButtonDisabled) {
  hold_catalogue();
  write(fs::path("Mir") / path_from_utf8("王者归来") / "Data" / "a.wzl", "a");
  make_model().on_repair();
  // The deletion runs off the UI thread; repairing() stays true until its result has been run on
  // the test thread.
  EXPECT_TRUE(model->repairing());
  model->on_repair();  // pressed again meanwhile: nothing more
  // Only one false: the second press did not start a second repair or touch the button again.
  EXPECT_THAT(ui.repair_enabled, ElementsAre(false));
  // Each posted task is run here as the UI thread would run it; wait_for_post failing means the
  // worker never reported.
  while (model->repairing()) {
    ASSERT_TRUE(ui.wait_for_post());
    ui.run_posted();
  }
  EXPECT_FALSE(fs::exists(state.run_folder / path_from_utf8("王者归来")));
  // Only the game's own folder goes; other entries of the run folder stay.
  EXPECT_TRUE(fs::exists(state.run_folder / "postern"));
  EXPECT_THAT(ui.notices, ElementsAre(std::string(kRepairDoneNotice)));
  EXPECT_THAT(ui.repair_enabled, ElementsAre(false, true));
}

TEST_F(MainWindowModelTest, TheFavouriteToggleMarksAndUnmarksTheCurrentGame) {
  hold_catalogue();
  // Row 2 is game 9, which starts out as no favourite.
  make_model().choose_game(row_call(state.game_list[2]));
  ASSERT_EQ(ui.favourite, false);

  model->on_favourite_toggle();
  EXPECT_TRUE(model->favourite());
  EXPECT_EQ(ui.favourite, true);
  EXPECT_EQ(favourite_ids(state.local_db), "9");

  model->on_favourite_toggle();
  EXPECT_FALSE(model->favourite());
  EXPECT_EQ(ui.favourite, false);
  // With no favourites left, the stored id list reads "0".
  EXPECT_EQ(favourite_ids(state.local_db), "0");

  // Choosing a favourite shows it as one.
  ASSERT_TRUE(add_favourite(state.local_db, "5"));
  // Row 0 is game 5, just marked as a favourite directly in the database, so choosing it reads the
  // mark from there.
  model->choose_game(row_call(state.game_list[0]));
  EXPECT_EQ(ui.favourite, true);
}

// ---- navigation ----

Navigation page_navigation(const char* url) {
  // Main frame, no click, no redirect; as the step table below shows, a false second field is a
  // frame, a true third a click and a true fourth a redirect.
  return Navigation{url, true, false, false};
}
Navigation click(const char* url) {
  // A click in the main frame that is not a redirect.
  return Navigation{url, true, true, false};
}

TEST_F(MainWindowModelTest, OnlyTheLaunchersOwnLoadsNavigateAndOnlyClickedWebLinksLeave) {
  hold_catalogue();
  make_model().show_all_games();
  // show_all_games loads the local page and approves its address for one navigation.
  ASSERT_THAT(ui.loaded_urls, ElementsAre("file:///html/games.html"));

  EXPECT_TRUE(model->on_navigation(page_navigation("file:///html/games.html")));
  EXPECT_EQ(ui.web_loading, true);
  // Allowing the launcher's own load used up its approval.
  EXPECT_THAT(state.allow_next_navigation.approvals(), ElementsAre());

  const struct {
    const char* url;
    bool handed_on;
  } cases[] = {
      {"http://home.example/7", true},  {"HTTPS://home.example/7", true},
      {"file:///etc/passwd", false},    {"javascript:alert(1)", false},
      {"mailto:op@example.com", false}, {"steam://run/1", false},
      {"httpx://odd", false},
  };
  for (const auto& c : cases) {
    platform.opened.clear();
    // The rule lets at most two clicks through within a second, so a step of a full second keeps
    // every case clear of it.
    platform.uptime += 1'000;  // one click a second: within the limit
    // A click never navigates the view itself; it returns false whether or not the address is
    // handed on.
    EXPECT_FALSE(model->on_navigation(click(c.url))) << c.url;
    EXPECT_EQ(platform.opened.size(), c.handed_on ? 1u : 0u) << c.url;
    // The same address without the player's click is cancelled quietly.
    EXPECT_FALSE(model->on_navigation(page_navigation(c.url))) << c.url;
    EXPECT_EQ(platform.opened.size(), c.handed_on ? 1u : 0u) << c.url;
  }
}

// The rule alone, step by step: what each navigation gets after the launcher's approvals.
TEST(NavigationRuleTest, ApprovalsAreTiedToTheLaunchersAddressesAndTheMainFrame) {
  using V = NavigationVerdict;
  struct Step {
    // Approving before deciding mirrors the model, which approves an address just before it loads
    // it.
    const char* approve;  // the launcher loads this first (nullptr: nothing)
    Navigation navigation;
    std::uint64_t at_ms;
    V verdict;
    // Streamed with a failed check to name the step.
    const char* why;
  };
  const char* page = "file:///html/games.html";
  const char* web = "http://op.example/gamelist?id=12";
  // The steps share one rule, so each verdict depends on everything approved and decided before
  // it.
  const std::vector<Step> steps = {
      {nullptr, page_navigation(page), 0, V::cancel, "nothing approved yet"},
      {nullptr,
       {"http://op.example/x", true, false, true},
       0,
       V::cancel,
       "a redirect before any approved load"},
      {page, page_navigation("http://tracker.example/1"), 10, V::cancel,
       "a script's navigation does not take the launcher's approval"},
      {nullptr, page_navigation("http://tracker.example/2"), 20, V::cancel, "nor a second one"},
      {nullptr, {page, false, false, false}, 25, V::cancel, "a frame never takes it"},
      {nullptr, page_navigation(page), 30, V::allow, "the launcher's own load"},
      {nullptr, page_navigation(page), 40, V::cancel, "an approval is taken once"},
      {page, page_navigation(web), 50, V::cancel, "another address"},
      {web, page_navigation(web), 60, V::allow, "two loads close together: the second"},
      {nullptr, page_navigation(page), 70, V::cancel,
       "the older approval went with the newer load"},
      {nullptr,
       {"http://op.example/moved", true, false, true},
       80,
       V::allow,
       "the server redirects the approved load"},
      {nullptr,
       {"http://op.example/moved", false, false, true},
       85,
       V::cancel,
       "a frame's redirect"},
      {nullptr, click("http://home.example/"), 90, V::hand_to_browser, "the player's click"},
      {nullptr, click("http://home.example/"), 95, V::hand_to_browser, "a second click"},
      {nullptr, click("http://home.example/"), 1'089, V::cancel, "a third within the second"},
      {nullptr, click("http://home.example/"), 1'090, V::hand_to_browser,
       "a second after the first"},
      {nullptr, click("file:///etc/passwd"), 5'000, V::cancel, "a click on a local address"},
      {nullptr,
       {"http://home.example/", false, true, false},
       6'000,
       V::cancel,
       "a click inside a frame"},
  };
  NavigationRule rule;
  for (const auto& step : steps) {
    // The approval lands before the decision of the same step.
    if (step.approve != nullptr) rule.approve(step.approve);
    EXPECT_EQ(rule.decide(step.navigation, step.at_ms), step.verdict) << step.why;
  }
}

TEST(NavigationRuleTest, ApprovalsThatNeverReachTheViewAreNotKeptForEver) {
  NavigationRule rule;
  // A hundred approvals of one address, none of them used, as when loads never reach the view.
  for (int i = 0; i < 100; ++i) rule.approve("file:///html/games.html");
  // The rule drops the oldest so that no more than kMaxPendingApprovals are kept.
  EXPECT_EQ(rule.approvals().size(), NavigationRule::kMaxPendingApprovals);
  rule.approve("file:///html/search.html");
  EXPECT_EQ(rule.decide(page_navigation("file:///html/search.html"), 0), NavigationVerdict::allow);
  // Allowing a load clears every approval, including the older ones still pending.
  EXPECT_THAT(rule.approvals(), ElementsAre());
  // So the earlier games.html approvals are gone, and its load is cancelled.
  EXPECT_EQ(rule.decide(page_navigation("file:///html/games.html"), 0), NavigationVerdict::cancel);
}

TEST_F(MainWindowModelTest, ARedirectOfTheLaunchersLoadKeepsItsOverlayAndGoesAhead) {
  hold_catalogue();
  make_model().show_all_games();
  ASSERT_TRUE(model->on_navigation(page_navigation("file:///html/games.html")));
  // The loading flag is cleared by hand first, so any change the redirect made to it would show.
  ui.set_web_loading(false);
  // A main-frame redirect right after the approved load goes ahead, and is not handed to the
  // browser.
  EXPECT_TRUE(model->on_navigation({"http://op.example/moved", true, false, true}));
  EXPECT_EQ(ui.web_loading, false);
  EXPECT_TRUE(platform.opened.empty());
}

TEST_F(MainWindowModelTest, AScriptThatNavigatesWithoutAClickOpensNothing) {
  hold_catalogue();
  make_model();
  // Alternate steps are main-frame and frame navigations; neither has a click, so none is handed
  // on.
  for (int i = 0; i < 320; ++i) {
    // Four milliseconds a step: 320 steps cover 1280 ms.
    platform.uptime += 4;
    const std::string url = "http://popup.example/" + std::to_string(i);
    EXPECT_FALSE(model->on_navigation({url, i % 2 == 0, false, false}));
  }
  EXPECT_TRUE(platform.opened.empty());
  // A page that fires "clicks" reaches the browser at the limit's pace, not its own.
  for (int i = 0; i < 320; ++i) {
    platform.uptime += 4;
    EXPECT_FALSE(model->on_navigation(click("http://popup.example/")));
  }
  // At least the first two clicks of the window get through.
  EXPECT_GE(platform.opened.size(), 2u);
  // At most two per started second: 320 * 4 / 1000 is 1 in integer arithmetic, so the bound is 2 *
  // (1 + 1) = 4.
  EXPECT_LE(platform.opened.size(), 2u * (320u * 4u / 1000u + 1u));
}

TEST_F(MainWindowModelTest, AReadyPageEndsTheLoadingState) {
  hold_catalogue();
  // on_document_ready is what the view calls once the page has loaded.
  make_model().on_document_ready();
  EXPECT_TRUE(state.page_ready);
  EXPECT_EQ(ui.repaints, 1);
  // A single 100 ms wait is recorded alongside the one repaint.
  EXPECT_THAT(ui.waits, ElementsAre(milliseconds(100)));
  EXPECT_EQ(ui.web_loading, false);
  EXPECT_EQ(ui.refresh_busy, false);
}

// ---- tabs and search ----

TEST_F(MainWindowModelTest, TabsShowTheLaunchersOwnPagesWhenTheCatalogueIsHeld) {
  hold_catalogue();
  ASSERT_TRUE(add_favourite(state.local_db, "9"));
  // A favourite missing from the catalogue gives no row, so the page below has one row, not two.
  ASSERT_TRUE(add_favourite(state.local_db, "42"));  // no longer in the catalogue
  ASSERT_TRUE(add_recent(state.local_db, "5"));
  make_model();

  model->on_tab(PageTab::favourites);
  model->on_tab(PageTab::recent);
  model->on_tab(PageTab::all_games);
  EXPECT_THAT(ui.selected_tabs,
              ElementsAre(PageTab::favourites, PageTab::recent, PageTab::all_games));
  // Each expected address is pinned exactly as the model builds it, separator included.
  EXPECT_THAT(ui.loaded_urls,
              ElementsAre("file:///html\\collects.html", "file:///html/recentGames.html",
                          "file:///html/games.html"));
  const fs::path html = state.run_folder / "html";
  EXPECT_EQ(rows_in(html / "collects.html"), 1u);
  EXPECT_NE(read_text(html / "collects.html").find(gbk("沉默")), std::string::npos);
  EXPECT_EQ(rows_in(html / "recentGames.html"), 1u);
  EXPECT_NE(read_text(html / "recentGames.html").find(gbk("热血传奇")), std::string::npos);
  // Every page the model loads has its address approved, in the same order.
  EXPECT_THAT(state.allow_next_navigation.approvals(), ElementsAreArray(ui.loaded_urls));
}

TEST_F(MainWindowModelTest, TabsAskTheWebInterfaceWithoutALocalCatalogue) {
  // No held catalogue: each tab goes to the web interface at the fixture's base, with operator id
  // 12.
  make_model();
  model->on_tab(PageTab::favourites);
  // Recent games are added after the favourites tab, so that load's id list is still "0".
  ASSERT_TRUE(add_recent(state.local_db, "5"));
  ASSERT_TRUE(add_recent(state.local_db, "9"));
  model->on_tab(PageTab::recent);
  model->on_tab(PageTab::all_games);
  // The recent ids follow the order they were added in.
  EXPECT_THAT(ui.loaded_urls, ElementsAre("http://127.0.0.1:1/idtogame?id=12&ids=0",
                                          "http://127.0.0.1:1/idtogame?id=12&ids=5,9",
                                          "http://127.0.0.1:1/gamelist?id=12"));
}

TEST_F(MainWindowModelTest, SearchListsNameOrDescriptionMatchesOnItsOwnPage) {
  hold_catalogue();
  make_model();
  const struct {
    const char* words;
    std::size_t rows;
  } cases[] = {
      {"传奇", 2},    // a name (5) and a description (7)
      {"沉默", 1},    // a name
      {"散人", 1},    // a description
      {"不存在", 0},  // nothing
  };
  for (const auto& c : cases) {
    ui.loaded_urls.clear();
    // Every search writes search.html again, so the row counts below are per search.
    model->on_search(gbk(c.words));
    EXPECT_THAT(ui.loaded_urls, ElementsAre("file:///html/search.html")) << c.words;
    EXPECT_EQ(rows_in(state.run_folder / "html" / "search.html"), c.rows) << c.words;
  }
  ui.loaded_urls.clear();
  // An empty search loads nothing and leaves the search box as it is.
  model->on_search("");
  EXPECT_TRUE(ui.loaded_urls.empty());
  EXPECT_EQ(ui.search_clears, 0);
}

TEST_F(MainWindowModelTest, SearchWithoutALocalCatalogueAsksTheWebInterface) {
  // The words hold a space, '&' and '#', which must not break the query.
  make_model().on_search(gbk("传奇 & 1#"));
  EXPECT_THAT(ui.loaded_urls, ElementsAre("http://127.0.0.1:1/gamelist?id=12&names="
                                          "%E4%BC%A0%E5%A5%87+%26+1%23"));
  // The web-interface search clears the search box once.
  EXPECT_EQ(ui.search_clears, 1);
  EXPECT_THAT(state.allow_next_navigation.approvals(), ElementsAreArray(ui.loaded_urls));
}

TEST_F(MainWindowModelTest, OnlyOperatorOnesLogoOpensALink) {
  // "01" counts as operator 1, so the operator id is compared as a number, and an empty id does
  // not count as one.
  const struct {
    const char* operator_id;
    bool opened;
  } cases[] = {{"1", true}, {"01", true}, {"5", false}, {"7", false}, {"", false}};
  for (const auto& c : cases) {
    // Each case makes a new model, so the operator id is read as the model is made.
    state.record.operator_id = c.operator_id;
    platform.opened.clear();
    make_model().on_logo_link();
    EXPECT_EQ(platform.opened.size(), c.opened ? 1u : 0u) << c.operator_id;
  }
}

TEST_F(MainWindowModelTest, TheNoticeLineMovesAPixelATick) {
  // Each tick moves the notice line once.
  make_model().on_notice_tick();
  model->on_notice_tick();
  EXPECT_EQ(ui.notice_line_moves, 2);
}

// ---- the start page, refresh and the 30-second rule ----

TEST_F(MainWindowModelTest, TheStartPageTimerWaitsForAStartPage) {
  // No start page address has been set, so the timer loads nothing and approves nothing.
  make_model().reload_start_page();
  EXPECT_TRUE(ui.loaded_urls.empty());
  EXPECT_THAT(state.allow_next_navigation.approvals(), ElementsAre());
}

TEST_F(MainWindowModelTest, ARefreshTenSecondsAfterTheLoadReadsNothing) {
  hold_catalogue();
  // Ten seconds after hold_catalogue's load: within the 30 seconds, so the refresh starts no
  // worker.
  platform.uptime += 10'000;
  make_model().on_refresh();
  EXPECT_EQ(ui.refresh_busy, true);
  EXPECT_FALSE(model->catalogue_busy());
  // The held page loads straight away and its address is approved.
  EXPECT_THAT(ui.loaded_urls, ElementsAre("file:///html\\games.html"));
  EXPECT_THAT(state.allow_next_navigation.approvals(), ElementsAreArray(ui.loaded_urls));
  model->reload_start_page();
  // A later start-page reload loads the same page again.
  EXPECT_EQ(ui.loaded_urls.size(), 2u);
}

TEST_F(MainWindowModelTest, ALaterRefreshReadsOnAWorkerAndKeepsTheCatalogueWhenItFails) {
  hold_catalogue();
  const std::uint64_t loaded = state.last_catalogue_load;
  // Past the 30 seconds since the held load, so the refresh reads the catalogue again on a worker.
  platform.uptime += 31'000;
  make_model().refresh_catalogue();
  EXPECT_TRUE(model->catalogue_busy());
  EXPECT_EQ(ui.refresh_busy, true);
  EXPECT_TRUE(ui.loaded_urls.empty());  // the page follows the reload

  // Runs the worker's posted result on the test thread.
  finish_catalogue_work();
  ASSERT_EQ(catalogue.calls().size(), 1u);
  // A refresh reads the games only, without the configuration.
  EXPECT_FALSE(catalogue.calls()[0].with_config);
  // The worker is given the time of the last load.
  EXPECT_EQ(catalogue.calls()[0].last_load_ms, loaded);
  EXPECT_THAT(ui.loaded_urls, ElementsAre("file:///html\\games.html"));
  // The fake catalogue has no games to answer with here, so the load fails and the three held
  // games stay.
  EXPECT_EQ(state.game_list.size(), 3u);
  // A failed read leaves the load time as it was.
  EXPECT_EQ(state.last_catalogue_load, loaded);
}

TEST_F(MainWindowModelTest, ALaterRefreshThatReadsReplacesTheCatalogueAndItsPage) {
  hold_catalogue();
  // The fake's next load answers with these two games.
  catalogue.answer_games({game("11", "新区"), game("5", "热血传奇")});
  platform.uptime += 31'000;
  make_model().refresh_catalogue();
  finish_catalogue_work();

  ASSERT_EQ(state.game_list.size(), 2u);
  EXPECT_EQ(state.game_list[0].id, "11");
  // After a read, the last load time is the clock's time; uptime is an atomic, read here with
  // load().
  EXPECT_EQ(state.last_catalogue_load, platform.uptime.load());
  EXPECT_THAT(ui.loaded_urls, ElementsAre("file:///html\\games.html"));
  const fs::path page = state.run_folder / "html" / "games.html";
  EXPECT_EQ(rows_in(page), 2u);
  EXPECT_NE(read_text(page).find(gbk("新区")), std::string::npos);
}

TEST_F(MainWindowModelTest, ANewerRefreshSupersedesTheOlder) {
  hold_catalogue();
  // Loads wait in the fake until let_loads_go, so the first refresh stays in flight.
  catalogue.hold_loads();
  catalogue.answer_games({game("20", "旧的")});  // what the superseded reload reads
  platform.uptime += 31'000;
  make_model().on_refresh();
  ASSERT_TRUE(catalogue.wait_for_loads(1));
  model->reload_start_page();  // waits for the running reload
  // reload_start_page did not start a load of its own.
  EXPECT_EQ(catalogue.calls().size(), 1u);
  model->on_refresh();  // replaces it
  ASSERT_TRUE(catalogue.wait_for_loads(2));
  // The superseded worker ends with what its load read, and reports nothing.
  ASSERT_TRUE(testing::wait_until([&] { return model->workers_running() == 1; }));
  // Changes the answer before release, so the newer load reads these games and the older one keeps
  // what it read before.
  catalogue.answer_games({game("21", "新的")});
  catalogue.let_loads_go();
  finish_catalogue_work();
  model.reset();                    // waits for every worker
  // One post in all: the newer refresh's.
  EXPECT_EQ(ui.total_posts(), 1u);  // the superseded reload reported nothing
  ASSERT_EQ(state.game_list.size(), 1u);
  EXPECT_EQ(state.game_list[0].id, "21");
  // The page was loaded once, for the newer result.
  EXPECT_THAT(ui.loaded_urls, ElementsAre("file:///html\\games.html"));
}

TEST_F(MainWindowModelTest, EndingTheModelWhileAWorkerWaitsPostsNothing) {
  hold_catalogue();
  catalogue.hold_loads();
  catalogue.answer_games({game("20", "旧的")});
  platform.uptime += 31'000;
  make_model().on_refresh();
  // The refresh is running on a worker when the model goes.
  ASSERT_TRUE(model->catalogue_busy());
  ASSERT_TRUE(catalogue.wait_for_loads(1));
  model.reset();  // its worker is asked to stop, and its load ends with what it read
  // The waiting worker posted nothing, not even after its load ended.
  EXPECT_EQ(ui.total_posts(), 0u);
  EXPECT_TRUE(ui.loaded_urls.empty());
}

// ---- the start-up ----

TEST_F(MainWindowModelTest, StartsUpThroughTheWebInterface) {
  // The handler needs the server's base address, which is known only once the server exists, so a
  // shared string is filled in after construction.
  auto base = std::make_shared<std::string>();
  testing::WebOperator web(
      [base](const testing::WebRequest& request) { return operator_answer(request, *base, true); });
  *base = web.base();
  state.connection.web_base = web.base();
  state.startup_state = true;
  // An old launcher copy outside the run folder.
  const fs::path old_copy = write("elsewhere/postern", "old copy");
  // del.dat names that copy; the start-up deletes the file it names and then del.dat itself.
  write("tmp/del.dat", gbk_from_path(old_copy));
  // A leftover backup in the run folder, which the start-up deletes.
  write("Mir/postern.bak", "before the update");
  write(fs::path("Mir") / path_from_utf8("\xE7\x83\xAD\xE8\xA1\x80\xE4\xBC\xA0\xE5\xA5\x87") /
            "ZevoZuRez.ini",
        "[Settings]");
  environment.remote_size = {};  // the real HEAD

  // start_catalogue returns at once; the work runs on a worker.
  make_model().start_catalogue();
  EXPECT_TRUE(model->catalogue_busy());
  finish_catalogue_work();

  const CurrentGame& game = state.current_game;
  EXPECT_EQ(game.folder, gbk("热血传奇"));
  EXPECT_EQ(game.id, "7");
  EXPECT_EQ(game.account_mode, 2);
  EXPECT_EQ(state.default_game.id, "7");
  EXPECT_EQ(ui.game_name, gbk("热血传奇"));
  // The web path leaves the local game list empty.
  EXPECT_TRUE(state.game_list.empty());  // pages come from the web
  // The flag stays set until the player chooses a game.
  EXPECT_TRUE(state.startup_state);      // until the player chooses
  EXPECT_EQ(state.start_page_url, web.base() + "/gamelist?id=12");

  EXPECT_FALSE(state.config.real_name_required);
  EXPECT_EQ(state.config.kfurl, "http://kf");
  EXPECT_EQ(ui.notice_line, gbk("欢迎光临本服务器"));
  // Six pixels a byte of the encoded notice text.
  EXPECT_EQ(ui.notice_line_width, 6 * static_cast<int>(gbk("欢迎光临本服务器").size()));

  ASSERT_EQ(state.upgrade_list.size(), 1u);
  EXPECT_EQ(state.upgrade_list[0].kind, UpgradeKind::launcher);
  EXPECT_EQ(state.upgrade_list[0].md5, "111");
  // The upgrade file's address is made from the web base.
  EXPECT_EQ(state.upgrade_list[0].url, web.base() + "/files/postern");

  // The web path opens the update window and shows display settings for the game's folder, found
  // through the mixed-case settings file.
  EXPECT_THAT(log.calls, ElementsAre("open_update_window", "enable_first_action_button",
                                     "show_display_settings", "start_server_list",
                                     "focus_first_action_button"));
  ASSERT_EQ(log.server_lists.size(), 1u);
  EXPECT_EQ(log.server_lists[0].server_list_address2, "http://sl2/7");

  // The notice line's, the start page's and the periodic refresh's; the 10 ms one has no work
  // yet.
  EXPECT_THAT(ui.running_timers(),
              ElementsAre(milliseconds(20), milliseconds(2'000), milliseconds(900'000)));
  EXPECT_EQ(ui.favourite, false);
  // The single-instance name is registered only after the catalogue work.
  EXPECT_THAT(platform.registered, ElementsAre(single_instance_name(state)));
  EXPECT_FALSE(fs::exists(old_copy));
  EXPECT_FALSE(fs::exists(platform.temp / "del.dat"));
  EXPECT_FALSE(fs::exists(dir() / "Mir" / "postern.bak"));
  // A full start-up gives no notices.
  EXPECT_TRUE(ui.notices.empty());

  // The start-page timer loads the operator's page, and that load is allowed once.
  ASSERT_EQ(ui.fire_timer(milliseconds(2'000)), 1);
  EXPECT_THAT(ui.loaded_urls, ElementsAre(web.base() + "/gamelist?id=12"));
  // The first navigation to the loaded address is allowed; the second is cancelled because the
  // approval was used.
  EXPECT_TRUE(model->on_navigation({ui.loaded_urls[0], true, false, false}));
  EXPECT_FALSE(model->on_navigation({ui.loaded_urls[0], true, false, false}));
  // The 20 ms timer is the notice line's.
  ASSERT_EQ(ui.fire_timer(milliseconds(20)), 1);
  EXPECT_EQ(ui.notice_line_moves, 1);

  // The ready page ends the start-page timer; the others run on.
  model->on_document_ready();
  EXPECT_THAT(ui.running_timers(), ElementsAre(milliseconds(20), milliseconds(900'000)));
  EXPECT_THAT(ui.stopped_timers, ElementsAre(milliseconds(2'000)));
  // The periodic refresh reloads the page (from the web: nothing to read first).
  ASSERT_EQ(ui.fire_timer(milliseconds(900'000)), 1);
  EXPECT_EQ(ui.refresh_busy, true);
  // The periodic refresh loaded the page a second time.
  EXPECT_EQ(ui.loaded_urls.size(), 2u);

  // The window's timers end with the model.
  model.reset();
  EXPECT_TRUE(ui.timers.empty());
}

TEST_F(MainWindowModelTest, TellsThePlayerWhenNoDefaultGameCanBeRead) {
  testing::WebOperator web(
      [](const testing::WebRequest& request) { return operator_answer(request, {}, false); });
  state.connection.web_base = web.base();
  make_model().start_catalogue();
  finish_catalogue_work();

  EXPECT_THAT(ui.notices, ElementsAre(gbk("默认服务器读取失败...")));
  EXPECT_EQ(state.current_game.id, "");
  EXPECT_EQ(ui.game_name, "");
  // No upgrade list is kept when the default game is not read.
  EXPECT_TRUE(state.upgrade_list.empty());
  // The rest of the start-up goes on.
  EXPECT_TRUE(ui.timer_running(milliseconds(2'000)));
  // Registration still happens.
  EXPECT_EQ(platform.registered.size(), 1u);
}

TEST_F(MainWindowModelTest, StartsUpFromTheCatalogueItReads) {
  // As the operator's database holds it: the configuration, and the games by descending orderby.
  CatalogueLoad load;
  // Loaded means the fake hands this catalogue to the model as read.
  load.status = CatalogueLoadStatus::loaded;
  load.config.gg = gbk("新区开放");
  load.config.smrz = "1";
  load.config.real_name_required = true;
  load.games = {game("7", "王者归来", "", "1"), game("5", "热血传奇")};
  catalogue.answer(load);
  state.connection.host = "catalogue.example";
  state.connection.database = "games";

  make_model().start_catalogue();
  finish_catalogue_work();

  ASSERT_EQ(catalogue.calls().size(), 1u);
  const FedCatalogue::Call call = catalogue.calls()[0];
  // The start-up read asks for the configuration too.
  EXPECT_TRUE(call.with_config);
  // Zero: no load has happened before.
  EXPECT_EQ(call.last_load_ms, 0u);  // never loaded before
  // The source carries the operator id and the connection values set on the state.
  EXPECT_EQ(call.source.operator_id, "12");
  EXPECT_EQ(call.source.connection.host, "catalogue.example");
  EXPECT_EQ(call.source.connection.database, "games");

  ASSERT_EQ(state.game_list.size(), 2u);
  EXPECT_EQ(state.game_list[0].id, "7");
  // The load time is the clock's at the read.
  EXPECT_EQ(state.last_catalogue_load, platform.uptime.load());
  EXPECT_TRUE(state.config.real_name_required);
  EXPECT_EQ(ui.notice_line, gbk("新区开放"));
  // The first game read becomes the current game, with its account mode.
  EXPECT_EQ(state.current_game.folder, gbk("王者归来"));
  EXPECT_EQ(state.current_game.account_mode, 1);
  // The start page is the local page written from the catalogue.
  EXPECT_EQ(state.start_page_url, "file:///html\\games.html");
  EXPECT_EQ(rows_in(state.run_folder / "html" / "games.html"), 2u);
  // No upgrade list on this path, so the update window is not opened; the server list starts and
  // the first action button gets focus.
  EXPECT_THAT(log.calls, ElementsAre("start_server_list", "focus_first_action_button"));
  EXPECT_THAT(platform.registered, ElementsAre(single_instance_name(state)));

  // Within 30 seconds the start page loads without reading again.
  platform.uptime += 2'000;
  // Two seconds is within the 30 seconds, so firing the timer only loads the held page.
  ASSERT_EQ(ui.fire_timer(milliseconds(2'000)), 1);
  EXPECT_FALSE(model->catalogue_busy());
  EXPECT_EQ(catalogue.calls().size(), 1u);
  EXPECT_THAT(ui.loaded_urls, ElementsAre("file:///html\\games.html"));
}

TEST_F(MainWindowModelTest, ADatabaseThatNeverAnswersDoesNotHoldTheWindow) {
  auto base = std::make_shared<std::string>();
  testing::WebOperator web(
      [base](const testing::WebRequest& request) { return operator_answer(request, *base, true); });
  *base = web.base();
  state.connection.web_base = web.base();
  // The catalogue read never returns until released.
  catalogue.hold_loads();

  make_model().start_catalogue();
  // The set-up has returned while the worker waits for the database; the window still answers.
  EXPECT_TRUE(model->catalogue_busy());
  ASSERT_TRUE(catalogue.wait_for_loads(1));
  model->on_tab(PageTab::favourites);
  // Without a local catalogue yet, the tab goes to the web interface.
  EXPECT_THAT(ui.loaded_urls, ElementsAre(web.base() + "/idtogame?id=12&ids=0"));

  catalogue.let_loads_go();  // the connect gives up: the web interface it is
  finish_catalogue_work();
  EXPECT_EQ(state.current_game.id, "7");
  // The start-up falls back to the web path and reads the default game there.
  EXPECT_EQ(state.start_page_url, web.base() + "/gamelist?id=12");
}

// ---- the window's set-up ----

TEST_F(MainWindowModelTest, TheSetUpInstallsTheModelAndStartsTheCatalogue) {
  testing::WebOperator web(
      [](const testing::WebRequest& request) { return operator_answer(request, {}, false); });
  // on_main_window_created takes the connection, hooks and environment from this set-up, as the
  // window gives them.
  MainWindowSetUp set_up;
  ConnectionValues connection;
  connection.web_base = web.base();
  set_up.connection = connection;
  set_up.hooks = recording_hooks(log);
  set_up.environment = environment;
  state.local_db.close_v2();

  // Installs a global model reachable through main_window_model().
  ASSERT_TRUE(on_main_window_created(platform, ui.front_end(), state, set_up));
  ASSERT_NE(main_window_model(), nullptr);
  // 12 is the operator id the fixture's record carries.
  EXPECT_EQ(ui.logo, 12);  // the operator's own logo, or the default for an id without one
  // The Ui's events go to the installed model.
  EXPECT_EQ(ui.events, main_window_model());
  // Nothing is approved before the start page's own load approves its address.
  EXPECT_THAT(state.allow_next_navigation.approvals(), ElementsAre());
  EXPECT_TRUE(state.startup_state);
  // Registration waits for the catalogue work.
  EXPECT_TRUE(platform.registered.empty());  // registration follows the catalogue

  // The test thread runs posted work until the start-up ends.
  while (main_window_model()->catalogue_busy()) {
    ASSERT_TRUE(ui.wait_for_post());
    ui.run_posted();
  }
  EXPECT_EQ(platform.registered.size(), 1u);
  // Releasing clears the global model and the Ui's event target.
  release_main_window(ui);
  EXPECT_EQ(main_window_model(), nullptr);
  EXPECT_EQ(ui.events, nullptr);
}

// ---- the server list in the window ----

class ServerListWiringTest : public MainWindowModelTest {
 protected:
  // The model with the launcher's own server-list hooks, as the window makes it.
  MainWindowModel& make_wired_model() {
    // Unlike make_model, this uses main_window_hooks, so choosing a game really fetches and checks
    // servers.
    model =
        std::make_unique<MainWindowModel>(platform, ui, ui, ui, state, state, state.upgrade_list,
                                          main_window_hooks(platform, ui, ui, state), environment);
    // Picks arrive through ui.events, so it must point at the new model.
    ui.events = model.get();
    return *model;
  }

  // Plays the UI thread until `done` holds; false after 20 s.
  bool pump_until(const std::function<bool()>& done) {
    // Waits up to 50 ms for each post and runs what came.
    return testing::wait_until(done, std::chrono::seconds(20), [this] {
      ui.wait_for_post(milliseconds(50));
      ui.run_posted();
    });
  }

  // A pick far enough from the last one to start its own check.
  void pick(int index) {
    // A second apart, so each pick starts its own check.
    platform.uptime += 1'000;
    ui.events->on_server_selected(index);
  }
};

TEST_F(ServerListWiringTest, ChoosingAGameFillsTheTreeAndPickingAServerChecksIt) {
  testing::SilentListener online;
  testing::SilentListener offline;
  // A port that was just open and is now closed, so a check against it fails.
  const int offline_port = offline.port();
  offline.close();
  ASSERT_GT(online.port(), 0);
  const std::string online_port = std::to_string(online.port());
  // One group opened in the [expand] section; the "250,4" key gives its server two numbers in the
  // tree.
  const std::string document = "[Setup]\r\n[expand]\r\n" + gbk("一区") + "=1\r\n" +  //
                               "1=" + gbk("一区|比奇|1|127.0.0.1|") + online_port + "|0\r\n" +
                               "250,4=" + gbk("一区|盟重|1|127.0.0.1|") +
                               std::to_string(offline_port) + "|0\r\n" +
                               "2=" + gbk("二区|白日门|1|127.0.0.1|") + online_port + "|0\r\n";
  testing::WebOperator lists([&](const testing::WebRequest& request) {
    testing::WebReply reply;
    // Other paths answer 404, so only the game's own list address can fill the tree.
    if (request.path != "/list/9") reply.status = 404;
    reply.body = mark_plain_document(document);
    return reply;
  });

  hold_catalogue();
  // Game 9's list points at the local server.
  state.game_list[2].serverlist = lists.base() + "/list/9";
  make_wired_model().on_web_cmd(row_call(state.game_list[2]));
  ASSERT_FALSE(ui.status_pictures.empty());
  EXPECT_EQ(ui.status_pictures.front(), StatusPicture::game_chosen);
  // The buttons stay off until a server is checked online.
  EXPECT_EQ(ui.action_buttons_enabled, false);

  ASSERT_TRUE(pump_until([&] { return ui.server_trees_set == 1; }));
  // Groups have true in the second field; the [expand] entry makes the first group's third true;
  // only the 250,4 server carries numbers other than -1.
  const std::vector<ServerTreeItem> expected = {
      {gbk("一区"), true, true, -1, -1},     {gbk("比奇"), false, false, -1, -1},
      {gbk("盟重"), false, false, 250, 4},   {gbk("二区"), true, false, -1, -1},
      {gbk("白日门"), false, false, -1, -1},
  };
  EXPECT_EQ(ui.server_tree, expected);
  EXPECT_EQ(ui.loading_panel, false);
  // The first item is selected once the tree is set.
  EXPECT_THAT(ui.selected_server_items, ElementsAre(0));
  // The list-loaded picture, then item 0's check: a group picked for the first time.
  ASSERT_TRUE(pump_until([&] { return ui.status_pictures.size() == 3; }));
  EXPECT_THAT(ui.status_pictures,
              ElementsAre(StatusPicture::game_chosen, StatusPicture::list_loaded,
                          StatusPicture::first_group_pick));
  EXPECT_EQ(ui.action_buttons_enabled, false);

  // Item 1 is on the open listener's port.
  pick(1);
  ASSERT_TRUE(pump_until([&] { return ui.status_pictures.back() == StatusPicture::online; }));
  EXPECT_EQ(ui.action_buttons_enabled, true);
  // Online sets the login connection state to 1.
  EXPECT_EQ(state.login_connection_state, 1);

  // Item 2 is on the closed port.
  pick(2);
  ASSERT_TRUE(pump_until([&] { return ui.status_pictures.back() == StatusPicture::offline; }));
  EXPECT_EQ(ui.action_buttons_enabled, false);
  EXPECT_EQ(state.login_connection_state, 0);

  // Choosing the game again leaves the server: buttons off, the game-chosen picture.
  pick(1);
  ASSERT_TRUE(pump_until([&] { return ui.status_pictures.back() == StatusPicture::online; }));
  // Clearing the id makes the same row count as a new game, so the server is left and the list
  // fetched again.
  state.current_game.id.clear();
  model->on_web_cmd(row_call(state.game_list[2]));
  EXPECT_EQ(ui.status_pictures.back(), StatusPicture::game_chosen);
  EXPECT_EQ(ui.action_buttons_enabled, false);
  EXPECT_EQ(state.login_connection_state, 0);
  // The new fetch fills the tree a second time.
  ASSERT_TRUE(pump_until([&] { return ui.server_trees_set == 2; }));
}

TEST(ServerTreePaletteTest, ColoursFollowTheIndexOrValueRule) {
  struct Case {
    int key;
    std::optional<ColourRef> colour;
  };
  const Case cases[] = {
      {-1, std::nullopt},  // the default colour
      {0, 0x000000},          {1, 0x000084},   {7, 0xC6C3C6},  {152, 0x5A696B}, {249, 0x0000FF},
      {252, 0xFF0000},        {255, 0xFFFFFF}, {-2, 0x000000},  // below 256 but no index: entry 0
      {256, 0x000100},  // from 256 on, a colour value itself
      {0x00336699, 0x336699},
  };
  for (const Case& c : cases) {
    // An optional: empty where the default colour applies.
    EXPECT_EQ(tree_colour(c.key), c.colour) << c.key;
  }
  // An index past the palette gives entry 0.
  EXPECT_EQ(palette_colour(300), palette_colour(0));
  // The same address both times: one palette, built once.
  EXPECT_EQ(&server_tree_palette(), &server_tree_palette());  // built once
}

}  // namespace
}  // namespace postern
