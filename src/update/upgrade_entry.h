#pragma once
#include <vector>

#include "base/bytes.h"

namespace postern {

// Who put an entry in the upgrade list. Entries belong to whoever listed them: a server list's
// parse replaces only the entries that server lists gave, so the launcher's own self-update entry
// (from the catalogue's check) survives the first list that arrives after it. The launch lists
// the components and the client package of the game it starts; only its component entries may
// name a folder outside the game folder.
enum class UpgradeSource { server_list, launcher, launch };

// What the update window does with an entry. The numbers are those of a server list's "Upgrade"
// lines. Any other number is `other`: such an entry does nothing, but it still counts for the
// progress display, so it stays in the list.
enum class UpgradeKind : int {
  game_file = 0,         // folder\file under the game folder, checked by MD5
  launcher = 1,          // the launcher's own executable; "111" as the MD5 forces the update
  patch_archive = 2,     // like a game file, then extracted into its folder
  module_component = 3,  // folder (a full path) + file, checked by upper-case MD5
  client_package = 4,    // the game folder's Client.exe, judged by its size
  other = -1,
};

// The kind a server list's number names; a number outside 0 to 4 is `other`.
constexpr UpgradeKind upgrade_kind_from_number(int number) {
  return number >= 0 && number <= 4 ? static_cast<UpgradeKind>(number) : UpgradeKind::other;
}

// The number a server list gives for the kind; -1 for `other`.
constexpr int upgrade_kind_number(UpgradeKind kind) {
  return static_cast<int>(kind);
}

// One piece of work for the update window.
struct UpgradeEntry {
  UpgradeKind kind = UpgradeKind::game_file;
  GbkString folder;
  GbkString file;
  GbkString md5;
  GbkString url;
  UpgradeSource source = UpgradeSource::server_list;
  // Entries of a server list: the folder of the game whose list gave them. An update run for
  // another game leaves them out.
  GbkString game = {};

  bool operator==(const UpgradeEntry&) const = default;
};

using UpgradeList = std::vector<UpgradeEntry>;

}  // namespace postern
