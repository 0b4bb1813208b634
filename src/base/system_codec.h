#pragma once
// The system's character-set conversions behind text_codecs.h: iconv on Linux
// (text_codecs_iconv.cpp), the code pages of Windows itself on Windows (text_codecs_windows.cpp).
// Charsets are named as iconv names them ("CP936", "UTF-8", "UTF-16LE") or as web pages do
// ("big5", "gb2312"), in any letter case.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace postern::detail {

// Bytes of `charset` into UTF-16 code units; each byte that starts no character becomes U+FFFD
// and decoding resumes at the next byte. Empty when the charset is unknown.
std::u16string system_decode(ByteView bytes, const std::string& charset);
// UTF-16 code units into `charset`; each character it cannot hold (a surrogate pair counts as one)
// becomes "?". Empty when the charset is unknown.
std::string system_encode(std::u16string_view units, const std::string& charset);

// The one character at the start of `bytes` (at most two bytes of a double-byte code page).
struct DecodedCharacter {
  char16_t unit;
  std::size_t width;
};
std::optional<DecodedCharacter> system_decode_one(ByteView bytes, const std::string& charset);

}  // namespace postern::detail
