#pragma once
// Catalogue retrieval: the operator's configuration and game list from its database, or from its
// web interface when the database cannot be reached; the default game; the check whether the
// launcher itself is out of date.
//
// Threads: everything declared here may run on a worker thread. Each function reads only what it
// is given and returns what it found; none touches the UI or the launcher's process-wide state.
// The UI thread applies the results (webui/main_window_model).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "catalogue/game_record.h"
#include "net/public_address.h"
#include "update/self_update.h"
#include "update/upgrade_entry.h"

namespace postern {

// A load within this time of the last successful one reads nothing.
inline constexpr std::uint64_t kCatalogueReloadIntervalMs = 30'000;
// Pixels of notice line per byte of notice text.
inline constexpr int kNoticePixelsPerByte = 6;
// Shown in the notice window when the web interface names no default game.
inline constexpr char kDefaultGameFailedNotice[] =
    "\xC4\xAC\xC8\xCF\xB7\xFE\xCE\xF1\xC6\xF7\xB6\xC1"
    "\xC8\xA1\xCA\xA7\xB0\xDC...";  // GBK

// The integer value of a catalogue text, as the operator's tools write numbers: leading spaces, an
// optional sign, then the digits up to the first other character; 0 when there are none. Ids and
// flags compare by this value, so "07" is game 7.
long long catalogue_integer(GbkView text);
// The account mode of an `m2` value: its integer value, held to the range of int.
int account_mode_value(GbkView m2);

// False while the last successful load (an uptime reading; 0: never) is less than the reload
// interval old.
bool catalogue_load_due(std::uint64_t last_load_ms, std::uint64_t now_ms);

// The real-name rule. Submission is required when `smrz` is anything but "0"; with "0", when the
// region that `region` reports contains one of the names of `smdq` (separated by ","). The region
// is asked for only when there is a name to look for; empty names and an empty region match
// nothing.
bool real_name_required(GbkView smrz, GbkView smdq, const std::function<GbkString()>& region);

// What the database load needs besides the clock.
struct CatalogueSource {
  ConnectionValues connection;
  GbkString operator_id;
  AddressServices address_services = default_address_services();
};

enum class CatalogueLoadStatus {
  failed,     // database unreachable, empty host or a failed game-list query: nothing read
  unchanged,  // within the reload interval: nothing read, the held catalogue stands
  loaded,
};

struct CatalogueLoad {
  CatalogueLoadStatus status = CatalogueLoadStatus::failed;
  bool with_config = false;
  // With the configuration: the `config` row (empty texts when the operator has none) with its
  // real-name flag settled.
  CatalogueConfig config;
  std::vector<GameRecord> games;  // in descending `orderby`
  bool ok() const { return status != CatalogueLoadStatus::failed; }
};

// Reads the catalogue from the operator's database. `now_ms` and `last_load_ms` are uptime
// readings; a last load of 0 means never. The operator id reaches SQL as an escaped value. The
// connect is bounded by the connector's time-out, so a server that accepts and never answers
// fails after it. A stop request between the steps ends the load as failed.
CatalogueLoad load_catalogue(const CatalogueSource& source, bool with_config,
                             std::uint64_t last_load_ms, std::uint64_t now_ms,
                             std::stop_token stop = {});

// The game chosen at start.
struct DefaultGame {
  CurrentGame game;
  GbkString updateurl;
};

// The first game whose id equals `default_game_id`, both as integers.
std::optional<DefaultGame> find_default_game(const std::vector<GameRecord>& games,
                                             GbkView default_game_id);

// ---- the web interface ----

// "/defaultGame?gid=" answer, already decoded to GBK: every leading "?" (what is left of a
// byte-order mark) is dropped; at least 6 "|" fields name the game, field 5 its update address,
// field 6 (when there) its second server list. Nullopt with fewer fields.
std::optional<DefaultGame> parse_default_game_answer(GbkView answer);

// "/getconfig/" answer, already decoded to GBK, split at "||" after dropping one leading "?".
struct WebConfig {
  CatalogueConfig config;     // real_name_required: part 0 is anything but "0"
  bool notice_shown = false;  // the notice is longer than 6 bytes
};
std::optional<WebConfig> parse_config_answer(GbkView answer);

// Reads the catalogue as load_catalogue does.
using CatalogueLoader = std::function<CatalogueLoad(const CatalogueSource& source, bool with_config,
                                                    std::uint64_t last_load_ms,
                                                    std::uint64_t now_ms, std::stop_token stop)>;

// What the catalogue work asks of the outside world; tests replace parts.
struct CatalogueEnvironment {
  AddressServices address_services = default_address_services();
  RemoteSize remote_size;  // empty: remote_content_length
  std::function<bool(std::chrono::milliseconds, std::stop_token)> pause;  // empty: sleep_for
  CatalogueLoader load;  // reads the operator's database; empty: load_catalogue
};

// The catalogue read through the environment's load.
CatalogueLoad load_catalogue_with(const CatalogueEnvironment& environment,
                                  const CatalogueSource& source, bool with_config,
                                  std::uint64_t last_load_ms, std::uint64_t now_ms,
                                  std::stop_token stop = {});

// Asks the web interface for the default game: up to 3 passes of http_request, winhttp_request
// and a plain GET, stopping at the first answer that holds a "|", with a 500 ms pause after each
// attempt that fails but the last. The last answer, decoded from UTF-8 (empty when stopped).
GbkString fetch_default_game_answer(GbkView web_base, GbkView default_game_id,
                                    const CatalogueEnvironment& environment,
                                    std::stop_token stop = {});

// ---- the start-up work ----

struct CatalogueRequest {
  CatalogueSource source;
  GbkString default_game_id;
  std::filesystem::path run_folder;
  std::filesystem::path executable;  // the running launcher
  std::uint64_t last_load_ms = 0;
  std::uint64_t now_ms = 0;
  CatalogueEnvironment environment;
};

// What the start-up work found, for the UI thread to apply.
struct CatalogueOutcome {
  // Read from the database: the catalogue is held locally and the pages are the launcher's own.
  CatalogueLoad load;
  bool from_database() const { return load.ok(); }

  std::optional<DefaultGame> default_game;
  std::optional<UpgradeEntry> self_update;

  // Web fallback only.
  bool default_game_failed = false;     // tell the player "默认服务器读取失败..."
  std::optional<WebConfig> web_config;  // nullopt: the answer had fewer than 3 parts

  Utf8String start_page_url;
};

// The catalogue thread's work: the database load with the configuration, or the web fallback;
// the page pictures unpacked into the html folder; the default game; the self-update check; the
// start page. Runs on a worker thread; a stop request makes it return early with what it has.
CatalogueOutcome catalogue_thread(const CatalogueRequest& request, std::stop_token stop = {});

// The start page when the catalogue is held locally, and the web interface's game-list page.
inline constexpr char kLocalStartPage[] = "file:///html\\games.html";
Utf8String web_game_list_url(GbkView web_base, GbkView operator_id);

}  // namespace postern
