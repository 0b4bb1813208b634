#pragma once
#include <vector>

#include "base/bytes.h"

namespace postern {

// One piece of work for the update window: a file to fetch and check, a patch, a component, the
// client package, or (kind 1) the launcher itself.
struct UpgradeEntry {
  int kind = 0;
  GbkString folder;
  GbkString file;
  GbkString md5;
  GbkString url;
};

using UpgradeList = std::vector<UpgradeEntry>;

}  // namespace postern
