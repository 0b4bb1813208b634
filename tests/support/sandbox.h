#pragma once
// A fixture that gives each test its own temporary folder, removed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/bytes.h"

namespace postern::testing {

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& dir() const { return dir_; }
  // Writes a file below the sandbox (folders created) and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative, ByteView contents);
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents) {
    return write(relative, as_bytes(contents));
  }

 private:
  std::filesystem::path dir_;
};

Bytes read_file(const std::filesystem::path& file);

// Twelve random hexadecimal digits: a name that tests running at the same time do not share.
std::string random_suffix();

// What a command printed and how it ended.
struct CommandRun {
  int status = -1;     // its exit code; -1 when it could not run or was killed
  std::string output;  // standard output only
  std::string errors;  // standard error
};

// `text` (UTF-8) as one word of run_command's shell and of the program's arguments, quoted as
// they read it.
std::string shell_text(std::string_view text);
// `path` as one such word (on Windows made absolute, with the system's separators).
std::string shell_word(const std::filesystem::path& path);

// Runs `command` (UTF-8) through the shell, standard error into `errors_file` (so that `output` is
// exactly what the command printed on its standard output).
CommandRun run_command(const std::string& command, const std::filesystem::path& errors_file);

// Whether the system marks the files that may run with an execute bit (POSIX). Windows has none:
// it runs a file by its contents, whatever its modes.
bool system_has_execute_bit();

}  // namespace postern::testing
