#pragma once
// The loader stub's work, apart from its main so that the steps read in order: check the token,
// read Client.lib beside the stub, find the client it names inside the stub's folder, start the
// client as the stub's own child and wait for it.
#include <atomic>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/platform.h"

namespace postern {

// The stub's own failures (a wrong token, a missing or broken Client.lib, a client that cannot
// start) end it with this code; otherwise it ends with the client's.
inline constexpr int kLoaderFailure = 2;

// Where the client named by the parameter record lies: the path (read as GBK, "\" taken as a
// separator) resolved inside `folder`, a relative one from it. Nullopt when the resolved path,
// with its symbolic links followed, is not strictly below `folder`.
std::optional<std::filesystem::path> client_in_folder(const std::filesystem::path& folder,
                                                      GbkView client_path);

// Runs the stub with its command-line arguments (UTF-8, without the program name) on the system's
// platform. Messages go to `errors`, paths in them in UTF-8. `stop_requested` is set when the
// stub is asked to end (a signal, a console event): the client is then asked to end and waited
// for. Returns the exit code.
int run_loader(const std::vector<std::string>& arguments, Platform& platform, std::ostream& errors,
               const std::atomic<bool>& stop_requested);

}  // namespace postern
