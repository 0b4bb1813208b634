#pragma once
// The one reading of integers in operator documents (server lists, the catalogue's fields):
// the C runtime's atoi rule, which the operators' own tools and files have always been written
// against. Leading white space, an optional sign, then the leading decimal digits; whatever
// follows is ignored ("7000x" reads 7000), and text without leading digits reads 0.
#include <string_view>

namespace postern {

// Saturates at the range of long long instead of overflowing.
long long leading_integer(std::string_view text);

int clamp_to_int(long long value);

// `leading_integer` clamped to the range of int: "99999999999" reads INT_MAX.
inline int leading_int(std::string_view text) {
  return clamp_to_int(leading_integer(text));
}

}  // namespace postern
