#pragma once
// A program a test starts and watches: its arguments, changes to the environment, a working
// folder and where its input and output go; its exit code, waited for with a limit; SIGTERM to end
// it as a user's session would. A process that still runs when the object goes is killed (by its
// id) and reaped, so a failing test leaves nothing behind.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace postern::testing {

// Changes to the test's own environment: a value sets a variable, nullopt removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

struct ChildOptions {
  Environment environment;
  std::filesystem::path working_folder;        // empty: the test's own
  std::filesystem::path input = "/dev/null";   // standard input
  std::filesystem::path output = "/dev/null";  // standard output and error, appended
  std::filesystem::path errors;                // not empty: standard error apart, appended
  // When not -1, this descriptor of the child (1: its standard output) is a pipe that
  // read_line() reads; standard output then goes nowhere else.
  int lines_from = -1;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts `argv` (a program without a "/" is looked for on the PATH); false when it could not
  // be started. Once per object.
  bool start(const std::vector<std::string>& argv, const ChildOptions& options = {});
  // The process's id; -1 before a start.
  pid_t pid() const { return pid_; }

  // The exit code, or nullopt while it still runs after `limit`; a death by a signal reads as
  // 128 + the signal.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running() { return pid_ > 0 && !wait(std::chrono::milliseconds(0)).has_value(); }
  // SIGTERM, then wait() up to `limit`.
  std::optional<int> terminate(std::chrono::milliseconds limit);

  // The next line the child writes to its `lines_from` descriptor, without the line end; nullopt
  // when none came whole within `limit` or the child closed it first (unread() has what came).
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  const std::string& unread() const { return unread_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  int lines_ = -1;
  std::string unread_;
};

}  // namespace postern::testing
