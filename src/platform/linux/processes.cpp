// Starting programs: let go (start_process) or kept as a child behind a handle (start_child).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/linux/linux_platform.h"
#include "platform/linux/posix_support.h"

extern char** environ;

namespace postern {
namespace {

namespace fs = std::filesystem;
using posix::FileDescriptor;

// Everything a child needs between fork() and execve(), prepared before the fork: after it only
// async-signal-safe calls may run, since other threads may hold locks (malloc's among them).
// Not movable: the pointer tables point into the strings.
class ExecPlan {
 public:
  ExecPlan(const fs::path& program, const std::vector<std::string>& arguments)
      : program_(program.string()) {
    texts_.reserve(arguments.size() + 1);
    texts_.push_back(program_);
    texts_.insert(texts_.end(), arguments.begin(), arguments.end());
    for (auto& text : texts_) argv_.push_back(text.data());
    argv_.push_back(nullptr);
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    open_max_ = open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : 1024;
  }
  ExecPlan(const ExecPlan&) = delete;
  ExecPlan& operator=(const ExecPlan&) = delete;

  // The launcher's environment with `extra` added; a later entry replaces an earlier one of the
  // same name.
  void set_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      environment_.emplace_back(*entry);
    }
    for (const auto& variable : extra) {
      // A named variable rather than a structured binding: clang before 16 cannot capture one.
      const std::string& name = variable.first;
      std::erase_if(environment_, [&](const std::string& entry) { return name_of(entry) == name; });
      environment_.push_back(name + "=" + variable.second);
    }
    for (auto& entry : environment_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
  void set_working_folder(const fs::path& folder) { working_folder_ = folder.string(); }

  // In the forked child; never returns. A failure before the program runs writes its errno to
  // `report`, which is close-on-exec: a successful exec closes it unwritten.
  [[noreturn]] void exec_in_child(int report) const noexcept {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &plain, nullptr);
    // A descriptor a library opened without close-on-exec would otherwise live on in the
    // program (a lock held past the launcher's end, a socket that never reads end-of-file).
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < open_max_; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
      }
    }
    if (!working_folder_.empty() && ::chdir(working_folder_.c_str()) != 0) fail(report);
    ::execve(program_.c_str(), argv_.data(), envp_.empty() ? environ : envp_.data());
    fail(report);
  }

 private:
  [[noreturn]] static void fail(int report) noexcept {
    const int error = errno;
    [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
    ::_exit(127);
  }

  std::string program_;
  std::vector<std::string> texts_;
  std::vector<char*> argv_;
  std::vector<std::string> environment_;
  std::vector<char*> envp_;  // empty: the launcher's own
  std::string working_folder_;
  int open_max_ = 1024;
};

// A close-on-exec pipe: the child writes to the second, the parent reads the first.
bool open_report_pipe(FileDescriptor& read_end, FileDescriptor& write_end) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return false;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return true;
}

// True when the exec succeeded: the pipe closed without a word.
bool exec_succeeded(const FileDescriptor& report_read) {
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

pid_t wait_blocking(pid_t pid, int& status) {
  pid_t result = 0;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result;
}

void* reap_one(void* pid_as_pointer) {
  int status = 0;
  wait_blocking(static_cast<pid_t>(reinterpret_cast<std::intptr_t>(pid_as_pointer)), status);
  return nullptr;
}

// A handle let go while its child runs leaves the child to this thread. Ending the child instead
// would end programs meant to outlive whatever started them (the game client after its window
// is gone); leaving the wait to the owner is a rule every owner would have to keep on every
// path, and a zombie per forgotten path is its price. SIGCHLD stays GLib's (its child watches
// reap only their own children), so the reaper waits for its one child by id and holds nothing
// else: detached, it may outlive every object of the launcher and simply ends with the process.
void reap_in_background(pid_t pid) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // Without a thread the child stays a zombie until the launcher ends; nothing better is left.
  pthread_create(&thread, &attributes, reap_one,
                 reinterpret_cast<void*>(static_cast<std::intptr_t>(pid)));
  pthread_attr_destroy(&attributes);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class LinuxChildProcess final : public ChildProcess {
 public:
  explicit LinuxChildProcess(pid_t pid)
      // A pidfd wakes a waiter the moment the child ends and signals exactly this process; on
      // kernels before 5.3 the waiter polls and kill() uses the id, which stays ours until
      // reaped.
      : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

  ~LinuxChildProcess() override {
    std::lock_guard guard(mutex_);
    if (!reap_locked()) reap_in_background(pid_);
  }

  std::int64_t id() const override { return pid_; }

  bool running() override {
    std::lock_guard guard(mutex_);
    return !reap_locked();
  }

  std::optional<int> wait_for(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      int pidfd = -1;
      {
        std::lock_guard guard(mutex_);
        if (reap_locked()) return exit_code_;
        pidfd = pidfd_.get();
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return std::nullopt;
      if (pidfd >= 0) {
        // The descriptor stays open until this handle goes, which no waiter outlives.
        pollfd watched{pidfd, POLLIN, 0};
        ::poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
      } else {
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
      }
    }
  }

  void terminate() override { send(SIGTERM); }
  void kill() override { send(SIGKILL); }

 private:
  // True once the child has ended and been reaped. Reaping happens only here, under the lock,
  // and signals are sent only under it before that: a signal never reaches a reused id.
  bool reap_locked() {
    if (exit_code_) return true;
    int status = 0;
    pid_t result = 0;
    do {
      result = ::waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return false;
    // ECHILD: someone else reaped it (a waitpid(-1) elsewhere, or SIGCHLD set to be ignored).
    exit_code_ = result == pid_ ? exit_code_of(status) : -1;
    return true;
  }

  void send(int signal) {
    std::lock_guard guard(mutex_);
    if (reap_locked()) return;
    if (pidfd_ && ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0) == 0) {
      return;
    }
    ::kill(pid_, signal);
  }

  const pid_t pid_;
  FileDescriptor pidfd_;
  std::mutex mutex_;
  std::optional<int> exit_code_;
};

}  // namespace

// The middle process of start_process ends at once and is reaped here; the program, adopted by
// init (or the session's subreaper), is never the launcher's to reap.
bool LinuxPlatform::start_process(const fs::path& program,
                                  const std::vector<std::string>& arguments) {
  const ExecPlan plan(program, arguments);
  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  FileDescriptor report_read, report_write;
  if (!open_report_pipe(report_read, report_write)) return false;

  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    ::setsid();
    const pid_t program_pid = ::fork();
    if (program_pid == 0) plan.exec_in_child(report_write.get());
    ::_exit(program_pid < 0 ? 1 : 0);
  }
  report_write.reset();
  int status = 0;
  wait_blocking(middle, status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return exec_succeeded(report_read);
}

std::unique_ptr<ChildProcess> LinuxPlatform::start_child(const ProcessStart& start) {
  auto holds_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (start.program.empty() || holds_nul(start.program.string()) ||
      holds_nul(start.working_folder.string()) ||
      std::any_of(start.arguments.begin(), start.arguments.end(), holds_nul)) {
    return nullptr;
  }
  for (const auto& [name, value] : start.environment) {
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) ||
        holds_nul(value)) {
      return nullptr;
    }
  }
  // The child changes its folder before the exec, where a relative path would be read anew.
  std::error_code error;
  const fs::path program = fs::absolute(start.program, error);
  if (error) return nullptr;

  ExecPlan plan(program, start.arguments);
  plan.set_environment(start.environment);
  plan.set_working_folder(start.working_folder);
  FileDescriptor report_read, report_write;
  if (!open_report_pipe(report_read, report_write)) return nullptr;

  const pid_t pid = ::fork();
  if (pid < 0) return nullptr;
  if (pid == 0) plan.exec_in_child(report_write.get());
  report_write.reset();
  if (!exec_succeeded(report_read)) {
    int status = 0;
    wait_blocking(pid, status);
    return nullptr;
  }
  return std::make_unique<LinuxChildProcess>(pid);
}

}  // namespace postern
