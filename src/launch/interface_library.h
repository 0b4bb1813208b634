#pragma once
// The game's interface library as the launch's interface-library path calls it: prepare the game,
// unpack its files, start the client. The launcher's own implementation loads the library from
// the run folder's Modules by absolute path (gamelib/); tests give a fake.
//
// Threads: every call on the UI thread; every handler runs on the UI thread, later, never inside
// the call that was given it.
#include <cstdint>
#include <functional>
#include <optional>

#include "base/bytes.h"

namespace postern {

struct InitGameArguments {
  GbkString key;             // the server list's [Setup] "Key"
  GbkString game_folder;     // the game folder, ending in the path separator
  GbkString client_program;  // the game folder's Client.exe
  GbkString client_data;     // the game folder's Client.dat
  std::uint64_t window = 0;  // the main window's handle
  std::int64_t process_id = 0;
};

class InterfaceLibrary {
 public:
  InterfaceLibrary() = default;
  InterfaceLibrary(const InterfaceLibrary&) = delete;
  InterfaceLibrary& operator=(const InterfaceLibrary&) = delete;
  virtual ~InterfaceLibrary() = default;

  // InitGame: the library's game handle; 0 when it gave none or could not be called (the
  // library is missing, does not load or lacks the entry point).
  virtual std::intptr_t init_game(const InitGameArguments& arguments) = 0;
  // UnpackGame: returns at once; `progress` gets the percent done (0 to 100) and `done` comes
  // once the unpack has finished. False, with neither to come, when it could not be called.
  virtual bool unpack_game(std::intptr_t game, std::function<void(int percent)> progress,
                           std::function<void()> done) = 0;
  // StartGame with the start record: 0 or more started, -1 to -4 the library's errors; nullopt
  // when it could not be called. `game_event` comes whenever the started game reports (it has
  // taken over the login, or ended).
  virtual std::optional<int> start_game(std::intptr_t game, ByteView start_record,
                                        std::function<void()> game_event) = 0;
};

}  // namespace postern
