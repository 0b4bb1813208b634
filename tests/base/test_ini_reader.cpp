/*
 * Tests for reading INI text held as GBK bytes the way the Windows profile reader does.
 * read_ini_section finds the first section whose name matches with ASCII case and surrounding
 * spaces ignored, then keeps the first line for each key, trims keys and values, and strips one
 * matching pair of quotes. read_ini_keys reads keys without a header, and read_profile_integer
 * reads a leading integer. The gbk_* helpers must treat each double-byte character as a unit.
 */
#include <gtest/gtest.h>

#include <climits>

#include "base/ini_reader.h"
#include "base/text_codecs.h"

namespace postern {
namespace {

TEST(IniReader, ReadsLikeTheWindowsProfileReader) {
  // Trap lines around the one section that should match: "orphan" comes before any header, and
  // "late" sits in a second [Setup].
  const GbkString text =
      "orphan=before any section\r\n"
      "[Other]\r\n"
      "name=from another section\r\n"
      "  [ setup ]  \r\n"
      "  Name  =   padded value  \r\n"
      "NAME=second occurrence\r\n"
      "; name=commented\r\n"
      "double=\"quoted\"\r\n"
      "single='quoted'\r\n"
      "mixed=\"half'\r\n"
      "lone=\"\r\n"
      "empty=\r\n"
      "no equals sign\r\n"
      "url=http://h/a?b=c\r\n"
      "[Setup]\r\n"
      "late=a second section of the name is not read\r\n";
  // "SETUP" matches "  [ setup ]  ", so the padding around and inside the brackets and the letter
  // case are both ignored.
  const IniSection section = read_ini_section(text, "SETUP");
  ASSERT_TRUE(section.found());
  // " NAME " is trimmed before matching. "name" yields the first of its two lines. Quotes are
  // stripped only as a matching pair. The value is split at the first "=" only, so the url keeps
  // "b=c".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"name", "padded value"},  {" NAME ", "padded value"}, {"double", "quoted"},
      {"single", "quoted"},      {"mixed", "\"half'"},       {"lone", "\""},
      {"url", "http://h/a?b=c"},
  };
  for (const auto& [key, value] : cases) {
    ASSERT_NE(section.find(key), nullptr) << key;
    EXPECT_EQ(*section.find(key), value) << key;
  }
  // Present but empty is not missing: the fallback is only for missing keys.
  EXPECT_EQ(section.text("empty", "fallback"), "");
  // A ";" line and a line without "=" define no key, so "; name" and "no equals sign" are as
  // missing as "nothing".
  for (const char* missing : {"orphan", "late", "; name", "no equals sign", "nothing"}) {
    EXPECT_EQ(section.find(missing), nullptr) << missing;
    EXPECT_EQ(section.text(missing, "fallback"), "fallback") << missing;
  }

  EXPECT_FALSE(read_ini_section(text, "Absent").found());
  // A section that is not found still answers lookups, with each fallback.
  EXPECT_EQ(read_ini_section(text, "Absent").integer("name", 7), 7);
  EXPECT_EQ(*read_ini_section(text, "other").find("NAME"), "from another section");
}

TEST(IniReader, LinesEndAtCrOrLf) {
  // "\r" alone, "\n" alone and "\r\n" each end a line. The blank line is skipped, and the last
  // line needs no line end.
  const IniSection section = read_ini_section("[s]\ra=1\nb=2\r\n\r\nc=3", "s");
  EXPECT_EQ(section.integer("a", 0), 1);
  EXPECT_EQ(section.integer("b", 0), 2);
  EXPECT_EQ(section.integer("c", 0), 3);
}

TEST(IniReader, KeysFromAnywhereUpToTheNextSection) {
  // No header is needed, and reading stops at the first section line. " rest" is trimmed, "A" and
  // "a" are one key with the first line winning, so "a" reads 1, and B lies past [Next].
  const IniSection keys = read_ini_keys(" rest=of a line\r\nA = 1\r\na=2\r\n[Next]\r\nB=3");
  EXPECT_TRUE(keys.found());
  EXPECT_EQ(keys.text("REST", ""), "of a line");
  EXPECT_EQ(keys.integer("a", 0), 1);
  EXPECT_EQ(keys.find("b"), nullptr);
}

TEST(IniReader, ReadsIntegersFromTheLeadingDigits) {
  // Leading spaces are skipped and trailing junk is ignored. No digits gives 0, and overflow
  // clamps to the int limits.
  const std::vector<std::pair<std::string, int>> cases = {
      {"12", 12},
      {" 12 ", 12},
      {"12s", 12},
      {"-5", -5},
      {"+5", 5},
      {"x12", 0},
      {"", 0},
      {"-", 0},
      {"99999999999999", INT_MAX},
      {"-99999999999999", INT_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(read_profile_integer(text), value) << text;
}

// GBK second bytes run from 0x40 to 0xFE, through the ASCII letters and "[", "\", "]" and "|":
// byte-wise rules would mistake them for ASCII.
TEST(IniReader, DoubleByteCharactersAreNeverTakenApart) {
  const GbkString upper = "\x81\x41";  // two different characters whose second bytes differ
  const GbkString lower = "\x81\x61";  // only as "A" and "a" differ
  // Only a standalone ASCII letter is lowered: the "\x41" trail byte stays as it is.
  EXPECT_EQ(gbk_lower(upper + "AbC"), upper + "abc");

  // Keys that differ only in a trail byte stay two keys, because case folding never reaches trail
  // bytes.
  const IniSection section =
      read_ini_section("[s]\r\n" + upper + "=first\r\n" + lower + "=second", "s");
  EXPECT_EQ(section.text(upper, ""), "first");
  EXPECT_EQ(section.text(lower, ""), "second");

  const GbkString bracket = "\x81[setup]";  // "[" here is the second byte of a character
  EXPECT_TRUE(gbk_find_all(bracket, "[setup]").empty());
  // Matches are case-insensitive and located by byte offset: "a" is at 0, "[setup]" at 1 to 7, "b"
  // at 8, the pair at 9 and 10, so "[SeTuP]" starts at 11.
  EXPECT_EQ(gbk_find_all("a[setup]b\x81\x41[SeTuP]", "[setup]"), (std::vector<std::size_t>{1, 11}));

  const GbkString ends_in_trail_backslash = utf8_to_gbk(Utf8View("数据")) + "\x81\\";
  // The last backslash is the trail byte of the "\x81" pair, so the text does not end with that
  // character.
  EXPECT_FALSE(gbk_ends_with_char(ends_in_trail_backslash, '\\'));
  EXPECT_TRUE(gbk_ends_with_char(ends_in_trail_backslash + "\\", '\\'));
  EXPECT_FALSE(gbk_ends_with_char("", '\\'));
}

}  // namespace
}  // namespace postern
