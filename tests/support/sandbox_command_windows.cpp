// run_command through Windows' command interpreter (cmd.exe), which takes the same "2>" form.
#include <cstdio>

#include "support/sandbox.h"

namespace postern::testing {

CommandRun run_command(const std::string& command, const std::filesystem::path& errors_file) {
  const std::string line = command + " 2>\"" + errors_file.string() + "\"";
  CommandRun result;
  FILE* pipe = _popen(line.c_str(), "rb");
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, n);
  }
  result.status = _pclose(pipe);
  result.errors = to_string(read_file(errors_file));
  return result;
}

}  // namespace postern::testing
