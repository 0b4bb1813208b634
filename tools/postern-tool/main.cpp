// postern-tool: the operator's commands (brand a launcher copy, make and inspect server lists, and
// more as the launcher grows).
#include <cstdio>
#include <string>

#include "commands.h"
#include "program.h"

namespace {

// Printed to stderr, never stdout, so it cannot mix with a command's JSON output; each caller
// follows it with exit code 2.
void usage() {
  std::fputs(
      "usage: postern-tool GROUP COMMAND ...\n"
      "  record append OPERATOR_ID DEFAULT_GAME_ID INSTALL_FOLDER INPUT OUTPUT\n"
      "      write OUTPUT: the launcher INPUT branded with the record (texts taken as UTF-8)\n"
      "  record show FILE\n"
      "      print the record of a launcher copy, or the failure code the launcher would show\n"
      "  serverlist wrap [--plain] DOCUMENT OUTPUT\n"
      "      write the page that carries a server list document (GBK text) wrapped; with\n"
      "      --plain, the document itself with the plain-document marker it needs to be served\n"
      "  serverlist unwrap INPUT OUTPUT\n"
      "      write the document a launcher reads from a page, a plain document or a TCP frame\n"
      "  serverlist show [--chosen] INPUT\n"
      "      print the settings, upgrade entries, groups and servers a launcher reads, as JSON;\n"
      "      --chosen: as after the player's first choice of a game (no self-update entry)\n"
      "  serverlist frame DOCUMENT OUTPUT\n"
      "      write the TCP list server's reply that carries the document\n"
      "  files-json --url BASE [--updatetime TEXT] FOLDER\n"
      "      print the component list (files.json) for the component files in FOLDER\n"
      "  upgrade-line --kind K --folder F --file NAME --url URL [FILE]\n"
      "      print a server list's \"Upgrade\" value for a file, its digest computed from FILE\n"
      "  package build --client FILE [OPTION...] OUTPUT\n"
      "      write a client package: the client, its configuration, patch, data file, plug-ins\n"
      "  package show PACKAGE\n"
      "      print the configuration and the payloads a launcher reads, as JSON\n"
      "  sign --key PRIVATE.pem FILE\n"
      "      write FILE.sig, the Ed25519 signature a launcher checks before a self-update\n",
      stderr);
}

}  // namespace

// The group is the first word after the program name; each group command gets the remaining words
// and its exit code becomes the process's.
int main(int argc, char** argv) {
  // On both systems the arguments arrive as UTF-8, on Windows converted from the wide command
  // line.
  const postern::tool::Args args = postern::tool::program_arguments(argc, argv);
  if (args.empty()) {
    usage();
    return 2;
  }
  const std::string& group = args[0];
  // The group word itself is dropped, so each command sees its own subcommand first.
  postern::tool::Args rest(args.begin() + 1, args.end());
  if (group == "record") return postern::tool::record_command(rest);
  if (group == "serverlist") return postern::tool::serverlist_command(rest);
  // Both names go to one function, which gets the group word to tell them apart.
  if (group == "files-json" || group == "upgrade-line") {
    return postern::tool::update_command(group, rest);
  }
  if (group == "package") return postern::tool::package_command(rest);
  if (group == "sign") return postern::tool::sign_command(rest);
  // An unknown group ends the same way as no arguments at all: usage and exit code 2.
  usage();
  return 2;
}
