// run_command through the POSIX shell, and the system's execute bit.
#include <sys/wait.h>

#include <cstdio>

#include "support/sandbox.h"

namespace postern::testing {

// Wraps the text in single quotes and turns each quote inside into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s' and the shell expands nothing in it.
std::string shell_text(std::string_view text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string shell_word(const std::filesystem::path& path) {
  return shell_text(path.string());
}

// The shell's 2> sends stderr to errors_file while stdout is read from the pipe until EOF; if
// popen fails, the default CommandRun comes back and errors_file is never read.
CommandRun run_command(const std::string& command, const std::filesystem::path& errors_file) {
  const std::string line = command + " 2>" + shell_word(errors_file);
  CommandRun result;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  // A child ended by a signal has no exit code, so status becomes -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.errors = to_string(read_file(errors_file));
  return result;
}

bool system_has_execute_bit() {
  return true;
}

}  // namespace postern::testing
