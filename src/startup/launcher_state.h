#pragma once
// The launcher's process-wide state: set up once at start, read by every subsystem. It is owned
// by program_entry and lives until the process ends.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/bytes.h"
#include "catalogue/game_record.h"
#include "data/int_dictionary.h"
#include "data/sqlite_database.h"
#include "startup/appended_record.h"
#include "startup/server_list.h"
#include "update/upgrade_entry.h"

namespace postern {

struct LauncherState {
  // The launcher's folder; every relative path of the launcher is relative to it.
  std::filesystem::path run_folder;
  std::filesystem::path own_file_name;
  AppendedRecord record;

  // The current game (written by choosing a game and by the catalogue load) and the default
  // game selected at start, kept for going back to it.
  CurrentGame current_game;
  CurrentGame default_game;
  // The catalogue, held locally when `game_list` is not empty.
  std::vector<GameRecord> game_list;
  CatalogueConfig config;
  ConnectionValues connection;
  UpgradeList upgrade_list;

  std::filesystem::path skin_path;  // empty when no skin is installed
  int code_page = 0;
  std::uint16_t os_version = 0;

  SqliteDatabase local_db;  // Ziridizidir.db, opened by the main window's set-up
  IntDictionary dictionary;

  // Main window state.
  bool startup_state = false;  // set until the player first chooses a game
  bool page_ready = false;
  bool allow_next_navigation = false;
  Utf8String start_page_url;
  std::uint64_t last_catalogue_load = 0;  // uptime in ms of the last successful load; 0: never

  // Server list and login connection. The UI thread owns these, except the waiting-document
  // slot, which the fetch threads fill from theirs (it guards itself; shared so that the state
  // stays movable and a fetch thread never holds a reference into it).
  ServerListState server_list;  // of the last document applied
  std::shared_ptr<WaitingDocument> waiting_document = std::make_shared<WaitingDocument>();
  // 1 while connected to the picked server's login server, else 0.
  int login_connection_state = 0;
  // The entry picked last: its name, login host and port, and the second address and port
  // that the launch passes on.
  ServerEntry chosen_server;

  std::filesystem::path executable() const { return run_folder / own_file_name; }
};

}  // namespace postern
