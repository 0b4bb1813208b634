#pragma once
// The operator's side of a server list's "Upgrade" lines: the value that the list's parse reads
// back as the same entry ("KIND FOLDER FILE MD5 URL", separated by single spaces).
#include <string>

#include "base/bytes.h"
#include "update/upgrade_entry.h"

namespace postern {

// Empty when `entry` can be written as a value that a launcher reads back unchanged and can act
// on; otherwise why not, in English, for the operator. A kind outside 0 to 4, an empty field or
// one holding a space or a control character, a folder of a game file or patch archive that
// leaves the game folder, a file that is a path rather than a name, a digest that is not 32
// hexadecimal digits ("111" forces a launcher update) and an address that is not http or https
// are refused.
std::string upgrade_value_problem(const UpgradeEntry& entry);

// The value, for an entry that upgrade_value_problem accepts.
GbkString upgrade_value(const UpgradeEntry& entry);

}  // namespace postern
