#pragma once
// The launch's part of the launcher state. The UI thread owns it.
#include <filesystem>

#include "base/bytes.h"

namespace postern {

struct LaunchState {
  // Tries since the last successful start; the fourth shows the final message.
  int launch_attempts = 0;
  // The code of the last failure ("0001" to "0010"), for the final message.
  GbkString last_launch_error;
  // The interface library has finished unpacking.
  bool unpack_done = false;
  // The program the last plain start started (for the desktop shortcut clean-up).
  std::filesystem::path client_program_path;
  // A launch or a direct start is under way.
  bool launch_running = false;
};

}  // namespace postern
