#pragma once
// What the tests of the launch's own programs (the loader stub, the stand-in client) share: a
// private X server, a game folder with a client in it, the parameter file a launch would write,
// and the stand-in's record read back.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "launch/client_lib.h"
#include "support/child_process.h"

namespace postern::testing {

// An Xvfb on a display it picks itself; stopped with the object.
class PrivateDisplay {
 public:
  bool start();
  const std::string& name() const { return name_; }

 private:
  ChildProcess server_;
  std::string name_;
};

// The parts of a Client.lib as a loader-path launch of the game folder `game` writes them (GBK
// server name and colour, a client path of the game folder's Client.exe).
ClientLibParts sample_client_lib(const std::filesystem::path& game);

// started.json in `folder` once it is there and whole; nullopt when it did not appear within
// `limit`.
std::optional<nlohmann::json> wait_for_record(const std::filesystem::path& folder,
                                              std::chrono::milliseconds limit);

// A file copied with its permissions, replacing what is there.
void copy_program(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace postern::testing
