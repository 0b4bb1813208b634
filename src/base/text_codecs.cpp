/*
 * Converts between GBK text and UTF-16, UTF-8 and the other charsets the launcher meets, and also
 * does Base64, URL form encoding and GBK character splitting. Code page numbers map to the charset
 * names the platform converters take. `decode` and `encode` handle plain ASCII directly and pass
 * everything else to `detail::system_decode` or `detail::system_encode`. UTF-16 is carried as
 * little-endian bytes through `units_of` and `bytes_of`. Most conversions cut at the first NUL
 * byte or zero code unit.
 */
#include "base/text_codecs.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/system_codec.h"

namespace postern {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Only these seven code pages have names; any other gives an empty string, which
// `code_page_to_utf16` takes as unknown.
std::string charset_name(int code_page) {
  switch (code_page) {
    case kCodePageGbk:
      return "CP936";
    case kCodePageUtf8:
      return "UTF-8";
    case 1200:
      return "UTF-16LE";
    case 1252:
      return "CP1252";
    case 950:
      return "CP950";
    case 20127:
      return "ASCII";
    case 28591:
      return "ISO-8859-1";
    default:
      return {};
  }
}

bool is_ascii(ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
}

// Decodes bytes of a code page into UTF-16 code units; an undecodable byte becomes U+FFFD.
std::u16string decode(ByteView bytes, const std::string& charset) {
  std::u16string out;
  if (bytes.empty()) return out;
  // In every charset here except UTF-16LE, ASCII bytes are the same code units. So plain ASCII
  // decodes even in a charset the system does not know.
  if (is_ascii(bytes) && charset != "UTF-16LE") {
    out.assign(bytes.begin(), bytes.end());
    return out;
  }
  return detail::system_decode(bytes, charset);
}

// Encodes UTF-16 code units into a code page; what the code page cannot hold becomes "?".
std::string encode(std::u16string_view units, const std::string& charset) {
  std::string out;
  if (units.empty()) return out;
  // The two targets used in this file, GBK and UTF-8, both write units below 0x80 as the same
  // single bytes.
  if (std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 0x80; })) {
    out.assign(units.begin(), units.end());
    return out;
  }
  return detail::system_encode(units, charset);
}

std::u16string units_of(ByteView utf16) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    auto unit = static_cast<char16_t>(utf16[i] | utf16[i + 1] << 8);
    if (unit == 0) return units;
    units.push_back(unit);
  }
  // Half a code unit cannot be read, but dropping it silently would hide the loss.
  if (utf16.size() % 2 != 0) units.push_back(kReplacement);
  return units;
}

Bytes bytes_of(std::u16string_view units, bool terminator) {
  Bytes out;
  // The extra 2 bytes leave room for the terminator.
  out.reserve(units.size() * 2 + 2);
  for (char16_t unit : units) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  if (terminator) out.insert(out.end(), {0, 0});
  return out;
}

ByteView up_to_nul(ByteView bytes) {
  auto nul = std::find(bytes.begin(), bytes.end(), 0);
  return bytes.first(static_cast<std::size_t>(nul - bytes.begin()));
}

std::u16string up_to_zero_unit(std::u16string units) {
  // find gives npos when there is no zero unit, and min then keeps the whole string.
  units.resize(std::min(units.size(), units.find(u'\0')));
  return units;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes gbk_to_utf16(GbkView text, bool trim) {
  // The text's own terminator counts: a NUL inside the text ends it.
  auto units = up_to_zero_unit(decode(as_bytes(text), charset_name(kCodePageGbk)));
  // Untrimmed, "ab" gives 61 00 62 00 00 00; trimmed, it gives 61 00 62 00.
  return bytes_of(units, !trim);
}

std::u16string gbk_to_units(GbkView text) {
  return up_to_zero_unit(decode(as_bytes(text), charset_name(kCodePageGbk)));
}

GbkString units_to_gbk(std::u16string_view units) {
  return encode(units.substr(0, std::min(units.size(), units.find(u'\0'))),
                charset_name(kCodePageGbk));
}

GbkString utf16_to_gbk(ByteView utf16) {
  return encode(units_of(utf16), charset_name(kCodePageGbk));
}

Bytes code_page_to_utf16(ByteView bytes, int code_page) {
  if (bytes.empty()) return {};
  std::string charset = charset_name(code_page);
  if (charset.empty()) return {};
  // Input that begins with a NUL byte is not empty, so it gives just the two-byte terminator.
  return bytes_of(decode(up_to_nul(bytes), charset), true);
}

GbkString utf8_to_gbk(ByteView utf8) {
  return utf16_to_gbk(code_page_to_utf16(utf8, kCodePageUtf8));
}

GbkString charset_to_gbk(ByteView bytes, std::string_view charset) {
  const std::string name = ascii_lower(charset);
  if (name == "gbk" || name == "gb2312" || name == "cp936" || name == "x-gbk") {
    // These bytes are copied whole, NUL bytes included. UTF-8 stops at the first NUL byte, and any
    // other charset stops at the first zero unit through `units_to_gbk`.
    return to_string(bytes);  // already the launcher's own code page
  }
  if (name == "utf-8" || name == "utf8") return utf8_to_gbk(bytes);
  return units_to_gbk(decode(bytes, name));
}

Bytes gbk_to_utf8(GbkView text) {
  // The untrimmed terminator lets `units_of` stop there, so the UTF-8 result carries no NUL.
  auto units = units_of(gbk_to_utf16(text));
  return to_bytes(encode(units, charset_name(kCodePageUtf8)));
}

std::string base64_encode(ByteView bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of 3 bytes yields 4 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() % 3;
  // For bytes 4D 61 the group is 0x4D6100, which reads "TWEA"; one byte is missing, so the last
  // character becomes "=", giving "TWE=".
  if (rest == 1) out.replace(out.size() - 2, 2, "==");
  if (rest == 2) out.back() = '=';
  return out;
}

// Uses form encoding: a space becomes "+", and letters, digits, "-", "." and "_" stay as they are.
// Every other byte is escaped on its own, so byte 0xD6 of a GBK character becomes "%D6".
std::string url_encode(GbkView text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += '+';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::filesystem::path path_from_utf8(Utf8View name) {
  // Building the path from u8string makes the bytes read as UTF-8 whatever the locale is.
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

Utf8String utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return Utf8String(text.begin(), text.end());
}

GbkCharacters gbk_characters(GbkView text) {
  GbkCharacters out;
  out.units.reserve(text.size());
  out.offsets.reserve(text.size() + 1);
  std::size_t at = 0;
  while (at < text.size()) {
    out.offsets.push_back(at);
    // For "a" followed by one valid two-byte character, units holds two entries and offsets is {0,
    // 1, 3}.
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out.units.push_back(static_cast<char16_t>(byte));
      ++at;
      continue;
    }
    // Failures skip one byte, as `decode` does, so both agree.
    auto one = detail::system_decode_one(as_bytes(text.substr(at, 2)), charset_name(kCodePageGbk));
    out.units.push_back(one ? one->unit : kReplacement);
    at += one ? one->width : 1;
  }
  // The closing offset equals the text size, which gives offsets its one extra entry.
  out.offsets.push_back(at);
  return out;
}

}  // namespace postern
