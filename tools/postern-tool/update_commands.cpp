// postern-tool files-json and upgrade-line: what an operator publishes so that launchers keep their
// components and the game's files current.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/md5.h"
#include "base/text_codecs.h"
#include "commands.h"
#include "serverlist/upgrade_value.h"
#include "update/component_list.h"

namespace postern::tool {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFilesJsonUsage =
    "usage: postern-tool files-json --url BASE [--updatetime TEXT] FOLDER\n"
    "Prints the component list (files.json) for the component files in FOLDER: Load.dll\n"
    "(required), gxxvornlog.dll, RizIzaravedu.dll, davUveClient.dat, each with its upper-case MD5\n"
    "and its address BASE/NAME. \"updatetime\" is TEXT, or the newest file's time.\n";

constexpr const char* kUpgradeLineUsage =
    "usage: postern-tool upgrade-line --kind K --folder F --file NAME --url URL [FILE]\n"
    "Prints a server list's \"Upgrade\" value (GBK) for the file: KIND FOLDER NAME MD5 URL, the\n"
    "digest (upper case) computed from FILE (default: NAME). Kinds: 0 game file, 1 launcher,\n"
    "2 patch archive, 3 module component, 4 client package. FOLDER is relative to the game\n"
    "folder for kinds 0 and 2 (\".\" for the game folder itself). Write it into the list's\n"
    "[Upgrade] section under a key from -1 to 49: \"0=VALUE\".\n";

// Each optional stays empty unless its option was given; words that are not options collect in
// positional.
struct Options {
  std::optional<std::string> kind, folder, file, url, updatetime;
  std::vector<std::string> positional;
  bool help = false;
};

// The named options of a command, each with a value, and the words that are none. Empty text:
// parsed; otherwise the problem.
std::string parse(const Args& args, Options& options, bool upgrade_line) {
  // "--help" may appear anywhere. A later repeat of an option overwrites the earlier value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--help") {
      options.help = true;
      continue;
    }
    if (!word.starts_with("--")) {
      options.positional.push_back(word);
      continue;
    }
    std::optional<std::string>* slot = nullptr;
    if (word == "--url") slot = &options.url;
    // Options that belong to the other command are rejected, so --updatetime given to upgrade-line
    // yields "unknown option --updatetime".
    if (upgrade_line && word == "--kind") slot = &options.kind;
    if (upgrade_line && word == "--folder") slot = &options.folder;
    if (upgrade_line && word == "--file") slot = &options.file;
    if (!upgrade_line && word == "--updatetime") slot = &options.updatetime;
    if (slot == nullptr) return "unknown option " + word;
    // The next word is always taken as the value, even when it starts with "--".
    if (i + 1 == args.size()) return word + " needs a value";
    *slot = args[++i];
  }
  return {};
}

// Prints the problem and then the full usage, returning 2 like the other usage errors.
int usage_error(const std::string& problem, const char* usage) {
  std::fprintf(stderr, "postern-tool: %s\n%s", problem.c_str(), usage);
  return 2;
}

int files_json(const Args& args) {
  Options options;
  if (std::string problem = parse(args, options, false); !problem.empty()) {
    return usage_error(problem, kFilesJsonUsage);
  }
  // --help is honoured only after parsing succeeds, so a bad option still fails. Help goes to
  // stdout and exits 0 unless printing fails.
  if (options.help) return std::fputs(kFilesJsonUsage, stdout) < 0 ? 1 : 0;
  if (options.positional.size() != 1) return usage_error("one FOLDER is needed", kFilesJsonUsage);
  if (!options.url) return usage_error("--url BASE is needed", kFilesJsonUsage);
  if (!ascii_starts_with_ignoring_case(*options.url, "http://") &&
      !ascii_starts_with_ignoring_case(*options.url, "https://")) {
    return usage_error("--url must be an http:// or https:// address", kFilesJsonUsage);
  }
  const fs::path folder = path_from_utf8(options.positional[0]);
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    std::fprintf(stderr, "postern-tool: %s is no folder\n", utf8_from_path(folder).c_str());
    return 1;
  }
  // The result carries a problem text, the components found, the names it ignored, the component
  // names missing, and the newest file time.
  const ComponentFolder read = read_component_folder(folder, *options.url);
  if (!read.problem.empty()) {
    std::fprintf(stderr, "postern-tool: %s\n", read.problem.c_str());
    return 1;
  }
  for (const std::string& name : read.ignored) {
    std::fprintf(stderr, "postern-tool: %s left out: no component a launcher reads\n",
                 name.c_str());
  }
  for (std::string_view name : read.missing) {
    // Only the first entry of kComponentKeys is required. Its absence stops with exit 1, while
    // every other missing name only prints a warning.
    if (name == kComponentKeys.front().file) {
      std::fprintf(stderr,
                   "postern-tool: %s has no %s, which every launch needs (launchers stop with "
                   "error 0010 without it)\n",
                   utf8_from_path(folder).c_str(), kComponentKeys.front().file.data());
      return 1;
    }
    std::fprintf(stderr, "postern-tool: no %.*s in the folder: its keys are left out\n",
                 static_cast<int>(name.size()), name.data());
  }
  // An explicit --updatetime text is used verbatim; otherwise the newest component file's time is
  // formatted.
  const std::string time = options.updatetime ? *options.updatetime : update_time_text(read.newest);
  const std::string json = component_list_json(time, read.components);
  const bool written = std::fwrite(json.data(), 1, json.size(), stdout) == json.size();
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}

int upgrade_line(const Args& args) {
  Options options;
  if (std::string problem = parse(args, options, true); !problem.empty()) {
    return usage_error(problem, kUpgradeLineUsage);
  }
  if (options.help) return std::fputs(kUpgradeLineUsage, stdout) < 0 ? 1 : 0;
  if (!options.kind || !options.folder || !options.file || !options.url) {
    return usage_error("--kind, --folder, --file and --url are needed", kUpgradeLineUsage);
  }
  if (options.positional.size() > 1) return usage_error("at most one FILE", kUpgradeLineUsage);
  int number = -1;
  const std::string& kind = *options.kind;
  // A non-number or a number with trailing text, such as "2x", leaves number at -1 before it is
  // mapped to a kind.
  auto [end, failed] = std::from_chars(kind.data(), kind.data() + kind.size(), number);
  if (failed != std::errc() || end != kind.data() + kind.size()) number = -1;

  UpgradeEntry entry;
  entry.kind = upgrade_kind_from_number(number);
  entry.folder = utf8_to_gbk(Utf8View(*options.folder));
  entry.file = utf8_to_gbk(Utf8View(*options.file));
  entry.url = utf8_to_gbk(Utf8View(*options.url));
  // A stand-in digest, so that the fields are checked before the file is read.
  entry.md5 = std::string(32, '0');
  // The fields are validated before any file is read, so a bad kind, folder, name or URL fails
  // without hashing.
  if (std::string problem = upgrade_value_problem(entry); !problem.empty()) {
    return usage_error(problem, kUpgradeLineUsage);
  }
  const fs::path file =
      path_from_utf8(options.positional.empty() ? *options.file : options.positional[0]);
  const std::optional<std::string> md5 = md5_file_hex(file);
  if (!md5) {
    std::fprintf(stderr, "postern-tool: cannot read %s\n", utf8_from_path(file).c_str());
    return 1;
  }
  entry.md5.clear();
  // Upper case serves every kind: module components compare it exactly, the others without case.
  for (char c : *md5) entry.md5 += ascii_upper(c);
  // The value is written as GBK bytes unchanged, with one newline after it.
  const GbkString line = upgrade_value(entry) + "\n";
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// name is the command word itself. An unknown name prints both usage texts and returns 2.
int update_command(const std::string& name, const Args& args) {
  if (name == "files-json") return files_json(args);
  if (name == "upgrade-line") return upgrade_line(args);
  std::fputs(kFilesJsonUsage, stderr);
  std::fputs(kUpgradeLineUsage, stderr);
  return 2;
}

}  // namespace postern::tool
