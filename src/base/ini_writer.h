#pragma once
// INI text written the way the Windows profile writer changes a file, so that what the game
// client and its tools wrote there survives the launcher's writes: section and key names match
// without regard to ASCII letter case (GBK-aware, as in ini_reader.h); a key that is present in
// the first section of the name has its line replaced in place (the file's spelling of the key is
// kept); a missing key is added after the section's last line that is not blank; a missing
// section is added at the end of the text. Every other line — comments, blank lines, other
// sections, keys before the first section, bytes that are no valid GBK — stays byte for byte,
// with its own line end. New lines end in the text's first line end (CR LF when it has none).
//
// What the writer finds is what read_ini_section reads back: the same lines are headers, keys and
// comments for both.
#include <vector>

#include "base/bytes.h"

namespace postern {

struct IniValue {
  GbkString key;
  GbkString value;
};

// `text` with `key` = `value` in `section`.
GbkString write_ini_value(GbkView text, GbkView section, GbkView key, GbkView value);
// `text` with each of `values` written in turn.
GbkString write_ini_values(GbkView text, GbkView section, const std::vector<IniValue>& values);

}  // namespace postern
