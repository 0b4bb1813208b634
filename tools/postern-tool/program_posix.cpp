// The arguments are bytes as the shell passed them (UTF-8 in the operator's locale); the
// standard streams pass bytes through as they are.
#include "program.h"

namespace postern::tool {

Args program_arguments(int argc, char** argv) {
  return Args(argv + 1, argv + argc);
}

}  // namespace postern::tool
