// MySqlConnection against a private MariaDB server. CTest starts the server before these tests and
// stops it afterwards (scripts/services/mariadb); its connection values come from the file that
// the script writes.
#include <errmsg.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "data/mysql_connection.h"
#include "support/loopback_ports.h"
#include "support/mariadb_env.h"
#include "support/wait.h"

namespace postern {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using Server = postern::testing::MariaDbValues;

// Empty problem: the values were read.
std::string read_server(Server& server) {
  // POSTERN_MARIADB_ENV is the path the build defines for the values file that the service script
  // writes.
  return postern::testing::read_mariadb_env(POSTERN_MARIADB_ENV, server);
}

// Returns the first column joined by commas. A failed query leaves the output alone, so the marker
// text comes back and makes the mismatch visible in the expectation.
std::string scalar(MySqlConnection& db, const std::string& sql) {
  std::string out = "<query failed>";
  db.query_first_column_joined(sql, out);
  return out;
}

// "传奇世界", and "乗" whose second GBK byte is a backslash.
const GbkString kLegendGbk =
    utf8_to_gbk(Utf8View("\xE4\xBC\xA0\xE5\xA5\x87\xE4\xB8\x96\xE7\x95\x8C"));
// The GBK bytes come from the codec at start-up rather than being written by hand.
const GbkString kBackslashTrailGbk = utf8_to_gbk(Utf8View("\xE4\xB9\x97"));

// Each test gets its own database on the shared server, so tests may run in parallel.
class MySqlServerTest : public ::testing::Test {
 protected:
  // Every test starts connected with no default database, the GBK character set, and a fresh empty
  // GBK database selected.
  void SetUp() override {
    std::string problem = read_server(server_);
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_TRUE(db_.connect(server_.host, server_.user, server_.password, "", server_.port))
        << db_.error_text();
    // An empty name picks the connection's default, which CharacterSetNamesAndTheGbkDefault shows
    // to be gbk.
    ASSERT_EQ(db_.set_character_set(""), 0) << db_.error_text();
    // Database names end at 64 characters.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // "pt_", a process id and at most 40 characters of the test name stay within the limit. The
    // pid keeps concurrent runs of the same test apart.
    scratch_ = "pt_" + std::to_string(::getpid()) + "_" + test.substr(0, 40);
    // Drops a database of the same name that an earlier run under the same pid may have left.
    db_.drop_database("if exists " + scratch_);
    // The words after the name go into the statement, making GBK the default for the tables the
    // test creates.
    ASSERT_TRUE(db_.create_database(scratch_ + " character set gbk")) << db_.error_text();
    ASSERT_TRUE(db_.use_database(scratch_)) << db_.error_text();
  }

  // Cleanup uses its own connection, so the drop does not depend on the state or default database
  // the test left db_ in. scratch_ is empty when SetUp stopped before naming a database.
  void TearDown() override {
    if (!scratch_.empty()) {
      MySqlConnection cleaner;
      if (cleaner.connect(server_.host, server_.user, server_.password, "", server_.port)) {
        cleaner.drop_database("if exists " + scratch_);
      }
      cleaner.disconnect();
    }
    db_.disconnect();
  }

  // Opens a second session straight into the scratch database. It uses EXPECT because the function
  // returns a value, so a failed connect shows in the caller's later checks.
  MySqlConnection connect_again() {
    MySqlConnection other;
    EXPECT_TRUE(other.connect(server_.host, server_.user, server_.password, scratch_, server_.port))
        << other.error_text();
    return other;
  }

  // Prefixes "create table" and fails the test with the server's message if the statement is
  // refused.
  void make_table(const std::string& definition) {
    ASSERT_TRUE(db_.run_query("create table " + definition)) << db_.error_text();
  }

  Server server_;
  MySqlConnection db_;
  std::string scratch_;
};

// max_allowed_packet returns the value stored at connect time, and read_max_allowed_packet asks
// the server again. Both must match a direct select.
TEST_F(MySqlServerTest, ConnectReadsTheServersPacketSizeAndPings) {
  EXPECT_TRUE(db_.ping());
  // std::stoll throws on the failure marker, which fails the test.
  std::int64_t expected = std::stoll(scalar(db_, "select @@max_allowed_packet"));
  EXPECT_GT(expected, 0);
  EXPECT_EQ(db_.max_allowed_packet(), expected);
  EXPECT_EQ(db_.read_max_allowed_packet(), expected);
  // thread_id must match the server's connection_id(), the id the process list shows.
  EXPECT_EQ(db_.thread_id(), std::stoul(scalar(db_, "select connection_id()")));
  EXPECT_EQ(db_.server_version(), scalar(db_, "select version()"));
  EXPECT_FALSE(MySqlConnection::client_version().empty());
}

// set_max_allowed_packet changes the server's global value, which a new session picks up, hence
// the second connection. The old value is put back because the server is shared.
TEST_F(MySqlServerTest, SetMaxPacketChangesTheServersValue) {
  std::int64_t before = db_.max_allowed_packet();
  ASSERT_EQ(db_.set_max_allowed_packet(before + 1024), 0) << db_.error_text();
  MySqlConnection later = connect_again();
  EXPECT_EQ(later.max_allowed_packet(), before + 1024);
  later.disconnect();
  EXPECT_EQ(db_.set_max_allowed_packet(before), 0);
}

// set_character_set returns 0 when the server takes the name, and the empty name falls back to
// gbk. A refused name leaves the previous set in place, so latin1 stays.
TEST_F(MySqlServerTest, CharacterSetNamesAndTheGbkDefault) {
  struct Case {
    const char* name;
    bool accepted;
    const char* after;
  };
  const Case cases[] = {
      {"utf8mb4", true, "utf8mb4"},     {"", true, "gbk"}, {"latin1", true, "latin1"},
      {"no-such-set", false, "latin1"}, {"", true, "gbk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_.set_character_set(c.name) == 0, c.accepted);
    EXPECT_STREQ(mysql_character_set_name(db_.handle()), c.after);
  }
  // The last row restored the default, so the session's client and result sets are gbk.
  EXPECT_EQ(scalar(db_, "select @@character_set_client"), "gbk");
  EXPECT_EQ(scalar(db_, "select @@character_set_results"), "gbk");
}

// Writes uppercase hex, two digits per byte, the form the server's hex() gives, so the two compare
// as strings.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char byte : bytes) {
    auto c = static_cast<unsigned char>(byte);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Stores each text through simple_insert and reads it back. The third text adds a single quote
// right after the backslash-ending character.
TEST_F(MySqlServerTest, GbkTextRoundTripsAndIsStoredAsTheSameCharacters) {
  ASSERT_EQ(kBackslashTrailGbk.size(), 2u);
  ASSERT_EQ(kBackslashTrailGbk[1], '\\');
  // Table and connection both use GBK, so the bytes need no conversion on the way in.
  make_table("t (id int primary key, name varchar(32)) character set gbk");
  const GbkString texts[] = {kLegendGbk, kBackslashTrailGbk, kLegendGbk + kBackslashTrailGbk + "'"};
  for (int id = 0; id < 3; ++id) {
    const GbkString& text = texts[id];
    SCOPED_TRACE(hex(text));
    ASSERT_TRUE(db_.simple_insert("t", "id,name", std::vector<GbkString>{std::to_string(id), text}))
        << db_.error_text();
    std::string where = " from t where id=" + std::to_string(id);
    EXPECT_EQ(scalar(db_, "select name" + where), text);
    // The server holds the characters themselves, not GBK bytes taken for another character set.
    EXPECT_EQ(scalar(db_, "select hex(convert(name using utf8mb4))" + where),
              hex(gbk_to_utf8_text(text)));
  }
}

// The game list as the catalogue reads it: for as many rows as the result has, read the columns
// by name, then step on.
TEST_F(MySqlServerTest, ReadsRowsTheWayTheCatalogueDoes) {
  // Rows for uid 8 are present only to be filtered out.
  make_table("config (uid int, gg varchar(64), smrz varchar(8))");
  make_table("gamelist (uid int, id int, gamename varchar(32), orderby int, m2 int)");
  ASSERT_TRUE(
      db_.run_query("insert into config values (7, '" + kLegendGbk + "', '0'), (8, 'x', '1')"));
  ASSERT_TRUE(db_.run_query("insert into gamelist values (7, 5, 'five', 1, 0), (7, 7, '" +
                            kLegendGbk + "', 3, 2), (8, 8, 'other', 9, 0), (7, 9, 'nine', 2, 3)"));

  // column_text_by_name reads the current row of a stored result, which starts at the first row
  // without a separate fetch.
  ASSERT_TRUE(db_.run_query("select * from config where uid=7"));
  MySqlResult config = db_.store_result();
  ASSERT_TRUE(config);
  GbkString gg, smrz;
  EXPECT_TRUE(db_.column_text_by_name(config, "gg", gg));
  EXPECT_TRUE(db_.column_text_by_name(config, "smrz", smrz));
  EXPECT_EQ(gg, kLegendGbk);
  EXPECT_EQ(smrz, "0");

  // Ordering by orderby DESC takes orderby 3, 2 and 1 in turn, giving ids 7, 9 and 5.
  ASSERT_TRUE(db_.run_query("select * from gamelist where uid=7 order by orderby DESC"));
  MySqlResult games = db_.store_result();
  ASSERT_TRUE(games);
  std::vector<std::vector<GbkString>> read;
  // row_count is the number of stored rows, and next_row moves the current row on. After the third
  // call there is no current row.
  for (std::uint64_t i = 0; i < db_.row_count(games); ++i) {
    std::vector<GbkString>& row = read.emplace_back();
    for (const char* column : {"id", "gamename", "m2"}) {
      GbkString value;
      EXPECT_TRUE(db_.column_text_by_name(games, column, value)) << column;
      row.push_back(value);
    }
    db_.next_row(games);
  }
  // Past the end, next_row reports false.
  EXPECT_FALSE(db_.next_row(games));
  EXPECT_THAT(read, ElementsAre(ElementsAre("7", kLegendGbk, "2"), ElementsAre("9", "nine", "3"),
                                ElementsAre("5", "five", "0")));
}

// Adds a three-column table with two rows, the first with a null note. The simple_select arguments
// are columns, table, condition and order.
class MySqlResultTest : public MySqlServerTest {
 protected:
  void SetUp() override {
    MySqlServerTest::SetUp();
    // A fatal failure in the base SetUp leaves no connection to build on.
    if (HasFatalFailure()) return;
    make_table("t (id int, Name varchar(16), note varchar(16))");
    ASSERT_TRUE(db_.run_query("insert into t values (1, 'first', null), (2, 'second', 'b')"));
    result_ = db_.simple_select("*", "t", "", "id");
    ASSERT_TRUE(result_) << db_.error_text();
  }
  MySqlResult result_;
};

// Reading by name, by index or as bytes looks at the current row without moving it. peek indices
// count from 0, so 0 is id and 1 is Name.
TEST_F(MySqlResultTest, ReadingColumnsNeverConsumesARow) {
  GbkString value;
  EXPECT_TRUE(db_.column_text_by_name(result_, "Name", value));
  EXPECT_EQ(value, "first");
  EXPECT_TRUE(db_.column_text_by_name(result_, "Name", value));
  EXPECT_EQ(value, "first");
  EXPECT_TRUE(db_.peek_column_text(result_, 0, value));
  EXPECT_EQ(value, "1");
  Bytes bytes;
  EXPECT_TRUE(db_.column_bytes_by_name(result_, "Name", bytes));
  EXPECT_EQ(bytes, to_bytes("first"));
  EXPECT_TRUE(db_.peek_column_bytes(result_, 1, bytes));
  EXPECT_EQ(bytes, to_bytes("first"));
  // An SQL null reads as an empty text.
  value = "unchanged";
  EXPECT_TRUE(db_.column_text_by_name(result_, "note", value));
  EXPECT_EQ(value, "");

  // next_row returns true when it leaves a row, the last one included, and false once there is no
  // current row. After the second call reads fail and leave the output untouched.
  EXPECT_TRUE(db_.next_row(result_));
  EXPECT_TRUE(db_.column_text_by_name(result_, "Name", value));
  EXPECT_EQ(value, "second");
  EXPECT_TRUE(db_.next_row(result_));
  value = "unchanged";
  EXPECT_FALSE(db_.column_text_by_name(result_, "Name", value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_FALSE(db_.next_row(result_));
}

// Each failing read must return false without writing the output or moving the row; the name read
// after it still sees the first row. Names match case-sensitively.
TEST_F(MySqlResultTest, MissingColumnsLeaveTheOutputAndTheRowAlone) {
  struct Case {
    const char* what;
    std::function<bool(MySqlConnection&, const MySqlResult&, GbkString&)> read;
  };
  const Case cases[] = {
      {"name in other letter case",
       [](auto& db, const auto& r, auto& out) { return db.column_text_by_name(r, "name", out); }},
      {"unknown name", [](auto& db, const auto& r,
                          auto& out) { return db.column_text_by_name(r, "missing", out); }},
      {"empty name",
       [](auto& db, const auto& r, auto& out) { return db.column_text_by_name(r, "", out); }},
      {"index -1",
       [](auto& db, const auto& r, auto& out) { return db.peek_column_text(r, -1, out); }},
      {"index past the last field",
       [](auto& db, const auto& r, auto& out) { return db.peek_column_text(r, 3, out); }},
      {"null result", [](auto& db, const auto&,
                         auto& out) { return db.column_text_by_name(MySqlResult(), "Name", out); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GbkString out = "unchanged";
    EXPECT_FALSE(c.read(db_, result_, out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(db_.column_text_by_name(result_, "Name", out));
    EXPECT_EQ(out, "first");
  }
  // field_index_by_name gives the zero-based index, or -1 for an unknown name or a null result.
  EXPECT_EQ(db_.field_index_by_name(result_, "note"), 2);
  EXPECT_EQ(db_.field_index_by_name(result_, "NOTE"), -1);
  EXPECT_EQ(db_.field_index_by_name(MySqlResult(), "note"), -1);
}

// field_name and row_column_text give the empty text for an index past the last field. An int
// column reports long_integer and a varchar var_string.
TEST_F(MySqlResultTest, RowsFieldsAndSeeking) {
  EXPECT_EQ(db_.row_count(result_), 2u);
  EXPECT_EQ(db_.field_count(result_), 3u);
  EXPECT_EQ(db_.field_name(result_, 1), "Name");
  EXPECT_EQ(db_.field_name(result_, 3), "");
  std::vector<MySqlField> fields = db_.field_descriptions(result_);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[1].name, "Name");
  EXPECT_EQ(fields[1].table, "t");
  EXPECT_EQ(fields[1].database, scratch_);
  EXPECT_EQ(fields[0].type, MySqlFieldType::long_integer);
  EXPECT_EQ(fields[2].type, MySqlFieldType::var_string);

  // After seek_last_row, fetch_row hands out that row and moves past it, so a second fetch finds
  // none.
  ASSERT_TRUE(db_.seek_last_row(result_));
  MySqlRow row = nullptr;
  ASSERT_TRUE(db_.fetch_row(result_, row));
  EXPECT_EQ(db_.row_column_text(result_, row, 1), "second");
  EXPECT_EQ(db_.row_column_bytes(result_, row, 2), to_bytes("b"));
  EXPECT_EQ(db_.row_column_text(result_, row, 3), "");
  EXPECT_FALSE(db_.fetch_row(result_, row));

  // seek_first_row and seek_row set the row that column_text_by_name reads, and seek_row counts
  // from 0.
  ASSERT_TRUE(db_.seek_first_row(result_));
  GbkString value;
  EXPECT_TRUE(db_.column_text_by_name(result_, "id", value));
  EXPECT_EQ(value, "1");
  ASSERT_TRUE(db_.seek_row(result_, 1));
  EXPECT_TRUE(db_.column_text_by_name(result_, "id", value));
  EXPECT_EQ(value, "2");
}

// A query with no rows still yields a valid result, but reads by name fail and leave the output as
// it was.
TEST_F(MySqlServerTest, EmptyAndMissingResults) {
  make_table("t (id int)");
  MySqlResult empty = db_.simple_select("id", "t", "", "");
  ASSERT_TRUE(empty);
  GbkString value = "unchanged";
  EXPECT_FALSE(db_.column_text_by_name(empty, "id", value));
  EXPECT_FALSE(db_.column_text_by_name(empty, "id", value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_EQ(db_.row_count(empty), 0u);
  EXPECT_FALSE(db_.next_row(empty));

  // A statement without rows leaves nothing to store.
  ASSERT_TRUE(db_.run_query("insert into t values (1)"));
  // An insert produces no result set, so store_result returns an empty MySqlResult and every
  // accessor on it reports nothing.
  MySqlResult none = db_.store_result();
  EXPECT_FALSE(none);
  EXPECT_FALSE(db_.next_row(none));
  EXPECT_EQ(db_.row_count(none), 0u);
  EXPECT_EQ(db_.field_count(none), 0u);
  EXPECT_FALSE(db_.seek_first_row(none));

  // error_number and error_text then describe the refused statement, its message naming the table.
  EXPECT_FALSE(db_.run_query("select * from no_such_table"));
  EXPECT_EQ(db_.error_number(), 1146u);
  EXPECT_THAT(db_.error_text(), ::testing::HasSubstr("no_such_table"));
  EXPECT_FALSE(db_.simple_select("*", "no_such_table", "", ""));
}

// Values that break SQL text when they are not escaped for the connection's character set.
const std::vector<GbkString>& hostile_values() {
  // Built once and shared by all writers. The explicit length keeps the embedded NUL, and "?"
  // checks that a value is never taken for a placeholder.
  static const std::vector<GbkString> values = {
      "O'Reilly",
      "a\\' or 1=1 -- ",
      std::string("nul\0byte", 8),
      "\xBF' or 1=1 -- ",  // a GBK lead byte that swallows a naive escape's backslash
      kBackslashTrailGbk + "'",
      "line\nbreak\r\x1A\"",
      "?",
      "",
  };
  return values;
}

// Each value goes through each writer on an emptied table and must come back byte for byte as the
// single row (value, "w").
TEST_F(MySqlServerTest, EveryWriterEscapesItsValues) {
  // blob columns store bytes without character set conversion, so the read-back compares exactly
  // what was written.
  make_table("t (id int auto_increment primary key, v blob, w blob)");
  struct Writer {
    const char* name;
    std::function<bool(MySqlConnection&, const GbkString&)> write;
  };
  const Writer writers[] = {
      {"run_query_with_values",
       [](auto& db, const GbkString& v) {
         return db.run_query_with_values("insert into t (v, w) values (?, ?)",
                                         std::vector<GbkString>{v, "w"});
       }},
      {"insert_row",
       [](auto& db, const GbkString& v) {
         return db.insert_row("t", std::vector<GbkString>{"v", "w"}, std::vector<GbkString>{v, "w"},
                              "") == 1;
       }},
      {"insert_rows",
       [](auto& db, const GbkString& v) {
         return db.insert_rows("t", "v, w", MySqlTable{{v, "w"}}) == 1;
       }},
      {"simple_insert",
       [](auto& db, const GbkString& v) {
         return db.simple_insert("t", "v, w", std::vector<GbkString>{v, "w"});
       }},
      {"write_column insert",
       [](auto& db, const GbkString& v) {
         // With an empty condition write_column inserts a row holding only v, so w is filled
         // afterwards to make the row match.
         return db.write_column("t", "v", v, "") && db.simple_update("t", "w='w'", "w is null");
       }},
      {"write_column update",
       [](auto& db, const GbkString& v) {
         // With a condition write_column updates the matching row instead, and last_insert_id()
         // picks the row just inserted.
         return db.run_query("insert into t (v, w) values ('old', 'w')") &&
                db.write_column("t", "v", v, "id=last_insert_id()");
       }},
  };
  for (const Writer& writer : writers) {
    for (const GbkString& value : hostile_values()) {
      SCOPED_TRACE(std::string(writer.name) + " " + hex(value));
      // An empty condition deletes every row before each value.
      ASSERT_TRUE(db_.simple_delete("t", "")) << db_.error_text();
      ASSERT_TRUE(writer.write(db_, value)) << db_.error_text();
      MySqlTable rows;
      ASSERT_TRUE(db_.select_table("v, w", "t", "", "", rows));
      // select_table collects every row of the query as a table of texts.
      EXPECT_THAT(rows, ElementsAre(ElementsAre(value, "w")));
    }
  }
}

// run_query_with_values fills the ? marks from left to right with the values in order.
TEST_F(MySqlServerTest, PlaceholdersTakeTheValuesInOrder) {
  make_table("t (a varchar(8), b varchar(8), c varchar(8))");
  // A "?" inside a value stays in the value.
  ASSERT_TRUE(db_.run_query_with_values("insert into t values (?, ?, ?)",
                                        std::vector<GbkString>{"?", "2", "3"}))
      << db_.error_text();
  EXPECT_EQ(scalar(db_, "select concat(a, b, c) from t"), "?23");
  // Marks without a value stay as they are and the server refuses them.
  EXPECT_FALSE(db_.run_query_with_values("insert into t values (?, ?, ?)",
                                         std::vector<GbkString>{"1", "2"}));
  // The refused statement inserted nothing, so the first row is still the only one.
  EXPECT_EQ(scalar(db_, "select count(*) from t"), "1");
  // Only ten values are used.
  std::vector<GbkString> eleven = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"};
  // Ten marks take the first ten of eleven values, and the eleventh is ignored.
  ASSERT_TRUE(db_.run_query_with_values("select concat(?,?,?,?,?,?,?,?,?,?) as ten", eleven));
  MySqlResult result = db_.store_result();
  GbkString ten;
  EXPECT_TRUE(db_.column_text_by_name(result, "ten", ten));
  EXPECT_EQ(ten, "12345678910");
  // With eleven marks the last stays unfilled, so the server refuses the statement.
  EXPECT_FALSE(db_.run_query_with_values("select ?,?,?,?,?,?,?,?,?,?,?", eleven));
}

// Condition, set and order fragments go into the SQL text unchanged. Counting methods return
// affected rows, or -1 when the server refuses.
TEST_F(MySqlServerTest, CallerFragmentsGoInAsWritten) {
  make_table("t (id int, v varchar(8))");
  // insert_rows returns the number of rows inserted.
  EXPECT_EQ(db_.insert_rows("t", "id, v", MySqlTable{{"1", "a"}, {"2", "b"}, {"3", "c"}}), 3);
  EXPECT_EQ(db_.update("t", "v=concat(v, 'x')", "id >= 2"), 2);
  MySqlTable rows;
  ASSERT_TRUE(db_.select_table("id, v", "t", "v like '%x'", "id desc", rows));
  EXPECT_THAT(rows, ElementsAre(ElementsAre("3", "cx"), ElementsAre("2", "bx")));
  EXPECT_EQ(db_.delete_rows("t", "id=1"), 1);
  EXPECT_EQ(db_.affected_rows(), 1u);
  // An empty condition means every row, and two rows are left after id 1 was deleted.
  EXPECT_EQ(db_.update("t", "v='y'", ""), 2);
  EXPECT_EQ(db_.update("no_such_table", "v='y'", ""), -1);
  // The insert builder adds a condition as given, which the server rejects.
  EXPECT_EQ(db_.insert_row("t", std::vector<GbkString>{"id"}, std::vector<GbkString>{"4"}, "1=1"),
            -1);
  EXPECT_TRUE(db_.simple_delete("t", "v='y'"));
  EXPECT_EQ(scalar(db_, "select count(*) from t"), "0");
  // Deleting from an empty table affects 0 rows, which is not an error.
  EXPECT_EQ(db_.delete_rows("t", ""), 0);

  GbkString joined = "unchanged";
  // A null in the first column joins as an empty field, giving "a,,c".
  ASSERT_TRUE(db_.query_first_column_joined("select 'a' union all select null union all select 'c'",
                                            joined));
  EXPECT_EQ(joined, "a,,c");
  // A query with no rows succeeds and gives the empty text.
  EXPECT_TRUE(db_.query_first_column_joined("select id from t", joined));
  EXPECT_EQ(joined, "");
  joined = "unchanged";
  EXPECT_FALSE(db_.query_first_column_joined("select nonsense(", joined));
  EXPECT_EQ(joined, "unchanged");
}

// type_word maps a column type code to the SQL word, and codes without a word give the empty text.
TEST(MySqlDefinition, TypeWords) {
  const std::pair<int, const char*> cases[] = {
      {0, "decimal"},
      {2, "smallint"},
      {3, "int"},
      {4, "float"},
      {5, "double"},
      {7, "timestamp"},
      {8, "bigint"},
      {9, "mediumint"},
      {10, "date"},
      {11, "time"},
      {12, "datetime"},
      {13, "year"},
      {101, "tinyint"},
      {102, "bool"},
      {253, "varchar"},
      {25201, "tinyblob"},
      {25202, "tinytext"},
      {25203, "text"},
      {25204, "blob"},
      {25205, "mediumblob"},
      {25206, "mediumtext"},
      {25207, "longblob"},
      {25208, "longtext"},
      {25401, "enum"},
      {25402, "set"},
      {25403, "char"},
      {1, ""},
      {6, ""},
      {254, ""},
      {-1, ""},
  };
  for (const auto& [code, word] : cases) {
    EXPECT_EQ(MySqlConnection::type_word(code), word) << code;
  }
}

// column_definition writes the name, the type word, the length or value list in parentheses when
// given, then the flag words and a default clause. The third string of MySqlColumn never appears.
// A type without a word leaves only the name and spaces.
TEST(MySqlDefinition, ColumnDefinitionText) {
  MySqlColumn every{"id", "11", "kept aside", kMySqlInt, true, true, true, true, true, true, "0"};
  MySqlColumn plain{"name", "", "", kMySqlText, false, false, false, false, false, false, ""};
  MySqlColumn listed{"kind", "'a','b'", "",    kMySqlEnum, true, false,
                     false,  false,     false, false,      "'a'"};
  MySqlColumn unknown{"x", "", "", 1, false, false, false, false, false, false, ""};
  EXPECT_EQ(MySqlConnection::column_definition(every),
            "id int (11)  UNSIGNED ZEROFILL BINARY NOT NULL AUTO_INCREMENT PRIMARY KEY default 0");
  EXPECT_EQ(MySqlConnection::column_definition(plain), "name text ");
  EXPECT_EQ(MySqlConnection::column_definition(listed),
            "kind enum ('a','b')  NOT NULL default 'a'");
  EXPECT_EQ(MySqlConnection::column_definition(unknown), "x  ");
}

// Builds a table step by step with alter_table and checks it through table_column_info and the
// server's catalogue. It then takes the table apart, and finally creates and drops a second
// database.
TEST_F(MySqlServerTest, TablesIndexesAndDatabases) {
  const MySqlColumn columns[] = {
      {"id", "", "", kMySqlInt, true, false, true, false, true, false, ""},
      {"name", "32", "", kMySqlVarChar, true, false, false, false, false, false, "''"},
      {"kind", "'a','b'", "", kMySqlEnum, false, false, false, false, false, false, "'b'"},
  };
  // The first column asks for auto_increment without any key, which the server refuses, so the
  // table is created by hand and the key added before that column definition is applied.
  ASSERT_FALSE(db_.create_table("t", columns)) << "auto_increment needs a key";
  ASSERT_TRUE(db_.run_query("create table t (id int unsigned not null)"));
  std::vector<GbkString> names = {"unchanged"};
  ASSERT_TRUE(db_.list_tables(names));
  EXPECT_THAT(names, ElementsAre("t"));
  // alter_table takes the alteration, a column name, a column description and a key list; unused
  // arguments are empty.
  ASSERT_TRUE(db_.alter_table("t", MySqlAlteration::add_primary_key, "", {}, "id"));
  ASSERT_TRUE(db_.alter_table("t", MySqlAlteration::change_column, "id", columns[0], ""));
  ASSERT_TRUE(db_.alter_table("t", MySqlAlteration::add_column, "", columns[1], ""));
  ASSERT_TRUE(db_.alter_table("t", MySqlAlteration::add_column, "", columns[2], ""));
  ASSERT_TRUE(db_.alter_table("t", MySqlAlteration::add_index, "by_name", {}, "name, kind"));
  ASSERT_TRUE(db_.create_index("by_kind", "t", "kind"));

  MySqlColumnInfo info;
  // table_column_info reads the column at a zero-based position, with type and default as the
  // server reports them.
  ASSERT_TRUE(db_.table_column_info("t", 0, info));
  EXPECT_EQ(info.field, "id");
  EXPECT_EQ(info.type, "int(10) unsigned");
  EXPECT_EQ(info.key, "PRI");
  EXPECT_EQ(info.extra, "auto_increment");
  ASSERT_TRUE(db_.table_column_info("t", 2, info));
  EXPECT_EQ(info.type, "enum('a','b')");
  EXPECT_EQ(info.default_value, "b");
  // Positions past the last column or below 0 fail and leave info holding the last successful
  // read.
  EXPECT_FALSE(db_.table_column_info("t", 3, info));
  EXPECT_FALSE(db_.table_column_info("t", -1, info));
  EXPECT_EQ(info.field, "kind");

  // show_columns leaves a result on the connection, stored here so its rows can be counted.
  ASSERT_TRUE(db_.show_columns("t"));
  MySqlResult shown = db_.store_result();
  EXPECT_EQ(db_.row_count(shown), 3u);
  // Index names are checked against the server's statistics table, independently of the class
  // under test.
  EXPECT_EQ(scalar(db_,
                   "select group_concat(distinct index_name order by index_name) from "
                   "information_schema.statistics where table_schema=database()"),
            "by_kind,by_name,PRIMARY");
  ASSERT_TRUE(db_.drop_index("by_kind", "t"));
  ASSERT_TRUE(db_.alter_table("t", MySqlAlteration::drop_index, "by_name", {}, ""));
  ASSERT_TRUE(db_.alter_table("t", MySqlAlteration::drop_column, "kind", {}, ""));
  // id loses auto_increment before the primary key is dropped, since the server refuses to drop
  // the key of an auto_increment column.
  ASSERT_TRUE(
      db_.alter_table("t", MySqlAlteration::change_column, "id",
                      {"id", "", "", kMySqlInt, true, false, false, false, false, false, ""}, ""));
  ASSERT_TRUE(db_.alter_table("t", MySqlAlteration::drop_primary_key, "", {}, ""));
  EXPECT_EQ(scalar(db_,
                   "select count(*) from information_schema.statistics where "
                   "table_schema=database()"),
            "0");
  ASSERT_TRUE(db_.table_column_info("t", 1, info));
  EXPECT_EQ(info.field, "name");
  EXPECT_FALSE(db_.table_column_info("t", 2, info));
  ASSERT_TRUE(db_.drop_table("t"));
  EXPECT_TRUE(db_.list_tables(names));
  EXPECT_TRUE(names.empty());
  // Skipping the first column leaves no auto_increment, so create_table now succeeds.
  ASSERT_TRUE(db_.create_table("t", std::span(columns).subspan(1)));
  // show_tables_from and show_databases leave a result pending, and store_result takes it off the
  // connection so the next query can run.
  EXPECT_TRUE(db_.show_tables_from(scratch_));
  db_.store_result();

  std::string other = scratch_ + "_b";
  ASSERT_TRUE(db_.create_database(other));
  ASSERT_TRUE(db_.list_databases(names));
  EXPECT_THAT(names, Contains(other));
  EXPECT_TRUE(db_.show_databases());
  db_.store_result();
  ASSERT_TRUE(db_.use_database(other));
  EXPECT_EQ(scalar(db_, "select database()"), other);
  ASSERT_TRUE(db_.drop_database(other));
  ASSERT_TRUE(db_.list_databases(names));
  EXPECT_THAT(names, Not(Contains(other)));
  // use_database fails once the database is gone.
  EXPECT_FALSE(db_.use_database(other));
}

TEST_F(MySqlServerTest, TransactionsCommitAndRollBack) {
  // InnoDB is used because only a transactional engine can roll the insert back.
  make_table("t (id int) engine=InnoDB");
  ASSERT_TRUE(db_.start_transaction());
  ASSERT_TRUE(db_.run_query("insert into t values (1)"));
  ASSERT_TRUE(db_.rollback());
  EXPECT_EQ(scalar(db_, "select count(*) from t"), "0");
  ASSERT_TRUE(db_.start_transaction());
  ASSERT_TRUE(db_.run_query("insert into t values (2)"));
  // A second session does not see the uncommitted row, and sees it after commit.
  MySqlConnection other = connect_again();
  EXPECT_EQ(scalar(other, "select count(*) from t"), "0");
  ASSERT_TRUE(db_.commit());
  EXPECT_EQ(scalar(other, "select count(*) from t"), "1");
  other.disconnect();
}

// Accounts with hostile names and passwords: each is written into the statement as a value.
TEST_F(MySqlServerTest, UserAccountsWithHostileNamesAndPasswords) {
  // The user name holds a quote and a backslash, and the pid keeps it apart from concurrent runs.
  const std::string user = "pt'" + std::to_string(::getpid()) + "\\";
  const GbkString password = "p'a\\ss\xBF' -- " + kLegendGbk;
  const GbkString changed = "new'" + kBackslashTrailGbk;
  // Logs in through a separate session, so failed logins leave db_ untouched.
  auto can_log_in = [&](const GbkString& pass) {
    MySqlConnection probe;
    bool ok = probe.connect(server_.host, user, pass, scratch_, server_.port);
    probe.disconnect();
    return ok;
  };

  // A grant with no privilege bits fails and creates no account.
  EXPECT_FALSE(db_.grant(0, scratch_, "*", user, "127.0.0.1", password));
  EXPECT_FALSE(db_.user_exists(user, "127.0.0.1"));
  ASSERT_TRUE(db_.grant(kMySqlPrivilegeSelect | kMySqlPrivilegeInsert, scratch_, "*", user,
                        "127.0.0.1", password))
      << db_.error_text();
  EXPECT_TRUE(db_.user_exists(user, "127.0.0.1"));
  EXPECT_FALSE(db_.user_exists(user, "localhost"));
  EXPECT_TRUE(can_log_in(password));
  EXPECT_FALSE(can_log_in("p"));
  // quote turns the name into an SQL literal for the SHOW GRANTS statement.
  std::string grants = scalar(db_, "show grants for " + db_.quote(user) + "@'127.0.0.1'");
  EXPECT_THAT(grants, ::testing::HasSubstr("GRANT SELECT, INSERT ON `" + scratch_ + "`.*"));

  // change_privileges replaces the earlier SELECT and INSERT with all privileges.
  ASSERT_TRUE(db_.change_privileges(kMySqlPrivilegeAll, scratch_, "*", user, "127.0.0.1", password))
      << db_.error_text();
  grants = scalar(db_, "show grants for " + db_.quote(user) + "@'127.0.0.1'");
  EXPECT_THAT(grants, ::testing::HasSubstr("GRANT ALL PRIVILEGES ON `" + scratch_ + "`.*"));

  // No account on localhost or '%': nothing to change.
  EXPECT_FALSE(db_.set_password(user, changed));
  // An empty host grants on localhost, which gives set_password an account to change.
  ASSERT_TRUE(db_.grant(kMySqlPrivilegeSelect, scratch_, "*", user, "", password));
  EXPECT_TRUE(db_.user_exists(user, "localhost"));
  EXPECT_TRUE(db_.set_password(user, changed)) << db_.error_text();

  EXPECT_TRUE(db_.list_users());
  MySqlResult users = db_.store_result();
  EXPECT_GE(db_.row_count(users), 3u);

  // Both accounts are removed, so the password no longer logs in.
  ASSERT_TRUE(db_.delete_user(user, "127.0.0.1")) << db_.error_text();
  ASSERT_TRUE(db_.delete_user(user, "localhost")) << db_.error_text();
  EXPECT_FALSE(db_.user_exists(user, "127.0.0.1"));
  EXPECT_FALSE(db_.user_exists(user, "localhost"));
  EXPECT_FALSE(can_log_in(password));
}

TEST_F(MySqlServerTest, OptionsBeforeConnectApply) {
  MySqlConnection other;
  // set_option works on the handle before connect, and the init command runs as the session opens.
  ASSERT_TRUE(other.set_option(MYSQL_INIT_COMMAND, "SET @postern_option = 7"));
  ASSERT_TRUE(other.connect(server_.host, server_.user, server_.password, scratch_, server_.port));
  EXPECT_EQ(scalar(other, "select @postern_option"), "7");
  other.disconnect();
}

// Whether the server still lists a session of this id.
bool session_open(MySqlConnection& observer, unsigned long id) {
  return scalar(observer, "select count(*) from information_schema.processlist where id=" +
                              std::to_string(id)) == "1";
}

TEST_F(MySqlServerTest, AConnectionClosesWithItsObject) {
  unsigned long id = 0;
  {
    // The inner scope makes the object's destructor run at the closing brace.
    MySqlConnection db = connect_again();
    id = db.thread_id();
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(session_open(db_, id));
  }
  // The server notices the closed socket a moment later.
  EXPECT_TRUE(testing::wait_until([&] { return !session_open(db_, id); }));
}

// Moves must pass the one handle on without closing it, while each assignment closes what its
// target held.
TEST_F(MySqlServerTest, AMovedFromConnectionReleasesNothing) {
  MySqlConnection kept;
  MySqlConnection replaced = connect_again();
  // Kept so the test can check that replaced's own first session ends when another handle is
  // assigned over it.
  const unsigned long replaced_id = replaced.thread_id();
  {
    MySqlConnection source = connect_again();
    const MySqlHandle* handle = source.handle();
    ASSERT_TRUE(source.run_query("set @moved = 'yes'"));
    MySqlConnection middle(std::move(source));
    EXPECT_EQ(source.handle(), nullptr);
    // A moved-from connection also reports packet size 0.
    EXPECT_EQ(source.max_allowed_packet(), 0);
    // Assignment closes what the target held before: a fresh handle, then a live session.
    kept = std::move(middle);
    replaced = std::move(kept);
    // The handle that source opened reaches replaced unchanged.
    EXPECT_EQ(replaced.handle(), handle);
    EXPECT_EQ(middle.handle(), nullptr);
    EXPECT_EQ(kept.handle(), nullptr);
    // ping fails on a moved-from object that holds no handle.
    EXPECT_FALSE(kept.ping());
  }
  // The session variable set before the moves proves the session itself moved.
  EXPECT_EQ(scalar(replaced, "select @moved"), "yes");
  EXPECT_TRUE(testing::wait_until([&] { return !session_open(db_, replaced_id); }));
}

// Each result is freed exactly once whichever way it ends; a second free or a leak is what the
// sanitizers report.
TEST_F(MySqlServerTest, AResultIsFreedOnce) {
  // Each case takes ownership of a fresh two-row result and ends it its own way. The loop then
  // checks that the moved-from local is empty.
  make_table("t (id int)");
  ASSERT_TRUE(db_.run_query("insert into t values (1), (2)"));
  struct Case {
    const char* name;
    std::function<void(MySqlResult)> end;
  };
  const Case cases[] = {
      {"at its scope's end", [](MySqlResult) {}},
      {"freed explicitly first",
       [](MySqlResult result) {
         result.free();
         EXPECT_FALSE(result);
         // A second free on an emptied result does nothing.
         result.free();
       }},
      {"freed through the connection first",
       [this](MySqlResult result) {
         // free_result through the connection empties the result, after which row_count reads 0.
         db_.free_result(result);
         EXPECT_FALSE(result);
         EXPECT_EQ(db_.row_count(result), 0u);
       }},
      {"moved on twice",
       [this](MySqlResult result) {
         MySqlResult second(std::move(result));
         MySqlResult third;
         third = std::move(second);
         EXPECT_FALSE(result);
         EXPECT_FALSE(second);
         EXPECT_EQ(db_.row_count(third), 2u);
       }},
      {"replaced by another result",
       [this](MySqlResult result) {
         // Assigning a new result must free the old one first.
         result = db_.simple_select("id", "t", "id=2", "");
         ASSERT_TRUE(result);
         EXPECT_EQ(db_.row_count(result), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MySqlResult result = db_.simple_select("id", "t", "", "id");
    ASSERT_TRUE(result) << db_.error_text();
    // The result is moved into the case, so how it ends depends on the case alone.
    c.end(std::move(result));
    EXPECT_FALSE(result);
  }
  // A result outlives its connection.
  MySqlResult kept;
  {
    MySqlConnection other = connect_again();
    ASSERT_TRUE(other.run_query("select 5 as v"));
    // The stored result must stay readable after other is destroyed at the brace, and db_ reads it
    // without having produced it.
    kept = other.store_result();
  }
  GbkString value;
  EXPECT_TRUE(db_.column_text_by_name(kept, "v", value));
  EXPECT_EQ(value, "5");
}

// After disconnect each call fails with a plain value: false, an empty result, an empty quote, -1
// for the character set and 0 for the packet size.
TEST_F(MySqlServerTest, ADisconnectedObjectFailsQuietlyAndCanConnectAgain) {
  MySqlConnection db;
  ASSERT_TRUE(db.connect(server_.host, server_.user, server_.password, scratch_, server_.port));
  db.disconnect();
  EXPECT_EQ(db.handle(), nullptr);
  // A second disconnect is harmless.
  db.disconnect();
  EXPECT_FALSE(db.ping());
  EXPECT_FALSE(db.run_query("select 1"));
  EXPECT_FALSE(db.store_result());
  EXPECT_EQ(db.quote("x"), "");
  EXPECT_EQ(db.set_character_set(""), -1);
  EXPECT_FALSE(db.write_column("t", "v", "x", ""));
  EXPECT_FALSE(db.shutdown_server());
  EXPECT_EQ(db.read_max_allowed_packet(), 0);
  // The same object connects again and reads the packet size anew.
  ASSERT_TRUE(db.connect(server_.host, server_.user, server_.password, scratch_, server_.port));
  EXPECT_TRUE(db.ping());
  EXPECT_GT(db.max_allowed_packet(), 0);
  db.disconnect();
}

// set_handle with the handle already held must not close it. set_handle(nullptr) closes the
// session at once, so the process list no longer shows its id.
TEST_F(MySqlServerTest, SetHandleClosesTheCurrentConnection) {
  MySqlConnection db;
  ASSERT_TRUE(db.connect(server_.host, server_.user, server_.password, scratch_, server_.port));
  std::string id = std::to_string(db.thread_id());
  db.set_handle(db.handle());
  EXPECT_TRUE(db.ping());
  db.set_handle(nullptr);
  EXPECT_EQ(db.handle(), nullptr);
  EXPECT_EQ(scalar(db_, "select count(*) from information_schema.processlist where id=" + id), "0");
}

// The test server offers no TLS: a connection that asks for it must not go on in plain text.
TEST_F(MySqlServerTest, AskedForTlsIsNeverDroppedQuietly) {
  // With TLS asked for, connect must fail against this server, and the packet size stays 0.
  MySqlSsl ssl;
  ssl.enabled = true;
  MySqlConnection db;
  EXPECT_FALSE(
      db.connect(server_.host, server_.user, server_.password, scratch_, server_.port, ssl));
  EXPECT_EQ(db.max_allowed_packet(), 0);
  db.disconnect();
  ssl.enabled = false;
  EXPECT_TRUE(
      db.connect(server_.host, server_.user, server_.password, scratch_, server_.port, ssl));
  db.disconnect();
}

// A new object already owns a handle with the three timeouts set, so even the first connect is
// bounded.
TEST(MySqlConnectionBounds, NewConnectionsCarryTheTimeouts) {
  MySqlConnection db;
  const std::pair<mysql_option, unsigned> expected[] = {
      {MYSQL_OPT_CONNECT_TIMEOUT, kMySqlConnectTimeoutSeconds},
      {MYSQL_OPT_READ_TIMEOUT, kMySqlReadTimeoutSeconds},
      {MYSQL_OPT_WRITE_TIMEOUT, kMySqlWriteTimeoutSeconds},
  };
  for (const auto& [option, seconds] : expected) {
    unsigned value = 0;
    // mysql_get_optionv returns 0 on success and writes the stored option value.
    ASSERT_EQ(mysql_get_optionv(db.handle(), option, &value), 0);
    EXPECT_EQ(value, seconds) << option;
  }
  db.disconnect();
}

// Neither a closed port nor a listener that never speaks holds the caller: both are failures,
// and the packet size then reads 0.
TEST(MySqlConnectionBounds, UnreachableServersFail) {
  // error_number reports CR_CONNECTION_ERROR when nothing listens, and CR_SERVER_LOST when the
  // listener accepts but never sends a greeting.
  struct Case {
    bool listening;
    unsigned error;  // what the caller learns from error_number
  };
  for (const Case& c : {Case{false, CR_CONNECTION_ERROR}, Case{true, CR_SERVER_LOST}}) {
    SCOPED_TRACE(c.listening ? "silent listener" : "closed port");
    postern::testing::SilentListener listener;
    // Closing the listener frees the port but keeps its number, so the connect meets a closed
    // port.
    if (!c.listening) listener.close();
    ASSERT_NE(listener.port(), 0u);
    MySqlConnection db;
    // The credentials are never checked, since no server answers.
    EXPECT_FALSE(db.connect("127.0.0.1", "nobody", "secret", "postern", listener.port()));
    EXPECT_EQ(db.error_number(), c.error) << db.error_text();
    EXPECT_EQ(db.max_allowed_packet(), 0);
    EXPECT_EQ(db.read_max_allowed_packet(), 0);
    EXPECT_FALSE(db.ping());
    db.disconnect();
  }
}

}  // namespace
}  // namespace postern
