#pragma once
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace postern {

// A length as HTTP headers and aria2's replies write it: decimal digits only, no sign, no blanks,
// within 64 bits. nullopt for anything else.
inline std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace postern
