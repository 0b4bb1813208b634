#pragma once
// The connection values of the private MariaDB server that the CTest fixture "mariadb" starts
// (scripts/services/mariadb writes them to DATADIR/connection.env).
#include <string>

namespace postern::testing {

struct MariaDbValues {
  std::string host;
  unsigned port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string socket;
};

// Reads the file named by $POSTERN_MARIADB_ENV, else `default_path`. Returns what is wrong (how
// to start the server, or what the file lacks); empty when the values were read.
std::string read_mariadb_env(const std::string& default_path, MariaDbValues& values);

}  // namespace postern::testing
