/*
 * Implements ChildProcess on posix_spawnp. start() builds the child's environment from the test's
 * own plus changes, sets the child's descriptors with file actions, and optionally hands it a pipe
 * whose read end the parent keeps for read_line(). wait() polls waitpid with WNOHANG through
 * wait_until and keeps the exit code once seen; terminate() sends SIGTERM and then waits. The
 * destructor closes the pipe, then kills and reaps a child whose exit was not yet seen.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/wait.h"

extern char** environ;

namespace postern::testing {
namespace {

std::vector<std::string> merged_environment(const Environment& changes) {
  // A map makes a later entry of the same name win, drops entries without "=", and yields a sorted
  // environment.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

// The pointers point into `texts` and end with the nullptr that argv and envp need. They stay
// valid only while `texts` is alive and unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// A pipe whose ends are numbered above the standard descriptors and any the child is handed, and
// close on exec: only the copy made for the child reaches it.
bool make_pipe(int ends[2]) {
  int made[2];
  if (::pipe2(made, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ends[i] = ::fcntl(made[i], F_DUPFD_CLOEXEC, 10);
    ::close(made[i]);
  }
  // If either copy failed, the other is closed so no descriptor leaks.
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (ends[i] >= 0) ::close(ends[i]);
  }
  return false;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (lines_ >= 0) ::close(lines_);
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::start(const std::vector<std::string>& argv, const ChildOptions& options) {
  // pid_ is set after a successful start, so a second start() on the same object is refused.
  if (pid_ > 0 || argv.empty()) return false;
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = merged_environment(options.environment);
  int pipe_ends[2] = {-1, -1};
  if (options.lines_from >= 0 && !make_pipe(pipe_ends)) return false;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  constexpr int kAppend = O_WRONLY | O_CREAT | O_APPEND;
  posix_spawn_file_actions_addopen(&actions, 0, options.input.c_str(), O_RDONLY, 0);
  // When lines_from is 1, standard output is the pipe, so the output file is opened for standard
  // error instead.
  if (options.lines_from != 1) {
    posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), kAppend, 0600);
  }
  if (!options.errors.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, options.errors.c_str(), kAppend, 0600);
  } else if (options.lines_from != 1) {
    // Standard error follows standard output into the output file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, options.output.c_str(), kAppend, 0600);
  }
  if (options.lines_from >= 0) {
    // dup2 clears close-on-exec on its target, so the write end reaches the child as lines_from
    // while the original closes at exec.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], options.lines_from);
  }
  // After the opens, so that relative paths of files name the test's own folder.
  if (!options.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  }
  const std::vector<char*> args = pointers(arguments);
  const std::vector<char*> env = pointers(environment);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that read() sees end of file once the child closes its copy.
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  if (spawned != 0) {
    if (pipe_ends[0] >= 0) ::close(pipe_ends[0]);
    return false;
  }
  pid_ = pid;
  lines_ = pipe_ends[0];
  return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  wait_until(
      [&] {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
          // A death by signal maps to 128 plus the signal, e.g. 137 for SIGKILL (9) and 143 for
          // SIGTERM (15).
          exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exit_code_.has_value() || done < 0;  // done < 0: not a child of this process
      },
      limit);
  return exit_code_;
}

std::optional<int> ChildProcess::terminate(std::chrono::milliseconds limit) {
  // No signal is sent once the exit code is known, because the process has been reaped by then.
  if (pid_ > 0 && !exit_code_) ::kill(pid_, SIGTERM);
  return wait(limit);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
  // Without a pipe, `closed` starts true, so the wait ends at once.
  bool closed = lines_ < 0;
  const bool whole =
      wait_until([&] { return closed || unread_.find('\n') != std::string::npos; }, limit,
                 [&] {
                   pollfd ready{lines_, POLLIN, 0};
                   // Each step blocks at most 200 ms in poll; a quiet pipe returns without
                   // reading.
                   if (::poll(&ready, 1, 200) <= 0) return;
                   char buffer[256];
                   const ssize_t got = ::read(lines_, buffer, sizeof buffer);
                   // End of file and a read error both count as the pipe closing.
                   if (got <= 0) {
                     closed = true;
                   } else {
                     unread_.append(buffer, static_cast<std::size_t>(got));
                   }
                 });
  const std::size_t end = unread_.find('\n');
  // A partial line stays in unread_, where unread() shows it.
  if (!whole || end == std::string::npos) return std::nullopt;
  std::string line = unread_.substr(0, end);
  unread_.erase(0, end + 1);
  return line;
}

}  // namespace postern::testing
