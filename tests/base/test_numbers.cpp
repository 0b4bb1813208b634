/*
 * Tests leading_integer and leading_int, which read a leading decimal integer as the C runtime
 * does. They skip leading whitespace, accept one sign that must touch the digits, and stop at the
 * first non-digit, including a NUL. Text with no digits gives 0, and overflow clamps to the type's
 * limits.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string_view>

#include "base/numbers.h"

namespace postern {
namespace {

TEST(LeadingInteger, ReadsAsTheCRuntimeDoes) {
  const struct {
    std::string_view text;
    long long value;
  } cases[] = {
      {"7000", 7000},
      {"7000x", 7000},
      {"2abc", 2},
      {"x,5", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"- 5", 0},  // the sign must touch the digits
      {"+-5", 0},
      {"--5", 0},
      {" \t\r\n\v\f-12 ", -12},
      {"+7", 7},
      {"007", 7},
      {"-0", 0},
      {"1 2", 1},
      {"0x1F", 0},
      {"1e3", 1},
      {"\xA3\xB1", 0},  // a full-width digit is not a digit
      {std::string_view("5\0"
                        "9",
                        3),
       5},
      {"9223372036854775807", LLONG_MAX},
      {"9223372036854775808", LLONG_MAX},
      {"99999999999999999999999999", LLONG_MAX},
      {"-9223372036854775807", -LLONG_MAX},
      {"-9223372036854775808", LLONG_MIN},
      {"-99999999999999999999999999", LLONG_MIN},
  };
  // A few rows show where reading stops: "0x1F" gives 0 and "1e3" gives 1, since hex and exponents
  // are not read. The three-byte view "5\0" "9" gives 5, because the NUL ends the digits.
  for (const auto& c : cases) EXPECT_EQ(leading_integer(c.text), c.value) << c.text;
}

// leading_int clamps to int even when the value fits in long long, so "2147483648" gives INT_MAX
// and "-2147483649" gives INT_MIN.
TEST(LeadingInteger, ClampsToIntRange) {
  const struct {
    std::string_view text;
    int value;
  } cases[] = {
      {"2147483647", INT_MAX},  {"2147483648", INT_MAX},
      {"99999999999", INT_MAX}, {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN}, {"-99999999999999999999", INT_MIN},
      {"16777215px", 16777215}, {"-1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_int(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace postern
