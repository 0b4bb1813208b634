/*
 * Sets, or removes when value is null, an environment variable of this process.
 */
#include <cstdlib>

#include "support/scoped_env.h"

namespace postern::testing {

void set_environment(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace postern::testing
