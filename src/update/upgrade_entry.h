#pragma once
#include <vector>

#include "base/bytes.h"

namespace postern {

// Who put an entry in the upgrade list. Entries belong to whoever listed them: a server list's
// parse replaces only the entries that server lists gave, so the launcher's own self-update entry
// (from the catalogue's check) survives the first list that arrives after it.
enum class UpgradeSource { server_list, launcher };

// One piece of work for the update window: a file to fetch and check, a patch, a component, the
// client package, or (kind 1) the launcher itself.
struct UpgradeEntry {
  int kind = 0;
  GbkString folder;
  GbkString file;
  GbkString md5;
  GbkString url;
  UpgradeSource source = UpgradeSource::server_list;
};

using UpgradeList = std::vector<UpgradeEntry>;

}  // namespace postern
