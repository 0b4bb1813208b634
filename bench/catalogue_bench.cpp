// A catalogue of 10,000 games: loading it from MariaDB and writing games.html.
// usage: catalogue_bench ENV_FILE [GAMES=10000]
// ENV_FILE is the connection.env of a server started with scripts/services/mariadb, e.g.
//   scripts/services/mariadb start build/bench/mariadb
//   build/bench/bench/catalogue_bench build/bench/mariadb/connection.env
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/text_codecs.h"
#include "catalogue/catalogue.h"
#include "catalogue/pages.h"
#include "data/mysql_connection.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds as a double, so sub-millisecond fractions survive into the "%.1f ms" output.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Splits each line at its first '=', so a value may itself contain '='; lines without '=' are
// skipped, and a repeated key keeps its last value. An unreadable file yields an empty map, and
// every env[...] lookup below then reads as an empty string.
std::map<std::string, std::string> read_env(const char* file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace postern;
  if (argc < 2) {
    std::fprintf(stderr, "usage: catalogue_bench ENV_FILE [GAMES]\n");
    return 2;
  }
  auto env = read_env(argv[1]);
  // A non-numeric GAMES parses as 0, which inserts no rows.
  const int games = argc > 2 ? std::atoi(argv[2]) : 10000;
  ConnectionValues values;
  values.host = env["MARIADB_HOST"];
  values.port = static_cast<unsigned>(std::strtoul(env["MARIADB_PORT"].c_str(), nullptr, 10));
  values.user = env["MARIADB_USER"];
  values.password = env["MARIADB_PASSWORD"];
  // The timed loads use this bench database; the first connection below goes to MARIADB_DATABASE
  // instead, because this one is dropped and recreated only after connecting.
  values.database = "postern_catalogue_bench";

  MySqlConnection db;
  if (!db.connect(values.host, values.user, values.password, env["MARIADB_DATABASE"],
                  values.port) ||
      db.set_character_set({}) != 0) {
    std::fprintf(stderr, "catalogue_bench: cannot connect with %s\n", argv[1]);
    return 1;
  }
  db.run_query("drop database if exists postern_catalogue_bench");
  // The table stores GBK, matching the GBK bytes spliced into the inserts below.
  db.run_query("create database postern_catalogue_bench character set gbk");
  db.run_query("use postern_catalogue_bench");
  db.run_query(
      "create table config (uid int, gg text, smrzapiurl text, yhxy text, yszc text, "
      "smrz text, kfurl text, smdq text)");
  db.run_query(
      "create table gamelist (uid int, id int, gamename varchar(200), showname int, introduce "
      "varchar(2000), opentime varchar(100), webhome varchar(200), serverlist varchar(200), "
      "gamedata varchar(200), icon int, orderby int, bgimage int, m2 int, updateurl "
      "varchar(200), serverlist2 varchar(200), isshow int)");
  // Converted once and pasted raw into every row, so each gamename is these bytes plus the id.
  const GbkString name = utf8_to_gbk(Utf8View("传奇"));
  const GbkString about = utf8_to_gbk(Utf8View("经典1.85版本,三职业平衡,装备全靠打"));
  // Rows go in batches of 500 per statement; with GAMES=1200 the batches are 1–500, 501–1000 and
  // 1001–1200, because the inner bound is min(1501, 1201).
  for (int first = 1; first <= games; first += 500) {
    std::string insert = "insert into gamelist values ";
    for (int id = first; id < std::min(first + 500, games + 1); ++id) {
      if (id != first) insert += ",";
      // Every row has uid 1. The modulo columns cycle, e.g. id 7 gives showname 3, icon 1, bgimage
      // 1 and m2 3.
      insert += "(1," + std::to_string(id) + ",'" + name + std::to_string(id) + "'," +
                std::to_string(id % 4) + ",'" + about + "','2024-06-01 19:00'," +
                "'http://127.0.0.1/home','http://127.0.0.1/list.txt','http://127.0.0.1/p.zip'," +
                std::to_string(id % 2) + "," + std::to_string(id) + "," + std::to_string(id % 3) +
                "," + std::to_string(id % 4) + ",'','',0)";
    }
    if (!db.run_query(insert)) {
      std::fprintf(stderr, "catalogue_bench: insert failed\n");
      return 1;
    }
  }
  db.disconnect();

  CatalogueSource source{values, "1", {}};
  // Starts high so the first round always sets the minimum; each figure is the fastest of five
  // rounds, not the mean.
  double best_load = 1e9;
  double best_page = 1e9;
  CatalogueLoad load;
  const auto folder = std::filesystem::temp_directory_path() / "postern-catalogue-bench";
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    load = load_catalogue(source, false, 0, 1);
    best_load = std::min(best_load, ms_since(start));
    start = Clock::now();
    // Writes folder/html/games.html, which file_size reads below.
    build_all_games_page(folder, load.games, {});
    best_page = std::min(best_page, ms_since(start));
  }
  std::printf("games read: %zu\n", load.games.size());
  std::printf("load_catalogue from MariaDB: %.1f ms (best of 5)\n", best_load);
  std::printf(
      "games.html built and written: %.1f ms (best of 5), %ju bytes\n", best_page,
      static_cast<std::uintmax_t>(std::filesystem::file_size(folder / "html" / "games.html")));
  // Only the page folder is removed; the bench database stays until the next run drops it.
  std::filesystem::remove_all(folder);
  // Exits 1 when fewer or more games came back than were inserted.
  return load.games.size() == static_cast<std::size_t>(games) ? 0 : 1;
}
