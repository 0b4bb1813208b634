// Catalogue retrieval: the database load on a private MariaDB server, the web fallback against a
// web operator on loopback, the default game, the self-update check and the closing clean-ups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text_codecs.h"
#include "catalogue/catalogue.h"
#include "catalogue/operator_fixtures.h"
#include "resources/embedded.h"
#include "support/loopback_ports.h"
#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Builds expected values from UTF-8 literals in the GBK form the catalogue code returns.
GbkString gbk(const char* utf8) {
  return utf8_to_gbk(Utf8View(utf8));
}

// The user agents by which the web operator tells the three attempts apart.
constexpr char kHttpRequestAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
// The second attempt's agent; the table in the fetch test expects the three agents in this order
// within each pass.
constexpr char kWinhttpAgent[] =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
// The third attempt is expected to reach the server with an empty or absent User-Agent;
// get_header_value gives an empty string in both cases.
constexpr char kPlainGetAgent[] = "";

// A pause that returns at once and counts.
struct CountingPause {
  // All three fields are shared_ptrs, so the copy captured by function() and the test's own object
  // see the same counter and list.
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::chrono::milliseconds>> durations =
      std::make_shared<std::vector<std::chrono::milliseconds>>();

  std::function<bool(std::chrono::milliseconds, std::stop_token)> function() const {
    // Captures a copy of *this whose pointers share state with the original. It records the call
    // before answering, and returns false once a stop is requested, which the fetch takes as the
    // signal to end.
    return [*this](std::chrono::milliseconds duration, std::stop_token stop) {
      ++*count;
      std::lock_guard lock(*mutex);
      durations->push_back(duration);
      return !stop.stop_requested();
    };
  }
};

// The cases expect leading blanks to be skipped, an optional sign to be accepted, trailing junk to
// be ignored, non-numbers and the empty text to read as 0, and overflow to clamp to LLONG_MAX.
// account_mode_value clamps the same way to INT_MAX.
TEST(CatalogueInteger, ReadsNumbersAsTheOperatorsToolsWriteThem) {
  const std::pair<const char*, long long> cases[] = {
      {"7", 7},      {"07", 7},  {" 12", 12}, {"-3", -3}, {"+4", 4},
      {"12abc", 12}, {"abc", 0}, {"", 0},     {"\t9", 9}, {"99999999999999999999", LLONG_MAX},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(catalogue_integer(text), value) << text;
  EXPECT_EQ(account_mode_value("99999999999"), INT_MAX);
  EXPECT_EQ(account_mode_value("2"), 2);
}

// Submission is required when smrz is anything but "0", the empty text included, or when the
// region contains one of the comma-separated smdq names. The region callback runs only when smrz
// is "0" and at least one non-empty name exists, so ",," asks nobody. An empty region matches no
// name.
TEST(RealNameRule, RequiresSubmissionByFlagOrByRegion) {
  struct Case {
    const char* what;
    const char* smrz;
    const char* smdq;
    const char* region;
    bool region_asked;
    bool required;
  };
  const Case cases[] = {
      {"flag set", "1", "北京", "北京市", false, true},
      {"no flag at all counts as set", "", "", "", false, true},
      {"region listed second", "0", "北京,上海", "上海市 电信", true, true},
      {"region listed first", "0", "北京,上海", "北京市 联通", true, true},
      {"region not listed", "0", "北京,上海", "广东省 电信", true, false},
      {"no names: nobody asked", "0", "", "上海", false, false},
      {"only separators: nobody asked", "0", ",,", "上海", false, false},
      {"no region known", "0", "北京,上海", "", true, false},
  };
  for (const auto& c : cases) {
    bool asked = false;
    // The lambda records whether the lookup ran; the table checks this apart from the result.
    const bool required = real_name_required(gbk(c.smrz), gbk(c.smdq), [&] {
      asked = true;
      return gbk(c.region);
    });
    EXPECT_EQ(required, c.required) << c.what;
    EXPECT_EQ(asked, c.region_asked) << c.what;
  }
}

// A load is due when last is 0, when now is at least 30,000 ms past last, or when now is earlier
// than last. For example, 100,000 to 129,999 is 29,999 ms, so that load is not due, while 130,000
// is exactly 30 s and is due.
TEST(CatalogueLoadDue, FollowsTheThirtySecondRule) {
  const struct {
    std::uint64_t last, now;
    bool due;
  } cases[] = {
      {0, 5, true},               // never loaded
      {100'000, 100'000, false},  // just loaded
      {100'000, 129'999, false},  // within 30 s
      {100'000, 130'000, true},   // 30 s later
      {100'000, 90'000, true},    // a clock that went back proves nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catalogue_load_due(c.last, c.now), c.due) << c.last << " " << c.now;
  }
}

// ---- the database ----

class CatalogueDatabase : public ::testing::Test {
 protected:
  // If the server values carry a problem, every OperatorDatabase reports it and each test stops at
  // its problem() assertion.
  testing::MariaDbServer server = testing::mariadb_server();

  // operator_id is a text, so tests can also pass ids that are not numbers.
  CatalogueSource source_for(const testing::OperatorDatabase& db, const char* operator_id = "12") {
    CatalogueSource source;
    source.connection = db.connection();
    source.operator_id = operator_id;
    return source;
  }
};

// Operator 12 has three games (7 first by `orderby`) and operator 13 one more.
void fill_demo_catalogue(testing::OperatorDatabase& db) {
  // ASSERT_TRUE in a void helper only returns from the helper, so the calling test keeps running
  // after a failed insert and fails later on the expected rows.
  ASSERT_TRUE(db.add_config(12, {{"gg", "欢迎来到传奇世界，新区今日开放"},
                                 {"smrzapiurl", "http://smrz.example/api"},
                                 {"yhxy", "http://example/yhxy"},
                                 {"yszc", "http://example/yszc"},
                                 {"smrz", "1"},
                                 {"kfurl", "http://example/kf"},
                                 {"smdq", "北京"}}));
  ASSERT_TRUE(db.add_config(13, {{"gg", "another operator"}, {"smrz", "0"}}));
  ASSERT_TRUE(db.add_game(12, {{"id", "5"},
                               {"gamename", "热血传奇"},
                               {"orderby", "10"},
                               {"m2", "0"},
                               {"introduce", "经典1.76"}}));
  // Game 7 fills all fifteen columns. Its 1,500-byte introduce followed by non-ASCII text checks
  // that long values survive the round trip, and its orderby of 30 is operator 12's highest.
  ASSERT_TRUE(db.add_game(12, {{"id", "7"},
                               {"gamename", "王者's 归来"},
                               {"showname", "2"},
                               {"introduce", std::string(1500, 'x') + "魔法"},
                               {"opentime", "今日19:00"},
                               {"webhome", "http://home.example/7"},
                               {"serverlist", "http://lists.example/7.txt"},
                               {"gamedata", "http://data.example/7.zip"},
                               {"icon", "1"},
                               {"orderby", "30"},
                               {"bgimage", "1"},
                               {"m2", "2"},
                               {"updateurl", "http://files.example/postern"},
                               {"serverlist2", "http://lists2.example/7.txt"},
                               {"isshow", "0"}}));
  // webhome and more left NULL.
  ASSERT_TRUE(db.add_game(12, {{"id", "9"}, {"gamename", "沉默"}, {"orderby", "20"}}));
  ASSERT_TRUE(db.add_game(13, {{"id", "11"}, {"gamename", "别家"}, {"orderby", "99"}}));
}

TEST_F(CatalogueDatabase, LoadsTheOperatorsConfigAndGamesInGbk) {
  testing::OperatorDatabase db(server, "cat_load");
  ASSERT_EQ(db.problem(), "");
  fill_demo_catalogue(db);

  // true also asks for the config row. A last load of 0 makes the load due at any now.
  const CatalogueLoad load = load_catalogue(source_for(db), true, 0, 1'000);
  ASSERT_EQ(load.status, CatalogueLoadStatus::loaded);
  EXPECT_EQ(load.config.gg, gbk("欢迎来到传奇世界，新区今日开放"));
  EXPECT_EQ(load.config.smrzapiurl, "http://smrz.example/api");
  EXPECT_EQ(load.config.yhxy, "http://example/yhxy");
  EXPECT_EQ(load.config.yszc, "http://example/yszc");
  EXPECT_EQ(load.config.kfurl, "http://example/kf");
  EXPECT_EQ(load.config.smdq, gbk("北京"));
  EXPECT_TRUE(load.config.real_name_required);

  // Games come back in descending orderby: 30, 20, 10 gives ids 7, 9, 5. Operator 13's game 11 is
  // left out.
  ASSERT_EQ(load.games.size(), 3u);
  EXPECT_EQ(load.games[0].id, "7");
  EXPECT_EQ(load.games[1].id, "9");
  EXPECT_EQ(load.games[2].id, "5");
  const GameRecord& seven = load.games[0];
  // Texts with non-ASCII characters come back as GBK; the ASCII-only URLs and numbers compare as
  // they were written.
  EXPECT_EQ(seven.gamename, gbk("王者's 归来"));
  EXPECT_EQ(seven.showname, "2");
  EXPECT_EQ(seven.introduce, std::string(1500, 'x') + gbk("魔法"));
  EXPECT_EQ(seven.opentime, gbk("今日19:00"));
  EXPECT_EQ(seven.webhome, "http://home.example/7");
  EXPECT_EQ(seven.serverlist, "http://lists.example/7.txt");
  EXPECT_EQ(seven.gamedata, "http://data.example/7.zip");
  EXPECT_EQ(seven.icon, "1");
  EXPECT_EQ(seven.orderby, "30");
  EXPECT_EQ(seven.bgimage, "1");
  EXPECT_EQ(seven.m2, "2");
  EXPECT_EQ(seven.updateurl, "http://files.example/postern");
  EXPECT_EQ(seven.serverlist2, "http://lists2.example/7.txt");
  EXPECT_EQ(seven.isshow, "0");
  // NULLs read as empty texts.
  EXPECT_EQ(load.games[1].gamename, gbk("沉默"));
  EXPECT_EQ(load.games[1].webhome, "");
  EXPECT_EQ(load.games[1].m2, "");

  // Without the config request the config stays empty, and real_name_required stays false instead
  // of following the empty-flag rule that an empty smrz counts as set.
  const CatalogueLoad games_only = load_catalogue(source_for(db), false, 0, 1'000);
  ASSERT_EQ(games_only.status, CatalogueLoadStatus::loaded);
  EXPECT_EQ(games_only.config.gg, "");
  EXPECT_FALSE(games_only.config.real_name_required);
  EXPECT_EQ(games_only.games.size(), 3u);
}

// The id has to reach SQL as a bound value: "0 or 1=1" then matches no uid, and the load still
// succeeds with no games and an empty config.
TEST_F(CatalogueDatabase, TheOperatorIdReachesSqlAsAValue) {
  testing::OperatorDatabase db(server, "cat_injection");
  ASSERT_EQ(db.problem(), "");
  fill_demo_catalogue(db);
  // Concatenated, this id would list every operator's games.
  const CatalogueLoad load = load_catalogue(source_for(db, "0 or 1=1"), true, 0, 1'000);
  ASSERT_EQ(load.status, CatalogueLoadStatus::loaded);
  EXPECT_TRUE(load.games.empty());
  EXPECT_EQ(load.config.gg, "");
}

TEST_F(CatalogueDatabase, TheRegionRuleAsksTheAddressServiceOnlyWhenItMatters) {
  testing::OperatorDatabase db(server, "cat_region");
  ASSERT_EQ(db.problem(), "");
  ASSERT_TRUE(db.add_config(12, {{"smrz", "0"}, {"smdq", "北京,上海"}}));
  ASSERT_TRUE(db.add_config(14, {{"smrz", "0"}, {"smdq", "北京,广州"}}));
  ASSERT_TRUE(db.add_config(15, {{"smrz", "0"}, {"smdq", ""}}));
  for (int uid : {12, 14, 15}) ASSERT_TRUE(db.add_game(uid, {{"id", "1"}, {"gamename", "g"}}));

  // The responder reads base through the shared pointer because the address is known only after
  // the server has started.
  auto base = std::make_shared<std::string>();
  testing::WebOperator service([base](const testing::WebRequest& request) {
    if (request.path == "/") {
      return testing::WebReply{200, "<html><iframe src=\"//" + base->substr(7) + "/where\">",
                               "text/html"};
    }
    return testing::WebReply{200,
                             "<title>您的IP地址是：203.0.113.9</title><p>来自：上海市 电信\n</p>",
                             "text/html; charset=utf-8"};
  });
  *base = service.base();

  // Operator 12 lists the region the service returns, so submission is required. Operator 14 does
  // not list it. Operator 15 has no names, so no request is made. A lookup costs two requests: the
  // root page and the page named in its iframe.
  const struct {
    const char* uid;
    bool required;
    std::size_t requests;
  } cases[] = {{"12", true, 2}, {"14", false, 2}, {"15", false, 0}};
  std::size_t before = 0;
  for (const auto& c : cases) {
    CatalogueSource source = source_for(db, c.uid);
    // Only the first address service is pointed at the loopback server.
    source.address_services.addresses[0] = service.base() + "/";
    const CatalogueLoad load = load_catalogue(source, true, 0, 1'000);
    ASSERT_EQ(load.status, CatalogueLoadStatus::loaded) << c.uid;
    EXPECT_EQ(load.config.real_name_required, c.required) << c.uid;
    // Counts this case's requests as the growth of the running total.
    EXPECT_EQ(service.requests().size() - before, c.requests) << c.uid;
    before = service.requests().size();
  }
}

TEST_F(CatalogueDatabase, AGameListWithMissingColumnsAndOddValuesStillLoads) {
  // Only four gamelist columns, with id and m2 as texts, so rows can hold non-numeric ids and
  // modes.
  testing::OperatorDatabase db(
      server, "cat_partial", "id varchar(20), gamename varchar(100), m2 varchar(20), orderby int");
  ASSERT_EQ(db.problem(), "");
  ASSERT_TRUE(
      db.add_game(12, {{"id", "abc"}, {"gamename", "无数字"}, {"m2", "x"}, {"orderby", "2"}}));
  ASSERT_TRUE(db.add_game(12, {{"id", "3"}, {"orderby", "1"}}));

  const CatalogueLoad load = load_catalogue(source_for(db), true, 0, 1'000);
  ASSERT_EQ(load.status, CatalogueLoadStatus::loaded);
  ASSERT_EQ(load.games.size(), 2u);
  EXPECT_EQ(load.games[0].id, "abc");
  EXPECT_EQ(load.games[0].gamename, gbk("无数字"));
  EXPECT_EQ(load.games[0].m2, "x");
  EXPECT_EQ(load.games[0].serverlist, "");  // no such column
  EXPECT_EQ(load.games[1].gamename, "");    // NULL
  // No config row: every value empty, and an empty flag is not "0".
  EXPECT_EQ(load.config.gg, "");
  EXPECT_TRUE(load.config.real_name_required);

  // Ids match as integers, so "3" finds the second row; its NULL m2 reads as account mode 0.
  const auto found = find_default_game(load.games, "3");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->game.account_mode, 0);
  // "abc" is also the first row's id, and both read as 0, so that first row is returned with its
  // gamename as folder.
  const auto odd = find_default_game(load.games, "abc");  // both read as 0
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->game.folder, gbk("无数字"));
}

TEST_F(CatalogueDatabase, ReadsNothingWithinThirtySecondsOfTheLastLoad) {
  testing::OperatorDatabase db(server, "cat_clock");
  ASSERT_EQ(db.problem(), "");
  fill_demo_catalogue(db);
  const CatalogueSource source = source_for(db);
  CatalogueSource unreachable = source;
  // A closed port shows that the unchanged cases never connect: any attempt would fail instead.
  unreachable.connection.port = testing::closed_port();

  const struct {
    const char* what;
    const CatalogueSource* source;
    std::uint64_t last, now;
    CatalogueLoadStatus status;
  } cases[] = {
      {"first load", &source, 0, 5'000, CatalogueLoadStatus::loaded},
      {"10 s later", &source, 100'000, 110'000, CatalogueLoadStatus::unchanged},
      {"a moment before 30 s", &source, 100'000, 129'999, CatalogueLoadStatus::unchanged},
      {"30 s later", &source, 100'000, 130'000, CatalogueLoadStatus::loaded},
      {"nothing is even tried", &unreachable, 100'000, 110'000, CatalogueLoadStatus::unchanged},
  };
  for (const auto& c : cases) {
    const CatalogueLoad load = load_catalogue(*c.source, false, c.last, c.now);
    EXPECT_EQ(load.status, c.status) << c.what;
    // The game count, 3 or 0, also tells a real load from an unchanged one.
    EXPECT_EQ(load.games.size(), c.status == CatalogueLoadStatus::loaded ? 3u : 0u) << c.what;
  }
}

TEST_F(CatalogueDatabase, FailsWhenTheDatabaseCannotServeTheList) {
  testing::OperatorDatabase db(server, "cat_fail");
  ASSERT_EQ(db.problem(), "");
  CatalogueSource no_host = source_for(db);
  no_host.connection.host.clear();
  CatalogueSource no_server = source_for(db);
  no_server.connection.port = testing::closed_port();
  CatalogueSource wrong_password = source_for(db);
  wrong_password.connection.password += "-wrong";
  // This database connects normally, but with gamelist dropped the game query fails.
  testing::OperatorDatabase no_tables(server, "cat_notables");
  ASSERT_TRUE(no_tables.run("drop table gamelist"));
  const CatalogueSource no_list = source_for(no_tables);

  const std::pair<const char*, const CatalogueSource*> cases[] = {
      {"empty host", &no_host},
      {"nothing listening", &no_server},
      {"wrong password", &wrong_password},
      {"no game list", &no_list},
  };
  for (const auto& [what, source] : cases) {
    // Each source fails at a different step: no host, no listener, refused login and a missing
    // table. All of them must report failed with no games.
    const CatalogueLoad load = load_catalogue(*source, true, 0, 1'000);
    EXPECT_EQ(load.status, CatalogueLoadStatus::failed) << what;
    EXPECT_TRUE(load.games.empty()) << what;
  }
}

TEST(CatalogueSilentDatabase, AServerThatNeverAnswersFailsAfterTheConnectTimeout) {
  testing::SilentListener listener;
  ASSERT_NE(listener.port(), 0u);
  CatalogueSource source;
  source.connection.host = "127.0.0.1";
  source.connection.port = listener.port();
  source.connection.user = "nobody";
  source.operator_id = "12";
  // Returns at all only because the connect is bounded; the caller is a worker thread.
  EXPECT_EQ(load_catalogue(source, true, 0, 1'000).status, CatalogueLoadStatus::failed);
}

// ---- the default game and the self-update check ----

std::vector<GameRecord> games_5_7_9() {
  // Ids 5, 7 and 9, with each other field carrying its id as a suffix, so every mapped field can
  // be traced to its source record.
  std::vector<GameRecord> games(3);
  const char* ids[] = {"5", "7", "9"};
  for (std::size_t i = 0; i < games.size(); ++i) {
    games[i].id = ids[i];
    games[i].gamename = std::string("game") + ids[i];
    games[i].serverlist = std::string("list") + ids[i];
    games[i].serverlist2 = std::string("list2-") + ids[i];
    games[i].gamedata = std::string("data") + ids[i];
    games[i].m2 = "1";
    games[i].updateurl = std::string("http://update/") + ids[i];
  }
  return games;
}

// Both ids are read as integers: "07" finds 7, "8" finds nothing, and "" reads as 0, which no id
// matches.
TEST(DefaultGame, IsTheFirstGameWhoseIdMatchesAsAnInteger) {
  const auto games = games_5_7_9();
  const std::pair<const char*, const char*> cases[] = {
      {"7", "game7"}, {"07", "game7"}, {"5", "game5"}, {"8", nullptr}, {"", nullptr}};
  for (const auto& [id, folder] : cases) {
    const auto found = find_default_game(games, id);
    ASSERT_EQ(found.has_value(), folder != nullptr) << id;
    if (found) {
      EXPECT_EQ(found->game.folder, folder) << id;
    }
  }
  // gamename becomes folder, serverlist and serverlist2 the two list addresses, gamedata the
  // package address, and m2 the account mode.
  const auto seven = find_default_game(games, "7");
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->game.id, "7");
  EXPECT_EQ(seven->game.server_list_address, "list7");
  EXPECT_EQ(seven->game.server_list_address2, "list2-7");
  EXPECT_EQ(seven->game.package_address, "data7");
  EXPECT_EQ(seven->game.account_mode, 1);
  EXPECT_EQ(seven->updateurl, "http://update/7");
}

class SelfUpdate : public testing::Sandbox {
 protected:
  fs::path executable;
  void SetUp() override {
    Sandbox::SetUp();
    // The running launcher is 60,001 bytes, the size the remote sizes below are compared against.
    executable = write("run/postern", std::string(60'001, 'P'));
  }
};

// The cases expect an entry only when the address is at least 11 bytes, no Demo.exe is in the run
// folder, and the remote size is over 50,000 and differs from the local size. So 50,001 is due
// although it is smaller than 60,001. The size callback runs only after the first two checks pass,
// and its -1 and -2 results are never due.
TEST_F(SelfUpdate, IsDueOnlyForALargerDifferentRemoteFile) {
  const std::string eleven = "http://a.bc";  // 11 bytes
  const struct {
    const char* what;
    std::string url;
    bool demo;
    std::int64_t remote;
    bool asked;
    bool due;
  } cases[] = {
      {"address of 10 bytes", "http://a.b", false, 70'000, false, false},
      {"address of 11 bytes", eleven, false, 70'000, true, true},
      {"Demo.exe present", eleven, true, 70'000, false, false},
      {"same size", eleven, false, 60'001, true, false},
      {"50,000 bytes", eleven, false, 50'000, true, false},
      {"50,001 bytes", eleven, false, 50'001, true, true},
      {"not found", eleven, false, -1, true, false},
      {"no request", eleven, false, -2, true, false},
  };
  for (const auto& c : cases) {
    // Demo.exe is cleared before each case, so only the case that writes it sees it.
    fs::remove(dir() / "run" / "Demo.exe");
    if (c.demo) write("run/Demo.exe", "demo");
    bool asked = false;
    const auto entry =
        self_update_entry(dir() / "run", executable, c.url, [&](const std::string& url) {
          asked = true;
          EXPECT_EQ(url, c.url);
          return c.remote;
        });
    EXPECT_EQ(asked, c.asked) << c.what;
    ASSERT_EQ(entry.has_value(), c.due) << c.what;
    if (entry) {
      EXPECT_EQ(entry->kind, UpgradeKind::launcher) << c.what;
      EXPECT_EQ(entry->source, UpgradeSource::launcher) << c.what;
      // Every due entry carries the fixed md5 text "111", whatever the file holds.
      EXPECT_EQ(entry->md5, "111") << c.what;
      EXPECT_EQ(entry->url, c.url) << c.what;
    }
  }
}

TEST_F(SelfUpdate, ALauncherThatCannotReadItsOwnSizeDoesNotReplaceItself) {
  // With no readable local size there is nothing to compare, so no entry is made even though
  // 70,000 would otherwise be due.
  EXPECT_FALSE(self_update_entry(dir() / "run", dir() / "run" / "missing", "http://a.bc/x",
                                 [](const std::string&) { return std::int64_t{70'000}; }));
}

// ---- the web interface's answers ----

TEST(DefaultGameAnswer, NeedsSixFieldsAfterTheByteOrderMarkLeftovers) {
  struct Case {
    const char* what;
    const char* answer;
    const char* folder;  // nullptr: no game
    const char* id;
    int account_mode;
    const char* updateurl;
    const char* serverlist2;
  };
  // Answers split on '|'. The fields are folder, id, server list, package, account mode and update
  // address, with an optional seventh for the second server list. Leading '?' characters (one or
  // two in these cases) are stripped from the folder. Fewer than six fields give no game, and a
  // mode that is not a number reads as 0.
  const Case cases[] = {
      {"six fields", "热血传奇|7|http://s|http://d|2|http://u/postern", "热血传奇", "7", 2,
       "http://u/postern", ""},
      {"seven fields", "a|7|s|d|0|u|s2", "a", "7", 0, "u", "s2"},
      {"two question marks", "??热血|7|s|d|1|u|s2", "热血", "7", 1, "u", "s2"},
      {"one question mark", "?a|8|s|d|1|u", "a", "8", 1, "u", ""},
      {"mode not a number", "a|7|s|d|x|u", "a", "7", 0, "u", ""},
      {"five fields", "a|7|s|d|1", nullptr, "", 0, "", ""},
      {"no bars", "not found", nullptr, "", 0, "", ""},
      {"empty", "", nullptr, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    const auto found = parse_default_game_answer(gbk(c.answer));
    ASSERT_EQ(found.has_value(), c.folder != nullptr) << c.what;
    if (!found) continue;
    EXPECT_EQ(found->game.folder, gbk(c.folder)) << c.what;
    EXPECT_EQ(found->game.id, c.id) << c.what;
    EXPECT_EQ(found->game.account_mode, c.account_mode) << c.what;
    EXPECT_EQ(found->updateurl, c.updateurl) << c.what;
    EXPECT_EQ(found->game.server_list_address2, c.serverlist2) << c.what;
  }
  const auto full = parse_default_game_answer("f|7|list|data|1|upd|list2");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->game.server_list_address, "list");
  EXPECT_EQ(full->game.package_address, "data");
}

TEST(ConfigAnswer, LosesOnlyOneQuestionMark) {
  struct Case {
    const char* what;
    const char* answer;
    bool parsed;
    const char* smrz;
    bool required;
    bool notice_shown;
    const char* yhxy;
    const char* kfurl;
  };
  const Case cases[] = {
      {"three parts", "1||欢迎光临本服||http://smrz", true, "1", true, true, "", ""},
      {"one mark dropped", "?0||短||u", true, "0", false, false, "", ""},
      {"only one mark dropped", "??0||x||u", true, "?0", true, false, "", ""},
      {"seven bytes of notice", "0||1234567||u||y1||y2", true, "0", false, true, "y1", ""},
      {"six bytes of notice", "0||123456||u||y1||y2||kf", true, "0", false, false, "y1", "kf"},
      {"four parts", "0||1234567||u||y1", true, "0", false, true, "", ""},
      {"two parts", "0||x", false, "", false, false, "", ""},
  };
  for (const auto& c : cases) {
    const auto web = parse_config_answer(gbk(c.answer));
    ASSERT_EQ(web.has_value(), c.parsed) << c.what;
    if (!web) continue;
    EXPECT_EQ(web->config.smrz, c.smrz) << c.what;
    EXPECT_EQ(web->config.real_name_required, c.required) << c.what;
    EXPECT_EQ(web->notice_shown, c.notice_shown) << c.what;
    EXPECT_EQ(web->config.yhxy, c.yhxy) << c.what;
    EXPECT_EQ(web->config.kfurl, c.kfurl) << c.what;
  }
  const auto full = parse_config_answer(gbk("1||公告||api||a||b||c"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->config.gg, gbk("公告"));
  EXPECT_EQ(full->config.smrzapiurl, "api");
  EXPECT_EQ(full->config.yszc, "b");
}

TEST(DefaultGameFetch, TriesThreePassesOfThreeOperationsWithPauses) {
  // A 404 body holds no bar, so every attempt counts as failed.
  testing::WebOperator web([](const testing::WebRequest&) {
    return testing::WebReply{404, "no such game"};
  });
  CountingPause pause;
  CatalogueEnvironment environment;
  environment.pause = pause.function();

  // With no bar in any answer, all three passes of three operations run: 9 attempts with a 500 ms
  // pause between consecutive ones, 8 pauses in all. The last body is returned as it came.
  const GbkString answer = fetch_default_game_answer(web.base(), "7", environment);
  EXPECT_EQ(answer, "no such game");
  const auto requests = web.requests();
  ASSERT_EQ(requests.size(), 9u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, "/defaultGame") << i;
    EXPECT_EQ(requests[i].params.at("gid"), "7") << i;
    const char* agents[] = {kHttpRequestAgent, kWinhttpAgent, kPlainGetAgent};
    // Within each pass the operation is told by its agent, so request i uses agents[i % 3].
    EXPECT_EQ(requests[i].user_agent, agents[i % 3]) << i;
  }
  EXPECT_EQ(pause.count->load(), 8);
  for (auto duration : *pause.durations) EXPECT_EQ(duration, std::chrono::milliseconds(500));
}

TEST(DefaultGameFetch, StopsAtTheFirstAnswerWithABar) {
  auto served = std::make_shared<std::atomic<int>>(0);
  testing::WebOperator web([served](const testing::WebRequest&) {
    // The fifth attempt (winhttp_request of the second pass) is the first to get the game.
    if (++*served < 5) return testing::WebReply{500, "busy"};
    return testing::WebReply{200, "\xEF\xBB\xBF??热血|7|s|d|0|u"};
  });
  CountingPause pause;
  CatalogueEnvironment environment;
  environment.pause = pause.function();

  const GbkString answer = fetch_default_game_answer(web.base(), "7", environment);
  EXPECT_EQ(web.requests().size(), 5u);
  EXPECT_EQ(web.requests().back().user_agent, kWinhttpAgent);
  // Five attempts need four pauses between them. The bar in the fifth answer ends the loop without
  // another pause.
  EXPECT_EQ(pause.count->load(), 4);
  const auto found = parse_default_game_answer(answer);
  ASSERT_TRUE(found);
  // The answer kept the leading byte order mark bytes and the two '?', and the parser still
  // recovers the folder from it.
  EXPECT_EQ(found->game.folder, gbk("热血"));
}

TEST(DefaultGameFetch, AStopEndsItAtOnce) {
  testing::WebOperator web([](const testing::WebRequest&) { return testing::WebReply{404, "x"}; });
  std::stop_source stop;
  stop.request_stop();
  // A stop requested before the call means no request at all and an empty answer.
  EXPECT_EQ(fetch_default_game_answer(web.base(), "7", {}, stop.get_token()), "");
  EXPECT_TRUE(web.requests().empty());

  // A stop during a pause ends the fetch after that attempt.
  std::stop_source later;
  CatalogueEnvironment environment;
  // This pause requests the stop itself and then reports it, so only the first attempt is made and
  // the result is empty rather than that attempt's body.
  environment.pause = [&later](std::chrono::milliseconds, std::stop_token token) {
    later.request_stop();
    return !token.stop_requested();
  };
  EXPECT_EQ(fetch_default_game_answer(web.base(), "7", environment, later.get_token()), "");
  EXPECT_EQ(web.requests().size(), 1u);
}

// ---- the catalogue thread ----

class CatalogueThread : public testing::Sandbox {
 protected:
  CatalogueRequest request;
  CountingPause pause;

  void SetUp() override {
    Sandbox::SetUp();
    request.source.operator_id = "12";
    request.source.connection.host = "127.0.0.1";
    request.source.connection.port = testing::closed_port();  // the database is down
    request.default_game_id = "7";
    request.run_folder = dir() / "Mir";
    // A 1,000-byte launcher differs from the 60,000-byte file served below, so a self-update is
    // due unless a Demo.exe sits beside it.
    request.executable = write("Mir/postern", std::string(1'000, 'P'));
    request.now_ms = 1'000;
    request.environment.pause = pause.function();
  }
};

// The demo operator's answers, with a launcher file of 60,000 bytes at /files/postern.
testing::WebReply operator_answer(const testing::WebRequest& request, const std::string& base) {
  // Only gid 7 names a game. Its update address points back at this server's /files/postern, so
  // the size check has a real file to measure.
  if (request.path == "/defaultGame" && request.params.count("gid") &&
      request.params.at("gid") == "7") {
    return {200, "热血传奇|7|http://sl/7|http://gd/7|2|" + base + "/files/postern|http://sl2/7"};
  }
  if (request.path == "/getconfig/12") {
    return {200, "1||欢迎光临本服务器||http://smrz||http://yhxy||http://yszc||http://kf"};
  }
  if (request.path == "/files/postern") {
    return {200, std::string(60'000, 'L'), "application/octet-stream"};
  }
  return {404, "not found"};
}

// With the database down, the thread fetches the default game over the web, checks the update
// file's size with HEAD, then reads the config. Each first attempt succeeds, so no pause happens.
TEST_F(CatalogueThread, FallsBackToTheWebInterface) {
  auto base = std::make_shared<std::string>();
  testing::WebOperator web(
      [base](const testing::WebRequest& seen) { return operator_answer(seen, *base); });
  *base = web.base();
  request.source.connection.web_base = web.base();

  const CatalogueOutcome outcome = catalogue_thread(request);
  EXPECT_FALSE(outcome.from_database());
  ASSERT_TRUE(outcome.default_game);
  const CurrentGame& game = outcome.default_game->game;
  EXPECT_EQ(game.folder, gbk("热血传奇"));
  EXPECT_EQ(game.id, "7");
  EXPECT_EQ(game.server_list_address, "http://sl/7");
  EXPECT_EQ(game.package_address, "http://gd/7");
  EXPECT_EQ(game.account_mode, 2);
  EXPECT_EQ(game.server_list_address2, "http://sl2/7");
  EXPECT_FALSE(outcome.default_game_failed);

  ASSERT_TRUE(outcome.self_update);
  EXPECT_EQ(outcome.self_update->url, web.base() + "/files/postern");
  EXPECT_EQ(outcome.self_update->kind, UpgradeKind::launcher);

  ASSERT_TRUE(outcome.web_config);
  EXPECT_TRUE(outcome.web_config->config.real_name_required);
  EXPECT_EQ(outcome.web_config->config.gg, gbk("欢迎光临本服务器"));
  EXPECT_TRUE(outcome.web_config->notice_shown);
  EXPECT_EQ(outcome.web_config->config.kfurl, "http://kf");
  // Without a database load the start page is the web game list for operator 12.
  EXPECT_EQ(outcome.start_page_url, web.base() + "/gamelist?id=12");

  std::vector<std::string> seen;
  for (const auto& r : web.requests()) seen.push_back(r.method + " " + r.path);
  EXPECT_THAT(seen, ElementsAre("GET /defaultGame", "HEAD /files/postern", "GET /getconfig/12"));
  EXPECT_EQ(pause.count->load(), 0);
}

// A Demo.exe beside the launcher skips the check. A launcher of exactly 60,000 bytes matches the
// remote size and is not replaced, while the default game is still found.
TEST_F(CatalogueThread, ChecksNoUpdateBesideADemoOrForAnEqualFile) {
  auto base = std::make_shared<std::string>();
  testing::WebOperator web(
      [base](const testing::WebRequest& seen) { return operator_answer(seen, *base); });
  *base = web.base();
  request.source.connection.web_base = web.base();

  write("Mir/Demo.exe", "demo");
  EXPECT_FALSE(catalogue_thread(request).self_update);
  fs::remove(dir() / "Mir" / "Demo.exe");

  request.executable = write("Mir/postern", std::string(60'000, 'P'));
  const CatalogueOutcome same = catalogue_thread(request);
  EXPECT_TRUE(same.default_game);
  EXPECT_FALSE(same.self_update);
}

TEST_F(CatalogueThread, TellsWhenTheWebInterfaceNamesNoDefaultGame) {
  testing::WebOperator web([](const testing::WebRequest&) {
    return testing::WebReply{404, "not found"};
  });
  request.source.connection.web_base = web.base();

  // Nine failed fetch attempts with eight pauses mark default_game_failed. web_config is empty
  // because the 404 body parses as no config, yet the start page still falls back to the web list.
  const CatalogueOutcome outcome = catalogue_thread(request);
  EXPECT_FALSE(outcome.default_game);
  EXPECT_TRUE(outcome.default_game_failed);
  EXPECT_FALSE(outcome.web_config);
  EXPECT_EQ(outcome.start_page_url, web.base() + "/gamelist?id=12");
  std::size_t asked = 0;
  for (const auto& r : web.requests()) asked += r.path == "/defaultGame";
  EXPECT_EQ(asked, 9u);
  EXPECT_EQ(pause.count->load(), 8);
}

TEST_F(CatalogueThread, LoadsFromTheDatabaseAndUnpacksThePagePictures) {
  const auto server = testing::mariadb_server();
  testing::OperatorDatabase db(server, "cat_thread");
  ASSERT_EQ(db.problem(), "");
  fill_demo_catalogue(db);
  request.source.connection = db.connection();
  // Port 1 stands for an address that is never asked, since the database answers first.
  request.source.connection.web_base = "http://127.0.0.1:1";  // never asked
  // A size of -1 means not found, so no self-update is due despite the game's updateurl.
  request.environment.remote_size = [](const std::string&) { return std::int64_t{-1}; };

  const CatalogueOutcome outcome = catalogue_thread(request);
  ASSERT_TRUE(outcome.from_database());
  EXPECT_EQ(outcome.load.games.size(), 3u);
  EXPECT_EQ(outcome.load.config.gg, gbk("欢迎来到传奇世界，新区今日开放"));
  ASSERT_TRUE(outcome.default_game);
  EXPECT_EQ(outcome.default_game->game.folder, gbk("王者's 归来"));
  EXPECT_EQ(outcome.default_game->updateurl, "http://files.example/postern");
  EXPECT_FALSE(outcome.self_update);
  // A database load switches the start page to the local games.html. The thread also unpacks the
  // embedded picture archive into run_folder/html and leaves no zip behind.
  EXPECT_EQ(outcome.start_page_url, "file:///html\\games.html");

  ASSERT_FALSE(embedded_file("html_images.zip").empty());
  EXPECT_TRUE(fs::exists(dir() / "Mir" / "html" / "ListBG.png"));
  EXPECT_TRUE(fs::exists(dir() / "Mir" / "html" / "ItemSelectBG.png"));
  EXPECT_FALSE(fs::exists(dir() / "Mir" / "html" / "html_images.zip"));
}

// ---- closing clean-ups ----

class CleanUps : public testing::Sandbox {};

// The marker names one path in GBK. Only an existing file given by an absolute path that is not
// the running launcher is deleted, and the marker itself is removed in every case.
TEST_F(CleanUps, TheDeleteMarkerTakesOnlyAnotherLauncherCopy) {
  const fs::path launcher = write("new/postern", "running");
  const fs::path marker = dir() / "tmp" / "del.dat";
  struct Case {
    const char* what;
    std::string named;  // UTF-8 path written GBK, as the launcher writes it
    fs::path target;
    bool deleted;
  };
  // The old copy sits under a non-ASCII folder, so the GBK name in the marker must map back to the
  // same path.
  const fs::path old_copy = dir() / path_from_utf8("旧") / "postern";
  const Case cases[] = {
      {"the old copy", utf8_from_path(old_copy), old_copy, true},
      {"the running launcher", utf8_from_path(launcher), launcher, false},
      {"a folder", utf8_from_path(dir() / "folder"), dir() / "folder", false},
      {"a relative name", "relative-file", dir() / "relative-file", false},
      {"nothing named", "", {}, false},
  };
  fs::create_directories(dir() / "folder");
  write("relative-file", "kept");
  for (const auto& c : cases) {
    // Only the old-copy case needs its file; the folder and the relative file are made once before
    // the loop.
    if (c.target == old_copy) write(fs::relative(old_copy, dir()), "old");
    write("tmp/del.dat", utf8_to_gbk(Utf8View(c.named)));
    EXPECT_EQ(handle_delete_marker(marker, launcher), c.deleted) << c.what;
    if (!c.target.empty()) {
      EXPECT_EQ(fs::exists(c.target), !c.deleted) << c.what;
    }
    EXPECT_FALSE(fs::exists(marker)) << c.what;
  }
  EXPECT_TRUE(fs::exists(launcher));
  EXPECT_FALSE(handle_delete_marker(marker, launcher));  // no marker at all
}

TEST_F(CleanUps, TheSelfUpdateBackupGoes) {
  const fs::path launcher = write("Mir/postern", "new");
  write("Mir/postern.bak", "old");
  // For launcher postern the backup is postern.bak in the same folder. A second call finds none
  // and returns false.
  EXPECT_TRUE(remove_update_backup(launcher));
  EXPECT_FALSE(fs::exists(dir() / "Mir" / "postern.bak"));
  EXPECT_TRUE(fs::exists(launcher));
  EXPECT_FALSE(remove_update_backup(launcher));
}

}  // namespace
}  // namespace postern
