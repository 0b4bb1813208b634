#pragma once
// What the tool takes from the system it runs on: its arguments in UTF-8 and standard streams that
// pass bytes through unchanged (program_posix.cpp, program_windows.cpp).
#include "commands.h"

namespace postern::tool {

// The arguments after the program's name.
Args program_arguments(int argc, char** argv);

}  // namespace postern::tool
