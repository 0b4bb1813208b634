#pragma once
// The launcher's process-wide state: set up once at start, read by every subsystem. It is owned
// by program_entry and lives until the process ends.
#include <cstdint>
#include <filesystem>

#include "base/bytes.h"
#include "data/int_dictionary.h"
#include "data/sqlite_database.h"
#include "startup/appended_record.h"

namespace postern {

struct LauncherState {
  // The launcher's folder; every relative path of the launcher is relative to it.
  std::filesystem::path run_folder;
  std::filesystem::path own_file_name;
  AppendedRecord record;
  GbkString current_game_folder;

  std::filesystem::path skin_path;  // empty when no skin is installed
  int code_page = 0;
  std::uint16_t os_version = 0;

  SqliteDatabase local_db;  // Ziridizidir.db, opened by the main window's set-up
  IntDictionary dictionary;

  // Main window state.
  bool startup_state = false;  // set until the player first chooses a game
  bool page_ready = false;

  std::filesystem::path executable() const { return run_folder / own_file_name; }
};

}  // namespace postern
