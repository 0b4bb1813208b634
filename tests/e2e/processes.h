#pragma once
// Programs the end-to-end tests start: the launcher, the operator tool and a private X server.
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

// A process this test started; it is killed (by its id) if the object goes while the process
// still runs.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Standard output and error go to `output` (appended); `extra_fd` is handed to the child as
  // `extra_fd_as` when given.
  bool start(const std::vector<std::string>& argv, const Environment& changes,
             const std::filesystem::path& output = "/dev/null", int extra_fd = -1,
             int extra_fd_as = -1);

  // The exit code, or nullopt while it still runs after `timeout`; a death by signal reads as
  // 128 + the signal.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// An Xvfb on a display number it picks itself (-displayfd), so test programs can run side by
// side. Stopped with the object.
class XServer {
 public:
  bool start();
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

}  // namespace postern::testing
