#pragma once
// What the tests' stand-in game client (tests/gamelib/client_program.cpp) writes into
// started.txt in its working folder when it starts: one "name=value" a line.
//   cwd     its working folder (UTF-8)
//   parent  the process id of the process that started it
//   argc    how many arguments it got
//   arg     its first argument, as the bytes it was given
//   program     its own file, its links followed (UTF-8)
//   client_lib  its POSTERN_CLIENT_LIB variable: the loader's Client.lib (UTF-8)
// It then lives a moment (0.2 s) and ends with exit code 3. Header only: the client uses it too.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace postern::testing {

inline constexpr int kClientExitCode = 3;

// The values the client wrote into `folder`/started.txt; none when it has not.
inline std::map<std::string, std::string> read_client_start(const std::filesystem::path& folder) {
  std::map<std::string, std::string> values;
  std::ifstream in(folder / "started.txt", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

}  // namespace postern::testing
