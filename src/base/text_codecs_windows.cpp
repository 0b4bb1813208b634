// The character-set conversions through Windows' own code pages (MultiByteToWideChar and
// WideCharToMultiByte), and file names in UTF-16.
//
// The system's tables decide the characters. Where a conversion fails, the text is walked one
// character at a time so that failures read as they do on Linux: one U+FFFD for each byte that
// starts no character, one "?" for each character the code page cannot hold. Best-fit mappings
// ("é" as "e") are turned off: a character the code page lacks is lost visibly, never changed.
#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "base/ascii.h"
#include "base/system_codec.h"
#include "base/text_codecs.h"

namespace postern {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';
constexpr UINT kUtf16 = 1200;

// Windows' number for a charset's name; 0 when there is none.
UINT code_page_of(const std::string& charset) {
  static const std::array<std::pair<std::string_view, UINT>, 22> kNames{{
      {"cp936", 936},        {"gbk", 936},         {"gb2312", 936},     {"x-gbk", 936},
      {"gb18030", 54936},    {"utf-8", CP_UTF8},   {"utf8", CP_UTF8},   {"utf-16le", kUtf16},
      {"cp1252", 1252},      {"windows-1252", 1252}, {"cp950", 950},    {"big5", 950},
      {"ascii", 20127},      {"us-ascii", 20127},  {"iso-8859-1", 28591}, {"latin1", 28591},
      {"shift_jis", 932},    {"cp932", 932},       {"euc-kr", 949},     {"cp949", 949},
      {"koi8-r", 20866},     {"iso-8859-15", 28605},
  }};
  const std::string name = ascii_lower(charset);
  for (const auto& [known, code_page] : kNames) {
    if (known == name) return code_page;
  }
  return 0;
}

int to_int(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

// The whole input, or nothing when any byte of it starts no character.
std::optional<std::u16string> decode_strict(UINT code_page, ByteView bytes) {
  const auto* in = reinterpret_cast<const char*>(bytes.data());
  const int size = to_int(bytes.size());
  const int needed = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in, size, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in, size, wide.data(), needed) != needed) {
    return std::nullopt;
  }
  return std::u16string(wide.begin(), wide.end());
}

// The whole input, or nothing when the code page lacks a character of it.
std::optional<std::string> encode_strict(UINT code_page, std::u16string_view units) {
  const std::wstring wide(units.begin(), units.end());
  const int size = to_int(wide.size());
  const bool utf8 = code_page == CP_UTF8;
  // UTF-8 holds every character and takes no default character; lone surrogates fail instead.
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* used_default = utf8 ? nullptr : &defaulted;
  const int needed =
      WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, used_default);
  if (needed <= 0 || defaulted) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  if (WideCharToMultiByte(code_page, flags, wide.data(), size, out.data(), needed, nullptr,
                          used_default) != needed ||
      defaulted) {
    return std::nullopt;
  }
  return out;
}

std::u16string decode_utf16le(ByteView bytes) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  if (bytes.size() % 2 != 0) out.push_back(kReplacement);
  return out;
}

// How many bytes a character of the code page takes at most (4 for UTF-8).
std::size_t longest_character(UINT code_page) {
  CPINFO info{};
  if (code_page == CP_UTF8 || !GetCPInfo(code_page, &info)) return 4;
  return std::max<std::size_t>(1, info.MaxCharSize);
}

}  // namespace

namespace detail {

std::optional<DecodedCharacter> system_decode_one(ByteView bytes, const std::string& charset) {
  const UINT code_page = code_page_of(charset);
  if (code_page == 0 || code_page == kUtf16 || bytes.empty()) return std::nullopt;
  // The shortest start of the input that is one whole character.
  const std::size_t longest = std::min(longest_character(code_page), bytes.size());
  for (std::size_t width = 1; width <= longest; ++width) {
    auto units = decode_strict(code_page, bytes.first(width));
    if (units && units->size() == 1) return DecodedCharacter{units->front(), width};
    if (units && !units->empty()) return std::nullopt;  // more than one unit: not one character
  }
  return std::nullopt;
}

std::u16string system_decode(ByteView bytes, const std::string& charset) {
  const UINT code_page = code_page_of(charset);
  if (code_page == 0) return {};
  if (code_page == kUtf16) return decode_utf16le(bytes);
  if (auto whole = decode_strict(code_page, bytes)) return *std::move(whole);
  std::u16string out;
  const std::size_t longest = longest_character(code_page);
  std::size_t at = 0;
  while (at < bytes.size()) {
    // The shortest start that decodes is one character (a UTF-8 character outside the Basic
    // Multilingual Plane gives two units).
    bool decoded = false;
    for (std::size_t width = 1; width <= std::min(longest, bytes.size() - at); ++width) {
      if (auto units = decode_strict(code_page, bytes.subspan(at, width))) {
        out += *units;
        at += width;
        decoded = true;
        break;
      }
    }
    if (!decoded) {
      out.push_back(kReplacement);
      ++at;
    }
  }
  return out;
}

std::string system_encode(std::u16string_view units, const std::string& charset) {
  const UINT code_page = code_page_of(charset);
  if (code_page == 0) return {};
  if (code_page == kUtf16) {
    std::string out;
    for (char16_t unit : units) {
      out.push_back(static_cast<char>(unit & 0xFF));
      out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
  }
  if (auto whole = encode_strict(code_page, units)) return *std::move(whole);
  std::string out;
  for (std::size_t at = 0; at < units.size();) {
    std::size_t width = 1;
    if (units[at] >= 0xD800 && units[at] < 0xDC00 && at + 1 < units.size() &&
        units[at + 1] >= 0xDC00 && units[at + 1] < 0xE000) {
      width = 2;
    }
    auto bytes = encode_strict(code_page, units.substr(at, width));
    if (bytes) {
      out += *bytes;
    } else {
      out.push_back(kDefaultChar);
    }
    at += width;
  }
  return out;
}

}  // namespace detail

// Names that arrive as GBK become Windows file names in UTF-16, character for character.
std::filesystem::path path_from_gbk(GbkView name) {
  const std::u16string units = gbk_to_units(name);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

GbkString gbk_from_path(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  return units_to_gbk(std::u16string(wide.begin(), wide.end()));
}

}  // namespace postern
