#pragma once
// A thin class over the MariaDB connector (the MySQL C API) for the operator's catalogue database.
//
// Texts are GBK: the connection asks for GBK in its handshake and `set_character_set` with an empty
// name selects it again. Result sets and rows are the connector's own handles; the class hands
// them out and takes them back, and caches nothing.
//
// Values that the class itself writes into SQL text (`run_query_with_values`, `insert_row`,
// `insert_rows`, `simple_insert`, the user operations, `quote`, `write_column`) are escaped with
// the connector's escaping for the connection's character set and quoted. SQL fragments that a
// caller passes as such (table and column lists, assignments, conditions, orders, definitions)
// are the caller's and go in as written.
//
// Like the other data wrappers, the object is a plain holder of the handle: copies share it and
// the destructor releases nothing; `disconnect` closes it. One connection serves one thread at a
// time.

#include <mysql.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace postern {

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
  enum_field_types type = MYSQL_TYPE_NULL;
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

class MySqlConnection {
 public:
  MySqlConnection();

  std::int64_t read_max_allowed_packet();
  // The value that connect (or the last read) found; 0 when it could not be read.
  std::int64_t max_allowed_packet() const { return max_allowed_packet_; }
  int set_max_allowed_packet(std::int64_t bytes);
  bool set_option(mysql_option option, const void* value);

  bool connect(GbkView host, GbkView user, GbkView password, GbkView database, unsigned port,
               const MySqlSsl& ssl = {});

  static bool thread_init();
  static void thread_end();
  unsigned long thread_id() const;

  void disconnect();
  bool ping();
  bool shutdown_server();

  MYSQL* handle() const { return handle_; }
  void set_handle(MYSQL* handle);

  bool run_query(GbkView sql);
  // Every "?" of `sql` takes the next value, escaped and quoted; at most ten values are used and
  // marks beyond the values stay "?".
  bool run_query_with_values(GbkView sql, std::span<const GbkString> values);

  MYSQL_RES* store_result();
  MYSQL_RES* use_result();

  bool fetch_row(MYSQL_RES* result, MYSQL_ROW& row);
  // A column of `row`, which must be the row that `result` fetched last.
  Bytes row_column_bytes(MYSQL_RES* result, MYSQL_ROW row, int index) const;
  GbkString row_column_text(MYSQL_RES* result, MYSQL_ROW row, int index) const;

  // The peeking readers look at the row that `next_row` would fetch and never consume it; a
  // missing row, column or result gives false and leaves `out` unchanged.
  bool column_bytes_by_name(MYSQL_RES* result, GbkView name, Bytes& out);
  bool column_text_by_name(MYSQL_RES* result, GbkView name, GbkString& out);
  bool peek_column_bytes(MYSQL_RES* result, int index, Bytes& out);
  bool peek_column_text(MYSQL_RES* result, int index, GbkString& out);

  void free_result(MYSQL_RES* result);
  std::uint64_t row_count(MYSQL_RES* result) const;
  bool next_row(MYSQL_RES* result);
  bool seek_row(MYSQL_RES* result, std::uint64_t row);
  bool seek_first_row(MYSQL_RES* result);
  bool seek_last_row(MYSQL_RES* result);

  unsigned field_count(MYSQL_RES* result) const;
  GbkString field_name(MYSQL_RES* result, int index) const;
  int field_index_by_name(MYSQL_RES* result, GbkView name) const;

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

  MYSQL_RES* simple_select(GbkView columns, GbkView table, GbkView condition, GbkView order);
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

  std::vector<MySqlField> field_descriptions(MYSQL_RES* result) const;
  bool table_column_info(GbkView table, int index, MySqlColumnInfo& out);

 private:
  bool run_and_count(GbkView sql, std::int64_t& affected);
  bool query_first_column(GbkView sql, std::vector<GbkString>& out);

  MYSQL* handle_ = nullptr;
  std::int64_t max_allowed_packet_ = 0;
};

}  // namespace postern
