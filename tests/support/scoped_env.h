#pragma once
// Sets (or, with nullopt, removes) an environment variable for the life of the object.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace postern::testing {

// Sets `name` to `value`, or removes it with nullopt, for this process and the programs it starts
// (environment_posix.cpp, environment_windows.cpp).
void set_environment(const char* name, const std::optional<std::string>& value);

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set_environment(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set_environment(name_, old_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Makes `folder` the process's working folder for the life of the object.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;
  ~ScopedCurrentFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }

 private:
  std::filesystem::path previous_;
};

}  // namespace postern::testing
