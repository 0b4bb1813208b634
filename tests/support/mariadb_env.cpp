/*
 * Finds the MariaDB connection file, reads its KEY=value lines into MariaDbValues, and reports any
 * problem as a message for the test to show rather than as an exception.
 */
#include "support/mariadb_env.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace postern::testing {

std::string read_mariadb_env(const std::string& default_path, MariaDbValues& values) {
  const char* set = std::getenv("POSTERN_MARIADB_ENV");
  // A variable that is set but empty counts as unset.
  const std::string path = set != nullptr && *set != '\0' ? set : default_path;
  std::ifstream in(path);
  if (!in) {
    return "no MariaDB connection values at " + path +
           ". Run the tests through CTest, which starts the server, or start it by hand: "
           "scripts/services/mariadb start " +
           path.substr(0, path.rfind('/'));
  }
  std::map<std::string, std::string> read;
  for (std::string line; std::getline(in, line);) {
    auto equals = line.find('=');
    // Split at the first '=', so a value may itself contain '='; a repeated key keeps its last
    // value and lines without '=' are skipped.
    if (equals != std::string::npos) read[line.substr(0, equals)] = line.substr(equals + 1);
  }
  values.host = read["MARIADB_HOST"];
  // A missing or non-numeric port becomes 0, which the check below reports.
  values.port = static_cast<unsigned>(std::strtoul(read["MARIADB_PORT"].c_str(), nullptr, 10));
  values.user = read["MARIADB_USER"];
  values.password = read["MARIADB_PASSWORD"];
  values.database = read["MARIADB_DATABASE"];
  values.socket = read["MARIADB_SOCKET"];
  if (values.host.empty() || values.port == 0 || values.user.empty()) {
    return path + " lacks MARIADB_HOST, MARIADB_PORT or MARIADB_USER";
  }
  return {};
}

}  // namespace postern::testing
