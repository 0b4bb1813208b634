/*
 * Reads INI text in memory as GBK, where a double-byte character may have an ASCII-looking second
 * byte. char_length steps over whole characters, so bracket, "=" and case tests only look at bytes
 * that start a character. read_ini_line sorts one line into ignored, header or key.
 * read_ini_section scans for the first header whose lower-cased name matches, then hands the rest
 * of the text to read_ini_keys. read_ini_keys fills an IniSection map up to the next header.
 * IniSection lookups trim and lower-case the key the same way the map's keys were made.
 */
#include "base/ini_reader.h"

#include <algorithm>
#include <unordered_set>

#include "base/numbers.h"

#include "base/ascii.h"

namespace postern {
namespace {

// GBK lead bytes, 0x81 to 0xFE.
bool is_lead_byte(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}
bool is_trail_byte(unsigned char c) {
  // GBK trail bytes, 0x40 to 0xFE without 0x7F; this range holds "[", "]", "\" and the ASCII
  // letters.
  return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// Length in bytes of the character that starts at `at`.
std::size_t char_length(GbkView text, std::size_t at) {
  // A lead byte without a valid trail byte, or at the end of the text, counts as one byte, so a
  // scan always moves forward.
  if (is_lead_byte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() &&
      is_trail_byte(static_cast<unsigned char>(text[at + 1]))) {
    return 2;
  }
  return 1;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

GbkView trim(GbkView text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The first occurrence of the ASCII byte `c` on a character boundary, or npos.
std::size_t find_char(GbkView text, char c) {
  // Stepping by characters means "\xD5\x5D" is never taken as "]", since 0x5D there is a trail
  // byte.
  for (std::size_t at = 0; at < text.size(); at += char_length(text, at)) {
    if (text[at] == c) return at;
  }
  return GbkView::npos;
}

}  // namespace

GbkString gbk_lower(GbkView text) {
  GbkString out(text);
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t length = char_length(out, at);
    // Only single-byte characters are folded; a trail byte 0x41 stays as it is.
    if (length == 1) out[at] = ascii_lower(out[at]);
    at += length;
  }
  return out;
}

std::vector<std::size_t> gbk_find_all(GbkView text, std::string_view needle, std::size_t limit) {
  std::vector<std::size_t> found;
  if (needle.empty()) return found;
  for (std::size_t at = 0; at < text.size() && found.size() < limit; at += char_length(text, at)) {
    // The needle is expected lower-case, since only the text's bytes are folded. The length test
    // keeps the comparison inside the text.
    if (ascii_lower(text[at]) != needle.front() || text.size() - at < needle.size()) continue;
    // An ASCII needle that starts on a character boundary cannot end inside a character.
    if (std::equal(needle.begin(), needle.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                   [](char n, char t) { return n == ascii_lower(t); })) {
      found.push_back(at);
    }
  }
  return found;
}

bool gbk_ends_with_char(GbkView text, char c) {
  std::size_t last = GbkView::npos;
  for (std::size_t at = 0; at < text.size(); at += char_length(text, at)) last = at;
  // The last character must be one byte long: for "ab\x81\x5C" and "\\" the last start is 2, and 3
  // is not 4, so the result is false.
  return last != GbkView::npos && last + 1 == text.size() && text[last] == c;
}

int read_profile_integer(GbkView value) {
  return leading_int(value);
}

const GbkString* IniSection::find(GbkView key) const {
  // The key is normalised exactly as read_ini_keys stored it.
  auto it = values_.find(gbk_lower(trim(key)));
  return it == values_.end() ? nullptr : &it->second;
}

GbkString IniSection::text(GbkView key, GbkView fallback) const {
  const GbkString* value = find(key);
  // A key that is present with an empty value gives the empty value, not the fallback.
  return value ? *value : GbkString(fallback);
}

int IniSection::integer(GbkView key, int fallback) const {
  const GbkString* value = find(key);
  return value ? read_profile_integer(*value) : fallback;
}

namespace {

// The next line of `text` from `start`, without its line end; `start` moves past its end.
GbkView next_line(GbkView text, std::size_t& start) {
  std::size_t end = text.find_first_of("\r\n", start);
  if (end == GbkView::npos) end = text.size();
  const GbkView line = text.substr(start, end - start);
  // With CR LF, start lands on the LF, which then reads as an empty, ignored line. After the last
  // line, start is size + 1. "a\r\nb" gives "a", "", "b" and ends with start 5.
  start = end + 1;
  return line;
}

}  // namespace

IniLine read_ini_line(GbkView raw) {
  IniLine line;
  const GbkView text = trim(raw);
  // A ";" counts as a comment only as the first character after trimming.
  if (text.empty() || text.front() == ';') return line;
  if (text.front() == '[') {
    const GbkView name = text.substr(1);
    line.kind = IniLine::Kind::header;
    // Without a "]" the rest of the line is the name: "[abc" names "abc".
    line.name = trim(name.substr(0, find_char(name, ']')));
    return line;
  }
  const std::size_t equals = find_char(text, '=');
  if (equals == GbkView::npos) return line;
  line.name = trim(text.substr(0, equals));
  // A line such as "=5" has no key and stays ignored.
  if (line.name.empty()) return line;
  line.kind = IniLine::Kind::key;
  line.value = trim(text.substr(equals + 1));
  return line;
}

IniSection read_ini_keys(GbkView text, const std::vector<GbkView>* keys) {
  IniSection result;
  // found_ is set even when the section holds no keys.
  result.found_ = true;
  std::unordered_set<GbkString> wanted;
  if (keys) {
    for (GbkView key : *keys) wanted.insert(gbk_lower(trim(key)));
  }
  // The loop runs while start <= size so that empty text, or text ending in a line end, still
  // reads its final empty line.
  for (std::size_t start = 0; start <= text.size();) {
    const IniLine line = read_ini_line(next_line(text, start));
    // Any header ends the section, whatever its name.
    if (line.kind == IniLine::Kind::header) break;
    if (line.kind != IniLine::Kind::key) continue;
    GbkView value = line.value;
    // Quotes go only in a matching pair of at least two bytes: 'x' gives x, while "x' and a lone "
    // stay as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    GbkString lower = gbk_lower(line.name);
    if (keys && !wanted.contains(lower)) continue;
    // emplace keeps an existing entry, so the first occurrence of a key wins.
    result.values_.emplace(std::move(lower), GbkString(value));
  }
  return result;
}

IniSection read_ini_section(GbkView text, GbkView section, const std::vector<GbkView>* keys) {
  const GbkString wanted = gbk_lower(trim(section));
  for (std::size_t start = 0; start <= text.size();) {
    const IniLine line = read_ini_line(next_line(text, start));
    // Only the first section of the name is read.
    if (line.kind == IniLine::Kind::header && gbk_lower(line.name) == wanted) {
      // A header on the text's last line without a line end leaves start at size + 1, so the
      // section body is empty.
      return read_ini_keys(start <= text.size() ? text.substr(start) : GbkView(), keys);
    }
  }
  // A default IniSection has found_ false, so every read gives its fallback.
  return IniSection();
}

}  // namespace postern
