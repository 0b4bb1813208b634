#pragma once
// Conversions between the launcher's GBK texts and the encodings outside: UTF-16 (carried as
// little-endian bytes), UTF-8, Base64 and URL percent-encoding. None of them reports an error:
// undecodable input becomes replacement characters, and a failed conversion gives an empty result.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace postern {

// Code pages by their Windows numbers, as documents and callers name them.
inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageUtf8 = 65001;

// The text including its terminating NUL, so the result ends with two zero bytes; with `trim`
// the result stops before the first zero code unit.
Bytes gbk_to_utf16(GbkView text, bool trim = false);
// Up to the first zero code unit. A dangling odd byte is half a code unit and reads as one
// replacement character.
GbkString utf16_to_gbk(ByteView utf16);
// Up to the first NUL byte, into UTF-16 with its terminator; empty input gives empty bytes.
// Unknown code pages give empty bytes.
Bytes code_page_to_utf16(ByteView bytes, int code_page);
// The same two conversions on UTF-16 code units held as such, for code that works on characters.
std::u16string gbk_to_units(GbkView text);
GbkString units_to_gbk(std::u16string_view units);
GbkString utf8_to_gbk(ByteView utf8);
inline GbkString utf8_to_gbk(Utf8View utf8) {
  return utf8_to_gbk(as_bytes(utf8));
}
// Text in a charset named the way web pages name it ("big5", "UTF-8", "gb2312", any letter
// case), up to the first zero code unit. GBK under any of its names is taken as it is. Empty
// when the charset is unknown and the text is not plain ASCII.
GbkString charset_to_gbk(ByteView bytes, std::string_view charset);
// No terminator in the result.
Bytes gbk_to_utf8(GbkView text);
inline Utf8String gbk_to_utf8_text(GbkView text) {
  return to_string(gbk_to_utf8(text));
}

std::string base64_encode(ByteView bytes);
std::string url_encode(GbkView text);
std::string url_decode(std::string_view text);

// GBK text split into its characters, for callers that work in characters but must report byte
// offsets. GBK lies within the Basic Multilingual Plane, so each character is one UTF-16 unit;
// an undecodable byte is one U+FFFD. `offsets` has one entry more than `units`: character i spans
// bytes [offsets[i], offsets[i + 1]) of the text. The whole view is decoded, NULs included.
struct GbkCharacters {
  std::u16string units;
  std::vector<std::size_t> offsets;
};
GbkCharacters gbk_characters(GbkView text);

// Names that arrive as GBK (install folder, game folders) become the system's file names: UTF-8
// on Linux, UTF-16 on Windows.
std::filesystem::path path_from_gbk(GbkView name);
GbkString gbk_from_path(const std::filesystem::path& path);
// The same for UTF-8 text (names read from UTF-8 documents, paths shown in messages).
std::filesystem::path path_from_utf8(Utf8View name);
Utf8String utf8_from_path(const std::filesystem::path& path);

}  // namespace postern
