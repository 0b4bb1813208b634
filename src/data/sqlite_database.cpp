/*
 * Wraps the SQLite C library in two owning handle classes, one for a prepared statement and one
 * for a connection, that convert every text between the launcher's GBK, or UTF-8 when a call's
 * `utf8` flag is set, and the library's UTF-8. A connection prepares statements, runs SQL strings
 * built from caller pieces for schema and transaction work, copies itself to another connection
 * page by page, and registers functions and handlers. Caller routines are reached through small
 * blocks passed as the library's user pointer. The library frees function blocks through its
 * destroy callback. Busy and progress blocks sit in a process-wide registry keyed by connection
 * handle under a mutex, and are dropped when the connection closes. Many methods answer a missing
 * handle with false, 0, empty text or kNoHandleCode instead of calling the library.
 */
#include "data/sqlite_database.h"

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "base/ascii.h"
#include "base/text_codecs.h"

namespace postern {

// The header's constants are handed to the library unchanged, so each must equal its library
// counterpart; the build stops if one differs.
static_assert(kSqliteOpenReadOnly == SQLITE_OPEN_READONLY);
static_assert(kSqliteOpenReadWrite == SQLITE_OPEN_READWRITE);
static_assert(kSqliteOpenCreate == SQLITE_OPEN_CREATE);
static_assert(kSqliteOpenUri == SQLITE_OPEN_URI);
static_assert(kSqliteOpenMemory == SQLITE_OPEN_MEMORY);
static_assert(kSqliteOpenNoMutex == SQLITE_OPEN_NOMUTEX);
static_assert(kSqliteOpenFullMutex == SQLITE_OPEN_FULLMUTEX);
static_assert(kSqliteOk == SQLITE_OK);
static_assert(kSqliteBusy == SQLITE_BUSY);
static_assert(kSqliteMisuse == SQLITE_MISUSE);
static_assert(kSqliteRow == SQLITE_ROW);
static_assert(kSqliteDone == SQLITE_DONE);

namespace {

// The library's own SQLITE_TRANSIENT is an old-style cast; this is the same value.
const sqlite3_destructor_type kTransient =
    reinterpret_cast<sqlite3_destructor_type>(static_cast<std::intptr_t>(-1));

// Returned by finalize, step_code, close, close_v2, busy_timeout and progress_handler when no
// handle is held; 1 is also the library's generic error code.
constexpr int kNoHandleCode = 1;  // what the result-code operations answer without a handle
// Pages copied per backup step; the progress routine runs after each step, so a 23-page database
// gives five calls.
constexpr int kBackupPagesPerStep = 5;
// Waited after a step that answered busy or locked, before the same step is tried again.
constexpr auto kBackupBusyPause = std::chrono::milliseconds(250);

// Launcher text (GBK, or UTF-8 with `utf8`) into the library's UTF-8.
std::string to_library(std::string_view text, bool utf8) {
  return utf8 ? std::string(text) : gbk_to_utf8_text(text);
}

// The library's UTF-8 back into launcher text; a null text is empty.
std::string from_library(const char* text, bool utf8) {
  if (text == nullptr) return {};
  return utf8 ? std::string(text) : utf8_to_gbk(Utf8View(text));
}

// For a name written between single quotes: doubling its quotes keeps it one SQL string whatever
// it holds. A quote byte never occurs inside a GBK or UTF-8 multi-byte character, so this is safe
// before or after conversion.
std::string quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    out += c;
    // Example: a'b becomes a''b, so tbl_name='a''b' compares against the name a'b.
    if (c == '\'') out += '\'';
  }
  return out;
}

// An unknown type gives an empty word, so the column is written with only its name and any size,
// which SQLite takes as a column without a declared type.
const char* type_word(int type) {
  switch (type) {
    case kSqliteTypeByte:
      return "Byte";
    case kSqliteTypeSmallint:
      return "Smallint";
    case kSqliteTypeInteger:
      return "Integer";
    case kSqliteTypeBigInt:
      return "BigInt";
    case kSqliteTypeDecimal:
      return "Decimal";
    case kSqliteTypeDouble:
      return "Double";
    case kSqliteTypeBit:
      return "Bit";
    case kSqliteTypeDateTime:
      return "DateTime";
    case kSqliteTypeVarChar:
      return "VarChar";
    case kSqliteTypeBlob:
      return "Blob";
    case kSqliteTypeText:
      return "Text";
    default:
      return "";
  }
}

// Name, type word and the optional pieces of one column, as both table builders write them.
std::string column_definition(const SqliteColumn& column) {
  // Example: name "id", type Integer, size 0, attributes Primary Key and AutoIncrement gives "id
  // Integer Primary Key AutoIncrement". Name, default and check go in as SQL text, unquoted.
  std::string sql = column.name + " " + type_word(column.type);
  // Size 0 means no length; a VarChar of 50 becomes "VarChar(50)".
  if (column.size != 0) sql += "(" + std::to_string(column.size) + ")";
  if (column.attributes != 0) {
    // One space is written before the flags; every flag after Primary Key brings its own leading
    // space. The words come in this fixed order whatever bits are set.
    sql += " ";
    if (column.attributes & kSqlitePrimaryKey) sql += "Primary Key";
    if (column.attributes & kSqliteAutoIncrement) sql += " AutoIncrement";
    if (column.attributes & kSqliteNotNull) sql += " Not Null";
    if (column.attributes & kSqliteUnique) sql += " Unique";
  }
  // The default is copied as SQL, so a text default must carry its own quotes.
  if (!column.default_value.empty()) sql += " Default " + column.default_value;
  if (!column.check.empty()) sql += " Check(" + column.check + ")";
  return sql;
}

// --- Routine blocks --------------------------------------------------------------------------

struct RowBlock {
  // Passed as exec's callback argument, so one plain function can reach any caller routine with
  // its user value.
  SqliteRowRoutine routine;
  void* user_value;
};

int call_row(void* block, int column_count, char** values, char** names) {
  auto* row = static_cast<RowBlock*>(block);
  // The routine's answer goes back to the library, where non-zero stops sqlite3_exec with
  // SQLITE_ABORT.
  return row->routine(row->user_value, column_count, values, names);
}

// One block per registered function. Scalar functions fill only `function`; aggregates fill only
// `step` and `final`. register_function passes a trampoline only for a non-null member, so no
// trampoline calls a null routine.
struct FunctionBlock {
  SqliteFunctionRoutine function;
  SqliteFunctionRoutine step;
  SqliteFinalRoutine final;
  SqliteReleaseRoutine release;
  void* user_value;
};

FunctionBlock* function_block(sqlite3_context* context) {
  // The block is the user data given to sqlite3_create_function_v2, so every call of the function
  // gets the same block.
  return static_cast<FunctionBlock*>(sqlite3_user_data(context));
}

void call_function(sqlite3_context* context, int argument_count, sqlite3_value** arguments) {
  FunctionBlock* block = function_block(context);
  block->function(block->user_value, context, argument_count, arguments);
}

void call_step(sqlite3_context* context, int argument_count, sqlite3_value** arguments) {
  FunctionBlock* block = function_block(context);
  block->step(block->user_value, context, argument_count, arguments);
}

void call_final(sqlite3_context* context) {
  FunctionBlock* block = function_block(context);
  block->final(block->user_value, context);
}

// The library's destroy callback: it owns the block from registration on.
void release_function_block(void* data) {
  // The unique_ptr deletes the block when this returns, after the release routine has seen the
  // user value.
  std::unique_ptr<FunctionBlock> block(static_cast<FunctionBlock*>(data));
  if (block->release != nullptr) block->release(block->user_value);
}

bool register_function(sqlite3* db, std::string_view name, int argument_count,
                       const FunctionBlock& routines, bool utf8) {
  // The release routine runs once whatever happens, as the library does it on a failed
  // registration; a caller can always hand its user value over for good.
  auto* block = db == nullptr ? nullptr : new (std::nothrow) FunctionBlock(routines);
  if (block == nullptr) {
    // With no block, the library's destroy callback will never run, so the release routine is
    // called here to keep the once-only rule.
    if (routines.release != nullptr) routines.release(routines.user_value);
    return false;
  }
  const std::string library_name = to_library(name, utf8);
  // SQLITE_UTF8 asks the library to hand the routines their text arguments in UTF-8, whatever the
  // launcher's own texts are.
  return sqlite3_create_function_v2(db, library_name.c_str(), argument_count, SQLITE_UTF8, block,
                                    routines.function != nullptr ? call_function : nullptr,
                                    routines.step != nullptr ? call_step : nullptr,
                                    routines.final != nullptr ? call_final : nullptr,
                                    release_function_block) == SQLITE_OK;
}

// The library has no destroy callback for busy and progress handlers, so their blocks are kept
// here by connection and freed when replaced, removed or when the connection closes. Keyed by
// handle rather than held in the object, so that a connection given up with `release_handle` and
// adopted by another object keeps its handlers.
struct BusyBlock {
  SqliteBusyRoutine routine;
  void* user_value;
};

struct ProgressBlock {
  SqliteProgressRoutine routine;
  void* user_value;
};

// At most one busy and one progress block per connection; installing a new one swaps the
// unique_ptr and frees the old block.
struct HandlerBlocks {
  std::unique_ptr<BusyBlock> busy;
  std::unique_ptr<ProgressBlock> progress;
};

// Connections may live on different threads, so the registry itself is locked.
std::mutex& handler_mutex() {
  // A function-local static is built on first use, so it exists whatever order static objects are
  // constructed in.
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: a connection still open at exit must not find its block freed under it.
std::map<sqlite3*, HandlerBlocks>& handler_blocks() {
  static auto* blocks = new std::map<sqlite3*, HandlerBlocks>;
  return *blocks;
}

int call_busy(void* block, int attempts) {
  auto* busy = static_cast<BusyBlock*>(block);
  // A non-zero answer makes the library retry; zero gives up with SQLITE_BUSY. `attempts` counts
  // earlier calls for the same lock wait.
  return busy->routine(busy->user_value, attempts);
}

int call_progress(void* block) {
  auto* progress = static_cast<ProgressBlock*>(block);
  // A non-zero answer interrupts the running statement.
  return progress->routine(progress->user_value);
}

// Called once the connection is gone (or, for close_v2, can no longer run a handler).
void forget_handler_blocks(sqlite3* db) {
  std::lock_guard lock(handler_mutex());
  // Erasing a handle with no entry does nothing, so every close can call this.
  handler_blocks().erase(db);
}

// Lets close_v2 leave the handlers of a connection alone when none was installed through this
// code.
bool has_handler_blocks(sqlite3* db) {
  std::lock_guard lock(handler_mutex());
  return handler_blocks().count(db) != 0;
}

// Names keep their prefix character, as in ":id". An unknown name gives index 0, which every bind
// call answers with a range error, so binding to it returns false.
int bind_index(sqlite3_stmt* statement, std::string_view name, bool utf8) {
  const std::string library_name = to_library(name, utf8);
  return sqlite3_bind_parameter_index(statement, library_name.c_str());
}

}  // namespace

// --- SqliteStatement -------------------------------------------------------------------------

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  // set_handle finalizes the statement this object held; the source ends without a handle. A
  // self-move changes nothing.
  if (this != &other) set_handle(std::exchange(other.handle_, nullptr));
  return *this;
}

SqliteStatement::~SqliteStatement() {
  // finalize's result code is dropped here; call finalize directly to see it.
  finalize();
}

void SqliteStatement::set_handle(sqlite3_stmt* handle) {
  // Without this check, passing the held handle would finalize the statement that is about to be
  // kept.
  if (handle == handle_) return;
  finalize();
  handle_ = handle;
}

sqlite3_stmt* SqliteStatement::release_handle() {
  // The caller now owns the statement and must finalize it; the destructor of this object does
  // nothing.
  return std::exchange(handle_, nullptr);
}

int SqliteStatement::finalize() {
  if (handle_ == nullptr) return kNoHandleCode;
  // The handle is cleared before the call, so a second finalize answers kNoHandleCode instead of
  // finalizing twice. The library answers with the code of the statement's last failed step, if
  // any.
  return sqlite3_finalize(std::exchange(handle_, nullptr));
}

std::string SqliteStatement::sql(bool utf8) const {
  if (handle_ == nullptr) return {};
  // The text as prepared, with parameters unfilled; expanded_sql gives it with bound values.
  return from_library(sqlite3_sql(handle_), utf8);
}

bool SqliteStatement::bind_blob(std::string_view name, ByteView bytes, bool utf8) {
  if (handle_ == nullptr) return false;
  // A null pointer would bind NULL; an empty array is a zero-length blob.
  static const std::uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  // kTransient makes the library copy the bytes during the call, so `bytes` may go away
  // afterwards.
  return sqlite3_bind_blob64(handle_, bind_index(handle_, name, utf8), data, bytes.size(),
                             kTransient) == SQLITE_OK;
}

bool SqliteStatement::bind_text(std::string_view name, std::string_view text, bool utf8) {
  if (handle_ == nullptr) return false;
  const std::string value = to_library(text, utf8);
  // `value` is destroyed when this returns; kTransient makes the library keep its own copy. Its
  // length is passed, so a NUL inside the text is kept.
  return sqlite3_bind_text64(handle_, bind_index(handle_, name, utf8), value.data(), value.size(),
                             kTransient, SQLITE_UTF8) == SQLITE_OK;
}

bool SqliteStatement::bind_int(std::string_view name, int value, bool utf8) {
  if (handle_ == nullptr) return false;
  return sqlite3_bind_int(handle_, bind_index(handle_, name, utf8), value) == SQLITE_OK;
}

bool SqliteStatement::bind_int64(std::string_view name, std::int64_t value, bool utf8) {
  if (handle_ == nullptr) return false;
  return sqlite3_bind_int64(handle_, bind_index(handle_, name, utf8), value) == SQLITE_OK;
}

bool SqliteStatement::bind_double(std::string_view name, double value, bool utf8) {
  if (handle_ == nullptr) return false;
  return sqlite3_bind_double(handle_, bind_index(handle_, name, utf8), value) == SQLITE_OK;
}

bool SqliteStatement::bind_null(std::string_view name, bool utf8) {
  if (handle_ == nullptr) return false;
  return sqlite3_bind_null(handle_, bind_index(handle_, name, utf8)) == SQLITE_OK;
}

bool SqliteStatement::clear_bindings() {
  // Sets every parameter back to NULL; it does not reset the statement, and reset keeps bindings.
  if (handle_ == nullptr) return false;
  return sqlite3_clear_bindings(handle_) == SQLITE_OK;
}

int SqliteStatement::parameter_count() const {
  if (handle_ == nullptr) return 0;
  return sqlite3_bind_parameter_count(handle_);
}

int SqliteStatement::parameter_index(std::string_view name, bool utf8) const {
  if (handle_ == nullptr) return 0;
  // Parameter indexes start at 1, so 0 means the statement has no parameter of that name.
  return bind_index(handle_, name, utf8);
}

std::string SqliteStatement::parameter_name(int index, bool utf8) const {
  if (handle_ == nullptr) return {};
  // `index` is 1-based. A nameless "?" parameter or an index out of range gives a null name and so
  // empty text.
  return from_library(sqlite3_bind_parameter_name(handle_, index), utf8);
}

bool SqliteStatement::step() {
  if (handle_ == nullptr) return false;
  // Only a row gives true; SQLITE_DONE and every error both give false, so step_code is needed to
  // tell them apart.
  return sqlite3_step(handle_) == SQLITE_ROW;
}

int SqliteStatement::step_code() {
  if (handle_ == nullptr) return kNoHandleCode;
  return sqlite3_step(handle_);
}

int SqliteStatement::step_int() {
  // No row, a 0 and a NULL all give 0.
  return step() ? column_int(0) : 0;
}

std::string SqliteStatement::step_text(bool utf8) {
  return step() ? column_text(0, utf8) : std::string();
}

bool SqliteStatement::reset() {
  if (handle_ == nullptr) return false;
  // After a failed step the library's reset answers that step's error, so false can describe the
  // previous run, not the reset.
  return sqlite3_reset(handle_) == SQLITE_OK;
}

int SqliteStatement::data_count() const {
  if (handle_ == nullptr) return 0;
  // Columns of the current row: 0 before the first step and after the last row, while column_count
  // is fixed once the statement is prepared.
  return sqlite3_data_count(handle_);
}

int SqliteStatement::column_count() const {
  if (handle_ == nullptr) return 0;
  return sqlite3_column_count(handle_);
}

int SqliteStatement::column_bytes(int column) const {
  return sqlite3_column_bytes(handle_, column);
}

std::string SqliteStatement::column_name(int column, bool utf8) const {
  if (handle_ == nullptr) return {};
  return from_library(sqlite3_column_name(handle_, column), utf8);
}

std::string SqliteStatement::column_table_name(int column, bool utf8) const {
  if (handle_ == nullptr) return {};
  return from_library(sqlite3_column_table_name(handle_, column), utf8);
}

std::string SqliteStatement::column_database_name(int column, bool utf8) const {
  if (handle_ == nullptr) return {};
  return from_library(sqlite3_column_database_name(handle_, column), utf8);
}

int SqliteStatement::column_index(std::string_view name, bool utf8) const {
  if (handle_ == nullptr) return -1;
  const int count = column_count();
  for (int column = 0; column < count; ++column) {
    // Compares the converted name byte for byte: case matters, and with duplicate names the first
    // column wins.
    if (column_name(column, utf8) == name) return column;
  }
  return -1;
}

std::string SqliteStatement::column_decltype(int column, bool utf8) const {
  if (handle_ == nullptr) return {};
  return from_library(sqlite3_column_decltype(handle_, column), utf8);
}

std::string SqliteStatement::column_origin_name(int column, bool utf8) const {
  if (handle_ == nullptr) return {};
  return from_library(sqlite3_column_origin_name(handle_, column), utf8);
}

int SqliteStatement::column_type(int column) const {
  if (handle_ == nullptr) return 0;
  // One of the library's type codes, which run from 1 to 5; 0 stands for no handle.
  return sqlite3_column_type(handle_, column);
}

std::string SqliteStatement::column_text(int column, bool utf8) const {
  const unsigned char* text = sqlite3_column_text(handle_, column);
  if (text == nullptr) return {};
  // Taken with its length, so a text holding a NUL is not cut short.
  const Utf8View value(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
  // Converted to GBK unless `utf8` asks for the library's bytes.
  return utf8 ? std::string(value) : utf8_to_gbk(value);
}

int SqliteStatement::column_int(int column) const {
  return sqlite3_column_int(handle_, column);
}

std::int64_t SqliteStatement::column_int64(int column) const {
  return sqlite3_column_int64(handle_, column);
}

double SqliteStatement::column_double(int column) const {
  return sqlite3_column_double(handle_, column);
}

Bytes SqliteStatement::column_blob(int column) const {
  // The library's order: the pointer first, then its length.
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle_, column));
  const int length = sqlite3_column_bytes(handle_, column);
  // NULL and a zero-length blob both come back as an empty array.
  if (data == nullptr || length <= 0) return {};
  return Bytes(data, data + length);
}

std::string SqliteStatement::expanded_sql(bool utf8) const {
  if (handle_ == nullptr) return {};
  // The text comes from the library's allocator, so it goes back through sqlite3_free; a null
  // answer becomes empty text.
  char* text = sqlite3_expanded_sql(handle_);
  std::string result = from_library(text, utf8);
  sqlite3_free(text);
  return result;
}

bool SqliteStatement::is_busy() const {
  if (handle_ == nullptr) return false;
  return sqlite3_stmt_busy(handle_) != 0;
}

bool SqliteStatement::is_readonly() const {
  if (handle_ == nullptr) return false;
  return sqlite3_stmt_readonly(handle_) != 0;
}

sqlite3* SqliteStatement::database_handle() const {
  if (handle_ == nullptr) return nullptr;
  return sqlite3_db_handle(handle_);
}

// Counts the rows a SELECT would give by rewriting its expanded text, bound values filled in, as
// "select count(*)" followed by everything from the outer FROM, and running that on the same
// connection. This statement's own state is not touched.
int SqliteStatement::row_count() const {
  if (handle_ == nullptr) return 0;
  char* expanded = sqlite3_expanded_sql(handle_);
  if (expanded == nullptr) return 0;
  const std::string text(expanded);
  sqlite3_free(expanded);
  // Only text starting with "select", in any case, is counted; any other answers 0.
  if (!ascii_starts_with_ignoring_case(text, "select")) return 0;

  // The outer FROM is the first one outside all parentheses, so a sub-query in the select list
  // with a FROM of its own is passed over. A plain scan: no word boundaries, no string literals.
  std::size_t from = std::string::npos;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Example: in "select (select x from t2), y from t1" the first "from" is at depth 1 and passed
    // over, so the count runs "select count(*) from t1".
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && (c == 'F' || c == 'f') &&
               ascii_starts_with_ignoring_case(std::string_view(text).substr(i), "from")) {
      from = i;
      break;
    }
  }
  // A SELECT with no FROM, such as "select 1+1", yields one row.
  if (from == std::string::npos) return 1;

  // Example: "select a from t where k=5" becomes "select count(*) from t where k=5", one row
  // holding the count.
  const std::string count_sql = "select count(*) " + text.substr(from);
  sqlite3_stmt* counter = nullptr;
  int count = 0;
  if (sqlite3_prepare_v2(sqlite3_db_handle(handle_), count_sql.c_str(), -1, &counter, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(counter) == SQLITE_ROW) {
    count = sqlite3_column_int(counter, 0);
  }
  // A failed prepare or step leaves count at 0; finalizing a null statement does nothing.
  sqlite3_finalize(counter);
  return count;
}

// --- SqliteDatabase --------------------------------------------------------------------------

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
  // set_handle closes the connection this object held before taking the source's.
  if (this != &other) set_handle(std::exchange(other.handle_, nullptr));
  return *this;
}

SqliteDatabase::~SqliteDatabase() {
  // close_v2, not close: a statement still open must not leave the connection behind for good.
  close_v2();
}

void SqliteDatabase::set_handle(sqlite3* handle) {
  // Without this check, passing the held handle would close the connection about to be kept.
  if (handle == handle_) return;
  close_v2();
  handle_ = handle;
}

sqlite3* SqliteDatabase::release_handle() {
  // The caller now owns the connection and must close it; its registry entry stays under the same
  // handle.
  return std::exchange(handle_, nullptr);
}

bool SqliteDatabase::open(const std::string& file_name, int flags, bool utf8) {
  // Any open connection is closed first. The library usually hands back a handle even when opening
  // fails, so `handle_` can be set after false; error_message then tells why.
  close_v2();
  const std::string name = to_library(file_name, utf8);
  return sqlite3_open_v2(name.c_str(), &handle_, flags, nullptr) == SQLITE_OK;
}

int SqliteDatabase::close() {
  if (handle_ == nullptr) return kNoHandleCode;
  sqlite3* db = std::exchange(handle_, nullptr);
  // Unlike close_v2, a plain close answers SQLITE_BUSY while statements or backups are unfinished;
  // the handle has already left this object either way.
  const int result = sqlite3_close(db);
  // A refused close (statements still open) leaves the connection, and its handlers, alive.
  if (result == SQLITE_OK) forget_handler_blocks(db);
  return result;
}

int SqliteDatabase::close_v2() {
  if (handle_ == nullptr) return kNoHandleCode;
  sqlite3* db = std::exchange(handle_, nullptr);
  if (has_handler_blocks(db)) {
    // Statements left open keep the connection alive as a zombie; they must not reach a handler
    // whose block goes away below.
    sqlite3_busy_handler(db, nullptr, nullptr);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
  }
  // The library defers the real close until the last statement is finalized, while the registry
  // entry goes now.
  const int result = sqlite3_close_v2(db);
  forget_handler_blocks(db);
  return result;
}

bool SqliteDatabase::exec(std::string_view sql, SqliteRowRoutine routine, void* user_value,
                          std::string* error, bool utf8) {
  // The block lives for the call only, so the stack holds it.
  RowBlock block{routine, user_value};
  const std::string text = to_library(sql, utf8);
  char* message = nullptr;
  // No handle check: the library answers a missing connection with its misuse code.
  const int result = sqlite3_exec(handle_, text.c_str(), routine != nullptr ? call_row : nullptr,
                                  routine != nullptr ? &block : nullptr, &message);
  // `error` is written only when the library produced a message; sqlite3_free of a null message
  // does nothing.
  if (error != nullptr && message != nullptr) *error = from_library(message, utf8);
  sqlite3_free(message);
  return result == SQLITE_OK;
}

int SqliteDatabase::error_code() const {
  // The code of the connection's most recent library call.
  return sqlite3_errcode(handle_);
}

std::string SqliteDatabase::error_message(bool convert_from_utf8) const {
  if (handle_ == nullptr) return {};
  const char* message = sqlite3_errmsg(handle_);
  // Here true converts the library's UTF-8 into GBK and false returns its bytes unchanged, the
  // reverse of the `utf8` flag elsewhere.
  if (convert_from_utf8) return from_library(message, false);
  return message != nullptr ? std::string(message) : std::string();
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql, bool* success, bool utf8) {
  const std::string text = to_library(sql, utf8);
  sqlite3_stmt* statement = nullptr;
  // Only the first statement of `sql` is compiled; the rest is ignored. Empty SQL or only a
  // comment gives SQLITE_OK with no statement, so `success` is true while the returned object has
  // no handle.
  const int result = sqlite3_prepare_v2(handle_, text.c_str(), -1, &statement, nullptr);
  if (success != nullptr) *success = result == SQLITE_OK;
  return SqliteStatement(result == SQLITE_OK ? statement : nullptr);
}

bool SqliteDatabase::get_table(std::string_view sql, SqliteTable* table, int* rows, int* columns,
                               std::string* error, bool utf8) {
  const std::string text = to_library(sql, utf8);
  char** cells = nullptr;
  int row_total = 0;
  int column_total = 0;
  char* message = nullptr;
  // The library returns a flat array of (rows + 1) × columns strings: the column names first, then
  // each row.
  const int result =
      sqlite3_get_table(handle_, text.c_str(), &cells, &row_total, &column_total, &message);
  if (rows != nullptr) *rows = row_total;
  if (columns != nullptr) *columns = column_total;
  if (result != SQLITE_OK) {
    if (error != nullptr) *error = from_library(message, utf8);
    sqlite3_free(message);
    sqlite3_free_table(cells);
    return false;
  }
  sqlite3_free(message);
  // A statement without result columns, such as an UPDATE, leaves `table` untouched; rows and
  // columns were already written.
  if (column_total == 0) {
    sqlite3_free_table(cells);
    return true;
  }
  if (table != nullptr) {
    const auto width = static_cast<std::size_t>(column_total);
    const auto height = static_cast<std::size_t>(row_total) + 1;
    table->assign(height, std::vector<std::string>(width));
    for (std::size_t row = 0; row < height; ++row) {
      for (std::size_t column = 0; column < width; ++column) {
        (*table)[row][column] = from_library(cells[row * width + column], utf8);
      }
    }
  }
  sqlite3_free_table(cells);
  return true;
}

SqliteStatement SqliteDatabase::list_tables() {
  // The SQL is ASCII, so `utf8` true skips conversion. sqlite_sequence, the table SQLite keeps for
  // AUTOINCREMENT, is left out; each row holds a name and its CREATE text.
  return prepare(
      "select tbl_name,sql from sqlite_master where type='table' and tbl_name!='sqlite_sequence'",
      nullptr, true);
}

SqliteStatement SqliteDatabase::list_indexes(std::string_view table, bool utf8) {
  // The table name is compared as a quoted value, so it must match the stored name exactly.
  return prepare(
      "select name,sql from sqlite_master where type='index' and tbl_name='" + quoted(table) + "'",
      nullptr, utf8);
}

SqliteStatement SqliteDatabase::list_views() {
  return prepare("select name,sql from sqlite_master where type='view'", nullptr, true);
}

SqliteStatement SqliteDatabase::list_triggers(std::string_view table, bool utf8) {
  return prepare("select name,sql from sqlite_master where type='trigger' and tbl_name='" +
                     quoted(table) + "'",
                 nullptr, utf8);
}

bool SqliteDatabase::table_exists(std::string_view table, bool utf8) {
  // Only the main schema's sqlite_master is searched: attached schemas are not, and temporary
  // tables are kept in sqlite_temp_master.
  SqliteStatement statement = prepare(
      "select count(*) from sqlite_master where type='table' and tbl_name='" + quoted(table) + "'",
      nullptr, utf8);
  // A failed prepare gives a statement without a handle, whose step is false, so the answer is
  // false.
  return statement.step() && statement.column_int(0) != 0;
}

bool SqliteDatabase::create_table(std::string_view table, const std::vector<SqliteColumn>& columns,
                                  std::string* error, std::string_view unique_columns,
                                  std::string_view primary_key_columns, bool utf8) {
  // Table and column pieces go into the SQL as written, unquoted. Example: columns id Integer and
  // name Text give "create table t (id Integer,name Text)".
  std::string sql = "create table " + std::string(table);
  if (!columns.empty()) {
    sql += " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) sql += ",";
      sql += column_definition(columns[i]);
    }
  }
  // Table constraints follow the last column, inside the parentheses: unique "a,b" gives "...,b
  // Text,Unique(a,b))".
  if (!unique_columns.empty()) sql += ",Unique(" + std::string(unique_columns) + ")";
  if (!primary_key_columns.empty()) sql += ",primary key(" + std::string(primary_key_columns) + ")";
  if (!columns.empty()) sql += ")";
  return exec(sql, nullptr, nullptr, error, utf8);
}

bool SqliteDatabase::drop_table(std::string_view table, std::string* error, bool utf8) {
  // "if exists" makes a missing table a success; drop_view and drop_trigger have no such clause,
  // so a missing view or trigger fails.
  return exec("drop table if exists " + std::string(table), nullptr, nullptr, error, utf8);
}

bool SqliteDatabase::rename_table(std::string_view old_name, std::string_view new_name,
                                  std::string* error, bool utf8) {
  return exec("alter table " + std::string(old_name) + " rename to " + std::string(new_name),
              nullptr, nullptr, error, utf8);
}

bool SqliteDatabase::add_column(std::string_view table, const SqliteColumn& column,
                                std::string* error, bool utf8) {
  return exec("alter table " + std::string(table) + " add column " + column_definition(column),
              nullptr, nullptr, error, utf8);
}

bool SqliteDatabase::create_index(std::string_view index, std::string_view table,
                                  std::string_view columns, bool unique, std::string* error,
                                  bool utf8) {
  std::string sql = unique ? "create unique " : "create ";
  // "if not exists" makes an index of the same name a success even when its columns differ.
  sql += "index if not exists " + std::string(index) + " on " + std::string(table) + "(" +
         std::string(columns) + ")";
  return exec(sql, nullptr, nullptr, error, utf8);
}

bool SqliteDatabase::drop_index(std::string_view index, std::string* error, bool utf8) {
  return exec("drop index if exists " + std::string(index), nullptr, nullptr, error, utf8);
}

bool SqliteDatabase::create_view(std::string_view view, std::string_view select, bool temporary,
                                 std::string* error, bool utf8) {
  std::string sql = temporary ? "CREATE TEMPORARY " : "CREATE ";
  sql += "VIEW " + std::string(view) + " AS " + std::string(select);
  return exec(sql, nullptr, nullptr, error, utf8);
}

bool SqliteDatabase::drop_view(std::string_view view, std::string* error, bool utf8) {
  return exec("DROP VIEW " + std::string(view), nullptr, nullptr, error, utf8);
}

bool SqliteDatabase::create_trigger(std::string_view table, std::string_view trigger,
                                    std::string_view body, int event, std::string_view columns,
                                    int timing, bool temporary, std::string* error, bool utf8) {
  std::string sql = temporary ? "CREATE TEMPORARY " : "CREATE ";
  sql += "TRIGGER " + std::string(trigger) + " ";
  // Timing 1 is BEFORE, 2 is AFTER; any other leaves it out, which SQLite reads as BEFORE.
  if (timing == 1) sql += "BEFORE ";
  if (timing == 2) sql += "AFTER ";
  // Event 0 is insert, 1 delete, 2 update, 3 update of `columns`. Example: event 3, columns "a,b",
  // timing 2 gives "CREATE TRIGGER tr AFTER UPDATE OF a,b ON t BEGIN ... END"; `body` carries its
  // own semicolons.
  switch (event) {
    case 0:
      sql += "INSERT ";
      break;
    case 1:
      sql += "DELETE ";
      break;
    case 2:
      sql += "UPDATE ";
      break;
    case 3:
      sql += "UPDATE OF " + std::string(columns) + " ";
      break;
    default:
      break;
  }
  sql += "ON " + std::string(table) + " BEGIN " + std::string(body) + " END";
  return exec(sql, nullptr, nullptr, error, utf8);
}

bool SqliteDatabase::drop_trigger(std::string_view trigger, std::string* error, bool utf8) {
  return exec("DROP TRIGGER " + std::string(trigger), nullptr, nullptr, error, utf8);
}

namespace {

// Transaction statements answer with the library's code rather than a flag.
int exec_code(sqlite3* db, const std::string& sql, bool utf8) {
  const std::string text = to_library(sql, utf8);
  // No callback and no message; the text of a failure is read with error_message.
  return sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace

int SqliteDatabase::begin(std::string_view savepoint, int mode, bool utf8) {
  // With a savepoint name, `mode` is ignored; a savepoint outside a transaction starts one.
  if (!savepoint.empty()) return exec_code(handle_, "SAVEPOINT " + std::string(savepoint), utf8);
  // Mode 1 is immediate, 2 exclusive, anything else a deferred BEGIN.
  const char* sql = mode == 1 ? "BEGIN IMMEDIATE" : mode == 2 ? "BEGIN EXCLUSIVE" : "BEGIN";
  return exec_code(handle_, sql, utf8);
}

int SqliteDatabase::commit(std::string_view savepoint, bool utf8) {
  // RELEASE merges the savepoint's work into the enclosing transaction, or commits it when it was
  // outermost.
  if (!savepoint.empty()) return exec_code(handle_, "RELEASE " + std::string(savepoint), utf8);
  return exec_code(handle_, "COMMIT", utf8);
}

int SqliteDatabase::rollback(std::string_view savepoint, bool utf8) {
  // ROLLBACK TO undoes the work since the savepoint but keeps it open, so it still needs a commit
  // or release.
  if (!savepoint.empty()) return exec_code(handle_, "ROLLBACK TO " + std::string(savepoint), utf8);
  return exec_code(handle_, "ROLLBACK", utf8);
}

void SqliteDatabase::interrupt() {
  // May be called from another thread; running statements stop with SQLITE_INTERRUPT.
  if (handle_ != nullptr) sqlite3_interrupt(handle_);
}

int SqliteDatabase::changes() const {
  if (handle_ == nullptr) return 0;
  // Rows changed by the connection's most recent INSERT, UPDATE or DELETE.
  return sqlite3_changes(handle_);
}

int SqliteDatabase::total_changes() const {
  if (handle_ == nullptr) return 0;
  return sqlite3_total_changes(handle_);
}

std::int64_t SqliteDatabase::last_insert_rowid() const {
  if (handle_ == nullptr) return 0;
  return sqlite3_last_insert_rowid(handle_);
}

bool SqliteDatabase::vacuum(std::string* error, bool utf8) {
  return exec("VACUUM", nullptr, nullptr, error, utf8);
}

bool SqliteDatabase::attach(std::string_view file_name, std::string_view schema, std::string* error,
                            bool utf8) {
  // The file name goes in as a quoted literal; the schema name is inserted as written.
  return exec("Attach Database '" + quoted(file_name) + "' as " + std::string(schema), nullptr,
              nullptr, error, utf8);
}

bool SqliteDatabase::detach(std::string_view schema, std::string* error, bool utf8) {
  return exec("Detach Database " + std::string(schema), nullptr, nullptr, error, utf8);
}

bool SqliteDatabase::backup_to(const SqliteDatabase& destination,
                               std::string_view destination_schema, std::string_view source_schema,
                               SqliteBackupRoutine progress, void* progress_user_value, bool utf8) {
  // The library does not check for missing connections on either side.
  if (destination.handle() == nullptr || handle_ == nullptr) return false;
  const std::string to_schema = to_library(destination_schema, utf8);
  const std::string from_schema = to_library(source_schema, utf8);
  sqlite3_backup* backup =
      sqlite3_backup_init(destination.handle(), to_schema.c_str(), handle_, from_schema.c_str());
  // The library answers null when the backup cannot start, and keeps the error in the
  // destination's connection.
  if (backup == nullptr) return false;
  int result = SQLITE_OK;
  do {
    // Example: 23 pages are copied as 5, 5, 5, 5 and 3; progress sees 18, 13, 8, 3 and 0 remaining
    // of 23, and the last step answers SQLITE_DONE.
    result = sqlite3_backup_step(backup, kBackupPagesPerStep);
    // Progress also runs after a step that answered busy or locked, with unchanged numbers.
    if (progress != nullptr) {
      progress(progress_user_value, sqlite3_backup_remaining(backup),
               sqlite3_backup_pagecount(backup));
    }
    if (result == SQLITE_BUSY || result == SQLITE_LOCKED) {
      std::this_thread::sleep_for(kBackupBusyPause);
    }
  } while (result == SQLITE_OK || result == SQLITE_BUSY || result == SQLITE_LOCKED);
  // finish frees the backup; it answers SQLITE_OK only when no step failed.
  return sqlite3_backup_finish(backup) == SQLITE_OK;
}

bool SqliteDatabase::create_function(std::string_view name, int argument_count, void* user_value,
                                     SqliteFunctionRoutine routine, SqliteReleaseRoutine release,
                                     bool utf8) {
  // An argument count of -1 accepts any number of arguments. The release routine runs once
  // whatever the result.
  return register_function(handle_, name, argument_count,
                           FunctionBlock{routine, nullptr, nullptr, release, user_value}, utf8);
}

bool SqliteDatabase::create_aggregate(std::string_view name, int argument_count, void* user_value,
                                      SqliteFunctionRoutine step, SqliteFinalRoutine final,
                                      SqliteReleaseRoutine release, bool utf8) {
  return register_function(handle_, name, argument_count,
                           FunctionBlock{nullptr, step, final, release, user_value}, utf8);
}

int SqliteDatabase::busy_timeout(int milliseconds) {
  if (handle_ == nullptr) return kNoHandleCode;
  // The library's timeout replaces any routine set by busy_handler; that routine's block stays in
  // the registry until replaced or the connection closes.
  return sqlite3_busy_timeout(handle_, milliseconds);
}

int SqliteDatabase::busy_handler(SqliteBusyRoutine routine, void* user_value) {
  if (handle_ == nullptr) return kNoHandleCode;
  std::unique_ptr<BusyBlock> block;
  // A null routine removes the handler; the swap below then stores null and frees the old block.
  if (routine != nullptr) {
    block.reset(new (std::nothrow) BusyBlock{routine, user_value});
    if (block == nullptr) return SQLITE_NOMEM;
  }
  // Installed first, the old block freed after: the library never holds a block that is gone.
  // The registry is not locked across the library call, which takes the connection's own mutex.
  const int result =
      sqlite3_busy_handler(handle_, block != nullptr ? call_busy : nullptr, block.get());
  if (result == SQLITE_OK) {
    std::lock_guard lock(handler_mutex());
    // After the swap, `block` holds the old block, which is freed when this returns, after the
    // lock is released.
    block.swap(handler_blocks()[handle_].busy);
  }
  return result;
}

std::string SqliteDatabase::file_name(std::string_view schema, bool utf8) const {
  if (handle_ == nullptr) return {};
  const std::string library_schema = to_library(schema, utf8);
  // "main" names the main database; temporary and in-memory databases give empty text.
  return from_library(sqlite3_db_filename(handle_, library_schema.c_str()), utf8);
}

int SqliteDatabase::is_readonly(std::string_view schema, bool utf8) const {
  if (handle_ == nullptr) return -1;
  const std::string library_schema = to_library(schema, utf8);
  // 1 read-only, 0 writable, -1 for an unknown schema or no handle.
  return sqlite3_db_readonly(handle_, library_schema.c_str());
}

sqlite3_mutex* SqliteDatabase::mutex() const {
  if (handle_ == nullptr) return nullptr;
  // Null when the library runs without connection mutexes.
  return sqlite3_db_mutex(handle_);
}

bool SqliteDatabase::is_autocommit() const {
  if (handle_ == nullptr) return false;
  return sqlite3_get_autocommit(handle_) != 0;
}

int SqliteDatabase::progress_handler(int instructions, SqliteProgressRoutine routine,
                                     void* user_value) {
  if (handle_ == nullptr) return kNoHandleCode;
  std::unique_ptr<ProgressBlock> block;
  if (routine != nullptr) {
    block.reset(new (std::nothrow) ProgressBlock{routine, user_value});
    if (block == nullptr) return SQLITE_NOMEM;
  }
  // Installing cannot fail (the library returns nothing); the old block goes after, as above.
  sqlite3_progress_handler(handle_, instructions, block != nullptr ? call_progress : nullptr,
                           block.get());
  std::lock_guard lock(handler_mutex());
  block.swap(handler_blocks()[handle_].progress);
  return SQLITE_OK;
}

sqlite3_stmt* SqliteDatabase::next_statement(sqlite3_stmt* after) const {
  if (handle_ == nullptr) return nullptr;
  // A null `after` gives the connection's first unfinalized statement; passing each answer back
  // walks them all until null.
  return sqlite3_next_stmt(handle_, after);
}

}  // namespace postern
