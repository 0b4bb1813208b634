#pragma once
// What a game folder holds in the tests of the launch's own programs, on every system: the
// parameter file a launch would write, and programs copied in.
#include <filesystem>

#include "launch/client_lib.h"

namespace postern::testing {

// The parts of a Client.lib as a loader-path launch of the game folder `game` writes them (GBK
// server name and colour, a client path of the game folder's Client.exe).
ClientLibParts sample_client_lib(const std::filesystem::path& game);

// A file copied with its permissions, replacing what is there.
void copy_program(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace postern::testing
