#pragma once
// The built demo operator as a child process of a test: started with its arguments, its first
// line of output read (the line that names its ports), stopped with SIGTERM.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace postern::testing {

class OperatorProcess {
 public:
  OperatorProcess() = default;
  OperatorProcess(const OperatorProcess&) = delete;
  OperatorProcess& operator=(const OperatorProcess&) = delete;
  // A process still running is killed.
  ~OperatorProcess();

  // Starts `program` with `arguments`, its error output appended to `log`, and waits up to 60 s
  // for its first line. Empty problem: it started, and first_line() holds that line.
  std::string start(const std::string& program, std::vector<std::string> arguments,
                    const std::filesystem::path& log);
  const std::string& first_line() const { return first_line_; }
  // The running process, or -1.
  pid_t pid() const { return pid_; }

  // The exit code after SIGTERM (128 + signal when a signal ended it), or -1 when it did not
  // end within 30 s.
  int stop();

 private:
  pid_t pid_ = -1;
  std::string first_line_;
};

}  // namespace postern::testing
