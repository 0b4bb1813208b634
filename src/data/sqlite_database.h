#pragma once
// Thin wrappers over one SQLite connection and one prepared statement.
//
// Text convention: the launcher's texts are GBK; SQLite speaks UTF-8. Every operation that takes or
// returns text has a trailing `utf8` switch (default off). Off: text arguments are GBK and are
// converted to UTF-8 before they reach the library, text results come back converted to GBK. On:
// texts pass unchanged both ways (UTF-8 in, UTF-8 out). A conversion that fails gives an empty
// text, so a statement with an unconvertible text runs as an empty statement. Byte arrays are never
// converted. (`SqliteDatabase::error_message` has the opposite default; see there.)
//
// Ownership: each object owns its handle and is move-only. A statement is finalized and a
// connection closed (`close_v2`) when its object ends, so a failing path cannot leave either open;
// a moved-from object holds nothing and releases nothing. The explicit `finalize`, `close` and
// `close_v2` still end a handle early where the order matters, and the object's own end then has
// nothing left to do. A statement that outlives its connection's object keeps the connection
// alive as a zombie until the statement ends (`close_v2`'s rule).
//
// Failures are values: a flag, a library result code or an empty text. Operations on an object
// without a handle return fixed values without calling the library (result codes 1, flags false,
// counts 0, texts empty, `column_index` -1). The exceptions are the operations that run SQL
// (`exec`, `get_table`, `prepare` and everything built on them), `error_code` and the column value
// reads: the library answers those itself, with its misuse result or a null value.
//
// Neither class locks anything: a connection and its statements are used from one thread at a time.
//
// Not built: setting or changing an encryption key (`key`, `rekey`) and the cipher configuration
// calls (`config`, `config_cipher`). They need an SQLite build with an encryption extension, which
// Debian's libsqlite3 is not, and the launcher never sets a key.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

// The library's handle types, named without its header; only sqlite_database.cpp includes it.
struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;
struct sqlite3_mutex;

namespace postern {

// Flags of `open`, with the library's values (checked where the library's header is seen).
inline constexpr int kSqliteOpenReadOnly = 0x00000001;
inline constexpr int kSqliteOpenReadWrite = 0x00000002;
inline constexpr int kSqliteOpenCreate = 0x00000004;
inline constexpr int kSqliteOpenUri = 0x00000040;
inline constexpr int kSqliteOpenMemory = 0x00000080;
inline constexpr int kSqliteOpenNoMutex = 0x00008000;
inline constexpr int kSqliteOpenFullMutex = 0x00010000;

// Result codes that callers test, with the library's values.
inline constexpr int kSqliteOk = 0;
inline constexpr int kSqliteBusy = 5;
inline constexpr int kSqliteMisuse = 21;
inline constexpr int kSqliteRow = 100;
inline constexpr int kSqliteDone = 101;

// Column type codes of the table builders; each writes its word into the generated SQL. Code 9 and
// any unknown code write no type word.
inline constexpr int kSqliteTypeByte = 1;
inline constexpr int kSqliteTypeSmallint = 2;
inline constexpr int kSqliteTypeInteger = 3;
inline constexpr int kSqliteTypeBigInt = 4;
inline constexpr int kSqliteTypeDecimal = 5;
inline constexpr int kSqliteTypeDouble = 6;
inline constexpr int kSqliteTypeBit = 7;
inline constexpr int kSqliteTypeDateTime = 8;
inline constexpr int kSqliteTypeVarChar = 10;
inline constexpr int kSqliteTypeBlob = 11;
inline constexpr int kSqliteTypeText = 12;

// Column attribute bits of the table builders.
inline constexpr int kSqlitePrimaryKey = 1;
inline constexpr int kSqliteAutoIncrement = 2;
inline constexpr int kSqliteNotNull = 4;
inline constexpr int kSqliteUnique = 8;

// One column of `create_table` and `add_column`. Every text is written into the SQL as it is.
struct SqliteColumn {
  std::string name;
  int type = 0;
  int size = 0;  // 0: no "(size)"
  int attributes = 0;
  std::string default_value;  // empty: no Default clause
  std::string check;          // empty: no Check clause
};

// Rows of text cells; `get_table` puts the column names in the first row.
using SqliteTable = std::vector<std::vector<std::string>>;

// Routines handed to the library. Each is a plain function pointer registered together with a user
// value; the wrapper keeps both in a small block that the library carries as its user data, and
// every routine receives the user value as its first argument. They are called on the thread that
// is using the connection at that moment.
//
// Row routine of `exec`: the row's values and the column names as the library gives them (UTF-8,
// null for an SQL NULL). A non-zero return stops the statement, and `exec` then fails.
using SqliteRowRoutine = int (*)(void* user_value, int column_count, char** values, char** names);
// Scalar function and aggregate step: read the arguments and set the result on the context
// (`sqlite3_result_*`, `sqlite3_aggregate_context`).
using SqliteFunctionRoutine = void (*)(void* user_value, sqlite3_context* context,
                                       int argument_count, sqlite3_value** arguments);
using SqliteFinalRoutine = void (*)(void* user_value, sqlite3_context* context);
// Called exactly once for each `create_function`/`create_aggregate` call: when the function is
// replaced or dropped, when the connection closes, or at once when the registration fails.
using SqliteReleaseRoutine = void (*)(void* user_value);
// Busy handler: attempts so far; non-zero to retry, 0 to give up with kSqliteBusy.
using SqliteBusyRoutine = int (*)(void* user_value, int attempts);
// Progress handler: non-zero interrupts the running statement.
using SqliteProgressRoutine = int (*)(void* user_value);
// Backup progress, after each step.
using SqliteBackupRoutine = void (*)(void* user_value, int pages_remaining, int total_pages);

class SqliteStatement {
 public:
  SqliteStatement() = default;
  // Takes ownership of `handle`.
  explicit SqliteStatement(sqlite3_stmt* handle) : handle_(handle) {}
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  sqlite3_stmt* handle() const { return handle_; }
  // Takes ownership of `handle`, finalizing the statement held before (unless it is the same).
  void set_handle(sqlite3_stmt* handle);
  // Gives the handle up without finalizing it; the caller owns it from then on.
  sqlite3_stmt* release_handle();
  // Releases the statement and clears the handle; 1 with no handle.
  int finalize();
  std::string sql(bool utf8 = false) const;

  // Parameters by name, including their prefix (":id", "@id", "$id"); an unknown name fails.
  bool bind_blob(std::string_view name, ByteView bytes, bool utf8 = false);
  bool bind_text(std::string_view name, std::string_view text, bool utf8 = false);
  bool bind_int(std::string_view name, int value, bool utf8 = false);
  bool bind_int64(std::string_view name, std::int64_t value, bool utf8 = false);
  bool bind_double(std::string_view name, double value, bool utf8 = false);
  bool bind_null(std::string_view name, bool utf8 = false);
  bool clear_bindings();
  int parameter_count() const;
  // 1-based, as the library counts parameters; 0 when unknown.
  int parameter_index(std::string_view name, bool utf8 = false) const;
  std::string parameter_name(int index, bool utf8 = false) const;

  // True exactly when a row came; the end of the rows and every error give false alike.
  bool step();
  int step_code();
  int step_int();
  std::string step_text(bool utf8 = false);
  bool reset();

  // Column indexes are 0-based.
  int data_count() const;
  int column_count() const;
  int column_bytes(int column) const;
  std::string column_name(int column, bool utf8 = false) const;
  std::string column_table_name(int column, bool utf8 = false) const;
  std::string column_database_name(int column, bool utf8 = false) const;
  // First column whose name equals `name` exactly; -1 when none.
  int column_index(std::string_view name, bool utf8 = false) const;
  std::string column_decltype(int column, bool utf8 = false) const;
  std::string column_origin_name(int column, bool utf8 = false) const;
  int column_type(int column) const;
  // Only meaningful after `step` returned true; SQL NULL reads as empty text.
  std::string column_text(int column, bool utf8 = false) const;
  int column_int(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  Bytes column_blob(int column) const;

  std::string expanded_sql(bool utf8 = false) const;
  bool is_busy() const;
  bool is_readonly() const;
  sqlite3* database_handle() const;
  // Rows that this SELECT would give, counted by a separate "select count(*) ..." statement; the
  // statement itself is not run. 1 for a SELECT without a FROM, 0 for anything that is no SELECT.
  int row_count() const;

 private:
  sqlite3_stmt* handle_ = nullptr;
};

class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  // Takes ownership of `handle`.
  explicit SqliteDatabase(sqlite3* handle) : handle_(handle) {}
  SqliteDatabase(SqliteDatabase&& other) noexcept;
  // Closes the connection held before (`close_v2`), then takes the other's.
  SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase();

  sqlite3* handle() const { return handle_; }
  // Takes ownership of `handle`, closing the connection held before (unless it is the same).
  void set_handle(sqlite3* handle);
  // Gives the handle up without closing it; the caller owns it from then on.
  sqlite3* release_handle();
  // The default flags open an existing file read-write and never create one. A connection held
  // before is closed first. The library's handle is kept even when opening fails, so `close` (or
  // the object's end) releases it.
  bool open(const std::string& file_name, int flags = kSqliteOpenReadWrite, bool utf8 = false);
  // Library result code; 1 with no handle. The handle is cleared either way.
  int close();
  int close_v2();

  // `error` receives the library's message when there is one and is left alone otherwise.
  bool exec(std::string_view sql, SqliteRowRoutine routine = nullptr, void* user_value = nullptr,
            std::string* error = nullptr, bool utf8 = false);
  int error_code() const;
  // The library's message as it is (UTF-8) unless `convert_from_utf8` asks for GBK: the opposite
  // default from every other text operation. Empty with no handle.
  std::string error_message(bool convert_from_utf8 = false) const;
  // Always yields a statement; its handle is null when preparation failed.
  SqliteStatement prepare(std::string_view sql, bool* success = nullptr, bool utf8 = false);
  // Runs a query into a table of texts: row 0 the column names, then the values. A query without
  // rows succeeds with 0 rows and leaves `table` as it was.
  bool get_table(std::string_view sql, SqliteTable* table = nullptr, int* rows = nullptr,
                 int* columns = nullptr, std::string* error = nullptr, bool utf8 = false);

  // Schema helpers. Names are written into the SQL as they are; callers pass only their own
  // constant names. Where a name sits inside '...' its single quotes are doubled, so it cannot end
  // the quoted text early.
  SqliteStatement list_tables();
  SqliteStatement list_indexes(std::string_view table, bool utf8 = false);
  SqliteStatement list_views();
  SqliteStatement list_triggers(std::string_view table, bool utf8 = false);
  bool table_exists(std::string_view table, bool utf8 = false);
  bool create_table(std::string_view table, const std::vector<SqliteColumn>& columns,
                    std::string* error = nullptr, std::string_view unique_columns = {},
                    std::string_view primary_key_columns = {}, bool utf8 = false);
  bool drop_table(std::string_view table, std::string* error = nullptr, bool utf8 = false);
  bool rename_table(std::string_view old_name, std::string_view new_name,
                    std::string* error = nullptr, bool utf8 = false);
  bool add_column(std::string_view table, const SqliteColumn& column, std::string* error = nullptr,
                  bool utf8 = false);
  bool create_index(std::string_view index, std::string_view table, std::string_view columns,
                    bool unique, std::string* error = nullptr, bool utf8 = false);
  bool drop_index(std::string_view index, std::string* error = nullptr, bool utf8 = false);
  bool create_view(std::string_view view, std::string_view select, bool temporary,
                   std::string* error = nullptr, bool utf8 = false);
  bool drop_view(std::string_view view, std::string* error = nullptr, bool utf8 = false);
  // Timing 1 BEFORE, 2 AFTER, else none. Event 0 INSERT, 1 DELETE, 2 UPDATE, 3 UPDATE OF `columns`.
  // `body` is the trigger's statements, each ending with ";".
  bool create_trigger(std::string_view table, std::string_view trigger, std::string_view body,
                      int event, std::string_view columns, int timing, bool temporary,
                      std::string* error = nullptr, bool utf8 = false);
  bool drop_trigger(std::string_view trigger, std::string* error = nullptr, bool utf8 = false);

  // Transactions. With a savepoint name: SAVEPOINT / RELEASE / ROLLBACK TO that name, and the mode
  // is ignored. Without: BEGIN (mode 0), BEGIN IMMEDIATE (1), BEGIN EXCLUSIVE (2); COMMIT;
  // ROLLBACK.
  int begin(std::string_view savepoint = {}, int mode = 0, bool utf8 = false);
  int commit(std::string_view savepoint = {}, bool utf8 = false);
  int rollback(std::string_view savepoint = {}, bool utf8 = false);

  void interrupt();
  int changes() const;
  int total_changes() const;
  std::int64_t last_insert_rowid() const;
  bool vacuum(std::string* error = nullptr, bool utf8 = false);
  bool attach(std::string_view file_name, std::string_view schema, std::string* error = nullptr,
              bool utf8 = false);
  bool detach(std::string_view schema, std::string* error = nullptr, bool utf8 = false);
  // Copies this database into `destination`, 5 pages per step, sleeping 250 ms whenever a step
  // finds the database busy or locked (and retrying without limit).
  bool backup_to(const SqliteDatabase& destination, std::string_view destination_schema = "main",
                 std::string_view source_schema = "main", SqliteBackupRoutine progress = nullptr,
                 void* progress_user_value = nullptr, bool utf8 = false);

  // Functions take UTF-8 arguments; `release` follows the contract described at its type.
  bool create_function(std::string_view name, int argument_count, void* user_value,
                       SqliteFunctionRoutine routine, SqliteReleaseRoutine release = nullptr,
                       bool utf8 = false);
  bool create_aggregate(std::string_view name, int argument_count, void* user_value,
                        SqliteFunctionRoutine step, SqliteFinalRoutine final,
                        SqliteReleaseRoutine release = nullptr, bool utf8 = false);
  // Library result code; 1 with no handle (as for the other result-code operations).
  int busy_timeout(int milliseconds);
  // A null routine removes the handler. The wrapper keeps the routine's block until the handler is
  // replaced or removed or the connection is closed through this class.
  int busy_handler(SqliteBusyRoutine routine, void* user_value = nullptr);
  std::string file_name(std::string_view schema = "main", bool utf8 = false) const;
  // 1 read-only, 0 read-write, -1 no such schema (or no handle).
  int is_readonly(std::string_view schema = "main", bool utf8 = false) const;
  sqlite3_mutex* mutex() const;
  bool is_autocommit() const;
  int progress_handler(int instructions, SqliteProgressRoutine routine, void* user_value = nullptr);
  // The connection's statement after `after` (the first one when `after` is null). The answer is
  // a plain handle, owned by whichever object prepared it: an owning object here would finalize
  // someone else's statement.
  sqlite3_stmt* next_statement(sqlite3_stmt* after = nullptr) const;

 private:
  sqlite3* handle_ = nullptr;
};

}  // namespace postern
