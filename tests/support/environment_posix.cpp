#include <cstdlib>

#include "support/scoped_env.h"

namespace postern::testing {

void set_environment(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace postern::testing
