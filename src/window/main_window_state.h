#pragma once
// What the main window's model keeps between the player's actions: the catalogue as held, the
// current and default game, and the web view's page state. The UI thread owns it.
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "catalogue/game_record.h"
#include "data/sqlite_database.h"
#include "window/navigation_rule.h"

namespace postern {

struct MainWindowState {
  // The current game (written by choosing a game and by the catalogue load) and the default
  // game selected at start, kept for going back to it.
  CurrentGame current_game;
  CurrentGame default_game;
  // The catalogue, held locally when `game_list` is not empty.
  std::vector<GameRecord> game_list;
  CatalogueConfig config;
  ConnectionValues connection;

  SqliteDatabase local_db;  // Ziridizidir.db, opened by the main window's set-up

  bool startup_state = false;  // set until the player first chooses a game
  bool page_ready = false;
  // The launcher's approvals of its own page loads, each tied to the address it loads.
  NavigationRule allow_next_navigation;
  Utf8String start_page_url;
  std::uint64_t last_catalogue_load = 0;  // uptime in ms of the last successful load; 0: never
};

}  // namespace postern
