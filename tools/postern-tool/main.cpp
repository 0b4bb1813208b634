// postern-tool: the operator's commands (brand a launcher copy, and more as the launcher grows).
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

void usage() {
  std::fputs(
      "usage: postern-tool GROUP COMMAND ...\n"
      "  record append OPERATOR_ID DEFAULT_GAME_ID INSTALL_FOLDER INPUT OUTPUT\n"
      "      write OUTPUT: the launcher INPUT branded with the record (texts taken as UTF-8)\n"
      "  record show FILE\n"
      "      print the record of a launcher copy, or the failure code the launcher would show\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  postern::tool::Args rest(argv + 2, argv + argc);
  if (std::strcmp(argv[1], "record") == 0) return postern::tool::record_command(rest);
  usage();
  return 2;
}
