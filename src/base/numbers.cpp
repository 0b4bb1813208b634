#include "base/numbers.h"

#include <limits>

namespace postern {

long long leading_integer(std::string_view text) {
  std::size_t at = 0;
  // The C locale's white space, as isspace has it.
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  // Accumulated as a negative number, whose range is the larger, so LLONG_MIN is reachable.
  constexpr long long kMin = std::numeric_limits<long long>::min();
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    if (value < (kMin + digit) / 10) {
      value = kMin;
      // The remaining digits cannot bring it back into range.
      break;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == kMin ? std::numeric_limits<long long>::max() : -value;
}

int clamp_to_int(long long value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace postern
