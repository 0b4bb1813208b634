// The client started with posix_spawn and reaped with waitpid.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "standin_client.h"

// The child gets this process's environment as it stands at the call.
extern char** environ;

namespace postern::standin {

std::optional<std::int32_t> start_client(const std::filesystem::path& program,
                                         const std::filesystem::path& folder,
                                         const std::string& argument, ClientEnded ended) {
  const std::string program_name = program.string();
  const std::string folder_name = folder.string();
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  pid_t child = -1;
  // The child changes to the game folder and closes every descriptor from 3 up, keeping only its
  // standard input, output and error; if either action cannot be added, child stays -1 and nothing
  // is started.
  if (::posix_spawn_file_actions_addchdir_np(&actions, folder_name.c_str()) == 0 &&
      ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0) {
    // argv is the program path, the one argument and the terminating null.
    std::vector<char*> arguments{const_cast<char*>(program_name.c_str()),
                                 const_cast<char*>(argument.c_str()), nullptr};
    if (::posix_spawn(&child, program_name.c_str(), &actions, nullptr, arguments.data(), environ) !=
        0) {
      child = -1;
    }
  }
  ::posix_spawn_file_actions_destroy(&actions);
  if (child < 0) return std::nullopt;

  auto watch = [child, ended = std::move(ended)] {
    int status = 0;
    pid_t gone = -1;
    do {
      gone = ::waitpid(child, &status, 0);
    } while (gone < 0 && errno == EINTR);
    // Only a normal exit yields its status; death by a signal or a failed wait gives -1.
    const int code = gone == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (ended) ended(child, code);
  };
  try {
    // Detached, the thread outlives this call and ends after the callback.
    std::thread(std::move(watch)).detach();
  } catch (const std::system_error&) {
    // No thread: the client runs on unwatched; the launcher's supervision still sees it end.
  }
  return child;
}

}  // namespace postern::standin
