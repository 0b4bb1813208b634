#pragma once
// What the stand-in game client and its tests ask of the system about processes; one file for
// each system (process_facts_posix.cpp, process_facts_windows.cpp).
#include <cstdint>
#include <string>
#include <vector>

namespace postern::testing {

std::int64_t own_process_id();
std::int64_t parent_process_id();
// True once the process `id` has ended and its parent has let go of it (reaped it, closed its
// handle).
bool process_is_gone(std::int64_t id);
// The running program's own file, its links followed, in UTF-8.
std::string own_program_path();
// The value of the environment variable `name` in UTF-8; empty when it is not set.
std::string environment_value(const std::string& name);
// The program's arguments after its name, as the bytes its starter gave them (on Windows read
// from the wide command line and given in GBK, the game's code page).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace postern::testing
