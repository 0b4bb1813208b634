#pragma once
// The launch's interface library over the game's real library (gamelib/): loaded from its
// absolute path on the first call that finds it, its callbacks handed to the UI thread.
#include <filesystem>
#include <memory>

#include "base/workers.h"
#include "gamelib/game_library.h"
#include "launch/interface_library.h"

namespace postern {

// `post` runs a task on the UI thread (LoopService::post). The library becomes the receiver of
// the interface library's callbacks for as long as it lives (gamelib/game_library.h).
std::shared_ptr<InterfaceLibrary> load_interface_library(const std::filesystem::path& file,
                                                         PostFn post);
// The same over a library that others use too (the account windows).
std::shared_ptr<InterfaceLibrary> interface_library_over(
    std::shared_ptr<GameInterfaceLibrary> library);

}  // namespace postern
