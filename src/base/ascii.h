#pragma once
// Case folding of ASCII letters only. The launcher's texts are GBK byte strings, where a trail
// byte may look like a capital letter: folding through the C library's locale-dependent tolower
// or over whole characters would change bytes inside Chinese characters.
#include <algorithm>
#include <string>
#include <string_view>

namespace postern {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char c) { return ascii_lower(c); });
  return folded;
}

constexpr bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

constexpr bool ascii_starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         ascii_equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// An http or https address (any letter case): the only kind of address the launcher hands to the
// player's browser; any other scheme (file, javascript, a custom handler) could make the system
// run or open something local.
constexpr bool is_web_address(std::string_view url) {
  return ascii_starts_with_ignoring_case(url, "http://") ||
         ascii_starts_with_ignoring_case(url, "https://");
}

}  // namespace postern
