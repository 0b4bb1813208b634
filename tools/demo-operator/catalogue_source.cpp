/*
 * Reads the config and gamelist tables into a DemoCatalogue and hands it out through
 * CatalogueSource. read_rows looks up each wanted column's index once per result, then copies
 * those cells row by row. read_catalogue moves the cells into the records by their position in
 * kConfigColumns and kGameColumns, so an array's order and its assignment indexes must change
 * together. CatalogueSource::current reads afresh under its mutex on every call and keeps the last
 * good catalogue. A switch between readable and unreadable is reported once on stderr.
 */
#include "catalogue_source.h"

#include <array>
#include <cstdio>
#include <string>

#include "data/mysql_connection.h"

namespace postern::demo {
namespace {

// Reads the columns of `names` by name from every row; a column the table lacks stays empty.
template <std::size_t N>
bool read_rows(MySqlConnection& connection, GbkView sql, const std::array<const char*, N>& names,
               std::vector<std::array<GbkString, N>>& rows) {
  if (!connection.run_query(sql)) return false;
  const MySqlResult result = connection.store_result();
  // A failed store_result counts as a failed read, just as a failed query does.
  if (!result) return false;
  std::array<int, N> indexes{};
  // A negative index marks a column the result lacks; its cells are skipped below and stay empty.
  for (std::size_t i = 0; i < N; ++i) indexes[i] = connection.field_index_by_name(result, names[i]);
  MySqlRow row = nullptr;
  while (connection.fetch_row(result, row)) {
    std::array<GbkString, N> cells;
    for (std::size_t i = 0; i < N; ++i) {
      if (indexes[i] >= 0) cells[i] = connection.row_column_text(result, row, indexes[i]);
    }
    rows.push_back(std::move(cells));
  }
  return true;
}

// Positions matter: read_catalogue takes smrz from index 5 and smdq from index 7, not from the
// order of the CatalogueConfig fields.
constexpr std::array<const char*, 8> kConfigColumns{"uid",  "gg",   "smrzapiurl", "yhxy",
                                                    "yszc", "smrz", "kfurl",      "smdq"};
constexpr std::array<const char*, 16> kGameColumns{
    "uid",     "id",         "gamename",    "showname", "introduce", "opentime",
    "webhome", "serverlist", "gamedata",    "icon",     "orderby",   "bgimage",
    "m2",      "updateurl",  "serverlist2", "isshow"};

}  // namespace

bool read_catalogue(const DatabaseValues& values, DemoCatalogue& out) {
  MySqlConnection connection;
  if (!connection.connect(values.host, values.user, values.password, values.database,
                          values.port)) {
    return false;
  }
  std::vector<std::array<GbkString, kConfigColumns.size()>> config_rows;
  std::vector<std::array<GbkString, kGameColumns.size()>> game_rows;
  // The launcher's own order, so the fallback pages list the games as its local pages do.
  bool read = read_rows(connection, "select * from config", kConfigColumns, config_rows) &&
              read_rows(connection, "select * from gamelist order by orderby DESC", kGameColumns,
                        game_rows);
  // On any failure `out` is left as it was; it is replaced only after both tables are read.
  if (!read) return false;

  DemoCatalogue catalogue;
  for (auto& c : config_rows) {
    OperatorConfig config;
    config.uid = std::move(c[0]);
    config.config.gg = std::move(c[1]);
    config.config.smrzapiurl = std::move(c[2]);
    config.config.yhxy = std::move(c[3]);
    config.config.yszc = std::move(c[4]);
    config.config.smrz = std::move(c[5]);
    config.config.kfurl = std::move(c[6]);
    config.config.smdq = std::move(c[7]);
    catalogue.configs.push_back(std::move(config));
  }
  for (auto& g : game_rows) {
    OperatorGame game;
    game.uid = std::move(g[0]);
    GameRecord& r = game.record;
    r.id = std::move(g[1]);
    r.gamename = std::move(g[2]);
    r.showname = std::move(g[3]);
    r.introduce = std::move(g[4]);
    r.opentime = std::move(g[5]);
    r.webhome = std::move(g[6]);
    r.serverlist = std::move(g[7]);
    r.gamedata = std::move(g[8]);
    r.icon = std::move(g[9]);
    r.orderby = std::move(g[10]);
    r.bgimage = std::move(g[11]);
    r.m2 = std::move(g[12]);
    r.updateurl = std::move(g[13]);
    r.serverlist2 = std::move(g[14]);
    r.isshow = std::move(g[15]);
    catalogue.games.push_back(std::move(game));
  }
  out = std::move(catalogue);
  return true;
}

std::shared_ptr<const DemoCatalogue> CatalogueSource::current() {
  // One read at a time: the connector's handles are per thread, and a demo needs no more.
  std::lock_guard lock(mutex_);
  // A new object on every call means a catalogue already handed out is never changed underneath
  // its holder.
  auto fresh = std::make_shared<DemoCatalogue>();
  if (read_catalogue(values_, *fresh)) {
    // Only the first success after a failure announces the recovery.
    if (reported_down_) std::fputs("demo-operator: the database answers again\n", stderr);
    reported_down_ = false;
    last_ = std::move(fresh);
  } else if (!reported_down_) {
    reported_down_ = true;
    std::fputs(last_ ? "demo-operator: the database cannot be read; answering from the last "
                       "catalogue read\n"
                     : "demo-operator: the database cannot be read and no catalogue was read "
                       "before\n",
               stderr);
  }
  // This stays null until a read succeeds; after a failure the previous catalogue is returned.
  return last_;
}

}  // namespace postern::demo
