/*
 * Answers the process questions on POSIX: ids from getpid and getppid, liveness through signal 0,
 * the program path from /proc/self/exe, and arguments straight from argv.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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
  // argc 0 gives an empty list; otherwise argv[0], the program name, is left out.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string own_program_path() {
  std::error_code error;
  // On failure the error is dropped and the path comes back empty.
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::string environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

}  // namespace postern::testing
