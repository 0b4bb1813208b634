// The demo operator against the shared private MariaDB server: the seed loads with the MariaDB
// client as the demo command loads it, and every endpoint of the catalogue web interface answers
// what the tables hold, in UTF-8, with rows whose WebCmd calls carry the catalogue values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/text_codecs.h"
#include "data/mysql_connection.h"
#include "net/http_client.h"
#include "support/child_process.h"
#include "support/html_reader.h"
#include "support/mariadb_env.h"
#include "support/sandbox.h"
#include "tools/demo/demo_operator_process.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

using Server = postern::testing::MariaDbValues;

// Empty problem: the values were read.
std::string read_server(Server& server) {
  // Fills `server` from the file named by POSTERN_MARIADB_ENV; any text read_mariadb_env returns
  // is passed back unchanged as the problem.
  return postern::testing::read_mariadb_env(POSTERN_MARIADB_ENV, server);
}

// The stream is a temporary, so the text is flushed and the file closed before its permissions are
// narrowed to owner read and write; callers write server passwords into these files.
void write_private_file(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

// Runs `argv` with standard input from `input`; the exit code, or -1 when it could not start or
// did not end within two minutes.
int run_with_input(const std::vector<std::string>& argv, const fs::path& input,
                   const fs::path& output) {
  // Standard input and output are both files; wait gives an empty optional when the two minutes
  // pass, and value_or turns that into the same -1 as a failed start.
  testing::ChildOptions options;
  options.input = input;
  options.output = output;
  testing::ChildProcess child;
  if (!child.start(argv, options)) return -1;
  return child.wait(std::chrono::minutes(2)).value_or(-1);
}

using OperatorProcess = testing::DemoOperatorProcess;

struct Reply {
  int status = 0;  // 0: no answer
  std::string content_type;
  std::string body;
};

// Uses a fresh client per request, waiting up to 10 seconds to connect and 30 to read; when
// httplib yields no result the default Reply comes back, so status 0 tells a failed request apart
// from any HTTP status.
Reply get(int port, const std::string& target) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(10);
  client.set_read_timeout(30);
  auto result = client.Get(target.c_str());
  if (!result) return {};
  return {result->status, result->get_header_value("Content-Type"), result->body};
}

// Keeps empty parts: an empty text gives one empty part, and "a||" split on "|" gives "a", "", "".
// The loop returns only once no separator is left, after pushing the tail.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  while (true) {
    std::size_t at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

// One row of a served game page, read as a browser would.
struct PageRow {
  std::optional<std::vector<std::string>> call;  // WebCmd's arguments
  std::string badge_source;                      // empty: no badge
  bool highlighted_background = false;
  std::string html;  // the row's markup as served
};

// Cuts the page at each list_container opening tag, each piece running to the next marker or the
// page end, so markup before the first marker is dropped. Each piece is parsed on its own: the
// first javascript:WebCmd( link gives the call, the first hot element's first image gives the
// badge, and the first list_row element decides the highlight.
std::vector<PageRow> page_rows(const std::string& page) {
  std::vector<PageRow> rows;
  const std::string marker = "<div id=\"list_container\">";
  for (std::size_t at = page.find(marker); at != std::string::npos;) {
    std::size_t next = page.find(marker, at + marker.size());
    PageRow row;
    // `next - at` is the length up to the following marker; npos as the length takes the rest of
    // the page.
    row.html = page.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const auto tree = testing::parse_html(row.html);
    for (const testing::HtmlNode* link : tree->by_tag("a")) {
      const std::string href = link->attr("href");
      // Other links are skipped; when no link calls WebCmd, call stays empty, and the tests report
      // that row as one that does not parse.
      if (!href.starts_with("javascript:WebCmd(")) continue;
      row.call = testing::webcmd_arguments(href);
      break;
    }
    const auto hot = tree->by_class("hot");
    if (!hot.empty()) {
      const auto images = hot.front()->by_tag("img");
      if (!images.empty()) row.badge_source = images.front()->attr("src");
    }
    const auto lines = tree->by_class("list_row");
    // With no list_row element at all, the row counts as not highlighted.
    row.highlighted_background = !lines.empty() && lines.front()->has_class("list_row_create_new");
    rows.push_back(std::move(row));
    at = next;
  }
  return rows;
}

// Takes each row's second WebCmd argument, which is the game id in expected_call's order, and "?"
// for a row with no call or fewer than two arguments, so a malformed row still appears in the
// compared list.
std::vector<std::string> row_ids(const std::vector<PageRow>& rows) {
  std::vector<std::string> ids;
  for (const PageRow& row : rows)
    ids.push_back(row.call && row.call->size() > 1 ? (*row.call)[1] : "?");
  return ids;
}

// A catalogue row as the seed stored it, in UTF-8.
using Row = std::map<std::string, std::string>;

// Text with no leading digits gives 0, so an empty column compares as zero.
long long number(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

// Built once by SetUpTestSuite and read by every test through `suite`; problem is non-empty when
// any setup step failed, and SetUp then fails each test with that text.
struct Suite {
  std::string problem;
  Server server;
  fs::path folder;
  std::string database;
  fs::path operator_env;
  fs::path launcher_file;
  fs::path pictures;
  fs::path log;
  // Stays null when setup stops before the operator starts; TearDownTestSuite stops it only when
  // it is set.
  std::unique_ptr<OperatorProcess> demo_operator;
  std::vector<Row> games;    // every operator's, in descending orderby
  std::vector<Row> configs;  // every operator's
};

// Allocated in SetUpTestSuite and deleted in TearDownTestSuite; null outside that span.
Suite* suite = nullptr;

// Each fetched row becomes a column-name-to-text map, each value converted from GBK to UTF-8 so it
// compares directly with what the pages serve; a failed query gives an empty vector, not an error.
std::vector<Row> read_table(MySqlConnection& db, const std::string& sql) {
  std::vector<Row> rows;
  if (!db.run_query(sql)) return rows;
  const MySqlResult result = db.store_result();
  unsigned columns = db.field_count(result);
  MySqlRow row = nullptr;
  while (db.fetch_row(result, row)) {
    Row out;
    for (unsigned i = 0; i < columns; ++i) {
      int index = static_cast<int>(i);
      out[db.field_name(result, index)] = gbk_to_utf8_text(db.row_column_text(result, row, index));
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

// Creates a database, loads the seed into it with the MariaDB client and writes the operator's
// connection file for it. Empty text: done.
std::string prepare_database(const Suite& s, const std::string& database, const fs::path& env) {
  // No database is named here, since the test database may not exist yet.
  MySqlConnection db;
  if (!db.connect(s.server.host, s.server.user, s.server.password, "", s.server.port)) {
    return "cannot connect: " + db.error_text();
  }
  // A leftover database of the same name is dropped first, so the seed always loads into an empty
  // one.
  db.drop_database("if exists " + database);
  bool created = db.create_database(database + " character set gbk");
  // The error text is read while the connection is still open, before disconnect.
  std::string error = db.error_text();
  db.disconnect();
  if (!created) return "cannot create " + database + ": " + error;

  // The credentials go in a defaults file, so they do not appear in the client's argument list.
  fs::path client_file = s.folder / "client.cnf";
  write_private_file(client_file, "[client]\nuser=" + s.server.user + "\npassword=" +
                                      s.server.password + "\nhost=" + s.server.host +
                                      "\nport=" + std::to_string(s.server.port) + "\n");
  // The client reads POSTERN_DEMO_SEED as its standard input and writes to the suite log;
  // --protocol=tcp makes it use the given host and port, not a local socket.
  int code = run_with_input({"mariadb", "--defaults-file=" + client_file.string(), "--protocol=tcp",
                             "--database=" + database},
                            POSTERN_DEMO_SEED, s.log);
  if (code != 0) return "the seed did not load (mariadb exit code " + std::to_string(code) + ")";

  // Written only after the seed loaded, so an operator connection file exists only for a seeded
  // database.
  write_private_file(
      env, "MARIADB_HOST=" + s.server.host + "\nMARIADB_PORT=" + std::to_string(s.server.port) +
               "\nMARIADB_USER=" + s.server.user + "\nMARIADB_PASSWORD=" + s.server.password +
               "\nMARIADB_DATABASE=" + database + "\n");
  return {};
}

// A failed connection leaves the database in place and reports nothing.
void drop_database(const Suite& s, const std::string& database) {
  MySqlConnection db;
  if (db.connect(s.server.host, s.server.user, s.server.password, "", s.server.port)) {
    db.drop_database("if exists " + database);
  }
}

// One seeded database and one demo operator for the whole suite (CTest runs each test in its own
// process, so each gets its own).
class DemoOperatorTest : public ::testing::Test {
 protected:
  // Each step stops at the first problem and leaves it in s.problem; later fields stay empty, and
  // TearDownTestSuite checks each before undoing it.
  static void SetUpTestSuite() {
    suite = new Suite;
    Suite& s = *suite;
    s.problem = read_server(s.server);
    if (!s.problem.empty()) return;
    // mkdtemp replaces the six X's in place, so afterwards pattern names the created directory.
    std::string pattern = (fs::temp_directory_path() / "postern-demo-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      s.problem = "mkdtemp failed";
      return;
    }
    s.folder = pattern;
    s.log = s.folder / "demo-operator.log";
    // The pid in the name keeps test processes running at the same time on separate databases.
    s.database = "postern_demo_test_" + std::to_string(::getpid());
    s.operator_env = s.folder / "operator.env";
    s.problem = prepare_database(s, s.database, s.operator_env);
    if (!s.problem.empty()) return;

    MySqlConnection db;
    if (!db.connect(s.server.host, s.server.user, s.server.password, s.database, s.server.port)) {
      s.problem = "cannot connect to " + s.database;
      return;
    }
    // The tables are read back from the server, not from the seed file, so the expected values are
    // what the server stored, converted to UTF-8.
    s.games = read_table(db, "select * from gamelist");
    s.configs = read_table(db, "select * from config");
    db.disconnect();
    // Catalogue order: the seed's orderby values have one width, so their numbers order them.
    std::stable_sort(s.games.begin(), s.games.end(), [](const Row& a, const Row& b) {
      // Equal orderby values keep their fetch order: rows with 30, 20, 20 give the 30 first, then
      // both 20s as fetched. at throws when a row lacks the column.
      return number(a.at("orderby")) > number(b.at("orderby"));
    });

    s.launcher_file = s.folder / "postern";
    // 70000 bytes of the pattern i*7 cut to char, zero bytes included, hence binary mode; the
    // served copy and the reported length are compared against this file.
    std::string launcher(70000, '\0');
    for (std::size_t i = 0; i < launcher.size(); ++i) launcher[i] = static_cast<char>(i * 7);
    std::ofstream(s.launcher_file, std::ios::binary) << launcher;
    s.pictures = s.folder / "pictures";
    fs::create_directories(s.pictures);
    // The pictures folder holds ListBG.png and New.gif; secret.png lies outside it, for the path
    // cases of ServesTheLauncherFileAndThePicturesOnly.
    std::ofstream(s.pictures / "ListBG.png", std::ios::binary) << "list background";
    std::ofstream(s.pictures / "New.gif", std::ios::binary) << "new badge";
    std::ofstream(s.folder / "secret.png", std::ios::binary) << "outside the pictures";

    // --port 0 lets the operator pick a free port, which port() reads back; a non-empty start
    // result becomes the suite's problem.
    s.demo_operator = std::make_unique<OperatorProcess>();
    s.problem =
        s.demo_operator->start({"--port", "0", "--env", s.operator_env.string(), "--launcher",
                                s.launcher_file.string(), "--pictures", s.pictures.string()},
                               s.log);
  }

  // Runs even when setup stopped early, so each undo step checks its field first. The folder, with
  // its log, is kept whenever HasFailure reports a failure.
  static void TearDownTestSuite() {
    Suite& s = *suite;
    if (s.demo_operator) {
      int code = s.demo_operator->stop();
      EXPECT_EQ(code, 0) << "the demo operator did not end cleanly on SIGTERM; see " << s.log;
    }
    if (!s.database.empty()) drop_database(s, s.database);
    if (!s.folder.empty() && !::testing::Test::HasFailure()) {
      std::error_code ignored;
      fs::remove_all(s.folder, ignored);
    }
    delete suite;
    suite = nullptr;
  }

  // An assertion here ends each test at once with the setup problem.
  void SetUp() override { ASSERT_TRUE(suite->problem.empty()) << suite->problem; }

  int port() const { return suite->demo_operator->port(); }

  // Returns rows in catalogue order, since suite->games is already sorted.
  std::vector<Row> games_of(const std::string& uid) const {
    std::vector<Row> out;
    for (const Row& game : suite->games) {
      if (game.at("uid") == uid) out.push_back(game);
    }
    return out;
  }

  // Looks across all operators; an unknown id throws out_of_range, which gtest records as a
  // failure of the running test.
  const Row& game(const std::string& id) const {
    for (const Row& g : suite->games) {
      if (g.at("id") == id) return g;
    }
    throw std::out_of_range("no game " + id);
  }

  // Same order as the /defaultGame answer, minus updateurl.
  static std::vector<std::string> expected_call(const Row& game) {
    return {game.at("gamename"), game.at("id"), game.at("serverlist"),
            game.at("gamedata"), game.at("m2"), game.at("serverlist2")};
  }
};

// The seed is what the demo is for: it must really hold every case the pages distinguish, in
// GBK, for operator 1.
TEST_F(DemoOperatorTest, SeedCoversEveryBadgeModeAndFlagInGbk) {
  std::vector<Row> games = games_of("1");
  // Operator 1 must have at least 12 games.
  EXPECT_GE(games.size(), 12u);
  std::set<std::pair<bool, long long>> badges;
  std::set<long long> modes, shown, backgrounds;
  for (const Row& g : games) {
    long long kind = number(g.at("showname"));
    // showname values outside 1 to 3 collapse to 0, so the pairs range over two icon states times
    // four kinds; eight distinct pairs means every combination occurs.
    badges.insert({number(g.at("icon")) != 0, kind >= 1 && kind <= 3 ? kind : 0});
    modes.insert(number(g.at("m2")));
    shown.insert(number(g.at("isshow")));
    backgrounds.insert(number(g.at("bgimage")));
  }
  EXPECT_EQ(badges.size(), 8u) << "icon 0/1 with showname 1, 2, 3 and another value";
  EXPECT_THAT(modes, ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(shown, ElementsAre(0, 1));
  EXPECT_THAT(backgrounds, ElementsAre(0, 1));
  // At least one name holds a single quote, which the WebCmd calls in the listing tests must still
  // carry intact.
  EXPECT_TRUE(std::any_of(games.begin(), games.end(), [](const Row& g) {
    return g.at("gamename").find('\'') != std::string::npos;
  }));
  EXPECT_THAT(game("1").at("updateurl"), ::testing::EndsWith("/files/postern"));
  EXPECT_EQ(game("1").at("uid"), "1");

  // Stored as GBK: the server converted the UTF-8 file, and the last character, whose second GBK
  // byte is a backslash, kept it (a row that escapes byte-wise would end the script string there).
  MySqlConnection db;
  ASSERT_TRUE(db.connect(suite->server.host, suite->server.user, suite->server.password,
                         suite->database, suite->server.port));
  GbkString stored;
  // One value comes back: the column's character set, a colon, and the upper-case hex of game 11's
  // name converted to GBK. The expected value is built the same way below.
  ASSERT_TRUE(db.query_first_column_joined(
      "select concat(character_set_name, ':', hex(convert(gamename using gbk))) "
      "from information_schema.columns, gamelist where table_schema=database() "
      "and table_name='gamelist' and column_name='gamename' and id='11'",
      stored));
  db.disconnect();
  GbkString name = utf8_to_gbk(Utf8View("\xE7\x9B\x9B\xE4\xB8\x96\xE5\x9C\x8B\xE9\x81\x8B"));
  // Eight bytes, with the last byte 0x5C, is the shape the comment above relies on.
  ASSERT_EQ(name.size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(name.back()), 0x5C);
  std::string hex;
  // Upper-case hex, two digits per byte, high nibble first: byte 0x5C gives "5C", matching the
  // server's hex().
  for (char c : name) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  EXPECT_EQ(stored, "gbk:" + hex);
}

TEST_F(DemoOperatorTest, DefaultGameAnswersItsSevenFieldsFromAnyOperator) {
  // 101 is an operator 2 game, as the /idtogame cases show, so the endpoint answers whichever
  // operator owns the id.
  for (const char* id : {"1", "9", "11", "12", "101"}) {
    SCOPED_TRACE(id);
    const Row& g = game(id);
    Reply reply = get(port(), std::string("/defaultGame?gid=") + id);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
    // Exactly seven parts means no value may itself contain "|".
    EXPECT_THAT(split(reply.body, "|"),
                ElementsAre(g.at("gamename"), g.at("id"), g.at("serverlist"), g.at("gamedata"),
                            g.at("m2"), g.at("updateurl"), g.at("serverlist2")));
  }
  // The launcher keeps asking while an answer has no "|".
  for (const char* gid : {"77", "abc", "", "1%20or%201%3D1", "1'"}) {
    SCOPED_TRACE(gid);
    Reply reply = get(port(), std::string("/defaultGame?gid=") + gid);
    EXPECT_EQ(reply.status, 404);
    EXPECT_THAT(reply.body, Not(HasSubstr("|")));
  }
}

TEST_F(DemoOperatorTest, GetConfigAnswersSixPartsPerOperator) {
  for (const Row& c : suite->configs) {
    SCOPED_TRACE(c.at("uid"));
    // Each configured operator is asked by its uid; the body must split on "||" into exactly six
    // parts in this column order.
    Reply reply = get(port(), "/getconfig/" + c.at("uid"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
    EXPECT_FALSE(reply.body.starts_with("\xEF\xBB\xBF")) << "no byte-order mark";
    EXPECT_THAT(split(reply.body, "||"), ElementsAre(c.at("smrz"), c.at("gg"), c.at("smrzapiurl"),
                                                     c.at("yhxy"), c.at("yszc"), c.at("kfurl")));
  }
  // Exactly two operators are configured, so uid 3 has no config.
  EXPECT_EQ(suite->configs.size(), 2u);
  Reply missing = get(port(), "/getconfig/3");
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.body, Not(HasSubstr("||")));
}

TEST_F(DemoOperatorTest, GameListRowsCallWebCmdWithTheCatalogueValues) {
  Reply reply = get(port(), "/gamelist?id=1");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
  // find gives npos when there is no </head>, and substr then takes the whole body.
  std::string head = reply.body.substr(0, reply.body.find("</head>"));
  EXPECT_THAT(head, HasSubstr("charset=\"utf-8\""));
  EXPECT_THAT(head, Not(HasSubstr("gb2312")));

  std::vector<Row> expected;
  for (const Row& g : games_of("1")) {
    // isshow 0 marks the games the list shows; the rows must match them one to one, in catalogue
    // order.
    if (number(g.at("isshow")) == 0) expected.push_back(g);
  }
  std::vector<PageRow> rows = page_rows(reply.body);
  ASSERT_EQ(rows.size(), expected.size()) << "one row per shown game of operator 1";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& g = expected[i];
    SCOPED_TRACE("row " + std::to_string(i) + ", game " + g.at("id"));
    ASSERT_TRUE(rows[i].call.has_value()) << "the WebCmd call does not parse:\n" << rows[i].html;
    EXPECT_EQ(*rows[i].call, expected_call(g));
    EXPECT_THAT(rows[i].html, HasSubstr("<span>" + g.at("gamename") + "</span>"))
        << "the shown name stays as written";
    EXPECT_EQ(rows[i].highlighted_background, number(g.at("bgimage")) != 0);
    // A badge is expected only when icon is non-zero and showname is 1, 2 or 3; otherwise the row
    // must have no badge image, meaning an empty source.
    static const std::map<long long, std::string> kBadges{
        {1, "new.gif"}, {2, "hot.gif"}, {3, "jp.png"}};
    std::string badge;
    if (auto it = kBadges.find(number(g.at("showname")));
        number(g.at("icon")) != 0 && it != kBadges.end()) {
      badge = it->second;
    }
    std::string source = rows[i].badge_source;
    // Lower-cased, so any capitalisation of the served file name matches the expected one.
    std::transform(source.begin(), source.end(), source.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(source, badge);
  }
}

TEST_F(DemoOperatorTest, GameListWithNamesListsTheMatchingGamesHighlighted) {
  struct Case {
    std::string words;  // UTF-8, percent-encoded in the request
    std::string uid;
    std::vector<std::string> ids;
  };
  const std::string demon = "\xE9\xAD\x94";                  // 魔
  const std::string veteran = "\xE8\x80\x81\xE5\x85\xB5's";  // 老兵's
  const std::string nostalgia = "\xE5\xA4\x8D\xE5\x8F\xA4";  // 复古, also in 2's text
  const std::string operator2 = "\xE9\xA3\x8E\xE4\xBA\x91";  // 风云
  // Expected ids are in catalogue order; a word found in operator 2's text lists nothing under
  // operator 1.
  const Case cases[] = {
      {demon, "1", {"10", "12"}},  // the hidden game too, as the launcher's own search finds it
      {veteran, "1", {"9"}},      {nostalgia, "1", {"2", "5"}},          {operator2, "1", {}},
      {operator2, "2", {"101"}},  {"\xE6\x97\xA0\xE6\xAD\xA4", "1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words + " of operator " + c.uid);
    // url_encode percent-encodes the UTF-8 words for the query string.
    Reply reply = get(port(), "/gamelist?id=" + c.uid + "&names=" + url_encode(c.words));
    ASSERT_EQ(reply.status, 200);
    std::vector<PageRow> rows = page_rows(reply.body);
    EXPECT_EQ(row_ids(rows), c.ids);
    for (const PageRow& row : rows) {
      ASSERT_TRUE(row.call.has_value()) << row.html;
      EXPECT_EQ(*row.call, expected_call(game((*row.call)[1]))) << "WebCmd carries the plain name";
      // Every listed row must wrap the searched words in a span with the highlight colour.
      EXPECT_THAT(row.html,
                  HasSubstr("<span style=background-color:#F08080>" + c.words + "</span>"));
    }
  }
}

TEST_F(DemoOperatorTest, IdToGameListsTheGivenIdsInCatalogueOrder) {
  struct Case {
    std::string uid;
    std::string ids;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // Catalogue order, a game once per listing, the hidden game shown, unknown ids and other
      // operators' games left out.
      {"1", "12,3,3,999,101", {"3", "3", "12"}},
      {"1", "0", {}},
      {"1", "", {}},
      {"1", "9,x,,1", {"1", "9"}},
      {"2", "101,102,1", {"101", "102"}},
      {"7", "1,2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("operator " + c.uid + " ids " + c.ids);
    // ids go unencoded, so the empty, "x" and doubled-comma entries test how the list is parsed.
    Reply reply = get(port(), "/idtogame?id=" + c.uid + "&ids=" + c.ids);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
    std::vector<PageRow> rows = page_rows(reply.body);
    // For ids 12,3,3,999,101 under operator 1 the rows are 3, 3, 12: the duplicate is listed
    // twice, 999 is unknown, 101 belongs to operator 2, and 3 ranks above 12 in catalogue order.
    EXPECT_EQ(row_ids(rows), c.rows);
    for (const PageRow& row : rows) {
      ASSERT_TRUE(row.call.has_value()) << row.html;
      EXPECT_EQ(*row.call, expected_call(game((*row.call)[1])));
    }
  }
}

// The default game's updateurl names the launcher file the demo operator serves: the size the
// launcher's own check reads is the file's, so no self-update is due.
TEST_F(DemoOperatorTest, ServesTheLauncherFileAndThePicturesOnly) {
  std::string url = "http://127.0.0.1:" + std::to_string(port()) + "/files/postern";
  // The length the launcher's check reads must equal the launcher file's size.
  EXPECT_EQ(remote_content_length(url, {}),
            static_cast<std::int64_t>(fs::file_size(suite->launcher_file)));
  Reply launcher = get(port(), "/files/postern");
  EXPECT_EQ(launcher.status, 200);
  EXPECT_EQ(launcher.body, to_string(testing::read_file(suite->launcher_file)));

  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  // Picture names match regardless of case, hot.gif is absent, and the plain, percent-encoded-dot
  // and encoded-slash escapes must all miss secret.png.
  const Case cases[] = {
      {"/ListBG.png", 200, "list background"},
      {"/new.gif", 200, "new badge"},  // the badge's spelling finds New.gif
      {"/hot.gif", 404, nullptr},
      {"/../secret.png", 404, nullptr},
      {"/%2e%2e/secret.png", 404, nullptr},
      {"/pictures/..%2Fsecret.png", 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply reply = get(port(), c.target);
    EXPECT_EQ(reply.status, c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body);
    }
    // Whatever the status, no body may carry secret.png's content.
    EXPECT_THAT(reply.body, Not(HasSubstr("outside")));
  }
}

// With its database gone, the demo operator answers from the catalogue it read last, which is
// what lets the demo show the launcher's web fallback; one that never read a catalogue says so.
TEST_F(DemoOperatorTest, AnswersFromTheLastCatalogueWhenTheDatabaseGoes) {
  // A separate database and operator, so dropping this database leaves the suite's own untouched.
  std::string database = suite->database + "_gone";
  fs::path env = suite->folder / "gone.env";
  std::string problem = prepare_database(*suite, database, env);
  ASSERT_TRUE(problem.empty()) << problem;
  OperatorProcess second;
  problem = second.start({"--port", "0", "--env", env.string()}, suite->log);
  ASSERT_TRUE(problem.empty()) << problem;
  // This first answer shows the catalogue was read before the drop.
  Reply before = get(second.port(), "/getconfig/1");
  EXPECT_EQ(before.status, 200);
  drop_database(*suite, database);
  Reply after = get(second.port(), "/getconfig/1");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, before.body);
  // The row count must match the suite operator's, which reads the same seed.
  EXPECT_EQ(page_rows(get(second.port(), "/gamelist?id=1").body).size(),
            page_rows(get(port(), "/gamelist?id=1").body).size());
  EXPECT_EQ(second.stop(), 0);

  // Nothing listens on port 1, so this one never reads a catalogue.
  OperatorProcess third;
  // --db-port 1 points its database connection at a port where nothing listens.
  problem = third.start({"--port", "0", "--env", env.string(), "--db-port", "1"}, suite->log);
  ASSERT_TRUE(problem.empty()) << problem;
  for (const char* target : {"/getconfig/1", "/defaultGame?gid=1", "/gamelist?id=1"}) {
    Reply reply = get(third.port(), target);
    // 503 with no "|" in the body, so it cannot be taken for a catalogue answer.
    EXPECT_EQ(reply.status, 503) << target;
    EXPECT_THAT(reply.body, Not(HasSubstr("|"))) << target;
  }
  EXPECT_EQ(third.stop(), 0);
}

TEST(DemoOperatorCommandLine, HelpAndBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  // Usage errors exit with 2 and help with 0; each case names a text its output must contain.
  const Case cases[] = {
      {{"--help"}, 0, "/idtogame?id=UID&ids="},
      {{"--port", "70000"}, 2, "bad --port"},
      {{"--port"}, 2, "needs a value"},
      {{"--env", "/nonexistent/connection.env"}, 2, "cannot read"},
      {{"--db-password", "x"}, 2, "unknown option"},
      {{"stray"}, 2, "unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // The file is removed before and after each case, so a stale one cannot satisfy the HasSubstr
    // check.
    std::string out =
        (fs::temp_directory_path() / ("demo-cli-" + std::to_string(::getpid()))).string();
    std::vector<std::string> argv{POSTERN_DEMO_OPERATOR};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    fs::remove(out);
    // Standard input comes from /dev/null, so the process never waits for input.
    EXPECT_EQ(run_with_input(argv, "/dev/null", out), c.code);
    std::ifstream in(out);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(said, HasSubstr(c.says));
    fs::remove(out);
  }
}

}  // namespace
}  // namespace postern
