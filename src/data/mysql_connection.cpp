/*
 * Wraps the MySQL C connector: a connection object owns one MYSQL handle and a move-only
 * MySqlResult owns one MYSQL_RES. Statements are built as GBK text by concatenation, with values
 * passed through quote, which escapes them against the live handle, and are sent through
 * run_query. Reads follow run_query with store_result or use_result, and the row and column
 * members then work on the returned MySqlResult. Without a handle nearly every member returns
 * false, -1, 0 or empty text instead of calling the connector. connect caches max_allowed_packet
 * after success; disconnect closes and nulls the handle, and the next connect makes a fresh one.
 */
#include "data/mysql_connection.h"

#include <mysql.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace postern {

// These checks tie the header's aliases and MySqlFieldType values to the connector's own, so
// field_descriptions can cast f.type directly and the row and result types can be handed straight
// to connector calls.
static_assert(std::is_same_v<MySqlHandle, MYSQL>);
static_assert(std::is_same_v<MySqlResultHandle, MYSQL_RES>);
static_assert(std::is_same_v<MySqlRow, MYSQL_ROW>);
static_assert(static_cast<int>(MySqlFieldType::decimal) == MYSQL_TYPE_DECIMAL);
static_assert(static_cast<int>(MySqlFieldType::tiny) == MYSQL_TYPE_TINY);
static_assert(static_cast<int>(MySqlFieldType::short_integer) == MYSQL_TYPE_SHORT);
static_assert(static_cast<int>(MySqlFieldType::long_integer) == MYSQL_TYPE_LONG);
static_assert(static_cast<int>(MySqlFieldType::float_number) == MYSQL_TYPE_FLOAT);
static_assert(static_cast<int>(MySqlFieldType::double_number) == MYSQL_TYPE_DOUBLE);
static_assert(static_cast<int>(MySqlFieldType::null) == MYSQL_TYPE_NULL);
static_assert(static_cast<int>(MySqlFieldType::timestamp) == MYSQL_TYPE_TIMESTAMP);
static_assert(static_cast<int>(MySqlFieldType::long_long) == MYSQL_TYPE_LONGLONG);
static_assert(static_cast<int>(MySqlFieldType::int24) == MYSQL_TYPE_INT24);
static_assert(static_cast<int>(MySqlFieldType::date) == MYSQL_TYPE_DATE);
static_assert(static_cast<int>(MySqlFieldType::time) == MYSQL_TYPE_TIME);
static_assert(static_cast<int>(MySqlFieldType::datetime) == MYSQL_TYPE_DATETIME);
static_assert(static_cast<int>(MySqlFieldType::year) == MYSQL_TYPE_YEAR);
static_assert(static_cast<int>(MySqlFieldType::new_date) == MYSQL_TYPE_NEWDATE);
static_assert(static_cast<int>(MySqlFieldType::varchar) == MYSQL_TYPE_VARCHAR);
static_assert(static_cast<int>(MySqlFieldType::bit) == MYSQL_TYPE_BIT);
static_assert(static_cast<int>(MySqlFieldType::json) == MYSQL_TYPE_JSON);
static_assert(static_cast<int>(MySqlFieldType::new_decimal) == MYSQL_TYPE_NEWDECIMAL);
static_assert(static_cast<int>(MySqlFieldType::enumeration) == MYSQL_TYPE_ENUM);
static_assert(static_cast<int>(MySqlFieldType::set) == MYSQL_TYPE_SET);
static_assert(static_cast<int>(MySqlFieldType::tiny_blob) == MYSQL_TYPE_TINY_BLOB);
static_assert(static_cast<int>(MySqlFieldType::medium_blob) == MYSQL_TYPE_MEDIUM_BLOB);
static_assert(static_cast<int>(MySqlFieldType::long_blob) == MYSQL_TYPE_LONG_BLOB);
static_assert(static_cast<int>(MySqlFieldType::blob) == MYSQL_TYPE_BLOB);
static_assert(static_cast<int>(MySqlFieldType::var_string) == MYSQL_TYPE_VAR_STRING);
static_assert(static_cast<int>(MySqlFieldType::string) == MYSQL_TYPE_STRING);
static_assert(static_cast<int>(MySqlFieldType::geometry) == MYSQL_TYPE_GEOMETRY);

namespace {

// Upper bound on the values run_query_with_values inserts: extra values are dropped, and '?' marks
// after the last used value stay in the text as written.
constexpr unsigned kMaxPlaceholderValues = 10;

// The connector's implicit library set-up is not thread-safe; the catalogue opens its connection
// on a worker thread while other threads may do the same.
void init_library_once() {
  // call_once runs mysql_library_init once per process even when several threads make their first
  // handle at the same moment; the others wait until it has finished.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Sets the timeouts and the GBK character set between mysql_init and any connect, where connection
// options must be set to count. Returns null when mysql_init fails, which leaves the connection
// object without a handle.
MYSQL* new_handle() {
  init_library_once();
  MYSQL* handle = mysql_init(nullptr);
  if (handle == nullptr) return nullptr;
  mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &kMySqlConnectTimeoutSeconds);
  mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &kMySqlReadTimeoutSeconds);
  mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &kMySqlWriteTimeoutSeconds);
  // Asked for in the handshake, so that even the first query speaks GBK.
  mysql_options(handle, MYSQL_SET_CHARSET_NAME, "gbk");
  return handle;
}

// The connector reads a null pointer as "not given" for optional arguments such as the default
// database and the SSL paths, so empty text maps to null rather than to an empty C string.
const char* c_str_or_null(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

// from_chars reads an optional '-' and decimal digits and stops at the first other character:
// "67108864" gives 67108864 and "64M" gives 64. Empty, non-numeric or out-of-range text gives 0.
std::int64_t to_integer(GbkView text) {
  std::int64_t value = 0;
  auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return parsed.ec == std::errc() ? value : 0;
}

// Separator only between parts: {"a","b","c"} with "," gives "a,b,c"; an empty span gives empty
// text.
GbkString join(std::span<const GbkString> parts, GbkView separator) {
  GbkString out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  return out;
}

GbkString concat(std::initializer_list<GbkView> parts) {
  GbkString out;
  for (GbkView part : parts) out += part;
  return out;
}

// Any bit of kMySqlPrivilegeAll wins and gives "all". Otherwise the names follow table order, so
// select|update gives "select,update". Bits not in the table are ignored, and no known bit gives
// empty text, which grant treats as failure.
GbkString privilege_list(unsigned privileges) {
  if ((privileges & kMySqlPrivilegeAll) != 0) return "all";
  static constexpr std::array<std::pair<unsigned, const char*>, 13> kNames{{
      {kMySqlPrivilegeSelect, "select"},
      {kMySqlPrivilegeInsert, "insert"},
      {kMySqlPrivilegeUpdate, "update"},
      {kMySqlPrivilegeDelete, "delete"},
      {kMySqlPrivilegeIndex, "index"},
      {kMySqlPrivilegeAlter, "alter"},
      {kMySqlPrivilegeCreate, "create"},
      {kMySqlPrivilegeDrop, "drop"},
      {kMySqlPrivilegeReferences, "references"},
      {kMySqlPrivilegeReload, "reload"},
      {kMySqlPrivilegeShutdown, "shutdown"},
      {kMySqlPrivilegeProcess, "process"},
      {kMySqlPrivilegeFile, "file"},
  }};
  GbkString list;
  for (const auto& [bit, name] : kNames) {
    if ((privileges & bit) == 0) continue;
    if (!list.empty()) list += ",";
    list += name;
  }
  return list;
}

// Guards every column access: a negative index, or one at or past the field count, is rejected
// before the unsigned cast.
bool valid_index(MYSQL_RES* result, int index) {
  return index >= 0 && static_cast<unsigned>(index) < mysql_num_fields(result);
}

// A SQL NULL cell (null pointer) and an empty string both give empty text. The length comes from
// lengths, so a cell with zero bytes inside is kept whole.
GbkString cell_text(MYSQL_ROW row, const unsigned long* lengths, unsigned index) {
  if (row[index] == nullptr) return {};
  return {row[index], lengths[index]};
}

}  // namespace

// --- MySqlResult ------------------------------------------------------------------------------

MySqlResult::MySqlResult(MySqlResult&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

// The self-move check keeps the handle from being freed and then taken back. Otherwise the current
// result is freed first and other is left without a handle.
MySqlResult& MySqlResult::operator=(MySqlResult&& other) noexcept {
  if (this != &other) {
    free();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

MySqlResult::~MySqlResult() {
  free();
}

// exchange nulls handle_ before freeing, so a second call, or the destructor after free_result,
// does nothing.
void MySqlResult::free() {
  if (handle_ != nullptr) mysql_free_result(std::exchange(handle_, nullptr));
}

// --- MySqlConnection --------------------------------------------------------------------------

MySqlConnection::MySqlConnection() : handle_(new_handle()) {}

// The moved-from connection keeps no handle and a packet size of 0, so its destructor does
// nothing.
MySqlConnection::MySqlConnection(MySqlConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      max_allowed_packet_(std::exchange(other.max_allowed_packet_, 0)) {}

// Closes this object's own connection before taking over the other's.
MySqlConnection& MySqlConnection::operator=(MySqlConnection&& other) noexcept {
  if (this != &other) {
    disconnect();
    handle_ = std::exchange(other.handle_, nullptr);
    max_allowed_packet_ = std::exchange(other.max_allowed_packet_, 0);
  }
  return *this;
}

MySqlConnection::~MySqlConnection() {
  disconnect();
}

// Reads the "Value" column of the first matching row; a failed query, no row, or a non-numeric
// value caches 0. The temporary result from store_result is freed at the end of that statement,
// before the next query.
std::int64_t MySqlConnection::read_max_allowed_packet() {
  GbkString value;
  if (run_query("show VARIABLES like '%max_allowed_packet%'")) {
    column_text_by_name(store_result(), "Value", value);
  }
  max_allowed_packet_ = to_integer(value);
  return max_allowed_packet_;
}

// Returns mysql_query's status (0 on success) or -1 without a handle. The cached
// max_allowed_packet_ is not changed here; read_max_allowed_packet fetches the value again.
int MySqlConnection::set_max_allowed_packet(std::int64_t bytes) {
  if (handle_ == nullptr) return -1;
  std::string sql = "set global max_allowed_packet = " + std::to_string(bytes);
  return mysql_query(handle_, sql.c_str());
}

// option is cast to mysql_option without a check, so value must point to the type that option
// expects.
bool MySqlConnection::set_option(int option, const void* value) {
  return handle_ != nullptr &&
         mysql_options(handle_, static_cast<mysql_option>(option), value) == 0;
}

// Options set by new_handle and set_option, and TLS set here, must all come before
// mysql_real_connect, which consumes them.
bool MySqlConnection::connect(GbkView host, GbkView user, GbkView password, GbkView database,
                              unsigned port, const MySqlSsl& ssl) {
  // After a disconnect the object can connect again on a fresh handle.
  if (handle_ == nullptr) handle_ = new_handle();
  if (handle_ == nullptr) return false;
  // mysql_ssl_set only records the paths and cipher, with empty ones passed as null; they take
  // effect in the connect below.
  if (ssl.enabled) {
    mysql_ssl_set(handle_, c_str_or_null(ssl.key), c_str_or_null(ssl.certificate),
                  c_str_or_null(ssl.ca_file), c_str_or_null(ssl.ca_path),
                  c_str_or_null(ssl.cipher));
    // Asked-for TLS is TLS with a verified certificate, never a quiet fall-back to plain text.
    my_bool on = 1;
    mysql_options(handle_, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_options(handle_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
  }
  // Copies into std::string because the views need not be null-terminated. An empty password is
  // sent as "", while an empty database becomes null, meaning no default database.
  std::string host_text(host), user_text(user), password_text(password), database_text(database);
  // mysql_real_connect returns the handle itself on success and null on failure, which is why the
  // result is compared with handle_. Port 0 lets the connector choose its default.
  MYSQL* connected =
      mysql_real_connect(handle_, host_text.c_str(), user_text.c_str(), password_text.c_str(),
                         c_str_or_null(database_text), port, nullptr, 0);
  // Without a connection the size is 0; a query sent anyway would only replace the connect's
  // error with "server has gone away".
  if (connected == handle_) {
    // Fills the packet-size cache with a query on the new connection; that query's result is fully
    // consumed before connect returns.
    read_max_allowed_packet();
  } else {
    max_allowed_packet_ = 0;
  }
  return connected == handle_;
}

// Each thread that uses the connector, other than the one that set up the library, should call
// thread_init first and thread_end before it exits; true when mysql_thread_init returns 0.
bool MySqlConnection::thread_init() {
  return mysql_thread_init() == 0;
}
void MySqlConnection::thread_end() {
  mysql_thread_end();
}
// 0 without a handle, so a caller cannot tell that case from a connection id the server gave as 0.
unsigned long MySqlConnection::thread_id() const {
  return handle_ == nullptr ? 0 : mysql_thread_id(handle_);
}

// mysql_close frees the handle, so it is nulled to keep later members off the freed pointer and to
// let connect make a new one.
void MySqlConnection::disconnect() {
  if (handle_ == nullptr) return;
  mysql_close(handle_);
  handle_ = nullptr;
}

// False without a handle or when mysql_ping reports an error.
bool MySqlConnection::ping() {
  return handle_ != nullptr && mysql_ping(handle_) == 0;
}

// True only when the connector reports the shutdown request succeeded; the account needs the
// shutdown privilege.
bool MySqlConnection::shutdown_server() {
  return handle_ != nullptr && mysql_shutdown(handle_, SHUTDOWN_DEFAULT) == 0;
}

// Takes ownership of handle: the current one is closed first, except when it is the same pointer,
// which would otherwise be closed and then kept. The cached packet size is left as it was.
void MySqlConnection::set_handle(MySqlHandle* handle) {
  if (handle == handle_) return;
  disconnect();
  handle_ = handle;
}

// mysql_real_query takes an explicit length, so the text may hold zero bytes and need not be
// terminated. A statement that returns rows must have them taken through store_result or
// use_result before the next query, or the connector reports commands out of sync.
bool MySqlConnection::run_query(GbkView sql) {
  return handle_ != nullptr && mysql_real_query(handle_, sql.data(), static_cast<unsigned long>(sql.size())) == 0;
}

// Example: sql "a=? and b=?" with values {"x"} becomes "a='x' and b=?". A '?' inside a quoted
// literal of sql is replaced too, since the scan does not track quotes.
bool MySqlConnection::run_query_with_values(GbkView sql, std::span<const GbkString> values) {
  if (values.size() > kMaxPlaceholderValues) values = values.first(kMaxPlaceholderValues);
  // One pass, so a "?" inside an inserted value is never taken for a mark.
  GbkString text;
  std::size_t next = 0;
  for (char c : sql) {
    if (c == '?' && next < values.size()) {
      text += quote(values[next++]);
    } else {
      text += c;
    }
  }
  return run_query(text);
}

// store_result copies the whole result to the client, which is what row_count, seek_row and
// peek_column_text rely on. A statement without rows, or an error, gives a result without handle.
MySqlResult MySqlConnection::store_result() {
  return MySqlResult(handle_ == nullptr ? nullptr : mysql_store_result(handle_));
}

// use_result streams rows from the server: row_count counts only rows fetched so far, seeking does
// not apply, and all rows must be read before the next query.
MySqlResult MySqlConnection::use_result() {
  return MySqlResult(handle_ == nullptr ? nullptr : mysql_use_result(handle_));
}

// row points into memory owned by the result and stays valid until the next fetch or until the
// result is freed.
bool MySqlConnection::fetch_row(const MySqlResult& owned, MySqlRow& row) {
  MYSQL_RES* result = owned.handle();
  if (result == nullptr) return false;
  row = mysql_fetch_row(result);
  return row != nullptr;
}

Bytes MySqlConnection::row_column_bytes(const MySqlResult& result, MySqlRow row, int index) const {
  return to_bytes(row_column_text(result, row, index));
}

// mysql_fetch_lengths gives the lengths of the row fetched last from result, so row should be that
// row.
GbkString MySqlConnection::row_column_text(const MySqlResult& owned, MySqlRow row,
                                           int index) const {
  MYSQL_RES* result = owned.handle();
  if (result == nullptr || row == nullptr || !valid_index(result, index)) return {};
  const unsigned long* lengths = mysql_fetch_lengths(result);
  if (lengths == nullptr) return {};
  return cell_text(row, lengths, static_cast<unsigned>(index));
}

// Exact name lookup, then reads that column of the next row without consuming it; false when the
// name is absent or no row is left.
bool MySqlConnection::column_bytes_by_name(const MySqlResult& result, GbkView name, Bytes& out) {
  int index = field_index_by_name(result, name);
  return index >= 0 && peek_column_bytes(result, index, out);
}

// Same path as column_bytes_by_name; out is left unchanged on failure.
bool MySqlConnection::column_text_by_name(const MySqlResult& result, GbkView name, GbkString& out) {
  int index = field_index_by_name(result, name);
  return index >= 0 && peek_column_text(result, index, out);
}

bool MySqlConnection::peek_column_bytes(const MySqlResult& result, int index, Bytes& out) {
  GbkString text;
  if (!peek_column_text(result, index, text)) return false;
  out = to_bytes(text);
  return true;
}

// Saves the cursor with row_tell, fetches the next row, copies the cell and seeks back, so the
// following fetch returns the same row. row_tell and row_seek work only on results from
// store_result.
bool MySqlConnection::peek_column_text(const MySqlResult& owned, int index, GbkString& out) {
  MYSQL_RES* result = owned.handle();
  // The index is checked before the fetch, so a bad index never consumes the row either.
  if (result == nullptr || !valid_index(result, index)) return false;
  MYSQL_ROW_OFFSET position = mysql_row_tell(result);
  MYSQL_ROW row = mysql_fetch_row(result);
  if (row == nullptr) return false;
  const unsigned long* lengths = mysql_fetch_lengths(result);
  if (lengths != nullptr) out = cell_text(row, lengths, static_cast<unsigned>(index));
  mysql_row_seek(result, position);
  return lengths != nullptr;
}

// Afterwards the result has no handle, exactly as if it had left scope.
void MySqlConnection::free_result(MySqlResult& result) {
  result.free();
}

// For a use_result result this is the number of rows fetched so far, not the total.
std::uint64_t MySqlConnection::row_count(const MySqlResult& owned) const {
  MYSQL_RES* result = owned.handle();
  return result == nullptr ? 0 : mysql_num_rows(result);
}

// Advances the cursor one row and discards it; false at the end or without a result.
bool MySqlConnection::next_row(const MySqlResult& owned) {
  MYSQL_RES* result = owned.handle();
  return result != nullptr && mysql_fetch_row(result) != nullptr;
}

// Rows are numbered from 0; mysql_data_seek positions the cursor so the next fetch returns that
// row.
bool MySqlConnection::seek_row(const MySqlResult& owned, std::uint64_t row) {
  MYSQL_RES* result = owned.handle();
  if (result == nullptr || handle_ == nullptr) return false;
  mysql_data_seek(result, row);
  return mysql_errno(handle_) == 0;
}

bool MySqlConnection::seek_first_row(const MySqlResult& result) {
  return seek_row(result, 0);
}

bool MySqlConnection::seek_last_row(const MySqlResult& result) {
  std::uint64_t rows = row_count(result);
  // An empty result seeks to row 0 instead of wrapping below zero.
  return seek_row(result, rows == 0 ? 0 : rows - 1);
}

unsigned MySqlConnection::field_count(const MySqlResult& owned) const {
  MYSQL_RES* result = owned.handle();
  return result == nullptr ? 0 : mysql_num_fields(result);
}

// Empty text for a bad index; name_length is used so the name is copied at its stored length.
GbkString MySqlConnection::field_name(const MySqlResult& owned, int index) const {
  MYSQL_RES* result = owned.handle();
  if (result == nullptr || !valid_index(result, index)) return {};
  const MYSQL_FIELD* field = mysql_fetch_field_direct(result, static_cast<unsigned>(index));
  return field == nullptr ? GbkString() : GbkString(field->name, field->name_length);
}

// Case-sensitive byte comparison and the first match wins, so "value" does not find a column named
// "Value"; -1 when there is no result or no match.
int MySqlConnection::field_index_by_name(const MySqlResult& owned, GbkView name) const {
  MYSQL_RES* result = owned.handle();
  if (result == nullptr) return -1;
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  unsigned count = mysql_num_fields(result);
  if (fields == nullptr) return -1;
  for (unsigned i = 0; i < count; ++i) {
    if (GbkView(fields[i].name, fields[i].name_length) == name) return static_cast<int>(i);
  }
  return -1;
}

// Only sends the statement; the caller takes the rows with store_result. table is inserted as
// written, not quoted.
bool MySqlConnection::show_columns(GbkView table) {
  return run_query(concat({"SHOW COLUMNS FROM ", table}));
}

// Empty name means GBK. Returns the connector's status (0 on success), or -1 without a handle.
int MySqlConnection::set_character_set(GbkView name) {
  if (handle_ == nullptr) return -1;
  std::string text = name.empty() ? std::string("GBK") : std::string(name);
  return mysql_set_character_set(handle_, text.c_str());
}

// Rows "a" and "b" give "a,b"; out is left unchanged when the query fails.
bool MySqlConnection::query_first_column_joined(GbkView sql, GbkString& out) {
  std::vector<GbkString> values;
  if (!query_first_column(sql, values)) return false;
  out = join(values, ",");
  return true;
}

// Reads only column 0 of each row, NULL cells as empty text. out is replaced only on success, so a
// query with no rows gives an empty vector and true. The stored result is freed when owned leaves
// scope.
bool MySqlConnection::query_first_column(GbkView sql, std::vector<GbkString>& out) {
  if (!run_query(sql)) return false;
  const MySqlResult owned = store_result();
  MYSQL_RES* result = owned.handle();
  if (result == nullptr || mysql_num_fields(result) == 0) return false;
  std::vector<GbkString> values;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    values.push_back(cell_text(row, mysql_fetch_lengths(result), 0));
  }
  out = std::move(values);
  return true;
}

// WHERE and ORDER BY are added only for non-empty parts, and every part goes in as raw SQL. Each
// row vector holds one cell per field, in field order.
bool MySqlConnection::select_table(GbkView columns, GbkView table, GbkView condition, GbkView order,
                                   MySqlTable& out) {
  GbkString sql = concat({"SELECT ", columns, " FROM ", table});
  if (!condition.empty()) sql += concat({" WHERE ", condition});
  if (!order.empty()) sql += concat({" ORDER BY ", order});
  if (!run_query(sql)) return false;
  const MySqlResult owned = store_result();
  MYSQL_RES* result = owned.handle();
  if (result == nullptr) return false;
  unsigned count = mysql_num_fields(result);
  MySqlTable rows;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    auto& cells = rows.emplace_back();
    for (unsigned i = 0; i < count; ++i) cells.push_back(cell_text(row, lengths, i));
  }
  out = std::move(rows);
  return true;
}

// affected stays -1 unless the statement succeeds; for a SELECT mysql_affected_rows gives the
// number of rows returned.
bool MySqlConnection::run_and_count(GbkView sql, std::int64_t& affected) {
  affected = -1;
  if (!run_query(sql)) return false;
  affected = static_cast<std::int64_t>(mysql_affected_rows(handle_));
  return true;
}

// Returns the number of affected rows, or -1 when the statement fails.
std::int64_t MySqlConnection::update(GbkView table, GbkView assignments, GbkView condition) {
  GbkString sql = concat({"UPDATE ", table, " SET ", assignments});
  if (!condition.empty()) sql += concat({" WHERE ", condition});
  std::int64_t affected = -1;
  run_and_count(sql, affected);
  return affected;
}

// Columns are joined unquoted and values quoted: table t, columns {a,b}, values {"1","x"} gives
// INSERT INTO t (a,b) VALUES ('1','x').
std::int64_t MySqlConnection::insert_row(GbkView table, std::span<const GbkString> columns,
                                         std::span<const GbkString> values, GbkView condition) {
  std::vector<GbkString> quoted;
  for (const GbkString& value : values) quoted.push_back(quote(value));
  GbkString sql = concat(
      {"INSERT INTO ", table, " (", join(columns, ","), ") VALUES (", join(quoted, ","), ")"});
  if (!condition.empty()) sql += concat({" WHERE ", condition});
  std::int64_t affected = -1;
  run_and_count(sql, affected);
  return affected;
}

std::int64_t MySqlConnection::delete_rows(GbkView table, GbkView condition) {
  GbkString sql = concat({"DELETE FROM ", table});
  if (!condition.empty()) sql += concat({" WHERE ", condition});
  std::int64_t affected = -1;
  run_and_count(sql, affected);
  return affected;
}

// One statement for every row: rows {{"1","2"},{"3","4"}} give VALUES ('1','2'),('3','4'). The
// whole statement travels as one packet, so its size counts against the server's
// max_allowed_packet.
std::int64_t MySqlConnection::insert_rows(GbkView table, GbkView columns, const MySqlTable& rows) {
  GbkString sql = concat({"INSERT INTO ", table, " (", columns, ") VALUES "});
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r != 0) sql += ",";
    std::vector<GbkString> quoted;
    for (const GbkString& value : rows[r]) quoted.push_back(quote(value));
    sql += concat({"(", join(quoted, ","), ")"});
  }
  std::int64_t affected = -1;
  run_and_count(sql, affected);
  return affected;
}

// A failed query gives a result without handle; a query that returns no rows also does, through
// store_result.
MySqlResult MySqlConnection::simple_select(GbkView columns, GbkView table, GbkView condition,
                                           GbkView order) {
  GbkString sql = concat({"select ", columns, " from ", table});
  if (!condition.empty()) sql += concat({" where ", condition});
  if (!order.empty()) sql += concat({" order by ", order});
  return run_query(sql) ? store_result() : MySqlResult();
}

// Like insert_row but returns only success, without counting rows.
bool MySqlConnection::simple_insert(GbkView table, GbkView columns,
                                    std::span<const GbkString> values) {
  std::vector<GbkString> quoted;
  for (const GbkString& value : values) quoted.push_back(quote(value));
  return run_query(concat(
      {"Insert into ", table, " ", "(", columns, ")", " values ", "(", join(quoted, ","), ")"}));
}

bool MySqlConnection::simple_update(GbkView table, GbkView assignments, GbkView condition) {
  GbkString sql = concat({"update ", table, " set ", assignments});
  if (!condition.empty()) sql += concat({" where ", condition});
  return run_query(sql);
}

bool MySqlConnection::simple_delete(GbkView table, GbkView condition) {
  GbkString sql = concat({"delete from ", table});
  if (!condition.empty()) sql += concat({" where ", condition});
  return run_query(sql);
}

// Copy of the server's version text; empty without a handle.
GbkString MySqlConnection::server_version() const {
  const char* info = handle_ == nullptr ? nullptr : mysql_get_server_info(handle_);
  return info == nullptr ? GbkString() : GbkString(info);
}

// The library's own version, available with or without a connection.
GbkString MySqlConnection::client_version() {
  return mysql_get_client_info();
}

// name is inserted unquoted.
bool MySqlConnection::create_database(GbkView name) {
  return run_query(concat({"create database ", name}));
}

bool MySqlConnection::drop_database(GbkView name) {
  return run_query(concat({"drop database ", name}));
}

bool MySqlConnection::list_databases(std::vector<GbkString>& out) {
  return query_first_column("show databases", out);
}

// Leaves the rows for the caller to take with store_result, unlike list_databases.
bool MySqlConnection::show_databases() {
  return run_query("show databases");
}

// Each column becomes one definition from column_definition, joined with commas inside the
// parentheses.
bool MySqlConnection::create_table(GbkView name, std::span<const MySqlColumn> columns) {
  std::vector<GbkString> definitions;
  for (const MySqlColumn& column : columns) definitions.push_back(column_definition(column));
  return run_query(concat({"create table ", name, " (", join(definitions, ","), ")"}));
}

// Only some kinds read name, definition or columns: add_index with name "ix" and columns "a,b"
// gives "ALTER TABLE t ADD INDEX ix (a,b)". A kind outside the listed values sends "ALTER TABLE t
// " alone.
bool MySqlConnection::alter_table(GbkView table, MySqlAlteration kind, GbkView name,
                                  const MySqlColumn& definition, GbkView columns) {
  GbkString sql = concat({"ALTER TABLE ", table, " "});
  switch (kind) {
    case MySqlAlteration::add_column:
      sql += concat({"ADD ", column_definition(definition)});
      break;
    case MySqlAlteration::change_column:
      sql += concat({"CHANGE ", name, " ", column_definition(definition)});
      break;
    case MySqlAlteration::drop_column:
      sql += concat({"DROP ", name});
      break;
    case MySqlAlteration::add_index:
      sql += concat({"ADD INDEX ", name, " (", columns, ")"});
      break;
    case MySqlAlteration::drop_index:
      sql += concat({"DROP INDEX ", name});
      break;
    case MySqlAlteration::add_primary_key:
      sql += concat({"ADD PRIMARY KEY(", columns, ")"});
      break;
    case MySqlAlteration::drop_primary_key:
      sql += "DROP PRIMARY KEY";
      break;
  }
  return run_query(sql);
}

bool MySqlConnection::drop_table(GbkView name) {
  return run_query(concat({"DROP TABLE ", name}));
}

bool MySqlConnection::list_tables(std::vector<GbkString>& out) {
  return query_first_column("show tables", out);
}

bool MySqlConnection::show_tables_from(GbkView database) {
  return run_query(concat({"show tables from ", database}));
}

// Example: name "id", type kMySqlInt, length "11", unsigned and not null give "id int (11)
// UNSIGNED NOT NULL"; the doubled space does not matter to SQL. default_value goes in as raw SQL,
// so a text default must carry its own quotes.
GbkString MySqlConnection::column_definition(const MySqlColumn& column) {
  GbkString text = concat({column.name, " ", type_word(column.type), " "});
  if (!column.length.empty()) text += concat({"(", column.length, ") "});
  if (column.is_unsigned) text += " UNSIGNED";
  if (column.zerofill) text += " ZEROFILL";
  if (column.binary) text += " BINARY";
  if (column.not_null) text += " NOT NULL";
  if (column.auto_increment) text += " AUTO_INCREMENT";
  if (column.primary_key) text += " PRIMARY KEY";
  if (!column.default_value.empty()) text += concat({" default ", column.default_value});
  return text;
}

// Linear search; an unknown code gives empty text, leaving only the name and spaces in the
// definition.
GbkString MySqlConnection::type_word(int type) {
  static constexpr std::array<std::pair<int, const char*>, 26> kWords{{
      {kMySqlDecimal, "decimal"},
      {kMySqlSmallInt, "smallint"},
      {kMySqlInt, "int"},
      {kMySqlFloat, "float"},
      {kMySqlDouble, "double"},
      {kMySqlTimestamp, "timestamp"},
      {kMySqlBigInt, "bigint"},
      {kMySqlMediumInt, "mediumint"},
      {kMySqlDate, "date"},
      {kMySqlTime, "time"},
      {kMySqlDateTime, "datetime"},
      {kMySqlYear, "year"},
      {kMySqlTinyInt, "tinyint"},
      {kMySqlBool, "bool"},
      {kMySqlVarChar, "varchar"},
      {kMySqlTinyBlob, "tinyblob"},
      {kMySqlTinyText, "tinytext"},
      {kMySqlText, "text"},
      {kMySqlBlob, "blob"},
      {kMySqlMediumBlob, "mediumblob"},
      {kMySqlMediumText, "mediumtext"},
      {kMySqlLongBlob, "longblob"},
      {kMySqlLongText, "longtext"},
      {kMySqlEnum, "enum"},
      {kMySqlSet, "set"},
      {kMySqlChar, "char"},
  }};
  for (const auto& [code, word] : kWords) {
    if (code == type) return word;
  }
  return {};
}

// An empty host becomes localhost. User, host and password are quoted, while database and table go
// in raw, so "*" can stand for all.
bool MySqlConnection::grant(unsigned privileges, GbkView database, GbkView table, GbkView user,
                            GbkView host, GbkView password) {
  GbkString list = privilege_list(privileges);
  if (list.empty() || handle_ == nullptr) return false;
  GbkView account_host = host.empty() ? GbkView("localhost") : host;
  return run_query(
      concat({"grant ", list, " on ", database, ".", table, " to ", quote(user), "@",
              quote(account_host), " IDENTIFIED BY ", quote(password), " WITH GRANT OPTION"}));
}

// Edits mysql.user directly, then flush privileges makes the server reload its grant tables; the
// flush runs only when the delete succeeded.
bool MySqlConnection::delete_user(GbkView user, GbkView host) {
  if (handle_ == nullptr) return false;
  return run_query(concat(
             {"Delete FROM mysql.user Where user=", quote(user), " and Host=", quote(host)})) &&
         run_query("flush privileges");
}

bool MySqlConnection::change_privileges(unsigned privileges, GbkView database, GbkView table,
                                        GbkView user, GbkView host, GbkView password) {
  if (handle_ == nullptr) return false;
  GbkView account_host = host.empty() ? GbkView("localhost") : host;
  // A user who holds nothing on the object cannot be revoked from; the grant still applies.
  run_query(concat({"revoke all privileges on ", database, ".", table, " from ", quote(user), "@",
                    quote(account_host)}));
  // Passes the already resolved host; the result reflects only the grant, never the revoke above.
  return grant(privileges, database, table, user, account_host, password);
}

bool MySqlConnection::set_password(GbkView user, GbkView password) {
  if (handle_ == nullptr) return false;
  // An account usually exists for one of the two hosts only; either change is a success.
  bool local = run_query(
      concat({"set password for ", quote(user), "@localhost=password(", quote(password), ")"}));
  // Kept as two separate statements so both run even when the first succeeds.
  bool any =
      run_query(concat({"set password for ", quote(user), "@'%'=password(", quote(password), ")"}));
  return local || any;
}

bool MySqlConnection::list_users() {
  // Leaves the rows for the caller to take with store_result.
  return run_query("select mysql.user.* from mysql.user");
}

bool MySqlConnection::user_exists(GbkView user, GbkView host) {
  if (handle_ == nullptr) return false;
  if (!run_query(concat({"select mysql.user.* from mysql.user where mysql.user.user=", quote(user),
                         " and mysql.user.Host=", quote(host)}))) {
    return false;
  }
  // The stored result is counted and freed within this statement; true when at least one row
  // matches.
  const bool found = row_count(store_result()) > 0;
  return found;
}

// index, table and columns are inserted unquoted.
bool MySqlConnection::create_index(GbkView index, GbkView table, GbkView columns) {
  return run_query(concat({"create index ", index, " on ", table, "(", columns, ")"}));
}

bool MySqlConnection::drop_index(GbkView index, GbkView table) {
  return run_query(concat({"drop index ", index, " on ", table}));
}

// These act on the session of this handle only; each returns whether the statement succeeded.
bool MySqlConnection::start_transaction() {
  return run_query("START TRANSACTION");
}
bool MySqlConnection::commit() {
  return run_query("COMMIT");
}
bool MySqlConnection::rollback() {
  return run_query("ROLLBACK");
}

// mysql_real_escape_string escapes according to the connection's character set, so a GBK character
// whose second byte equals a backslash is not split. Each byte escapes to at most two, plus a
// terminator, hence 2n+1. O'Brien gives 'O\'Brien'. Without a handle, or when the escape reports
// -1, the result is empty text, not ''.
GbkString MySqlConnection::quote(GbkView value) const {
  if (handle_ == nullptr) return {};
  std::string buffer(value.size() * 2 + 1, '\0');
  unsigned long length =
      mysql_real_escape_string(handle_, buffer.data(), value.data(),
                               static_cast<unsigned long>(value.size()));
  if (length == static_cast<unsigned long>(-1)) return {};
  buffer.resize(length);
  return "'" + buffer + "'";
}

// An empty condition inserts a new row holding only this column; otherwise the column is updated
// in the rows the condition matches. The value is quoted, the condition goes in raw.
bool MySqlConnection::write_column(GbkView table, GbkView column, GbkView value,
                                   GbkView condition) {
  if (handle_ == nullptr) return false;
  GbkString sql =
      condition.empty()
          ? concat({"insert into ", table, " (", column, ") values (", quote(value), ")"})
          : concat({"update ", table, " set ", column, "=", quote(value), " where ", condition});
  return run_query(sql);
}

// Error text and number describe the last statement on this connection; both are empty or 0
// without a handle.
GbkString MySqlConnection::error_text() const {
  return handle_ == nullptr ? GbkString() : GbkString(mysql_error(handle_));
}

unsigned MySqlConnection::error_number() const {
  return handle_ == nullptr ? 0 : mysql_errno(handle_);
}

std::uint64_t MySqlConnection::affected_rows() const {
  return handle_ == nullptr ? 0 : mysql_affected_rows(handle_);
}

bool MySqlConnection::use_database(GbkView name) {
  return run_query(concat({"use ", name}));
}

// Copies each field's metadata, with null strings as empty text. max_length is filled only for
// results from store_result.
std::vector<MySqlField> MySqlConnection::field_descriptions(const MySqlResult& owned) const {
  MYSQL_RES* result = owned.handle();
  std::vector<MySqlField> out;
  if (result == nullptr) return out;
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  unsigned count = mysql_num_fields(result);
  if (fields == nullptr) return out;
  auto text = [](const char* value, unsigned length) {
    return value == nullptr ? GbkString() : GbkString(value, length);
  };
  for (unsigned i = 0; i < count; ++i) {
    const MYSQL_FIELD& f = fields[i];
    MySqlField field;
    field.name = text(f.name, f.name_length);
    field.original_name = text(f.org_name, f.org_name_length);
    field.table = text(f.table, f.table_length);
    field.original_table = text(f.org_table, f.org_table_length);
    field.database = text(f.db, f.db_length);
    field.default_value = text(f.def, f.def_length);
    field.length = f.length;
    field.max_length = f.max_length;
    field.flags = f.flags;
    field.decimals = f.decimals;
    field.charset_number = f.charsetnr;
    field.type = static_cast<MySqlFieldType>(f.type);
    out.push_back(std::move(field));
  }
  return out;
}

// SHOW COLUMNS gives one row per table column with Field, Type, Null, Key, Default and Extra
// first, so index 2 reads the third column. The index must be below the row count, and at least
// six fields are required.
bool MySqlConnection::table_column_info(GbkView table, int index, MySqlColumnInfo& out) {
  if (index < 0 || !show_columns(table)) return false;
  const MySqlResult owned = store_result();
  MYSQL_RES* result = owned.handle();
  if (result == nullptr) return false;
  bool found = false;
  if (static_cast<std::uint64_t>(index) < mysql_num_rows(result) && mysql_num_fields(result) >= 6) {
    mysql_data_seek(result, static_cast<unsigned long long>(index));
    if (MYSQL_ROW row = mysql_fetch_row(result)) {
      const unsigned long* lengths = mysql_fetch_lengths(result);
      out = MySqlColumnInfo{cell_text(row, lengths, 0), cell_text(row, lengths, 1),
                            cell_text(row, lengths, 2), cell_text(row, lengths, 3),
                            cell_text(row, lengths, 4), cell_text(row, lengths, 5)};
      found = true;
    }
  }
  return found;
}

}  // namespace postern
