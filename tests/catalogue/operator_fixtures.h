#pragma once
// What the catalogue, main-window and app tests need of an operator: a throwaway catalogue
// database on the private MariaDB server that CTest's "mariadb" fixture starts, and the
// operator's web interface on loopback.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "catalogue/game_record.h"

namespace postern::testing {

// The private server's values (database: the server's own); `problem` says why there are none.
struct MariaDbServer {
  ConnectionValues values;
  std::string problem;
};
MariaDbServer mariadb_server();

// A database of its own with the operator's `config` and `gamelist` tables in GBK, dropped again
// at the end. Texts in the SQL given to run() are UTF-8 here and reach the server as GBK.
class OperatorDatabase {
 public:
  // `columns`: the game-list columns after `uid`; empty gives all fifteen.
  OperatorDatabase(const MariaDbServer& server, const std::string& name,
                   const std::string& columns = {});
  ~OperatorDatabase();
  OperatorDatabase(const OperatorDatabase&) = delete;
  OperatorDatabase& operator=(const OperatorDatabase&) = delete;

  // Empty when the database is ready.
  const std::string& problem() const { return problem_; }
  bool run(const std::string& utf8_sql);
  // The server's values with this database.
  ConnectionValues connection() const;

  // One game row for operator `uid`; `values` name columns and hold UTF-8 texts; a column left
  // out is NULL.
  bool add_game(int uid, const std::map<std::string, std::string>& values);
  bool add_config(int uid, const std::map<std::string, std::string>& values);

 private:
  MariaDbServer server_;
  std::string name_;
  std::string problem_;
};

// A request as the web operator saw it.
struct WebRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> params;  // decoded
  std::string user_agent;
};

struct WebReply {
  int status = 200;
  std::string body;  // sent as it is
  std::string content_type = "text/plain; charset=utf-8";
};

// An HTTP server on 127.0.0.1 that answers every GET (and HEAD) through one responder, called on
// the server's threads, and records the requests.
class WebOperator {
 public:
  using Responder = std::function<WebReply(const WebRequest&)>;
  explicit WebOperator(Responder responder);
  ~WebOperator();
  WebOperator(const WebOperator&) = delete;
  WebOperator& operator=(const WebOperator&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;
  std::vector<WebRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace postern::testing
