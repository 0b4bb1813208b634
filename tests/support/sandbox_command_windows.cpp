// run_command through Windows' command interpreter (cmd.exe), which takes the same "2>" form. The
// command goes to it in UTF-16, so that names outside the system's code page arrive whole.
#include <cstdio>

#include "base/text_codecs.h"
#include "support/sandbox.h"

namespace postern::testing {

// In double quotes as the C runtime splits a command line: the backslashes before a quote (and
// before the closing one) doubled, a quote escaped. (cmd.exe itself takes a text in quotes as
// it is; the tests' texts hold none of its "%name%" forms.)
std::string shell_text(std::string_view text) {
  std::string word = "\"";
  std::size_t backslashes = 0;
  for (const char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    word.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    word += c;
  }
  word.append(backslashes * 2, '\\');
  return word + "\"";
}

std::string shell_word(const std::filesystem::path& path) {
  return shell_text(utf8_from_path(std::filesystem::absolute(path).make_preferred()));
}

CommandRun run_command(const std::string& command, const std::filesystem::path& errors_file) {
  // cmd.exe /c drops the first and the last quote of its line when it starts with one: a pair
  // around the whole keeps the words' own quotes. (path_from_utf8: UTF-8 to the wide form.)
  const std::wstring line =
      path_from_utf8("\"" + command + " 2>" + shell_word(errors_file) + "\"").wstring();
  CommandRun result;
  FILE* pipe = _wpopen(line.c_str(), L"rb");
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, n);
  }
  result.status = _pclose(pipe);
  result.errors = to_string(read_file(errors_file));
  return result;
}

bool system_has_execute_bit() {
  return false;
}

}  // namespace postern::testing
