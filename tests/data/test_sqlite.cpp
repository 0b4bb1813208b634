/*
 * Exercises the SqliteDatabase and SqliteStatement wrappers against the real SQLite library, with
 * each database file kept in the sandbox directory. Most tests use the SqliteTest fixture, which
 * opens local.db in UTF-8 mode before each test and closes it afterwards. The fixture's run and
 * scalar helpers set up data and read back stored bytes, and scalar goes through the raw library
 * so that no wrapper conversion is involved. SqlTrace hooks statement tracing, so a test can
 * compare the exact SQL text that transaction calls and schema builders send. The tests check how
 * GBK text is converted to and from UTF-8 at each boundary, which result each call gives without a
 * handle or on failure, and when handles and file locks are released.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text_codecs.h"
#include "data/sqlite_database.h"
#include "support/sandbox.h"

namespace postern {
namespace {

using ::testing::ElementsAre;

// "中文" and "游戏" in both encodings.
constexpr char kChineseGbk[] = "\xD6\xD0\xCE\xC4";
// The tests compare results with these constants byte for byte: output converted for the caller is
// checked against the GBK form, and bytes the library stores are checked against the UTF-8 form.
constexpr char kChineseUtf8[] = "\xE4\xB8\xAD\xE6\x96\x87";
constexpr char kGameGbk[] = "\xD3\xCE\xCF\xB7";
constexpr char kGameUtf8[] = "\xE6\xB8\xB8\xE6\x88\x8F";

// Records the SQL text of every statement the connection starts.
class SqlTrace {
 public:
  // The callback receives `this` as its context pointer, so the object must stay at one address
  // for as long as tracing is on; copying is deleted for that reason.
  explicit SqlTrace(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &SqlTrace::record, this);
  }
  // Passing mask 0 removes the callback, so the library never calls record on a destroyed object.
  // The handle must still be open at this point; each test declares its trace inside the test
  // body, so it ends before TearDown closes the connection.
  ~SqlTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  SqlTrace(const SqlTrace&) = delete;
  SqlTrace& operator=(const SqlTrace&) = delete;

  // Hands back the collected texts and leaves the buffer empty, so each case in a loop sees only
  // the statements that its own operation started.
  std::vector<std::string> take() { return std::exchange(texts_, {}); }

 private:
  // For SQLITE_TRACE_STMT the fourth argument is the statement's unexpanded SQL text, so builders
  // are compared against the text they wrote, not against text with values filled in. The integer
  // result is required by the callback signature.
  static int record(unsigned, void* self, void*, void* text) {
    static_cast<SqlTrace*>(self)->texts_.emplace_back(static_cast<const char*>(text));
    return 0;
  }

  sqlite3* db_;
  std::vector<std::string> texts_;
};

class SqliteTest : public testing::Sandbox {
 protected:
  // The base SetUp runs first because dir() comes from the sandbox. The flag true means later SQL
  // given through run() is passed to the library as UTF-8, with no GBK conversion. If the open
  // fails, ASSERT_TRUE stops the test before its body runs.
  void SetUp() override {
    Sandbox::SetUp();
    path_ = (dir() / "local.db").string();
    ASSERT_TRUE(db_.open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true));
  }
  void TearDown() override {
    // Closes the connection before the base class tears down, so the order is the reverse of
    // SetUp.
    db_.close_v2();
    Sandbox::TearDown();
  }

  // UTF-8 set-up SQL that must succeed.
  void run(std::string_view sql) {
    std::string error;
    // The last argument marks the SQL as UTF-8, and no row routine is passed. On failure the
    // message names both the statement and the library's error.
    ASSERT_TRUE(db_.exec(sql, nullptr, nullptr, &error, true)) << sql << ": " << error;
  }

  // First column of the first row as UTF-8 text, through the raw library.
  std::string scalar(const std::string& sql) {
    // Goes around the wrapper on purpose: the raw column bytes show what was actually stored,
    // whatever conversion the wrapper would apply.
    sqlite3_stmt* statement = nullptr;
    // Gives "<no row>" when preparing fails or the query returns no row, and "<null>" when the
    // first column is NULL. A test can therefore tell these cases apart from an empty string.
    std::string value = "<no row>";
    if (sqlite3_prepare_v2(db_.handle(), sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, 0);
      value = text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
    }
    // Runs on both paths; sqlite3_finalize on a null statement does nothing, so a failed prepare
    // needs no separate branch.
    sqlite3_finalize(statement);
    return value;
  }

  std::string path_;
  SqliteDatabase db_;
};

// --- Opening -----------------------------------------------------------------------------------

using SqliteOpenTest = testing::Sandbox;

// Opening with the default flags does not create the file: the open fails and the path still does
// not exist afterwards.
TEST_F(SqliteOpenTest, MissingFileWithDefaultFlagsFailsAndCreatesNothing) {
  const auto path = dir() / "absent.db";
  SqliteDatabase db;
  EXPECT_FALSE(db.open(path.string()));
  EXPECT_FALSE(std::filesystem::exists(path));
  // The library's handle is kept so that it can still be released.
  ASSERT_NE(db.handle(), nullptr);
  EXPECT_EQ(db.close(), SQLITE_OK);
  EXPECT_EQ(db.handle(), nullptr);
}

// A separate creator object makes the file and closes it first, so the second open with
// SQLITE_OPEN_READWRITE alone reaches a file that already exists. is_readonly gives 0 for a
// writable main database.
TEST_F(SqliteOpenTest, ExistingFileOpensReadWriteAsTheLauncherOpensIt) {
  const std::string path = (dir() / "Ziridizidir.db").string();
  {
    SqliteDatabase creator;
    ASSERT_TRUE(creator.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    ASSERT_TRUE(creator.exec("create table LikeGame(id INTEGER UNIQUE)"));
    EXPECT_EQ(creator.close(), SQLITE_OK);
  }
  SqliteDatabase db;
  ASSERT_TRUE(db.open(path, SQLITE_OPEN_READWRITE, /*utf8=*/true));
  EXPECT_EQ(db.is_readonly(), 0);
  EXPECT_TRUE(db.exec("insert into LikeGame(id) values (7)"));
  EXPECT_EQ(db.changes(), 1);
  EXPECT_EQ(db.close(), SQLITE_OK);
}

// The first case gives a GBK name with utf8 false, and the file appears on disk under the UTF-8
// name. The second case gives a UTF-8 name with utf8 true, and that name is kept as it is.
// file_name returns the name in whichever encoding is asked for.
TEST_F(SqliteOpenTest, FileNamesAreConvertedFromGbkUnlessUtf8) {
  struct Case {
    std::string given;
    bool utf8;
    std::string on_disk;
  };
  const std::vector<Case> cases = {
      {std::string(kChineseGbk) + ".db", false, std::string(kChineseUtf8) + ".db"},
      {std::string(kGameUtf8) + ".db", true, std::string(kGameUtf8) + ".db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_disk);
    // The folder as the system names it, its separator included (SQLite gives back full names).
    const std::string folder = utf8_from_path(dir() / "");
    SqliteDatabase db;
    ASSERT_TRUE(db.open(folder + c.given, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, c.utf8));
    ASSERT_TRUE(db.exec("create table t(a)"));  // the file is written on first use
    EXPECT_TRUE(std::filesystem::exists(dir() / path_from_utf8(c.on_disk)));
    // Asking in the caller's own encoding returns exactly the text the caller passed to open;
    // asking with true returns the stored UTF-8 form.
    EXPECT_EQ(db.file_name("main", c.utf8), folder + c.given);
    EXPECT_EQ(db.file_name("main", true), folder + c.on_disk);
    EXPECT_EQ(db.close(), SQLITE_OK);
  }
}

// Two broken files are built. damaged.db keeps its 100-byte header, and the rest of its first page
// is overwritten with 0xA5. garbage.db is 8192 bytes of 'x' with no valid header.
TEST_F(SqliteOpenTest, DamagedFilesOpenButTheirStatementsFailQuietly) {
  // A real database whose first page (the schema) is overwritten after the file header.
  const auto damaged = dir() / "damaged.db";
  {
    SqliteDatabase db;
    ASSERT_TRUE(db.open(damaged.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    ASSERT_TRUE(db.exec("create table t(a); insert into t values (1)"));
    EXPECT_EQ(db.close(), SQLITE_OK);
  }
  Bytes bytes = testing::read_file(damaged);
  // The file must be larger than 4096 bytes so that the filled range from byte 100 up to byte 4096
  // lies inside it.
  ASSERT_GT(bytes.size(), 4096u);
  std::fill(bytes.begin() + 100, bytes.begin() + 4096, std::uint8_t{0xA5});
  write("damaged.db", bytes);
  const auto garbage = write("garbage.db", std::string(8192, 'x'));

  // Every read and write path must report failure rather than crash. prepare clears the flag, step
  // gives false, row_count gives 0 and finalize gives 1, the same result as for a statement
  // without a handle. get_table resets rows from -1 to 0 and fills in the error. close still
  // succeeds.
  for (const auto& path : {damaged, garbage}) {
    SCOPED_TRACE(path.filename().string());
    SqliteDatabase db;
    db.open(path.string());  // the library reads nothing yet, so this may well succeed
    bool prepared = true;
    SqliteStatement statement = db.prepare("select * from t", &prepared);
    EXPECT_FALSE(prepared);
    EXPECT_FALSE(statement.step());
    EXPECT_EQ(statement.row_count(), 0);
    EXPECT_EQ(statement.finalize(), 1);
    std::string error;
    int rows = -1;
    EXPECT_FALSE(db.get_table("select * from sqlite_master", nullptr, &rows, nullptr, &error));
    EXPECT_EQ(rows, 0);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(db.exec("insert into t values (2)"));
    EXPECT_FALSE(db.table_exists("t"));
    SqliteStatement tables = db.list_tables();
    EXPECT_FALSE(tables.step());
    tables.finalize();
    EXPECT_NE(db.error_code(), SQLITE_OK);
    EXPECT_EQ(db.close(), SQLITE_OK);
  }
}

// --- Objects without a handle ------------------------------------------------------------------

TEST(SqliteNoHandleTest, OperationsGiveTheirFixedResults) {
  // A default-constructed object has no handle. Calls that give back a result code answer 1,
  // counters answer 0, text answers are empty, is_autocommit answers false and next_statement
  // answers null. interrupt must simply return.
  SqliteDatabase db;
  EXPECT_EQ(db.close(), 1);
  EXPECT_EQ(db.close_v2(), 1);
  EXPECT_EQ(db.busy_timeout(10), 1);
  EXPECT_EQ(db.busy_handler(nullptr), 1);
  EXPECT_EQ(db.progress_handler(1, nullptr), 1);
  EXPECT_EQ(db.changes(), 0);
  EXPECT_EQ(db.total_changes(), 0);
  EXPECT_EQ(db.last_insert_rowid(), 0);
  EXPECT_EQ(db.error_message(), "");
  EXPECT_EQ(db.file_name(), "");
  EXPECT_FALSE(db.is_autocommit());
  EXPECT_EQ(db.next_statement(), nullptr);
  db.interrupt();
  // These reach the library, which answers a missing connection with misuse.
  EXPECT_FALSE(db.exec("select 1"));
  EXPECT_FALSE(db.get_table("select 1"));
  EXPECT_EQ(db.begin({}, 1), SQLITE_MISUSE);
  EXPECT_FALSE(db.table_exists("t"));
  bool prepared = true;
  EXPECT_EQ(db.prepare("select 1", &prepared).handle(), nullptr);
  EXPECT_FALSE(prepared);
  // Backup fails when neither the source nor the destination has a handle.
  EXPECT_FALSE(SqliteDatabase().backup_to(db));

  // A statement without a handle follows the same pattern: finalize and step_code give 1, and
  // every bind and reset gives false. A missing parameter index is 0, as in the library's
  // numbering from 1. A missing column index is -1, because 0 is a valid column.
  SqliteStatement statement;
  EXPECT_EQ(statement.finalize(), 1);
  EXPECT_EQ(statement.step_code(), 1);
  EXPECT_FALSE(statement.step());
  EXPECT_EQ(statement.step_int(), 0);
  EXPECT_EQ(statement.step_text(), "");
  EXPECT_FALSE(statement.reset());
  EXPECT_FALSE(statement.clear_bindings());
  EXPECT_FALSE(statement.bind_int(":a", 1));
  EXPECT_FALSE(statement.bind_int64(":a", 1));
  EXPECT_FALSE(statement.bind_double(":a", 1.0));
  EXPECT_FALSE(statement.bind_text(":a", "x"));
  EXPECT_FALSE(statement.bind_blob(":a", as_bytes("x")));
  EXPECT_FALSE(statement.bind_null(":a"));
  EXPECT_EQ(statement.parameter_count(), 0);
  EXPECT_EQ(statement.parameter_index(":a"), 0);
  EXPECT_EQ(statement.parameter_name(1), "");
  EXPECT_EQ(statement.column_count(), 0);
  EXPECT_EQ(statement.data_count(), 0);
  EXPECT_EQ(statement.column_type(0), 0);
  EXPECT_EQ(statement.column_index("a"), -1);
  EXPECT_EQ(statement.column_name(0), "");
  EXPECT_EQ(statement.column_decltype(0), "");
  EXPECT_EQ(statement.column_text(0), "");
  EXPECT_EQ(statement.column_int(0), 0);
  EXPECT_TRUE(statement.column_blob(0).empty());
  EXPECT_EQ(statement.sql(), "");
  EXPECT_EQ(statement.expanded_sql(), "");
  EXPECT_EQ(statement.row_count(), 0);
  EXPECT_EQ(statement.database_handle(), nullptr);
}

// Registration fails here because there is no handle, yet the release routine still runs exactly
// once, so a value handed over is not left unreleased.
TEST(SqliteNoHandleTest, FunctionRegistrationStillReleasesTheUserValue) {
  SqliteDatabase db;
  int released = 0;
  // A lambda with no captures converts to a plain function pointer, which is the form the release
  // routine takes.
  auto release = [](void* user) { ++*static_cast<int*>(user); };
  EXPECT_FALSE(db.create_function("f", 1, &released, nullptr, release));
  EXPECT_EQ(released, 1);
}

// --- get_table and exec ------------------------------------------------------------------------

TEST_F(SqliteTest, GetTableWithoutRowsSucceedsAndLeavesTheTableAlone) {
  // With no result rows, get_table still succeeds and reports 0 columns, even though t has two.
  // The "keep" table and the "unchanged" error prove that nothing is assigned on this path.
  run("create table t(a, b)");
  SqliteTable table = {{"keep"}};
  int rows = -1;
  int columns = -1;
  std::string error = "unchanged";
  EXPECT_TRUE(db_.get_table("select * from t", &table, &rows, &columns, &error));
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(columns, 0);
  EXPECT_EQ(table, SqliteTable({{"keep"}}));
  EXPECT_EQ(error, "unchanged");
}

// The first row of the table holds the column names and each later row holds one result row. rows
// counts result rows only, so "select 1 as a" gives the table {{"a"},{"1"}} with rows 1.
TEST_F(SqliteTest, GetTableOfOneConstantIsTwoByOne) {
  SqliteTable table;
  int rows = 0;
  int columns = 0;
  EXPECT_TRUE(db_.get_table("select 1 as a", &table, &rows, &columns));
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(columns, 1);
  EXPECT_EQ(table, SqliteTable({{"a"}, {"1"}}));
}

// Values come back in GBK by default, and in UTF-8 only when the last argument is true. A NULL
// value comes back as an empty string, so it looks the same as ''.
TEST_F(SqliteTest, GetTablePutsNamesFirstThenValuesInEitherEncoding) {
  run(std::string("create table t(id, name); insert into t values (1, '") + kChineseUtf8 +
      "'); insert into t values (2, null)");
  SqliteTable gbk;
  EXPECT_TRUE(db_.get_table("select id, name from t order by id", &gbk));
  EXPECT_EQ(gbk, SqliteTable({{"id", "name"}, {"1", kChineseGbk}, {"2", ""}}));
  SqliteTable utf8;
  EXPECT_TRUE(
      db_.get_table("select id, name from t order by id", &utf8, nullptr, nullptr, nullptr, true));
  EXPECT_EQ(utf8, SqliteTable({{"id", "name"}, {"1", kChineseUtf8}, {"2", ""}}));
}

// On failure rows is set to 0, and the message, including the table name it repeats, is converted
// back to GBK.
TEST_F(SqliteTest, GetTableFailureGivesTheMessageInGbk) {
  std::string error;
  int rows = -1;
  EXPECT_FALSE(
      db_.get_table(std::string("select * from ") + kChineseGbk, nullptr, &rows, nullptr, &error));
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(error, std::string("no such table: ") + kChineseGbk);
}

// The SQL is given without the UTF-8 flag, so it is converted from GBK before it reaches the
// library. The raw read through scalar shows that the stored bytes are UTF-8.
TEST_F(SqliteTest, GbkTextGoesInAsUtf8AndComesBackAsWritten) {
  run("create table t(v text)");
  ASSERT_TRUE(db_.exec(std::string("insert into t values ('") + kChineseGbk + kGameGbk + "')"));
  // Stored as UTF-8, not as the GBK bytes.
  EXPECT_EQ(scalar("select v from t"), std::string(kChineseUtf8) + kGameUtf8);

  SqliteStatement statement = db_.prepare("select v from t");
  ASSERT_TRUE(statement.step());
  EXPECT_EQ(statement.column_text(0), std::string(kChineseGbk) + kGameGbk);
  EXPECT_EQ(statement.column_text(0, true), std::string(kChineseUtf8) + kGameUtf8);
  EXPECT_EQ(statement.finalize(), SQLITE_OK);
}

// The error string is written only when the library gives a message. With the UTF-8 flag the
// message keeps its UTF-8 form; without the flag it is converted to GBK.
TEST_F(SqliteTest, ExecStoresTheMessageOnlyWhenThereIsOne) {
  std::string error = "unchanged";
  EXPECT_TRUE(db_.exec("create table t(a)", nullptr, nullptr, &error));
  EXPECT_EQ(error, "unchanged");
  EXPECT_FALSE(db_.exec(std::string("insert into ") + kChineseGbk + " values (1)", nullptr, nullptr,
                        &error));
  EXPECT_EQ(error, std::string("no such table: ") + kChineseGbk);
  EXPECT_FALSE(db_.exec(std::string("insert into ") + kChineseUtf8 + " values (1)", nullptr,
                        nullptr, &error, true));
  EXPECT_EQ(error, std::string("no such table: ") + kChineseUtf8);
}

TEST_F(SqliteTest, ExecRowRoutineReceivesItsUserValueAndCanStop) {
  run("create table t(a, b); insert into t values (1, 'x'), (2, 'y'), (3, 'z')");
  struct Seen {
    std::vector<std::string> rows;
    std::size_t stop_after = 0;
  };
  // All values in t are non-NULL, so each value can be joined as text directly. Each row is
  // recorded as "name=value;" pairs in column order.
  auto routine = [](void* user, int count, char** values, char** names) {
    auto* seen = static_cast<Seen*>(user);
    std::string row;
    for (int i = 0; i < count; ++i) row += std::string(names[i]) + "=" + values[i] + ";";
    seen->rows.push_back(row);
    // A nonzero result tells the library to stop the exec. When stop_after is 0, the size after a
    // push is never 0, so every row runs; when it is 1, the exec stops after the first row.
    return seen->rows.size() == seen->stop_after ? 1 : 0;
  };
  Seen all;
  EXPECT_TRUE(db_.exec("select a, b from t order by a", routine, &all));
  EXPECT_THAT(all.rows, ElementsAre("a=1;b=x;", "a=2;b=y;", "a=3;b=z;"));

  Seen first;
  first.stop_after = 1;
  // Stopping from the row routine makes exec report failure, and the rows seen so far remain
  // recorded.
  EXPECT_FALSE(db_.exec("select a, b from t order by a", routine, &first));
  EXPECT_THAT(first.rows, ElementsAre("a=1;b=x;"));
}

// The flag works the other way here: error_message() returns UTF-8 by default, and
// error_message(true) converts to GBK.
TEST_F(SqliteTest, ErrorMessageIsLeftInUtf8UnlessConversionIsAsked) {
  EXPECT_FALSE(db_.exec(std::string("select * from ") + kChineseGbk));
  EXPECT_EQ(db_.error_code(), SQLITE_ERROR);
  EXPECT_EQ(db_.error_message(), std::string("no such table: ") + kChineseUtf8);
  EXPECT_EQ(db_.error_message(true), std::string("no such table: ") + kChineseGbk);
}

// --- Statements --------------------------------------------------------------------------------

TEST_F(SqliteTest, FailedPrepareYieldsAStatementThatDoesNothing) {
  // A failed prepare still gives a statement object, but with a null handle, so each later call on
  // it takes the no-handle path.
  bool prepared = true;
  SqliteStatement statement = db_.prepare("select * from nowhere", &prepared);
  EXPECT_FALSE(prepared);
  EXPECT_EQ(statement.handle(), nullptr);
  EXPECT_FALSE(statement.step());
  EXPECT_EQ(statement.column_count(), 0);
  EXPECT_EQ(statement.finalize(), 1);
  // The failure is still the connection's last error: nothing ran after the prepare.
  EXPECT_EQ(db_.error_message(), "no such table: nowhere");
}

// The column count is read once, before stepping, and then each row's columns are joined. The
// expected "5,3,9," has no ORDER BY, so it depends on this rowid table being scanned in insertion
// order.
TEST_F(SqliteTest, ReadsRowsAsTheLauncherDoes) {
  run("create table LatelyGame(id INTEGER UNIQUE); insert into LatelyGame values (5), (3), (9)");
  SqliteStatement statement = db_.prepare("select * from LatelyGame");
  const int columns = statement.column_count();
  EXPECT_EQ(columns, 1);
  std::string ids;
  while (statement.step()) {
    for (int column = 0; column < columns; ++column) ids += statement.column_text(column) + ",";
  }
  EXPECT_EQ(statement.finalize(), SQLITE_OK);
  EXPECT_EQ(ids, "5,3,9,");
}

// The parameters use all three name prefixes, and one name is written in GBK, which the wrapper
// converts. Parameter indexes start at 1, so "$d" is the third parameter and ":s" the fourth.
TEST_F(SqliteTest, BindsParametersByName) {
  run("create table t(i, big, d, s, b, n, z)");
  const std::string sql =
      std::string("insert into t values (:i, @big, $d, :s, :b, :n, :") + kChineseGbk + ")";
  bool prepared = false;
  SqliteStatement insert = db_.prepare(sql, &prepared);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(insert.parameter_count(), 7);
  EXPECT_EQ(insert.parameter_index("$d"), 3);
  EXPECT_EQ(insert.parameter_index(":missing"), 0);
  EXPECT_EQ(insert.parameter_name(4), ":s");
  EXPECT_EQ(insert.parameter_name(7), std::string(":") + kChineseGbk);
  // parameter_name returns GBK by default, and the UTF-8 form when the flag is true.
  EXPECT_EQ(insert.parameter_name(7, true), std::string(":") + kChineseUtf8);

  const Bytes blob = {0x00, 0x01, 0xFF, 0x00};
  EXPECT_TRUE(insert.bind_int(":i", -7));
  // 1 << 40 is 1099511627776, which is the number expected later in the expanded SQL.
  EXPECT_TRUE(insert.bind_int64("@big", std::int64_t{1} << 40));
  EXPECT_TRUE(insert.bind_double("$d", 2.5));
  EXPECT_TRUE(insert.bind_text(":s", kGameGbk));
  EXPECT_TRUE(insert.bind_blob(":b", blob));
  EXPECT_TRUE(insert.bind_null(":n"));
  EXPECT_TRUE(insert.bind_blob(std::string(":") + kChineseGbk, {}));
  // Binding a name that the statement does not have fails and binds nothing.
  EXPECT_FALSE(insert.bind_int(":missing", 1));
  // The expanded text has the bound values filled in and is converted to GBK, so the text bound
  // from kGameGbk appears in GBK. The blob is shown as a hex literal.
  EXPECT_EQ(insert.expanded_sql(), std::string("insert into t values (-7, 1099511627776, 2.5, '") +
                                       kGameGbk + "', x'0001ff00', NULL, x'')");
  EXPECT_EQ(insert.step_code(), SQLITE_DONE);
  // Cleared parameters are NULL again.
  EXPECT_TRUE(insert.reset());
  EXPECT_TRUE(insert.clear_bindings());
  // The second row binds only :s, this time given as UTF-8 with the flag. Every other column is
  // NULL, as the clear_bindings above left them.
  EXPECT_TRUE(insert.bind_text(":s", kChineseUtf8, true));
  EXPECT_EQ(insert.step_code(), SQLITE_DONE);
  EXPECT_EQ(insert.finalize(), SQLITE_OK);

  SqliteStatement select = db_.prepare("select * from t order by rowid");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_int(0), -7);
  EXPECT_EQ(select.column_int64(1), std::int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(select.column_double(2), 2.5);
  EXPECT_EQ(select.column_text(3), kGameGbk);
  EXPECT_EQ(select.column_blob(4), blob);
  EXPECT_EQ(select.column_bytes(4), 4);
  EXPECT_EQ(select.column_type(5), SQLITE_NULL);
  // An empty byte array is a zero-length blob, not NULL.
  EXPECT_EQ(select.column_type(6), SQLITE_BLOB);
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_type(0), SQLITE_NULL);
  // The text bound as UTF-8 reads back in GBK, because column_text converts by default.
  EXPECT_EQ(select.column_text(3), kChineseGbk);
  EXPECT_FALSE(select.step());
  EXPECT_EQ(select.finalize(), SQLITE_OK);
}

// The second column is created under its UTF-8 name and selected under its GBK name, which the
// wrapper converts before the library sees it. Column 3 is out of range, so its name is empty. The
// expression id + 1 has no declared type and no source table, so both of those lookups give "".
TEST_F(SqliteTest, DescribesColumns) {
  run(std::string("create table items(id Integer, ") + kChineseUtf8 +
      " VarChar(8)); insert into items values (4, 'x')");
  const std::string sql = std::string("select id, ") + kChineseGbk + ", id + 1 as Next from items";
  SqliteStatement statement = db_.prepare(sql);
  EXPECT_EQ(statement.sql(), sql);
  EXPECT_EQ(statement.column_count(), 3);
  EXPECT_EQ(statement.column_name(1), kChineseGbk);
  EXPECT_EQ(statement.column_name(1, true), kChineseUtf8);
  EXPECT_EQ(statement.column_name(3), "");
  EXPECT_EQ(statement.column_decltype(1), "VarChar(8)");
  EXPECT_EQ(statement.column_decltype(2), "");
  EXPECT_EQ(statement.column_table_name(1), "items");
  EXPECT_EQ(statement.column_table_name(2), "");
  EXPECT_EQ(statement.column_database_name(0), "main");
  EXPECT_EQ(statement.column_origin_name(1), kChineseGbk);

  struct Lookup {
    std::string name;
    bool utf8;
    int index;
  };
  // column_index matches names exactly and is case-sensitive, so "next" and "ID" give -1. A UTF-8
  // name passed without the flag is treated as GBK and does not match.
  const std::vector<Lookup> lookups = {
      {"id", false, 0},          {kChineseGbk, false, 1}, {kChineseUtf8, true, 1},
      {kChineseUtf8, false, -1}, {"Next", false, 2},      {"next", false, -1},
      {"ID", false, -1},
  };
  for (const auto& lookup : lookups) {
    EXPECT_EQ(statement.column_index(lookup.name, lookup.utf8), lookup.index) << lookup.name;
  }

  // data_count is 0 until a row has been stepped to. is_busy is true only between the first step
  // and a reset.
  EXPECT_TRUE(statement.is_readonly());
  EXPECT_EQ(statement.data_count(), 0);
  EXPECT_FALSE(statement.is_busy());
  ASSERT_TRUE(statement.step());
  EXPECT_EQ(statement.data_count(), 3);
  EXPECT_TRUE(statement.is_busy());
  EXPECT_EQ(statement.column_type(0), SQLITE_INTEGER);
  EXPECT_EQ(statement.column_type(1), SQLITE_TEXT);
  EXPECT_EQ(statement.database_handle(), db_.handle());
  EXPECT_TRUE(statement.reset());
  EXPECT_FALSE(statement.is_busy());
  // step_int steps the statement and reads column 0 as an integer. After the reset this is the
  // first row again, so the result is 4.
  EXPECT_EQ(statement.step_int(), 4);
  EXPECT_EQ(statement.finalize(), SQLITE_OK);

  SqliteStatement insert = db_.prepare("insert into items(id) values (1)");
  EXPECT_FALSE(insert.is_readonly());
  EXPECT_EQ(insert.finalize(), SQLITE_OK);

  // step_text steps once and returns column 0 in GBK. The second call finds no row and returns "".
  SqliteStatement text = db_.prepare(std::string("select '") + kGameGbk + "'");
  EXPECT_EQ(text.step_text(), kGameGbk);
  EXPECT_EQ(text.step_text(), "");  // no second row
  EXPECT_EQ(text.finalize(), SQLITE_OK);
}

// Each case prints its SQL on failure. row_count counts only statements whose text begins with the
// select keyword, in any letter case. A select with no FROM counts as one row. A FROM inside a
// parenthesised sub-query does not decide the count; the outer FROM does.
TEST_F(SqliteTest, RowCountCountsAgainstTheOuterFrom) {
  run("create table t(a integer); insert into t values (1), (2), (3), (4), (5);"
      "create table u(b); insert into u values (1), (2)");
  struct Case {
    const char* sql;
    int count;
  };
  const Case cases[] = {
      {"select a from t", 5},
      {"SELECT a FROM t WHERE a > 2", 3},
      {"Select a from t where a in (select b from u)", 2},
      // The sub-query's own from must be passed over.
      {"select a, (select count(*) from u) as n from t where a < 4", 3},
      {"select (1), (select max(b) from u)", 1},
      {"select 1", 1},
      {"select 'x' as y", 1},
      {"insert into t values (99)", 0},
      {"with x as (select 1) select * from x", 0},
      {"  select a from t", 0},  // the text must start with the keyword itself
  };
  for (const auto& c : cases) {
    bool prepared = false;
    SqliteStatement statement = db_.prepare(c.sql, &prepared);
    ASSERT_TRUE(prepared) << c.sql;
    EXPECT_EQ(statement.row_count(), c.count) << c.sql;
    EXPECT_EQ(statement.finalize(), SQLITE_OK);
  }
  // Nothing was run: the insert above added no row.
  EXPECT_EQ(scalar("select count(*) from t"), "5");
}

// row_count uses the value bound at that moment: with :min 4 only the rows 4 and 5 match.
// Afterwards the statement still starts at its first row.
TEST_F(SqliteTest, RowCountUsesTheBoundValuesAndLeavesTheStatementUnrun) {
  run("create table t(a integer); insert into t values (1), (2), (3), (4), (5)");
  SqliteStatement statement = db_.prepare("select a from t where a >= :min order by a");
  ASSERT_TRUE(statement.bind_int(":min", 4));
  EXPECT_EQ(statement.row_count(), 2);
  ASSERT_TRUE(statement.step());
  EXPECT_EQ(statement.column_int(0), 4);
  EXPECT_EQ(statement.finalize(), SQLITE_OK);
}

// Whether another connection can take the file's write lock at once; it cannot while a
// connection that wrote in exclusive locking mode is still open.
bool can_lock(const std::string& path) {
  // Opens a separate raw connection. BEGIN EXCLUSIVE needs the exclusive lock, so it fails while
  // another connection holds any lock on the file.
  sqlite3* other = nullptr;
  bool locked = false;
  if (sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    locked =
        sqlite3_exec(other, "BEGIN EXCLUSIVE; ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Called whether or not the open succeeded, because the library can return a handle together
  // with a failed open; closing a null handle does nothing.
  sqlite3_close(other);
  return locked;
}

// Opens `path` and keeps its write lock until the connection is closed.
void hold_lock(SqliteDatabase& db, const std::string& path) {
  ASSERT_TRUE(db.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  // In exclusive locking mode the connection keeps its file lock after the statement ends, so the
  // lock lasts as long as the connection.
  ASSERT_TRUE(db.exec("PRAGMA locking_mode=EXCLUSIVE; create table if not exists held(a)"));
  ASSERT_FALSE(can_lock(path));
}

TEST_F(SqliteTest, AStatementEndsWithItsObject) {
  {
    SqliteStatement statement = db_.prepare("select 1");
    ASSERT_NE(statement.handle(), nullptr);
    // With no argument, next_statement gives the connection's first open statement, which here is
    // the only one.
    EXPECT_EQ(db_.next_statement(), statement.handle());
  }
  EXPECT_EQ(db_.next_statement(), nullptr);
  // The plain close refuses while any statement is open.
  EXPECT_EQ(db_.close(), SQLITE_OK);
}

// outliving is declared before db, so it is destroyed after the connection object. In the second
// case the open statement therefore outlives its connection object. In both cases the file must be
// unlocked once the scope has ended.
TEST_F(SqliteTest, AConnectionClosesWithItsObjectEvenPastAnOpenStatement) {
  const std::string path = (dir() / "held.db").string();
  struct Case {
    const char* name;
    bool statement_outlives_connection;
  };
  for (const Case& c : {Case{"alone", false}, Case{"statement ends last", true}}) {
    SCOPED_TRACE(c.name);
    {
      SqliteStatement outliving;
      SqliteDatabase db;
      hold_lock(db, path);
      SqliteStatement inner = db.prepare("select a from held");
      ASSERT_NE(inner.handle(), nullptr);
      if (c.statement_outlives_connection) outliving = std::move(inner);
    }
    EXPECT_TRUE(can_lock(path));
  }
}

// The first finalize or close_v2 gives SQLITE_OK. Each later call finds no handle and gives 1, so
// repeated calls are answered without touching the library again.
TEST_F(SqliteTest, ExplicitReleaseIsIdempotentAndTheObjectsEndAddsNothing) {
  SqliteStatement statement = db_.prepare("select 1");
  EXPECT_EQ(statement.finalize(), SQLITE_OK);
  EXPECT_EQ(statement.finalize(), 1);
  SqliteDatabase db;
  ASSERT_TRUE(db.open((dir() / "twice.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  EXPECT_EQ(db.close_v2(), SQLITE_OK);
  EXPECT_EQ(db.close_v2(), 1);
  EXPECT_EQ(db.close(), 1);
  // Both objects end here with nothing left to release (a second release is a use after free).
}

// Move construction and move assignment leave the source with a null handle. kept and connection
// work after the sources are destroyed, which shows the sources' destructors released nothing.
TEST_F(SqliteTest, AMovedFromObjectReleasesNothing) {
  SqliteStatement kept;
  SqliteDatabase connection;
  {
    SqliteStatement source = db_.prepare("select 7");
    sqlite3_stmt* handle = source.handle();
    kept = std::move(source);
    EXPECT_EQ(source.handle(), nullptr);
    EXPECT_EQ(kept.handle(), handle);

    SqliteDatabase opened;
    ASSERT_TRUE(
        opened.open((dir() / "moved.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    SqliteDatabase middle(std::move(opened));
    connection = std::move(middle);
    EXPECT_EQ(opened.handle(), nullptr);
    EXPECT_EQ(middle.handle(), nullptr);
  }
  EXPECT_EQ(kept.step_int(), 7);
  EXPECT_TRUE(connection.exec("create table t(a)"));
  EXPECT_TRUE(connection.table_exists("t"));
}

// The launcher resets its whole state by assigning a fresh one; the connection held before must
// close then, not leak.
TEST_F(SqliteTest, ReplacingAConnectionClosesTheOldOne) {
  // Each case replaces the connection that holds the lock in a different way. can_lock then shows
  // that the old connection was closed, not leaked.
  const std::string path = (dir() / "held.db").string();
  const std::string other = (dir() / "other.db").string();
  struct Case {
    const char* name;
    std::function<void(SqliteDatabase&)> replace;
  };
  const Case cases[] = {
      {"move-assigned an empty object", [](SqliteDatabase& db) { db = SqliteDatabase(); }},
      {"opened again",
       [&](SqliteDatabase& db) {
         EXPECT_TRUE(db.open(other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
       }},
      {"handed another handle",
       [&](SqliteDatabase& db) {
         sqlite3* handle = nullptr;
         ASSERT_EQ(sqlite3_open(other.c_str(), &handle), SQLITE_OK);
         // The object takes ownership of the new handle, so the test never closes it itself; it is
         // closed when db is destroyed at the end of the loop body.
         db.set_handle(handle);
         EXPECT_EQ(db.handle(), handle);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteDatabase db;
    hold_lock(db, path);
    c.replace(db);
    EXPECT_TRUE(can_lock(path));
  }
}

// Setting the handle the object already owns closes nothing, and the lock is still held. After
// release_handle the caller owns the connection: the lock lasts until the raw sqlite3_close.
TEST_F(SqliteTest, SettingTheSameHandleOrGivingItUpClosesNothing) {
  const std::string path = (dir() / "held.db").string();
  SqliteDatabase db;
  hold_lock(db, path);
  db.set_handle(db.handle());
  EXPECT_TRUE(db.exec("select 1"));
  EXPECT_FALSE(can_lock(path));
  sqlite3* handle = db.release_handle();
  EXPECT_EQ(db.handle(), nullptr);
  EXPECT_FALSE(can_lock(path));
  EXPECT_EQ(sqlite3_close(handle), SQLITE_OK);
  EXPECT_TRUE(can_lock(path));

  SqliteStatement statement = db_.prepare("select 3");
  // The same rules apply to statements. Once the raw statement is released, the test must step and
  // finalize it itself.
  statement.set_handle(statement.handle());
  sqlite3_stmt* raw = statement.release_handle();
  EXPECT_EQ(statement.handle(), nullptr);
  EXPECT_EQ(sqlite3_step(raw), SQLITE_ROW);
  EXPECT_EQ(sqlite3_finalize(raw), SQLITE_OK);
}

TEST_F(SqliteTest, NextStatementWalksEveryOpenStatement) {
  SqliteStatement first = db_.prepare("select 1");
  SqliteStatement second = db_.prepare("select 2");
  std::set<sqlite3_stmt*> seen;
  // Passing the previous statement returns the next one, and null ends the walk. A set is used
  // because the walk order is not checked.
  for (sqlite3_stmt* s = db_.next_statement(); s != nullptr; s = db_.next_statement(s)) {
    seen.insert(s);
  }
  EXPECT_EQ(seen, (std::set<sqlite3_stmt*>{first.handle(), second.handle()}));
}

// --- Transactions ------------------------------------------------------------------------------

TEST_F(SqliteTest, TransactionOperationsRunTheirStatements) {
  // With no name, level 0 gives BEGIN, 1 gives BEGIN IMMEDIATE and 2 gives BEGIN EXCLUSIVE. With a
  // name, begin writes SAVEPOINT and the level is ignored. With a name, commit writes RELEASE and
  // rollback writes ROLLBACK TO. ROLLBACK TO leaves the transaction open, and releasing the
  // outermost savepoint ends it.
  run("create table t(a)");
  SqlTrace trace(db_.handle());
  struct Case {
    std::function<int(SqliteDatabase&)> operation;
    const char* sql;
    bool autocommit_after;
  };
  const std::vector<Case> cases = {
      {[](SqliteDatabase& db) { return db.begin(); }, "BEGIN", false},
      {[](SqliteDatabase& db) { return db.commit(); }, "COMMIT", true},
      {[](SqliteDatabase& db) { return db.begin({}, 1); }, "BEGIN IMMEDIATE", false},
      {[](SqliteDatabase& db) { return db.rollback(); }, "ROLLBACK", true},
      {[](SqliteDatabase& db) { return db.begin({}, 2); }, "BEGIN EXCLUSIVE", false},
      {[](SqliteDatabase& db) { return db.commit(); }, "COMMIT", true},
      {[](SqliteDatabase& db) { return db.begin("sp", 1); }, "SAVEPOINT sp", false},
      {[](SqliteDatabase& db) { return db.begin("inner", 2); }, "SAVEPOINT inner", false},
      {[](SqliteDatabase& db) { return db.rollback("inner"); }, "ROLLBACK TO inner", false},
      {[](SqliteDatabase& db) { return db.commit("sp"); }, "RELEASE sp", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.operation(db_), SQLITE_OK) << c.sql;
    // Each operation must start exactly one statement with exactly this text.
    EXPECT_THAT(trace.take(), ElementsAre(c.sql));
    EXPECT_EQ(db_.is_autocommit(), c.autocommit_after) << c.sql;
  }
}

// Only row 2 follows the inner savepoint, so only row 2 is undone and the table keeps "1".
TEST_F(SqliteTest, RollingBackToASavepointUndoesOnlyWhatFollowedIt) {
  run("create table t(a)");
  ASSERT_EQ(db_.begin("outer"), SQLITE_OK);
  run("insert into t values (1)");
  ASSERT_EQ(db_.begin("inner"), SQLITE_OK);
  run("insert into t values (2)");
  ASSERT_EQ(db_.rollback("inner"), SQLITE_OK);
  ASSERT_EQ(db_.commit("outer"), SQLITE_OK);
  EXPECT_EQ(scalar("select group_concat(a) from t"), "1");
  EXPECT_EQ(db_.commit(), SQLITE_ERROR);  // no transaction is open any more
}

// The second connection opens the file with the default flags, which works because the fixture
// already created it. While db_ holds an immediate transaction, the other connection's immediate
// begin gives SQLITE_BUSY; once db_ commits, it succeeds.
TEST_F(SqliteTest, ImmediateBeginHoldsOffOtherWriters) {
  run("create table t(a)");
  SqliteDatabase other;
  ASSERT_TRUE(other.open(path_));
  ASSERT_EQ(db_.begin({}, 1), SQLITE_OK);
  EXPECT_EQ(other.begin({}, 1), SQLITE_BUSY);
  EXPECT_EQ(db_.commit(), SQLITE_OK);
  EXPECT_EQ(other.begin({}, 1), SQLITE_OK);
  EXPECT_EQ(other.commit(), SQLITE_OK);
  EXPECT_EQ(other.close(), SQLITE_OK);
}

// --- Schema helpers ----------------------------------------------------------------------------

SqliteColumn column(std::string name, int type, int size = 0, int attributes = 0,
                    std::string default_value = {}, std::string check = {}) {
  // The fields are filled in declaration order: name, type, size, attributes, default value,
  // check.
  return SqliteColumn{std::move(name), type, size, attributes, std::move(default_value),
                      std::move(check)};
}

// The exact text is pinned down, including the double space before "Not Null" and the trailing
// "raw )" for type 9, which writes no type word. The size appears only with VarChar, as in
// VarChar(20). The unique and primary-key arguments are added as table constraints after the
// columns.
TEST_F(SqliteTest, BuildersWriteTheirStatements) {
  SqlTrace trace(db_.handle());
  const SqliteColumn id =
      column("id", kSqliteTypeInteger, 0, kSqlitePrimaryKey | kSqliteAutoIncrement);
  const SqliteColumn name = column("name", kSqliteTypeVarChar, 20, kSqliteNotNull | kSqliteUnique,
                                   "'x'", "length(name)>0");
  const SqliteColumn plain = column("raw", 9);  // no type word
  const SqliteColumn note = column("note", kSqliteTypeText, 0, 0, "''");
  struct Case {
    std::function<bool(SqliteDatabase&)> operation;
    const char* sql;
  };
  const std::vector<Case> cases = {
      {[&](SqliteDatabase& db) {
         return db.create_table("t", {id, name, plain});
       },
       "create table t (id Integer Primary Key AutoIncrement,name VarChar(20)  Not Null Unique "
       "Default 'x' Check(length(name)>0),raw )"},
      {[](SqliteDatabase& db) {
         return db.create_table(
             "u", {column("a", kSqliteTypeBigInt), column("b", kSqliteTypeDouble, 0, 0, "1.5")},
             nullptr, "a,b", "a");
       },
       "create table u (a BigInt,b Double Default 1.5,Unique(a,b),primary key(a))"},
      {[&](SqliteDatabase& db) { return db.add_column("t", note); },
       "alter table t add column note Text Default ''"},
      {[](SqliteDatabase& db) { return db.create_index("by_name", "t", "name", true); },
       "create unique index if not exists by_name on t(name)"},
      {[](SqliteDatabase& db) { return db.create_index("by_both", "t", "id,note", false); },
       "create index if not exists by_both on t(id,note)"},
      {[](SqliteDatabase& db) { return db.create_view("v", "select id from t", false); },
       "CREATE VIEW v AS select id from t"},
      {[](SqliteDatabase& db) { return db.create_view("tv", "select 1", true); },
       "CREATE TEMPORARY VIEW tv AS select 1"},
      {[](SqliteDatabase& db) {
         // The event argument selects 0 INSERT, 1 DELETE, 2 UPDATE or 3 UPDATE OF followed by the
         // column list. The timing argument selects 2 AFTER, 1 BEFORE or 0 no word. The last
         // argument adds TEMPORARY.
         return db.create_trigger("t", "on_insert", "select 0;", 0, "", 2, false);
       },
       "CREATE TRIGGER on_insert AFTER INSERT ON t BEGIN select 0; END"},
      {[](SqliteDatabase& db) {
         return db.create_trigger("t", "on_name", "select 1;", 3, "name,note", 1, false);
       },
       "CREATE TRIGGER on_name BEFORE UPDATE OF name,note ON t BEGIN select 1; END"},
      {[](SqliteDatabase& db) {
         return db.create_trigger("t", "on_delete", "select 2;", 1, "", 0, true);
       },
       "CREATE TEMPORARY TRIGGER on_delete DELETE ON t BEGIN select 2; END"},
      {[](SqliteDatabase& db) {
         return db.create_trigger("t", "on_update", "select 3;", 2, "", 0, false);
       },
       "CREATE TRIGGER on_update UPDATE ON t BEGIN select 3; END"},
      {[](SqliteDatabase& db) { return db.drop_trigger("on_update"); }, "DROP TRIGGER on_update"},
      {[](SqliteDatabase& db) { return db.drop_view("tv"); }, "DROP VIEW tv"},
      {[](SqliteDatabase& db) { return db.drop_index("by_both"); }, "drop index if exists by_both"},
      {[](SqliteDatabase& db) { return db.rename_table("u", "w"); }, "alter table u rename to w"},
      {[](SqliteDatabase& db) { return db.drop_table("w"); }, "drop table if exists w"},
      {[](SqliteDatabase& db) { return db.drop_table("w"); }, "drop table if exists w"},
      {[](SqliteDatabase& db) { return db.vacuum(); }, "VACUUM"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.operation(db_)) << c.sql;
    const auto texts = trace.take();
    // Only the first traced text is compared, since this is the builder's own statement.
    ASSERT_FALSE(texts.empty()) << c.sql;
    EXPECT_EQ(texts.front(), c.sql);
  }

  // What the library kept, and what the definitions mean.
  EXPECT_EQ(scalar("select sql from sqlite_master where name='t'"),
            "CREATE TABLE t (id Integer Primary Key AutoIncrement,name VarChar(20)  Not Null "
            "Unique Default 'x' Check(length(name)>0),raw , note Text Default '')");
  EXPECT_EQ(scalar("select sql from sqlite_master where name='by_name'"),
            "CREATE UNIQUE INDEX by_name on t(name)");
  EXPECT_EQ(scalar("select count(*) from sqlite_master where name in ('by_both','u','w')"), "0");
  // The temporary trigger is recorded in the temp schema, not in the main schema.
  EXPECT_EQ(scalar("select count(*) from sqlite_temp_master where name='on_delete'"), "1");
  EXPECT_FALSE(db_.exec("insert into t(name) values ('')"));  // the check
  // id is filled by autoincrement as 1 and name takes its default 'x', so the concatenation gives
  // "1xn".
  run("insert into t(note) values ('n')");
  EXPECT_EQ(scalar("select id || name || note from t"), "1xn");
  EXPECT_FALSE(db_.exec("insert into t(note) values ('m')"));  // unique default name 'x'
}

TEST_F(SqliteTest, BuilderFailuresReportTheirMessage) {
  std::string error;
  // An empty column list produces text that the library rejects, and a message is still returned.
  EXPECT_FALSE(db_.create_table("t", {}, &error));  // "create table t" is no statement
  EXPECT_FALSE(error.empty());
  error.clear();
  // The GBK view name is converted before the drop, and the message repeating it is converted back
  // to GBK.
  EXPECT_FALSE(db_.drop_view(kChineseGbk, &error));
  EXPECT_EQ(error, std::string("no such view: ") + kChineseGbk);
}

TEST_F(SqliteTest, ListsTheSchemaAndKeepsQuotedNamesWhole) {
  run("create table a(id integer primary key autoincrement, v); create table b(x);"
      "create index a_v on a(v); create view av as select v from a;"
      "create trigger a_ins after insert on a begin select 1; end");
  // The lambda takes the statement by value, so each listing is consumed and released inside the
  // call.
  auto names = [](SqliteStatement statement) {
    std::vector<std::string> found;
    while (statement.step()) found.push_back(statement.column_text(0));
    return found;
  };
  // list_tables leaves out the sqlite_sequence table that autoincrement creates. list_indexes and
  // list_triggers are limited to the named table.
  EXPECT_THAT(names(db_.list_tables()), ElementsAre("a", "b"));  // no sqlite_sequence
  EXPECT_THAT(names(db_.list_indexes("a")), ElementsAre("a_v"));
  EXPECT_THAT(names(db_.list_views()), ElementsAre("av"));
  EXPECT_THAT(names(db_.list_triggers("a")), ElementsAre("a_ins"));
  EXPECT_TRUE(names(db_.list_triggers("b")).empty());

  SqliteStatement tables = db_.list_tables();
  ASSERT_TRUE(tables.step());
  // The second column of list_tables holds the table's stored CREATE text.
  EXPECT_EQ(tables.column_text(1), "CREATE TABLE a(id integer primary key autoincrement, v)");
  tables.finalize();

  EXPECT_TRUE(db_.table_exists("a"));
  // A view is not a table, so table_exists gives false for it.
  EXPECT_FALSE(db_.table_exists("av"));
  EXPECT_FALSE(db_.table_exists("zzz"));
  // A quote inside the name stays part of the name instead of ending the text.
  const std::string sneaky = "zzz' or '1'='1";
  EXPECT_FALSE(db_.table_exists(sneaky));
  EXPECT_TRUE(names(db_.list_indexes(sneaky)).empty());
  EXPECT_TRUE(names(db_.list_triggers(sneaky)).empty());
  // A table whose name holds a quote, created with double-quoted SQL, is found by table_exists
  // under the bare name.
  run("create table \"it's\"(x)");
  EXPECT_TRUE(db_.table_exists("it's"));
}

// The file name contains a quote, so the attach must pass the name through whole. file_name gives
// back the same path under the alias.
TEST_F(SqliteTest, AttachesAFileWhoseNameHoldsAQuote) {
  const std::string other = (dir() / "it's.db").string();
  std::string error;
  ASSERT_TRUE(db_.attach(other, "other", &error)) << error;
  run("create table other.x(a); insert into other.x values (42)");
  EXPECT_EQ(db_.file_name("other"), other);
  EXPECT_TRUE(db_.detach("other", &error)) << error;
  // After the detach, "other" is no longer a database name, and is_readonly gives -1 for it.
  EXPECT_EQ(db_.is_readonly("other"), -1);

  // A fresh connection reads the row from the file itself, which shows the attached writes were
  // stored there.
  SqliteDatabase check;
  ASSERT_TRUE(check.open(other));
  SqliteStatement statement = check.prepare("select a from x");
  EXPECT_EQ(statement.step_int(), 42);
  statement.finalize();
  EXPECT_EQ(check.close(), SQLITE_OK);
}

TEST_F(SqliteTest, CountsChanges) {
  run("create table t(a)");
  run("insert into t values (1), (2), (3)");
  // changes counts the rows of the last statement only; total_changes adds them up since the open,
  // 3 + 2 = 5. After three inserts into an empty table the last rowid is 3.
  EXPECT_EQ(db_.changes(), 3);
  EXPECT_EQ(db_.last_insert_rowid(), 3);
  run("delete from t where a > 1");
  EXPECT_EQ(db_.changes(), 2);
  EXPECT_EQ(db_.total_changes(), 5);
  // A connection has a mutex only when the library runs in serialized threading mode, which this
  // check expects.
  EXPECT_NE(db_.mutex(), nullptr);
  EXPECT_EQ(db_.busy_timeout(50), SQLITE_OK);
}

// --- Backup, functions and handlers ------------------------------------------------------------

TEST_F(SqliteTest, BackupCopiesEveryPageInStepsOfFive) {
  // 300 rows of 200 random bytes each take about 60000 bytes, which gives well over 10 pages.
  run("create table t(n, pad); with recursive c(n) as (select 1 union all select n + 1 from c "
      "where n < 300) insert into t select n, randomblob(200) from c");
  const int pages = std::stoi(scalar("pragma page_count"));
  ASSERT_GT(pages, 10);

  SqliteDatabase copy;
  ASSERT_TRUE(copy.open((dir() / "copy.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  struct Report {
    int remaining;
    int total;
  };
  std::vector<Report> reports;
  auto progress = [](void* user, int remaining, int total) {
    static_cast<std::vector<Report>*>(user)->push_back({remaining, total});
  };
  EXPECT_TRUE(db_.backup_to(copy, "main", "main", progress, &reports));
  // One report comes after each step of five pages, so the count is pages divided by 5, rounded
  // up. For example, 17 pages give 4 reports with 12, 7, 2 and 0 pages left, each with a total of
  // 17.
  ASSERT_EQ(reports.size(), static_cast<std::size_t>((pages + 4) / 5));
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].total, pages);
    EXPECT_EQ(reports[i].remaining, std::max(0, pages - 5 * static_cast<int>(i + 1)));
  }
  SqliteStatement count = copy.prepare("select count(*), sum(n) from t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int(0), 300);
  EXPECT_EQ(count.column_int(1), 300 * 301 / 2);
  count.finalize();

  // Backup to a destination without a handle fails, and so does backup from a source schema that
  // does not exist.
  EXPECT_FALSE(db_.backup_to(SqliteDatabase(), "main", "main", progress, &reports));
  EXPECT_FALSE(db_.backup_to(copy, "nowhere"));
  EXPECT_EQ(copy.close(), SQLITE_OK);
}

// factor is read by multiply; released counts how many times release_value has run for this value.
struct FunctionValue {
  std::int64_t factor = 0;
  int released = 0;
};

// Multiplies the single argument, read as a 64-bit integer, by the factor of the value registered
// with the function.
void multiply(void* user, sqlite3_context* context, int, sqlite3_value** arguments) {
  sqlite3_result_int64(
      context, sqlite3_value_int64(arguments[0]) * static_cast<FunctionValue*>(user)->factor);
}

void release_value(void* user) {
  ++static_cast<FunctionValue*>(user)->released;
}

TEST_F(SqliteTest, ScalarFunctionsGetTheirUserValueAndReleaseIt) {
  FunctionValue triple{3};
  FunctionValue tenfold{10};
  ASSERT_TRUE(db_.create_function("scale", 1, &triple, multiply, release_value));
  SqliteStatement call = db_.prepare("select scale(14)");
  EXPECT_EQ(call.step_int(), 42);
  call.finalize();
  EXPECT_EQ(triple.released, 0);

  // Replacing the function releases the first registration's value.
  ASSERT_TRUE(db_.create_function("scale", 1, &tenfold, multiply, release_value));
  // Registering the same name with the same argument count again replaces the function, and the
  // first registration's value is released at that moment.
  EXPECT_EQ(triple.released, 1);
  call = db_.prepare("select scale(14)");
  EXPECT_EQ(call.step_int(), 140);
  call.finalize();

  // A GBK name is registered under its UTF-8 form.
  FunctionValue doubled{2};
  ASSERT_TRUE(db_.create_function(kChineseGbk, 1, &doubled, multiply, release_value));
  // The statement is prepared with the UTF-8 flag, so the function name reaches the library
  // unchanged and matches the converted name it was registered under.
  call = db_.prepare(std::string("select ") + kChineseUtf8 + "(21)", nullptr, true);
  EXPECT_EQ(call.step_int(), 42);
  call.finalize();

  // The wrong number of arguments is the library's error, not a call.
  EXPECT_FALSE(db_.exec("select scale(1, 2)"));

  // Closing the connection releases every registration that is still active, so each value ends
  // with exactly one release.
  EXPECT_EQ(db_.close(), SQLITE_OK);
  EXPECT_EQ(triple.released, 1);
  EXPECT_EQ(tenfold.released, 1);
  EXPECT_EQ(doubled.released, 1);
}

TEST_F(SqliteTest, AggregatesKeepTheirStateInTheContext) {
  run("create table t(a); insert into t values (1), (2), (3)");
  auto step = [](void* user, sqlite3_context* context, int, sqlite3_value** arguments) {
    // The aggregate context is allocated zero-filled on the first call and shared by every step of
    // the same group, so the running sum starts at 0.
    auto* sum =
        static_cast<std::int64_t*>(sqlite3_aggregate_context(context, sizeof(std::int64_t)));
    const std::int64_t value = sqlite3_value_int64(arguments[0]);
    *sum += value * value * *static_cast<std::int64_t*>(user);
  };
  auto final = [](void*, sqlite3_context* context) {
    // Asking with size 0 gives null when no step ever ran. An empty group therefore returns -1
    // instead of a sum.
    auto* sum = static_cast<std::int64_t*>(sqlite3_aggregate_context(context, 0));
    sqlite3_result_int64(context, sum != nullptr ? *sum : -1);
  };
  std::int64_t weight = 2;
  ASSERT_TRUE(db_.create_aggregate("weighted_squares", 1, &weight, step, final));
  SqliteStatement query = db_.prepare("select weighted_squares(a) from t");
  // With weight 2 the result is 2 × (1 + 4 + 9) = 28.
  EXPECT_EQ(query.step_int(), 28);
  query.finalize();
  query = db_.prepare("select weighted_squares(a) from t where a > 9");
  EXPECT_EQ(query.step_int(), -1);
  // An aggregate needs both routines.
  EXPECT_FALSE(db_.create_aggregate("half", 1, &weight, step, nullptr));
}

TEST_F(SqliteTest, BusyHandlerDecidesHowLongToWait) {
  run("create table t(a)");
  SqliteDatabase other;
  ASSERT_TRUE(other.open(path_));
  // The other connection holds an exclusive transaction, so every write from db_ finds the file
  // busy.
  ASSERT_EQ(other.begin({}, 2), SQLITE_OK);

  std::vector<int> attempts;
  auto patient_twice = [](void* user, int attempt) {
    static_cast<std::vector<int>*>(user)->push_back(attempt);
    // The handler is given the attempt number, starting at 0. It asks to retry while the number is
    // below 2, so the attempts are 0, 1 and 2, after which the insert fails with SQLITE_BUSY.
    return attempt < 2 ? 1 : 0;
  };
  ASSERT_EQ(db_.busy_handler(patient_twice, &attempts), SQLITE_OK);
  EXPECT_FALSE(db_.exec("insert into t values (1)"));
  EXPECT_EQ(db_.error_code(), SQLITE_BUSY);
  EXPECT_THAT(attempts, ElementsAre(0, 1, 2));

  // Once the handler is removed, the library makes no more calls, and the second failure adds
  // nothing to attempts.
  ASSERT_EQ(db_.busy_handler(nullptr), SQLITE_OK);
  EXPECT_FALSE(db_.exec("insert into t values (1)"));
  EXPECT_EQ(attempts.size(), 3u);

  EXPECT_EQ(other.commit(), SQLITE_OK);
  EXPECT_EQ(other.close(), SQLITE_OK);
  // Left installed: closing the connection must free its block (the leak checker watches).
  ASSERT_EQ(db_.busy_handler(patient_twice, &attempts), SQLITE_OK);
}

TEST_F(SqliteTest, ProgressHandlerCanInterrupt) {
  const std::string slow =
      "with recursive c(n) as (select 1 union all select n + 1 from c where n < 100000) "
      "select count(*) from c";
  // counter asks for an interrupt on its tenth call, so calls stops at exactly 10.
  int calls = 0;
  auto counter = [](void* user) { return ++*static_cast<int*>(user) >= 10 ? 1 : 0; };
  // The handler runs about every 100 virtual machine steps; counting to 100000 takes far more than
  // 10 × 100 steps, so the interrupt comes before the query finishes.
  ASSERT_EQ(db_.progress_handler(100, counter, &calls), SQLITE_OK);
  EXPECT_FALSE(db_.exec(slow));
  EXPECT_EQ(db_.error_code(), SQLITE_INTERRUPT);
  EXPECT_EQ(calls, 10);

  // A period of 0 with no routine removes the handler, so the same query runs to its full count
  // and calls stays at 10.
  ASSERT_EQ(db_.progress_handler(0, nullptr), SQLITE_OK);
  SqliteStatement count = db_.prepare(slow);
  EXPECT_EQ(count.step_int(), 100000);
  EXPECT_EQ(calls, 10);
}

TEST_F(SqliteTest, InterruptStopsTheRunningStatement) {
  run("create table t(a); insert into t values (1), (2), (3)");
  int rows = 0;
  // Both the connection and the row counter travel through the single user pointer that exec
  // passes on.
  struct Context {
    SqliteDatabase* db;
    int* rows;
  } context{&db_, &rows};
  auto interrupt_at_first_row = [](void* user, int, char**, char**) {
    auto* c = static_cast<Context*>(user);
    ++*c->rows;
    // Calling interrupt from the row routine stops the running statement after this row, so exec
    // fails with SQLITE_INTERRUPT after exactly one row.
    c->db->interrupt();
    return 0;
  };
  EXPECT_FALSE(db_.exec("select a from t", interrupt_at_first_row, &context));
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(db_.error_code(), SQLITE_INTERRUPT);
}

}  // namespace
}  // namespace postern
