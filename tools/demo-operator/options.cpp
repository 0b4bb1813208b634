/*
 * Turns the command line into Options and reads database values from a KEY=VALUE connection file.
 * parse_options walks the arguments once, left to right, so a later option overwrites what an
 * earlier one set, and --env applies the file at its own place in that order. Ports and counts go
 * through two strict number parsers that accept only a whole decimal text within a range. The
 * first bad argument ends parsing with a message for the user, and usage_text holds the help
 * printed for --help or after a problem.
 */
#include "options.h"

#include <charconv>
#include <fstream>
#include <map>

namespace postern::demo {
namespace {

// Accepts only a whole unsigned decimal text: "8018x", "", "+1" and "-1" all fail, because
// from_chars must consume every character and takes no sign for an unsigned type. lowest is 0
// where 0 asks for a free port and 1 for the database port, anything above 65535 fails, and port
// is written only on success.
bool parse_port(std::string_view text, int lowest, unsigned& port) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value < static_cast<unsigned>(lowest) || value > 65535) return false;
  port = value;
  return true;
}

// The same strictness for int counts, inclusive at both ends; a text too long for int fails
// through from_chars' out-of-range error, and out keeps its earlier value on any failure.
bool parse_count(std::string_view text, int lowest, int highest, int& out) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value < lowest || value > highest) return false;
  out = value;
  return true;
}

}  // namespace

const char* usage_text() {
  return "usage: demo-operator [OPTIONS]\n"
         "Serves a demo operator's catalogue web interface on 127.0.0.1, read from MariaDB:\n"
         "  /defaultGame?gid=ID, /getconfig/UID, /gamelist?id=UID[&names=TEXT],\n"
         "  /idtogame?id=UID&ids=ID,ID,...; answers are UTF-8. The real-name service\n"
         "  (POST /api/submitGameRealname) accepts a well-formed request and refuses an\n"
         "  identity-card number whose check digit is wrong and a name of one character.\n"
         "\n"
         "  --port N            web port (default 8018; 0 picks a free one)\n"
         "  --env FILE          database values as KEY=VALUE lines: MARIADB_HOST, MARIADB_PORT,\n"
         "                      MARIADB_USER, MARIADB_PASSWORD, MARIADB_DATABASE (the file that\n"
         "                      scripts/services/mariadb writes has this form)\n"
         "  --db-host HOST      database host (default 127.0.0.1)\n"
         "  --db-port N         database port (default 3306)\n"
         "  --db-user USER      database user\n"
         "  --db-name NAME      database name\n"
         "  --launcher FILE     the launcher's current file, served as /files/postern (the\n"
         "                      catalogue's update address) unless the files folder holds a\n"
         "                      file \"postern\"\n"
         "  --newer-launcher    serve the launcher file with a tail, so its size differs and\n"
         "                      the launcher's self-update check finds a newer launcher\n"
         "  --files DIR         serve DIR as /files/ (GET and HEAD, byte ranges); the demo's\n"
         "                      update files are made in it when missing: components/ (listed\n"
         "                      by /files/files.json), updates/ (named by the lists' Upgrade\n"
         "                      lines, as {md5:PATH} in the templates); client packages go to\n"
         "                      DIR/games/ID/client.pak\n"
         "  --client FILE       the stand-in game client that the client packages carry as\n"
         "                      their program (default: a short script); packages made with\n"
         "                      another program are made again\n"
         "  --interface-library FILE\n"
         "                      the stand-in interface library, served as the component\n"
         "                      RizIzaravedu.dll (default: a placeholder)\n"
         "  --login-hook-library FILE\n"
         "                      the stand-in login-hook library, served as the component\n"
         "                      gxxvornlog.dll (default: a placeholder)\n"
         "  --throttle N        send /files/ answers at N bytes a second (at least 100), so\n"
         "                      progress bars can be watched\n"
         "  --pictures DIR      the game pages' pictures, served by name (/ListBG.png, ...)\n"
         "  --list-port N       TCP list server port (default 8019; taken or 0: a free one)\n"
         "  --login-port N      login server port (default 8020; taken or 0: a free one)\n"
         "  --lists DIR         server list templates (NAME.txt), served as\n"
         "                      /serverlist/NAME.txt (plain), /serverlist/NAME.html (wrapped)\n"
         "                      and by the TCP list server under the path NAME\n"
         "  --accounts FILE     the login server's accounts, an SQLite file created when\n"
         "                      missing (default: kept in memory for this run)\n"
         "  --idle-timeout S    close a connection that sends nothing for S seconds, or does\n"
         "                      not take its answer within them (default 30)\n"
         "  --max-connections N connections each server keeps at once (default 256); past it a\n"
         "                      new one closes the connection idle longest, or is refused\n"
         "                      (the web server answers 503) when none is idle\n"
         "  --help              this text\n"
         "\n"
         "The password comes only from the --env file. Later options override earlier ones.\n"
         "Once listening it prints \"demo-operator: serving http://127.0.0.1:PORT list\n"
         "127.0.0.1:LIST_PORT login 127.0.0.1:LOGIN_PORT\" as one line on standard output and logs "
         "one line per request on standard error. SIGINT or SIGTERM stops it.\n"
         "When the database cannot be read, it answers from the last catalogue it read.\n";
}

// Collects the lines into a map first, so a repeated key takes its last line, and only then copies
// the known keys into values; keys absent from the file leave what values already held, which is
// how --db-* options given before --env survive.
std::string read_connection_file(const std::filesystem::path& file, DatabaseValues& values) {
  std::ifstream in(file);
  if (!in) return "cannot read " + file.string();
  std::map<std::string, std::string> read;
  for (std::string line; std::getline(in, line);) {
    // Drops a trailing carriage return so a file with Windows line ends gives the same values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Splits at the first '=', so "MARIADB_PASSWORD=a=b" gives the password "a=b"; keys and values
    // are taken untrimmed.
    auto equals = line.find('=');
    // Lines with no '=' and lines starting with '#' are skipped, even when a '#' line holds a
    // known key.
    if (equals == std::string::npos || line.starts_with('#')) continue;
    read[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // The port is checked before anything is copied, so a bad MARIADB_PORT returns its problem with
  // values left exactly as they were.
  if (auto it = read.find("MARIADB_PORT"); it != read.end()) {
    if (!parse_port(it->second, 1, values.port)) return file.string() + ": bad MARIADB_PORT";
  }
  if (auto it = read.find("MARIADB_HOST"); it != read.end()) values.host = it->second;
  if (auto it = read.find("MARIADB_USER"); it != read.end()) values.user = it->second;
  if (auto it = read.find("MARIADB_PASSWORD"); it != read.end()) values.password = it->second;
  if (auto it = read.find("MARIADB_DATABASE"); it != read.end()) values.database = it->second;
  return {};
}

// An option that takes a value consumes the next argument whatever it looks like, so "--lists
// --help" makes "--help" the lists folder. --help does not stop parsing: a later bad argument
// still returns a problem, and main reports that before it looks at help.
std::string parse_options(const std::vector<std::string>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name == "--newer-launcher") {
      options.newer_launcher = true;
      continue;
    }
    // Anything not starting with "--", apart from "-h" above, is refused, a stray bare value
    // included.
    if (!name.starts_with("--")) return "unexpected argument: " + name;
    // Checked before the name is matched, so an unknown option given last reports that it needs a
    // value rather than that it is unknown.
    if (i + 1 == args.size()) return name + " needs a value";
    const std::string& value = args[++i];
    if (name == "--port") {
      unsigned port = 0;
      // Lowest 0 here, so "0" passes and leaves the choice of a free port to the host.
      if (!parse_port(value, 0, port)) return "bad --port: " + value;
      options.web_port = static_cast<int>(port);
    } else if (name == "--list-port" || name == "--login-port") {
      unsigned port = 0;
      if (!parse_port(value, 0, port)) return "bad " + name + ": " + value;
      (name == "--list-port" ? options.list_port : options.login_port) = static_cast<int>(port);
    } else if (name == "--lists") {
      options.lists_folder = value;
    } else if (name == "--accounts") {
      options.accounts_file = value;
    } else if (name == "--idle-timeout") {
      // From one second up to a day (86400 seconds).
      if (!parse_count(value, 1, 86400, options.idle_timeout_seconds)) {
        return "bad --idle-timeout: " + value;
      }
    } else if (name == "--max-connections") {
      if (!parse_count(value, 1, 100000, options.max_connections)) {
        return "bad --max-connections: " + value;
      }
    } else if (name == "--env") {
      // The file is applied at this point in the arguments: --db-* options before --env are
      // overwritten by the keys the file holds, and those after it overwrite the file.
      std::string problem = read_connection_file(value, options.database);
      if (!problem.empty()) return problem;
    } else if (name == "--db-host") {
      options.database.host = value;
    } else if (name == "--db-port") {
      // At least 1, unlike the listening ports, where 0 means a free one.
      if (!parse_port(value, 1, options.database.port)) return "bad --db-port: " + value;
    } else if (name == "--db-user") {
      options.database.user = value;
    } else if (name == "--db-name") {
      options.database.database = value;
    } else if (name == "--launcher") {
      options.launcher_file = value;
    } else if (name == "--files") {
      options.files_folder = value;
    } else if (name == "--client") {
      options.client_program = value;
    } else if (name == "--interface-library") {
      options.interface_library = value;
    } else if (name == "--login-hook-library") {
      options.login_hook_library = value;
    } else if (name == "--throttle") {
      int throttle = 0;
      // Parsed as int, so the ceiling is 1'000'000'000 bytes a second; values below 100 are
      // refused, so 0 (unthrottled) comes only from leaving the option out.
      if (!parse_count(value, 100, 1'000'000'000, throttle)) return "bad --throttle: " + value;
      options.throttle = static_cast<std::size_t>(throttle);
    } else if (name == "--pictures") {
      options.pictures_folder = value;
    } else {
      // Reached only after the value was consumed, so "--bogus x" reports the unknown option.
      return "unknown option: " + name;
    }
  }
  return {};
}

}  // namespace postern::demo
