/*
 * Reads the operator's catalogue on a worker thread. load_catalogue queries the `config` and
 * `gamelist` tables unless the last load is too recent. catalogue_thread uses a database result
 * that is not failed: it unpacks the page pictures, picks the default game from the list and
 * checks for a self-update. When the load failed, catalogue_thread instead asks the web interface
 * for the default game, retrying across three HTTP clients, and then for the configuration. The
 * stop token is checked between steps, and every result is returned by value for the UI thread.
 */
#include "catalogue/catalogue.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "base/clock.h"
#include "base/files.h"
#include "base/launcher_files.h"
#include "base/numbers.h"
#include "base/text_codecs.h"
#include "catalogue/pages.h"
#include "data/mysql_connection.h"
#include "net/http_client.h"
#include "resources/embedded.h"
#include "update/zip_extract.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// Rounds of the three clients, so 9 attempts in all.
constexpr int kDefaultGamePasses = 3;
constexpr std::chrono::milliseconds kFallbackPause{500};
// A notice of 7 bytes or more counts as shown.
constexpr std::size_t kWebNoticeMinimumBytes = 7;

// The result always has at least one part. Separators at the ends or side by side give empty
// parts: "a||b" split at "|" gives "a", "", "b", and empty text gives one empty part.
std::vector<GbkString> split(GbkView text, GbkView separator) {
  std::vector<GbkString> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != GbkView::npos;
       at = text.find(separator, start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

// The 15 columns of `gamelist`, read by name; a column the table lacks, or an SQL NULL, reads as
// empty text.
GameRecord read_game(MySqlConnection& db, const MySqlResult& result) {
  GameRecord game;
  const std::pair<const char*, GbkString GameRecord::*> columns[] = {
      {"id", &GameRecord::id},
      {"gamename", &GameRecord::gamename},
      {"showname", &GameRecord::showname},
      {"introduce", &GameRecord::introduce},
      {"opentime", &GameRecord::opentime},
      {"webhome", &GameRecord::webhome},
      {"serverlist", &GameRecord::serverlist},
      {"gamedata", &GameRecord::gamedata},
      {"icon", &GameRecord::icon},
      {"orderby", &GameRecord::orderby},
      {"bgimage", &GameRecord::bgimage},
      {"m2", &GameRecord::m2},
      {"updateurl", &GameRecord::updateurl},
      {"serverlist2", &GameRecord::serverlist2},
      {"isshow", &GameRecord::isshow},
  };
  // Each name is looked up in the result's current row. read_game never advances the row; the
  // caller calls next_row.
  for (const auto& [name, field] : columns) db.column_text_by_name(result, name, game.*field);
  return game;
}

CatalogueConfig read_config(MySqlConnection& db, const MySqlResult& result) {
  CatalogueConfig config;
  const std::pair<const char*, GbkString CatalogueConfig::*> columns[] = {
      {"gg", &CatalogueConfig::gg},     {"smrzapiurl", &CatalogueConfig::smrzapiurl},
      {"yhxy", &CatalogueConfig::yhxy}, {"yszc", &CatalogueConfig::yszc},
      {"smrz", &CatalogueConfig::smrz}, {"kfurl", &CatalogueConfig::kfurl},
      {"smdq", &CatalogueConfig::smdq},
  };
  for (const auto& [name, field] : columns) db.column_text_by_name(result, name, config.*field);
  return config;
}

// The second server list is copied from `serverlist2` here, whereas the web answer supplies it
// only when a seventh field is present.
DefaultGame default_game_from(const GameRecord& game) {
  DefaultGame found;
  found.game.folder = game.gamename;
  found.game.id = game.id;
  found.game.server_list_address = game.serverlist;
  found.game.server_list_address2 = game.serverlist2;
  found.game.package_address = game.gamedata;
  found.game.account_mode = account_mode_value(game.m2);
  found.updateurl = game.updateurl;
  return found;
}

// The pictures of the launcher's own pages arrive as one archive, unpacked beside the pages.
void unpack_page_pictures(const fs::path& run_folder) {
  const Bytes archive = embedded_file(kPageImageArchive);
  // An empty embedded archive means there is nothing to unpack.
  if (archive.empty()) return;
  std::error_code error;
  const fs::path html = run_folder / kPagesFolder;
  fs::create_directories(html, error);
  const fs::path file = html / kPageImageArchive;
  {
    // The archive goes to a file inside the pages folder because extract_zip takes a path. A
    // partial write is removed rather than extracted.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(reinterpret_cast<const char*>(archive.data()),
              static_cast<std::streamsize>(archive.size()));
    if (!out) {
      out.close();
      fs::remove(file, error);
      return;
    }
  }
  extract_zip(file, html);
  // The error_code overload of remove does not throw, so a leftover archive file is ignored.
  fs::remove(file, error);
}

}  // namespace

long long catalogue_integer(GbkView text) {
  return leading_integer(text);
}

int account_mode_value(GbkView m2) {
  return leading_int(m2);
}

bool catalogue_load_due(std::uint64_t last_load_ms, std::uint64_t now_ms) {
  // An uptime reading that went backwards counts as due. With last 10'000 and now 35'000 the
  // difference is 25'000, which is less than 30'000, so the load is not due; with now 40'000 it is
  // due.
  return last_load_ms == 0 || now_ms < last_load_ms ||
         now_ms - last_load_ms >= kCatalogueReloadIntervalMs;
}

bool real_name_required(GbkView smrz, GbkView smdq, const std::function<GbkString()>& region) {
  // Any value other than exactly "0", empty text included, requires submission.
  if (smrz != "0") return true;
  std::vector<GbkString> names;
  for (auto& name : split(smdq, ",")) {
    // Empty names, as from ",," or a trailing comma, are skipped because an empty name would be
    // found in every region.
    if (!name.empty()) names.push_back(std::move(name));
  }
  // Without a name to look for, the outside service need not be asked at all.
  if (names.empty() || !region) return false;
  const GbkString where = region();
  if (where.empty()) return false;
  for (const auto& name : names) {
    // This is a substring match: with smdq "A,B", a region text containing "B" returns true.
    if (where.find(name) != GbkString::npos) return true;
  }
  return false;
}

CatalogueLoad load_catalogue(const CatalogueSource& source, bool with_config,
                             std::uint64_t last_load_ms, std::uint64_t now_ms,
                             std::stop_token stop) {
  CatalogueLoad load;
  load.with_config = with_config;
  if (!catalogue_load_due(last_load_ms, now_ms)) {
    // Unchanged is returned before any connection is made, with no games and an empty config.
    load.status = CatalogueLoadStatus::unchanged;
    return load;
  }
  const ConnectionValues& connection = source.connection;
  // The status is still the default `failed` here.
  if (connection.host.empty() || stop.stop_requested()) return load;

  MySqlConnection db;
  const bool connected = db.connect(connection.host, connection.user, connection.password,
                                    connection.database, connection.port);
  if (!connected || !db.ping() || stop.stop_requested()) return load;
  db.set_character_set({});

  // The operator id goes in as an escaped, quoted value; MySQL compares it with the numeric
  // `uid` column as a number.
  const GbkString operator_id[] = {source.operator_id};
  if (with_config) {
    // A failed config query only leaves the config's texts empty; the load goes on.
    if (db.run_query_with_values("select * from config where uid=?", operator_id)) {
      load.config = read_config(db, db.store_result());
    }
  }

  bool listed = false;
  if (db.run_query_with_values("select * from gamelist where uid=? order by orderby DESC",
                               operator_id)) {
    // A null result leaves `listed` false, so the load ends as failed.
    if (const MySqlResult result = db.store_result()) {
      listed = true;
      const std::uint64_t rows = db.row_count(result);
      load.games.reserve(static_cast<std::size_t>(rows));
      // A stop during the rows leaves a partial list, which the check below clears.
      for (std::uint64_t row = 0; row < rows && !stop.stop_requested(); ++row) {
        load.games.push_back(read_game(db, result));
        db.next_row(result);
      }
    }
  }
  // The rest is local work; the server's connection is not held through it.
  db.disconnect();
  if (!listed || stop.stop_requested()) {
    load.games.clear();
    return load;
  }

  if (with_config) {
    // The region lookup runs after the disconnect and only when `smrz` is "0" and `smdq` has a
    // name.
    load.config.real_name_required =
        real_name_required(load.config.smrz, load.config.smdq, [&source] {
          GbkString region;
          lookup_public_address(region, 0, source.address_services);
          return region;
        });
  }
  load.status = CatalogueLoadStatus::loaded;
  return load;
}

CatalogueLoad load_catalogue_with(const CatalogueEnvironment& environment,
                                  const CatalogueSource& source, bool with_config,
                                  std::uint64_t last_load_ms, std::uint64_t now_ms,
                                  std::stop_token stop) {
  // An environment loader replaces the database read, for tests.
  if (environment.load) return environment.load(source, with_config, last_load_ms, now_ms, stop);
  return load_catalogue(source, with_config, last_load_ms, now_ms, stop);
}

std::optional<DefaultGame> find_default_game(const std::vector<GameRecord>& games,
                                             GbkView default_game_id) {
  // Ids compare as integers, so a default of "07" matches id "7". A default with no digits reads
  // as 0 and matches the first game whose id also reads as 0.
  const long long wanted = catalogue_integer(default_game_id);
  for (const auto& game : games) {
    if (catalogue_integer(game.id) == wanted) return default_game_from(game);
  }
  return std::nullopt;
}

std::optional<DefaultGame> parse_default_game_answer(GbkView answer) {
  const std::size_t start = answer.find_first_not_of('?');
  const auto fields = split(start == GbkView::npos ? GbkView{} : answer.substr(start), "|");
  if (fields.size() < 6) return std::nullopt;
  DefaultGame found;
  found.game.folder = fields[0];
  found.game.id = fields[1];
  found.game.server_list_address = fields[2];
  found.game.package_address = fields[3];
  found.game.account_mode = account_mode_value(fields[4]);
  found.updateurl = fields[5];
  if (fields.size() >= 7) found.game.server_list_address2 = fields[6];
  return found;
}

std::optional<WebConfig> parse_config_answer(GbkView answer) {
  // Only one '?' is dropped here, unlike the default-game answer.
  if (!answer.empty() && answer.front() == '?') answer.remove_prefix(1);
  const auto parts = split(answer, "||");
  if (parts.size() < 3) return std::nullopt;
  WebConfig web;
  web.config.smrz = parts[0];
  // The flag comes from part 0 alone; no region lookup is made on the web path.
  web.config.real_name_required = parts[0] != "0";
  web.config.gg = parts[1];
  web.notice_shown = parts[1].size() >= kWebNoticeMinimumBytes;
  web.config.smrzapiurl = parts[2];
  // Parts 3 and 4 are taken only as a pair, so an answer of exactly 4 parts leaves `yhxy` empty.
  if (parts.size() >= 5) {
    web.config.yhxy = parts[3];
    web.config.yszc = parts[4];
  }
  if (parts.size() >= 6) web.config.kfurl = parts[5];
  return web;
}

GbkString fetch_default_game_answer(GbkView web_base, GbkView default_game_id,
                                    const CatalogueEnvironment& environment, std::stop_token stop) {
  const std::string url = GbkString(web_base) + "/defaultGame?gid=" + GbkString(default_game_id);
  constexpr int kAttempts = kDefaultGamePasses * 3;
  GbkString answer;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (stop.stop_requested()) return {};
    Bytes body;
    // Attempts 0, 3 and 6 use http_request; 1, 4 and 7 use winhttp_request; 2, 5 and 8 use a plain
    // GET.
    switch (attempt % 3) {
      case 0: {
        HttpRequestOptions options;
        options.url = url;
        options.stop = stop;
        body = http_request(options).body;
        break;
      }
      case 1: {
        WinhttpRequestOptions options;
        options.url = url;
        options.stop = stop;
        body = winhttp_request(options).body_bytes;
        break;
      }
      default:
        body = plain_http_get(url, stop).body;
        break;
    }
    answer = utf8_to_gbk(ByteView(body));
    // Any '|' ends the retries, even though parsing can still reject an answer with fewer than 6
    // fields.
    if (answer.find('|') != GbkString::npos) return answer;
    // There is no pause after the last attempt. A pause that returns false, after a stop, gives an
    // empty answer.
    if (attempt + 1 < kAttempts) {
      const bool go_on = environment.pause ? environment.pause(kFallbackPause, stop)
                                           : sleep_for(kFallbackPause, stop);
      if (!go_on) return {};
    }
  }
  // The last body is returned even without a '|'; parse_default_game_answer then yields nullopt.
  return answer;
}

Utf8String web_game_list_url(GbkView web_base, GbkView operator_id) {
  return gbk_to_utf8_text(GbkString(web_base) + "/gamelist?id=" + GbkString(operator_id));
}

CatalogueOutcome catalogue_thread(const CatalogueRequest& request, std::stop_token stop) {
  // Windows refreshes the desktop's icons here (file associations changed); Linux desktops watch
  // their files themselves, so there is nothing to tell them.
  CatalogueOutcome outcome;
  // The catalogue thread always asks for the configuration.
  outcome.load = load_catalogue_with(request.environment, request.source, true,
                                     request.last_load_ms, request.now_ms, stop);
  if (stop.stop_requested()) return outcome;

  const RemoteSize& remote_size = request.environment.remote_size;
  // An unchanged load also counts as from the database. Its game list is empty, so no default game
  // is found and no self-update is checked.
  if (outcome.from_database()) {
    unpack_page_pictures(request.run_folder);
    outcome.default_game = find_default_game(outcome.load.games, request.default_game_id);
    if (outcome.default_game) {
      outcome.self_update = self_update_entry(request.run_folder, request.executable,
                                              outcome.default_game->updateurl, remote_size, stop);
    }
    outcome.start_page_url = kLocalStartPage;
    return outcome;
  }

  const ConnectionValues& connection = request.source.connection;
  const GbkString answer = fetch_default_game_answer(connection.web_base, request.default_game_id,
                                                     request.environment, stop);
  if (stop.stop_requested()) return outcome;
  outcome.default_game = parse_default_game_answer(answer);
  if (outcome.default_game) {
    outcome.self_update = self_update_entry(request.run_folder, request.executable,
                                            outcome.default_game->updateurl, remote_size, stop);
  } else {
    // The self-update check is skipped when no default game was parsed.
    outcome.default_game_failed = true;
  }
  if (stop.stop_requested()) return outcome;

  HttpRequestOptions options;
  // The configuration is asked for once, without the retries used for the default game.
  options.url = connection.web_base + "/getconfig/" + request.source.operator_id;
  options.stop = stop;
  const Bytes body = http_request(options).body;
  // An empty or failed body splits into one part, so web_config is nullopt.
  outcome.web_config = parse_config_answer(utf8_to_gbk(ByteView(body)));
  // The web start page is set even when the config or the default game could not be read.
  outcome.start_page_url = web_game_list_url(connection.web_base, request.source.operator_id);
  return outcome;
}

}  // namespace postern
