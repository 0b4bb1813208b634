#pragma once
// The demo operator's command line and the connection file it reads its database values from.
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace postern::demo {

inline constexpr int kDefaultWebPort = 8018;
// The demo's fixed ports of its TCP list server and its login server; when one is taken a free
// port serves instead (printed at start).
inline constexpr int kDefaultListPort = 8019;
inline constexpr int kDefaultLoginPort = 8020;

struct DatabaseValues {
  GbkString host = "127.0.0.1";
  unsigned port = 3306;
  GbkString user;
  GbkString password;  // only from the connection file, so it never shows in a process list
  GbkString database;
};

struct Options {
  int web_port = kDefaultWebPort;  // 0: any free port, printed at start
  DatabaseValues database;
  std::filesystem::path launcher_file;       // served as /files/postern; empty: not served
  bool newer_launcher = false;               // serve it with a tail: a newer launcher
  std::filesystem::path files_folder;        // served as /files/, the demo's files made in it
  std::filesystem::path client_program;      // the stand-in client the packages carry
  std::filesystem::path interface_library;   // the stand-in served as RizIzaravedu.dll
  std::filesystem::path login_hook_library;  // the stand-in served as gxxvornlog.dll
  std::size_t throttle = 0;                  // bytes a second of /files/ answers; 0: unthrottled
  std::filesystem::path pictures_folder;     // the page pictures; empty: not served
  int list_port = kDefaultListPort;          // 0: any free port
  int login_port = kDefaultLoginPort;        // 0: any free port
  std::filesystem::path lists_folder;        // server list templates; empty: no lists served
  std::string accounts_file = ":memory:";    // the login server's accounts (SQLite)
  int idle_timeout_seconds = 30;             // a connection silent this long is closed
  int max_connections = 256;                 // per server; see tcp_service.h for the excess
  bool help = false;
};

// Empty text: parsed. Otherwise the problem, for the user.
std::string parse_options(const std::vector<std::string>& args, Options& options);

// KEY=VALUE lines as scripts/services/mariadb writes them (MARIADB_HOST, MARIADB_PORT,
// MARIADB_USER, MARIADB_PASSWORD, MARIADB_DATABASE); other keys and lines are ignored. Empty
// text: read.
std::string read_connection_file(const std::filesystem::path& file, DatabaseValues& values);

const char* usage_text();

}  // namespace postern::demo
