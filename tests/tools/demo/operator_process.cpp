/*
 * Runs the demo operator as a child through posix_spawn, with its stdout on a pipe and its stderr
 * appended to a log file. start blocks until the first full line arrives or 60 s pass, keeps that
 * line and closes the pipe. stop sends SIGTERM and polls for the exit for up to 30 s. The
 * destructor kills and reaps any child that stop has not reaped.
 */
#include "tools/demo/operator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace postern::testing {

OperatorProcess::~OperatorProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string OperatorProcess::start(const std::string& program, std::vector<std::string> arguments,
                                   const std::filesystem::path& log) {
  int out[2];
  // O_CLOEXEC keeps both ends out of the child, but the dup2 onto fd 1 carries no such flag, so
  // only the child's stdout holds the write end.
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    pid_ = -1;
    return "cannot start " + program;
  }
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{out[0], POLLIN, 0};
    // The 200 ms poll timeout lets the deadline be checked even while nothing arrives.
    if (::poll(&wait, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  // Without a newline, find gives npos and substr keeps the whole partial text.
  first_line_ = line.substr(0, line.find('\n'));
  return line.find('\n') == std::string::npos ? "the demo operator did not start; it said: " + line
                                              : "";
}

int OperatorProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A child ended by a signal reports 128 plus its number, for example 143 for SIGTERM (15).
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On timeout pid_ stays set, so the destructor still kills the child with SIGKILL.
  return -1;
}

}  // namespace postern::testing
