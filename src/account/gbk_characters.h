#pragma once
// Walking a GBK text character by character without converting it, for the codec's byte-level
// rules (lower-casing accounts, cutting texts to a slot, replacing words in a reply).
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace postern {

// 2 for a lead byte (0x81 to 0xFE) with a byte after it, else 1. A lone lead byte at the end of
// the text counts as one character of its own.
inline std::size_t gbk_character_size(GbkView text, std::size_t at) {
  const auto byte = static_cast<std::uint8_t>(text[at]);
  return byte >= 0x81 && byte <= 0xFE && at + 1 < text.size() ? 2 : 1;
}

// The longest prefix of whole characters that fits in `limit` bytes.
inline std::size_t gbk_whole_prefix(GbkView text, std::size_t limit) {
  std::size_t size = 0;
  while (size < text.size()) {
    const std::size_t next = size + gbk_character_size(text, size);
    if (next > limit) break;
    size = next;
  }
  return size;
}

// Every occurrence of `from` that starts on a character of `text` replaced by `to`, from the
// start on; an occurrence that would start on the second byte of a character is none.
inline GbkString gbk_replace_all(GbkView text, GbkView from, GbkView to) {
  GbkString replaced;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!from.empty() && text.substr(at).starts_with(from)) {
      replaced += to;
      at += from.size();
      continue;
    }
    const std::size_t size = gbk_character_size(text, at);
    replaced += text.substr(at, size);
    at += size;
  }
  return replaced;
}

}  // namespace postern
