#pragma once
// INI text read the way the Windows profile functions read a file: section and key names match
// without regard to ASCII letter case, names and values are trimmed, a value wrapped in a pair of
// single or double quotes loses them, the first occurrence of a key wins, and only the first
// section of a name counts. Lines before the first section and lines starting with ";" are not
// read.
//
// The server list document was once written to a temporary file only so that those functions
// could read it back; reading the text in memory gives the same values without a file on disk.
//
// GBK-aware throughout: the second byte of a double-byte character is never taken for an ASCII
// letter, bracket or separator, so two different Chinese names never compare equal.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"

namespace postern {

// ASCII letters lower-cased; double-byte characters kept as they are.
GbkString gbk_lower(GbkView text);
// Byte offsets where `needle` (lower-case ASCII) starts on a character boundary of `text`,
// without regard to ASCII letter case, in order; at most `limit` of them, so a caller that only
// needs to know whether there is exactly one holds no offset per occurrence.
std::vector<std::size_t> gbk_find_all(GbkView text, std::string_view needle,
                                      std::size_t limit = SIZE_MAX);
// True when the last character of `text` is the single byte `c` (ASCII), not the second byte of
// a double-byte character.
bool gbk_ends_with_char(GbkView text, char c);

// Reads an integer as the profile reader does: blanks, an optional sign, then the leading
// decimal digits ("12s" reads 12); 0 when there are none. Clamped to the range of int.
int read_profile_integer(GbkView value);

// One line as the profile functions see it (the writer of ini_writer.h sees it the same way).
struct IniLine {
  enum class Kind {
    ignored,  // blank, a comment (";"), or no "=" in it
    header,   // "[name]": `name` trimmed, without the brackets
    key,      // "key=value": `name` the key and `value` the rest, both trimmed
  };
  Kind kind = Kind::ignored;
  GbkView name;
  GbkView value;
};
// `line` without its line end.
IniLine read_ini_line(GbkView line);

class IniSection {
 public:
  // False when the text had no section of the name: every read gives its fallback.
  bool found() const { return found_; }
  // The value of a key that is present (possibly empty), else nullptr.
  const GbkString* find(GbkView key) const;
  GbkString text(GbkView key, GbkView fallback) const;
  int integer(GbkView key, int fallback) const;

 private:
  friend IniSection read_ini_keys(GbkView text, const std::vector<GbkView>* keys);
  bool found_ = false;
  std::unordered_map<GbkString, GbkString> values_;  // by lower-cased key
};

// The first section named `section` of the text. Lines end at CR or LF.
// With `keys`, only those keys are kept: a section of a received document may hold millions of
// others, which would otherwise all be stored.
IniSection read_ini_section(GbkView text, GbkView section,
                            const std::vector<GbkView>* keys = nullptr);
// The keys at the start of `text`, up to the first section header, read as one section.
IniSection read_ini_keys(GbkView text, const std::vector<GbkView>* keys = nullptr);

}  // namespace postern
