#pragma once
// How the interface stand-in starts the game's client and learns that it ended; one file for each
// system (standin_client_posix.cpp, standin_client_windows.cpp).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace postern::standin {

// Called once the client has ended, from a thread of the library: its process id and its exit
// code (-1 when a signal ended it).
using ClientEnded = std::function<void(std::int32_t process_id, int exit_code)>;

// Starts `program` as a child of this process in `folder`, with one argument (the launcher's GBK
// text), inheriting none of this process's open files or handles. Its process id, or nothing when
// it could not be started. A thread of the library waits for the client, reaps it and calls
// `ended`; without a thread to be had the client runs on unwatched and `ended` is never called.
std::optional<std::int32_t> start_client(const std::filesystem::path& program,
                                         const std::filesystem::path& folder,
                                         const std::string& argument, ClientEnded ended);

}  // namespace postern::standin
