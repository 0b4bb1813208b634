#pragma once
// Sets (or, with nullopt, removes) an environment variable for the life of the object.
#include <cstdlib>
#include <optional>
#include <string>

namespace postern::testing {

// Sets `name` to `value` in this process's environment, or removes it with nullopt.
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

}  // namespace postern::testing
