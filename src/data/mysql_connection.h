#pragma once
// A thin class over the MariaDB connector (the MySQL C API) for the operator's catalogue database.
//
// Texts are GBK: the connection asks for GBK in its handshake and `set_character_set` with an empty
// name selects it again. A result set is a `MySqlResult`, which owns the connector's result and
// frees it when it ends; rows are the connector's own (`MySqlRow`), valid until the next fetch
// from their result. The class caches nothing.
//
// Values that the class itself writes into SQL text (`run_query_with_values`, `insert_row`,
// `insert_rows`, `simple_insert`, the user operations, `quote`, `write_column`) are escaped with
// the connector's escaping for the connection's character set and quoted. SQL fragments that a
// caller passes as such (table and column lists, assignments, conditions, orders, definitions)
// are the caller's and go in as written.
//
// Ownership: a connection and a result each own their connector handle and are move-only; the
// connection is closed and the result freed when its object ends, and a moved-from object holds
// nothing and releases nothing. `disconnect` and `MySqlResult::free` end a handle early and may be
// called again. A result does not need its connection to stay open. One connection serves one
// thread at a time.

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"

// The connector's handle types, named without its header; only mysql_connection.cpp includes it.
struct st_mysql;
struct st_mysql_res;

namespace postern {

using MySqlHandle = st_mysql;            // the connector's MYSQL
using MySqlResultHandle = st_mysql_res;  // the connector's MYSQL_RES
using MySqlRow = char**;                 // the connector's MYSQL_ROW: one text (or null) a column

// A column's type as the server reports it, with the connector's values (enum_field_types;
// checked where the connector's header is seen). A value the connector adds later still fits.
enum class MySqlFieldType : int {
  decimal = 0,
  tiny = 1,
  short_integer = 2,
  long_integer = 3,
  float_number = 4,
  double_number = 5,
  null = 6,
  timestamp = 7,
  long_long = 8,
  int24 = 9,
  date = 10,
  time = 11,
  datetime = 12,
  year = 13,
  new_date = 14,
  varchar = 15,
  bit = 16,
  json = 245,
  new_decimal = 246,
  enumeration = 247,
  set = 248,
  tiny_blob = 249,
  medium_blob = 250,
  long_blob = 251,
  blob = 252,
  var_string = 253,
  string = 254,
  geometry = 255,
};

// Bounds on a server that does not answer, applied to every new handle; `set_option` before
// `connect` overrides them. The connect timeout also covers the server's greeting, so a listener
// that never speaks fails after it. The catalogue falls back to the web when the database cannot
// be reached, so a connect waits briefly; a reply may take longer on a loaded server.
inline constexpr unsigned kMySqlConnectTimeoutSeconds = 5;
inline constexpr unsigned kMySqlReadTimeoutSeconds = 15;
inline constexpr unsigned kMySqlWriteTimeoutSeconds = 15;

// Type codes of a column definition.
enum : int {
  kMySqlDecimal = 0,
  kMySqlSmallInt = 2,
  kMySqlInt = 3,
  kMySqlFloat = 4,
  kMySqlDouble = 5,
  kMySqlTimestamp = 7,
  kMySqlBigInt = 8,
  kMySqlMediumInt = 9,
  kMySqlDate = 10,
  kMySqlTime = 11,
  kMySqlDateTime = 12,
  kMySqlYear = 13,
  kMySqlTinyInt = 101,
  kMySqlBool = 102,
  kMySqlVarChar = 253,
  kMySqlTinyBlob = 25201,
  kMySqlTinyText = 25202,
  kMySqlText = 25203,
  kMySqlBlob = 25204,
  kMySqlMediumBlob = 25205,
  kMySqlMediumText = 25206,
  kMySqlLongBlob = 25207,
  kMySqlLongText = 25208,
  kMySqlEnum = 25401,
  kMySqlSet = 25402,
  kMySqlChar = 25403,
};

struct MySqlColumn {
  GbkString name;
  GbkString length;  // or the value list of an enum or set; empty: none
  GbkString extra;   // carried, not part of the definition text
  int type = kMySqlInt;
  bool not_null = false;
  bool primary_key = false;
  bool is_unsigned = false;
  bool binary = false;
  bool auto_increment = false;
  bool zerofill = false;
  GbkString default_value;  // an SQL fragment; empty: none
};

// A field description of a result, copied out of the connector's record.
struct MySqlField {
  GbkString name;
  GbkString original_name;
  GbkString table;
  GbkString original_table;
  GbkString database;
  GbkString default_value;
  unsigned long length = 0;
  unsigned long max_length = 0;
  unsigned flags = 0;
  unsigned decimals = 0;
  unsigned charset_number = 0;
  MySqlFieldType type = MySqlFieldType::null;
};

// One line of "SHOW COLUMNS".
struct MySqlColumnInfo {
  GbkString field;
  GbkString type;
  GbkString null;
  GbkString key;
  GbkString default_value;
  GbkString extra;
};

// With `enabled`, the connection requires TLS and verifies the server's certificate.
struct MySqlSsl {
  bool enabled = false;
  // Empty texts are passed as "not given".
  GbkString key;
  GbkString certificate;
  GbkString ca_file;
  GbkString ca_path;
  GbkString cipher;
};

// Privilege bits of `grant`; kMySqlPrivilegeAll grants "all" whatever else is set.
enum : unsigned {
  kMySqlPrivilegeSelect = 1u << 0,
  kMySqlPrivilegeInsert = 1u << 1,
  kMySqlPrivilegeUpdate = 1u << 2,
  kMySqlPrivilegeDelete = 1u << 3,
  kMySqlPrivilegeIndex = 1u << 4,
  kMySqlPrivilegeAlter = 1u << 5,
  kMySqlPrivilegeCreate = 1u << 6,
  kMySqlPrivilegeDrop = 1u << 7,
  kMySqlPrivilegeReferences = 1u << 8,
  kMySqlPrivilegeReload = 1u << 9,
  kMySqlPrivilegeShutdown = 1u << 10,
  kMySqlPrivilegeProcess = 1u << 11,
  kMySqlPrivilegeFile = 1u << 12,
  kMySqlPrivilegeAll = 1u << 13,
};

enum class MySqlAlteration {
  add_column,        // definition
  change_column,     // name (the old one) and definition
  drop_column,       // name
  add_index,         // name (the index) and columns
  drop_index,        // name
  add_primary_key,   // columns
  drop_primary_key,  // nothing
};

using MySqlTable = std::vector<std::vector<GbkString>>;

// One result set, freed when the object ends. Without a handle (no result, a failed query, a
// moved-from object) every reader of MySqlConnection answers its fixed "no result" value.
class MySqlResult {
 public:
  MySqlResult() = default;
  // Takes ownership of `handle`.
  explicit MySqlResult(MySqlResultHandle* handle) : handle_(handle) {}
  MySqlResult(MySqlResult&& other) noexcept;
  MySqlResult& operator=(MySqlResult&& other) noexcept;
  MySqlResult(const MySqlResult&) = delete;
  MySqlResult& operator=(const MySqlResult&) = delete;
  ~MySqlResult();

  MySqlResultHandle* handle() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Frees the result now; nothing happens without one.
  void free();

 private:
  MySqlResultHandle* handle_ = nullptr;
};

class MySqlConnection {
 public:
  MySqlConnection();
  MySqlConnection(MySqlConnection&& other) noexcept;
  // Closes the connection held before, then takes the other's.
  MySqlConnection& operator=(MySqlConnection&& other) noexcept;
  MySqlConnection(const MySqlConnection&) = delete;
  MySqlConnection& operator=(const MySqlConnection&) = delete;
  ~MySqlConnection();

  std::int64_t read_max_allowed_packet();
  // The value that connect (or the last read) found; 0 when it could not be read.
  std::int64_t max_allowed_packet() const { return max_allowed_packet_; }
  int set_max_allowed_packet(std::int64_t bytes);
  // `option` is one of the connector's mysql_option values.
  bool set_option(int option, const void* value);

  bool connect(GbkView host, GbkView user, GbkView password, GbkView database, unsigned port,
               const MySqlSsl& ssl = {});

  static bool thread_init();
  static void thread_end();
  unsigned long thread_id() const;

  void disconnect();
  bool ping();
  bool shutdown_server();

  MySqlHandle* handle() const { return handle_; }
  // Takes ownership of `handle`, closing the connection held before (unless it is the same).
  void set_handle(MySqlHandle* handle);

  bool run_query(GbkView sql);
  // Every "?" of `sql` takes the next value, escaped and quoted; at most ten values are used and
  // marks beyond the values stay "?".
  bool run_query_with_values(GbkView sql, std::span<const GbkString> values);

  MySqlResult store_result();
  MySqlResult use_result();

  bool fetch_row(const MySqlResult& result, MySqlRow& row);
  // A column of `row`, which must be the row that `result` fetched last.
  Bytes row_column_bytes(const MySqlResult& result, MySqlRow row, int index) const;
  GbkString row_column_text(const MySqlResult& result, MySqlRow row, int index) const;

  // The peeking readers look at the row that `next_row` would fetch and never consume it; a
  // missing row, column or result gives false and leaves `out` unchanged.
  bool column_bytes_by_name(const MySqlResult& result, GbkView name, Bytes& out);
  bool column_text_by_name(const MySqlResult& result, GbkView name, GbkString& out);
  bool peek_column_bytes(const MySqlResult& result, int index, Bytes& out);
  bool peek_column_text(const MySqlResult& result, int index, GbkString& out);

  // The same as `result.free()`; the result's end frees it anyway.
  void free_result(MySqlResult& result);
  std::uint64_t row_count(const MySqlResult& result) const;
  bool next_row(const MySqlResult& result);
  bool seek_row(const MySqlResult& result, std::uint64_t row);
  bool seek_first_row(const MySqlResult& result);
  bool seek_last_row(const MySqlResult& result);

  unsigned field_count(const MySqlResult& result) const;
  GbkString field_name(const MySqlResult& result, int index) const;
  int field_index_by_name(const MySqlResult& result, GbkView name) const;

  bool show_columns(GbkView table);
  int set_character_set(GbkView name);
  bool query_first_column_joined(GbkView sql, GbkString& out);
  bool select_table(GbkView columns, GbkView table, GbkView condition, GbkView order,
                    MySqlTable& out);

  // Affected rows, or -1 on failure.
  std::int64_t update(GbkView table, GbkView assignments, GbkView condition);
  std::int64_t insert_row(GbkView table, std::span<const GbkString> columns,
                          std::span<const GbkString> values, GbkView condition);
  std::int64_t delete_rows(GbkView table, GbkView condition);
  std::int64_t insert_rows(GbkView table, GbkView columns, const MySqlTable& rows);

  MySqlResult simple_select(GbkView columns, GbkView table, GbkView condition, GbkView order);
  bool simple_insert(GbkView table, GbkView columns, std::span<const GbkString> values);
  bool simple_update(GbkView table, GbkView assignments, GbkView condition);
  bool simple_delete(GbkView table, GbkView condition);

  GbkString server_version() const;
  static GbkString client_version();

  bool create_database(GbkView name);
  bool drop_database(GbkView name);
  bool list_databases(std::vector<GbkString>& out);
  bool show_databases();
  bool create_table(GbkView name, std::span<const MySqlColumn> columns);
  bool alter_table(GbkView table, MySqlAlteration kind, GbkView name, const MySqlColumn& definition,
                   GbkView columns);
  bool drop_table(GbkView name);
  bool list_tables(std::vector<GbkString>& out);
  bool show_tables_from(GbkView database);

  static GbkString column_definition(const MySqlColumn& column);
  static GbkString type_word(int type);

  // `host` empty: "localhost". No privilege bit set: false, nothing sent.
  bool grant(unsigned privileges, GbkView database, GbkView table, GbkView user, GbkView host,
             GbkView password);
  bool delete_user(GbkView user, GbkView host);
  bool change_privileges(unsigned privileges, GbkView database, GbkView table, GbkView user,
                         GbkView host, GbkView password);
  bool set_password(GbkView user, GbkView password);
  bool list_users();
  bool user_exists(GbkView user, GbkView host);

  bool create_index(GbkView index, GbkView table, GbkView columns);
  bool drop_index(GbkView index, GbkView table);
  bool start_transaction();
  bool commit();
  bool rollback();

  // The value escaped for the connection's character set, in single quotes; empty (not even
  // the quotes) without a handle.
  GbkString quote(GbkView value) const;
  // With a condition an update of that column, else an insert of a row with only that column.
  bool write_column(GbkView table, GbkView column, GbkView value, GbkView condition);

  GbkString error_text() const;
  unsigned error_number() const;
  std::uint64_t affected_rows() const;
  bool use_database(GbkView name);

  std::vector<MySqlField> field_descriptions(const MySqlResult& result) const;
  bool table_column_info(GbkView table, int index, MySqlColumnInfo& out);

 private:
  bool run_and_count(GbkView sql, std::int64_t& affected);
  bool query_first_column(GbkView sql, std::vector<GbkString>& out);

  MySqlHandle* handle_ = nullptr;
  std::int64_t max_allowed_packet_ = 0;
};

}  // namespace postern
