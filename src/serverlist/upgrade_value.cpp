/*
 * Checks an upgrade entry field by field and joins an accepted one into the space-separated value
 * that a server list's parse splits back into the same five fields. upgrade_value_problem runs its
 * checks in a fixed order and returns the first failure; upgrade_value checks nothing itself.
 */
#include "serverlist/upgrade_value.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/text_codecs.h"

namespace postern {
namespace {

// The launcher's self-update entry forces a download with this in place of a digest.
constexpr std::string_view kForcedLauncherDigest = "111";

// The parse splits the value at spaces and the document at line ends.
std::string token_problem(std::string_view what, GbkView token) {
  // Empty means the token passes; `what` starts each message.
  if (token.empty()) return std::string(what) + " is empty";
  if (token.find(' ') != GbkView::npos) {
    return std::string(what) + " holds a space, where the launcher splits the value";
  }
  // Bytes from 0x80 up, which GBK characters use, stay high after the cast and pass.
  const bool control = std::any_of(token.begin(), token.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (control) return std::string(what) + " holds a control character";
  return {};
}

// The pieces of `path` between separators, found character by character: a backslash is also
// the second byte of some GBK characters (運 ends in one).
std::vector<GbkView> path_steps(GbkView path) {
  // Splitting on decoded units keeps a backslash byte inside a character from ending a step;
  // offsets[i] is unit i's byte position. "a\b" gives "a" and "b"; "/x" gives "" and "x".
  const GbkCharacters characters = gbk_characters(path);
  std::vector<GbkView> steps;
  std::size_t start = 0;
  for (std::size_t i = 0; i < characters.units.size(); ++i) {
    const char16_t unit = characters.units[i];
    if (unit != u'/' && unit != u'\\') continue;
    const std::size_t at = characters.offsets[i];
    steps.push_back(path.substr(start, at - start));
    start = at + 1;
  }
  steps.push_back(path.substr(start));
  return steps;
}

// Absolute ("/x", "\x", "C:x") or with a ".." step.
bool leaves_folder(GbkView path) {
  // "C:x" is caught by its second byte; a leading separator shows as an empty first step, while
  // "." is one step "." and passes.
  if (path.size() >= 2 && path[1] == ':') return true;
  const std::vector<GbkView> steps = path_steps(path);
  return steps.front().empty() || std::find(steps.begin(), steps.end(), "..") != steps.end();
}

bool is_digest(GbkView md5) {
  return md5.size() == 32 && std::all_of(md5.begin(), md5.end(), [](char c) {
           return (c >= '0' && c <= '9') || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f');
         });
}

}  // namespace

std::string upgrade_value_problem(const UpgradeEntry& entry) {
  if (entry.kind == UpgradeKind::other) {
    return "the kind must be 0 (game file), 1 (launcher), 2 (patch archive), 3 (module "
           "component) or 4 (client package)";
  }
  // Checked in this order, so an entry with several problems reports the first.
  for (auto [what, token] : {std::pair<std::string_view, GbkView>{"the folder", entry.folder},
                             {"the file", entry.file},
                             {"the digest", entry.md5},
                             {"the address", entry.url}}) {
    if (std::string problem = token_problem(what, token); !problem.empty()) return problem;
  }
  const bool in_game_folder =
      entry.kind == UpgradeKind::game_file || entry.kind == UpgradeKind::patch_archive;
  if (in_game_folder && leaves_folder(entry.folder)) {
    return "the folder must lie inside the game folder (relative, without \"..\"; \".\" is the "
           "game folder itself)";
  }
  // More than one step means a separator, e.g. "sub/a.dll" gives two steps.
  if (path_steps(entry.file).size() > 1 || entry.file == "." || entry.file == "..") {
    return "the file must be a name; put its folders into the folder";
  }
  // On any other kind "111" fails the 32-digit check.
  const bool forced = entry.kind == UpgradeKind::launcher && entry.md5 == kForcedLauncherDigest;
  if (!forced && !is_digest(entry.md5)) {
    return "the digest must be 32 hexadecimal digits (or 111 on a launcher entry, which forces "
           "the update)";
  }
  if (!ascii_starts_with_ignoring_case(entry.url, "http://") &&
      !ascii_starts_with_ignoring_case(entry.url, "https://")) {
    return "the address must be an http:// or https:// address";
  }
  return {};
}

GbkString upgrade_value(const UpgradeEntry& entry) {
  // No field holds a space after token_problem, so splitting at spaces gives exactly five fields.
  return std::to_string(upgrade_kind_number(entry.kind)) + " " + entry.folder + " " + entry.file +
         " " + entry.md5 + " " + entry.url;
}

}  // namespace postern
