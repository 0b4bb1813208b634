/*
 * Starts and reaps the end-to-end tests' child processes with posix_spawn, and brings up a private
 * Xvfb whose display number is read back through a pipe. Child::start builds owned argument and
 * environment arrays, merges the caller's changes into this process's environment and redirects
 * the standard streams before spawning. Child::wait polls with WNOHANG and caches the exit code,
 * which the destructor checks to decide whether the child still needs killing. XServer::start runs
 * Xvfb through its own Child, with the pipe's write end handed over as descriptor 3, and reads the
 * display number Xvfb writes there.
 */
#include "e2e/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace postern::testing {
namespace {

// Builds a sorted NAME=VALUE list: this process's environment first, then `changes` on top. For
// example, with PATH=/bin in the environment and changes {DISPLAY: ":5", HOME: nullopt}, the
// result holds DISPLAY=:5 and PATH=/bin, and HOME is gone.
std::vector<std::string> merged_environment(const Environment& changes) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    // The split is at the first '=', so a value may itself hold '=' ("A=b=c" gives A -> "b=c");
    // entries with no '=' are dropped.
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

}  // namespace

Child::~Child() {
  // Only a started child with no recorded exit code is killed; waitpid then reaps it so it does
  // not stay a zombie.
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Child::start(const std::vector<std::string>& argv, const Environment& changes,
                  const std::filesystem::path& output, int extra_fd, int extra_fd_as) {
  // posix_spawn takes non-const char*, so argv is copied into strings this function owns; the
  // pointers stay valid until the spawn returns.
  std::vector<std::string> arguments = argv;
  std::vector<char*> args;
  for (auto& text : arguments) args.push_back(text.data());
  args.push_back(nullptr);
  auto env_texts = merged_environment(changes);
  std::vector<char*> env;
  for (auto& text : env_texts) env.push_back(text.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdin reads /dev/null, stdout is opened on `output` for appending (created 0644 if
  // absent), and stderr is duplicated from the new stdout, so the open must come before the dup2.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, extra_fd_as);
  // posix_spawn (not posix_spawnp) does no PATH search, so argv[0] must be a usable path; pid_ is
  // filled in only on success.
  const int result = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return result == 0;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  // An exit code seen earlier is returned again at once; a Child that never started gives nullopt.
  if (exit_code_ || pid_ <= 0) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A normal exit gives its status; a signal death gives 128 + the signal, so SIGKILL (9)
      // reads as 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    // A waitpid error or the deadline ends the wait with nullopt; with a zero timeout exactly one
    // poll is made.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool XServer::start() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  // With -displayfd 3, Xvfb picks a free display and writes its number, ended by a newline, to
  // descriptor 3, which here is the pipe's write end.
  const bool started = server_.start({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0",
                                      "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                     {}, "/dev/null", pipe_fds[1], 3);
  ::close(pipe_fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads in chunks of up to 16 bytes, polling every 200 ms, until a newline arrives or 20 seconds
  // pass; a failed spawn skips the loop and leaves the text empty.
  while (started && number.find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd watched{pipe_fds[0], POLLIN, 0};
    if (::poll(&watched, 1, 200) <= 0) continue;
    char buffer[16];
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  if (number.find('\n') == std::string::npos) return false;
  // "5\n" becomes ":5".
  display_ = ":" + number.substr(0, number.find('\n'));
  return true;
}

}  // namespace postern::testing
