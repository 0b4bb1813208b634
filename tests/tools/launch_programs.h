#pragma once
// What the tests of the launch's own programs (the loader stub, the stand-in client) share on
// Linux: a private X server and the stand-in's record read back; with the game folder's files
// that every system's tests share (game_folder_files.h).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "game_folder_files.h"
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

// started.json in `folder` once it is there and whole; nullopt when it did not appear within
// `limit`.
std::optional<nlohmann::json> wait_for_record(const std::filesystem::path& folder,
                                              std::chrono::milliseconds limit);

}  // namespace postern::testing
