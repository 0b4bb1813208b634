#include <signal.h>
#include <unistd.h>

#include "gamelib/process_facts.h"

namespace postern::testing {

std::int64_t own_process_id() {
  return ::getpid();
}

std::int64_t parent_process_id() {
  return ::getppid();
}

bool process_is_gone(std::int64_t id) {
  // A child that ended but was not reaped still answers.
  return ::kill(static_cast<pid_t>(id), 0) != 0;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace postern::testing
