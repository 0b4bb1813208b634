/*
 * Builds throwaway test fixtures on a private MariaDB server and on loopback HTTP. mariadb_server
 * gathers connection values through read_mariadb_env. OperatorDatabase creates a randomly suffixed
 * GBK database with config and gamelist tables and drops it again in its destructor. WebOperator
 * runs an httplib server in its own thread, records each request under a mutex and answers through
 * the caller's responder. Every database method opens a fresh MySqlConnection through connect, so
 * calls share no connection. A non-empty server problem stops the constructor before any SQL and
 * stops the destructor from dropping anything.
 */
#include "catalogue/operator_fixtures.h"

#include <httplib.h>

#include <thread>

#include "support/mariadb_env.h"
#include "support/sandbox.h"

#include "base/text_codecs.h"
#include "data/mysql_connection.h"

namespace postern::testing {
namespace {

// Used when the caller passes no column list. Every gamelist table gets a leading uid column, so
// with these fifteen columns the table has sixteen.
const char* const kAllGameColumns =
    "id int, gamename varchar(200), showname int, introduce varchar(2000), opentime varchar(100), "
    "webhome varchar(200), serverlist varchar(200), gamedata varchar(200), icon int, orderby int, "
    "bgimage int, m2 int, updateurl varchar(200), serverlist2 varchar(200), isshow int";

// Converts to GBK before quoting, so the literal matches the database's gbk character set.
std::string quoted_utf8(MySqlConnection& db, const std::string& utf8) {
  return db.quote(utf8_to_gbk(Utf8View(utf8)));
}

// Builds one INSERT with uid first, then each map entry in the map's sorted key order. Columns
// missing from the map get no value and stay NULL. For example, uid 12 with {gamename: g, id: 1}
// gives the columns uid,gamename,id and the values 12 followed by two quoted texts. Every value,
// numbers included, is sent as a quoted text.
bool insert(MySqlConnection& db, const std::string& table, int uid,
            const std::map<std::string, std::string>& values) {
  std::string columns = "uid";
  std::string row = std::to_string(uid);
  for (const auto& [name, value] : values) {
    columns += "," + name;
    row += "," + quoted_utf8(db, value);
  }
  return db.run_query("insert into " + table + " (" + columns + ") values (" + row + ")");
}

// True only when the connection opens and set_character_set with an empty argument returns zero.
bool connect(MySqlConnection& db, const ConnectionValues& values) {
  return db.connect(values.host, values.user, values.password, values.database, values.port) &&
         db.set_character_set({}) == 0;
}

}  // namespace

// The problem text from read_mariadb_env travels with the values, so callers check it before
// connecting.
MariaDbServer mariadb_server() {
  MariaDbServer server;
  MariaDbValues read;
  server.problem = read_mariadb_env(POSTERN_MARIADB_ENV, read);
  server.values.host = read.host;
  server.values.port = read.port;
  server.values.user = read.user;
  server.values.password = read.password;
  server.values.database = read.database;
  return server;
}

// The random suffix keeps the databases of repeated or parallel tests apart. Failures set problem_
// and return without throwing, so tests must check problem() first.
OperatorDatabase::OperatorDatabase(const MariaDbServer& server, const std::string& name,
                                   const std::string& columns)
    : server_(server), name_(name + "_" + random_suffix()) {
  if (!server.problem.empty()) {
    problem_ = server.problem;
    return;
  }
  MySqlConnection db;
  if (!connect(db, server.values)) {
    problem_ = "cannot connect: " + db.error_text();
    return;
  }
  // An empty argument selects kAllGameColumns; uid is prepended either way.
  const std::string game_columns = columns.empty() ? kAllGameColumns : columns;
  // The && chain stops at the first failing statement, so error_text describes that statement. The
  // drop clears any leftover of the same full name, and use makes the two create table statements
  // land in the new database.
  const bool made =
      db.run_query("drop database if exists " + name_) &&
      db.run_query("create database " + name_ + " character set gbk") &&
      db.run_query("use " + name_) &&
      db.run_query(
          "create table config (uid int, gg varchar(2000), smrzapiurl varchar(200), "
          "yhxy varchar(200), yszc varchar(200), smrz varchar(20), kfurl varchar(200), "
          "smdq varchar(200))") &&
      db.run_query("create table gamelist (uid int, " + game_columns + ")");
  if (!made) problem_ = "cannot create " + name_ + ": " + db.error_text();
}

// A failed connect here is ignored and the database is left behind.
OperatorDatabase::~OperatorDatabase() {
  if (!server_.problem.empty()) return;
  MySqlConnection db;
  if (connect(db, server_.values)) db.run_query("drop database if exists " + name_);
}

ConnectionValues OperatorDatabase::connection() const {
  ConnectionValues values = server_.values;
  values.database = name_;
  return values;
}

// Each call opens its own connection to this database and converts the whole statement to GBK, so
// non-ASCII literals arrive in the database's encoding.
bool OperatorDatabase::run(const std::string& utf8_sql) {
  MySqlConnection db;
  return connect(db, connection()) && db.run_query(utf8_to_gbk(Utf8View(utf8_sql)));
}

bool OperatorDatabase::add_game(int uid, const std::map<std::string, std::string>& values) {
  MySqlConnection db;
  return connect(db, connection()) && insert(db, "gamelist", uid, values);
}

bool OperatorDatabase::add_config(int uid, const std::map<std::string, std::string>& values) {
  MySqlConnection db;
  return connect(db, connection()) && insert(db, "config", uid, values);
}

// Holds everything the handler lambda and the listening thread touch. Both capture a raw Impl*,
// which stays valid until the destructor has stopped and joined the thread. mutex guards requests,
// which the server threads append to.
struct WebOperator::Impl {
  Responder responder;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<WebRequest> requests;
};

// One handler covers every path. The request is recorded before the responder runs, so requests()
// lists it even while its reply is still being built.
WebOperator::WebOperator(Responder responder) : impl_(std::make_unique<Impl>()) {
  impl_->responder = std::move(responder);
  Impl* impl = impl_.get();
  impl->server.Get(".*", [impl](const httplib::Request& request, httplib::Response& response) {
    WebRequest seen;
    seen.method = request.method;
    seen.path = request.path;
    for (const auto& [key, value] : request.params) seen.params[key] = value;
    seen.user_agent = request.get_header_value("User-Agent");
    {
      std::lock_guard lock(impl->mutex);
      impl->requests.push_back(seen);
    }
    WebReply reply = impl->responder(seen);
    response.status = reply.status;
    response.set_content(reply.body, reply.content_type.c_str());
  });
  // Binding happens before the thread starts, so port and base() are usable as soon as the
  // constructor returns.
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
}

// stop makes listen_after_bind return; without it the join would block forever.
WebOperator::~WebOperator() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string WebOperator::base() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// Returns a copy taken under the mutex, so callers can read it while server threads keep
// appending.
std::vector<WebRequest> WebOperator::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace postern::testing
