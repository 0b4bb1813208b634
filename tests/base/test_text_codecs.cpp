#include "base/text_codecs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace postern {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Names parameterised cases after their `name` field.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    return param_info.param.name;
  }
};

Bytes utf16_of_ascii(std::string_view ascii) {
  Bytes utf16;
  for (char c : ascii) utf16.insert(utf16.end(), {static_cast<std::uint8_t>(c), 0});
  return utf16;
}

Bytes with_terminator(Bytes utf16) {
  utf16.insert(utf16.end(), {0, 0});
  return utf16;
}

// One text in the three encodings the launcher moves between.
struct Encodings {
  const char* name;
  GbkString gbk;
  Bytes utf16;  // little-endian, no terminator
  Bytes utf8;
};

class TextRoundTrip : public ::testing::TestWithParam<Encodings> {};

TEST_P(TextRoundTrip, GbkToUtf16AddsTerminatorUnlessTrimmed) {
  const auto& text = GetParam();
  EXPECT_EQ(gbk_to_utf16(text.gbk), with_terminator(text.utf16));
  EXPECT_EQ(gbk_to_utf16(text.gbk, true), text.utf16);
}

TEST_P(TextRoundTrip, Utf16ToGbk) {
  const auto& text = GetParam();
  EXPECT_EQ(utf16_to_gbk(text.utf16), text.gbk);
  EXPECT_EQ(utf16_to_gbk(with_terminator(text.utf16)), text.gbk);
}

TEST_P(TextRoundTrip, GbkToUtf8HasNoTerminator) {
  const auto& text = GetParam();
  EXPECT_EQ(gbk_to_utf8(text.gbk), text.utf8);
  EXPECT_EQ(gbk_to_utf8_text(text.gbk), to_string(text.utf8));
}

TEST_P(TextRoundTrip, Utf8ToGbk) {
  const auto& text = GetParam();
  EXPECT_EQ(utf8_to_gbk(ByteView(text.utf8)), text.gbk);
  EXPECT_EQ(utf8_to_gbk(Utf8View(to_string(text.utf8))), text.gbk);
}

TEST_P(TextRoundTrip, Utf8CodePageToUtf16) {
  const auto& text = GetParam();
  // Empty input is the one case without a terminator.
  const Bytes expected = text.utf8.empty() ? Bytes{} : with_terminator(text.utf16);
  EXPECT_EQ(code_page_to_utf16(text.utf8, kCodePageUtf8), expected);
  EXPECT_EQ(code_page_to_utf16(as_bytes(text.gbk), kCodePageGbk), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextRoundTrip,
    ::testing::Values(
        Encodings{"Empty", "", {}, {}},
        Encodings{"Ascii", "Server 1", utf16_of_ascii("Server 1"), to_bytes("Server 1")},
        // 中文
        Encodings{"Chinese",
                  "\xD6\xD0\xCE\xC4",
                  {0x2D, 0x4E, 0x87, 0x65},
                  {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87}},
        // a中b: a single-byte character either side of a double-byte one.
        Encodings{
            "Mixed", "a\xD6\xD0z", {0x61, 0, 0x2D, 0x4E, 0x7A, 0}, to_bytes("a\xE4\xB8\xADz")},
        // 乤 and 丄 have ASCII letters ('a', 'A') as their GBK trail bytes.
        Encodings{"AsciiTrailBytes",
                  "\x81\x61\x81\x41",
                  {0x64, 0x4E, 0x04, 0x4E},
                  {0xE4, 0xB9, 0xA4, 0xE4, 0xB8, 0x84}},
        // Code page 936 keeps the euro sign at the single byte 0x80.
        Encodings{"Euro", "\x80", {0xAC, 0x20}, {0xE2, 0x82, 0xAC}}),
    CaseName());

TEST(TextTerminators, EmptyTextIsOnlyATerminator) {
  EXPECT_THAT(gbk_to_utf16(""), ElementsAre(0, 0));
  EXPECT_TRUE(gbk_to_utf16("", true).empty());
  EXPECT_EQ(utf16_to_gbk(Bytes{}), "");
  EXPECT_EQ(utf16_to_gbk(Bytes{0, 0}), "");
  EXPECT_TRUE(code_page_to_utf16(Bytes{}, kCodePageUtf8).empty());
  EXPECT_TRUE(gbk_to_utf8("").empty());
  EXPECT_EQ(utf8_to_gbk(Bytes{}), "");
}

TEST(TextTerminators, TextsEndAtTheirFirstZero) {
  using namespace std::string_view_literals;
  EXPECT_THAT(gbk_to_utf16("ab\0cd"sv), ElementsAre('a', 0, 'b', 0, 0, 0));
  EXPECT_THAT(gbk_to_utf16("ab\0cd"sv, true), ElementsAre('a', 0, 'b', 0));
  EXPECT_EQ(utf16_to_gbk(Bytes{'a', 0, 0, 0, 'b', 0}), "a");
  EXPECT_THAT(code_page_to_utf16(to_bytes("ab\0cd"sv), kCodePageUtf8),
              ElementsAre('a', 0, 'b', 0, 0, 0));
  // Not empty, so not the empty-input rule: a NUL first still yields the terminator.
  EXPECT_THAT(code_page_to_utf16(Bytes{0, 'a'}, kCodePageUtf8), ElementsAre(0, 0));
  EXPECT_EQ(gbk_to_utf8("ab\0cd"sv), to_bytes("ab"));
}

TEST(TextTerminators, UnknownCodePageGivesEmptyBytes) {
  EXPECT_TRUE(code_page_to_utf16(to_bytes("abc"), 12345).empty());
}

// Bad input never fails a conversion: each undecodable byte reads as one replacement character,
// U+FFFD in UTF-16 and "?" once that is written in GBK, and decoding resumes at the next byte.
struct BadInput {
  const char* name;
  Bytes input;
  GbkString gbk;
};

class InvalidUtf8 : public ::testing::TestWithParam<BadInput> {};

TEST_P(InvalidUtf8, BecomesReplacementCharacters) {
  EXPECT_EQ(utf8_to_gbk(ByteView(GetParam().input)), GetParam().gbk);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, InvalidUtf8,
    ::testing::Values(BadInput{"StrayByte", {'a', 0xFF, 'b'}, "a?b"},
                      BadInput{"LoneContinuation", {0x80}, "?"},
                      BadInput{"TruncatedAtEnd", {'a', 0xC3}, "a?"},
                      BadInput{"TruncatedBeforeAscii", {0xC3, 'b'}, "?b"},
                      BadInput{"EncodedSurrogate", {0xED, 0xA0, 0x80}, "???"},
                      BadInput{"ValidAfterBad", {0xFE, 0xE4, 0xB8, 0xAD}, "?\xD6\xD0"}),
    CaseName());

struct NamedCharsetCase {
  std::string name;
  std::string charset;
  std::string bytes;
  std::string gbk;
};

class NamedCharset : public ::testing::TestWithParam<NamedCharsetCase> {};

TEST_P(NamedCharset, BecomesGbk) {
  EXPECT_EQ(charset_to_gbk(as_bytes(GetParam().bytes), GetParam().charset), GetParam().gbk);
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, NamedCharset,
    ::testing::Values(
        NamedCharsetCase{"Big5", "big5", "\xA4\xA4", "\xD6\xD0"},
        NamedCharsetCase{"AnyLetterCase", "BiG5", "\xA4\xA4", "\xD6\xD0"},
        NamedCharsetCase{"Utf8", "UTF-8", "\xE4\xB8\xAD", "\xD6\xD0"},
        // GBK under its other names is kept byte for byte, undecodable bytes too.
        NamedCharsetCase{"Gb2312", "gb2312", "\xD6\xD0\xFF", "\xD6\xD0\xFF"},
        NamedCharsetCase{"XGbk", "x-gbk", "\xD6\xD0", "\xD6\xD0"},
        // A character that GBK lacks becomes "?"; undecodable input one "?" per bad byte.
        NamedCharsetCase{"OutsideGbk", "utf-8", "a\xF0\x9F\x98\x80" "b", "a?b"},
        NamedCharsetCase{"Undecodable", "big5", "a\xFF" "b", "a?b"},
        NamedCharsetCase{"StopsAtZero", "big5", std::string("a\0b", 3), "a"},
        NamedCharsetCase{"UnknownAscii", "x-none", "plain", "plain"},
        NamedCharsetCase{"UnknownText", "x-none", "\xFF", ""},
        NamedCharsetCase{"Empty", "big5", "", ""}),
    CaseName());

TEST(InvalidText, Utf8ReplacementIsUFFFDInUtf16) {
  EXPECT_THAT(code_page_to_utf16(Bytes{'a', 0xFF, 'b'}, kCodePageUtf8),
              ElementsAre('a', 0, 0xFD, 0xFF, 'b', 0, 0, 0));
}

TEST(InvalidText, UndecodableGbkBecomesUFFFD) {
  // 0xFF is never a GBK byte; 0x81 leads a pair but a space cannot trail it; a lead byte at the
  // end has nothing to pair with.
  EXPECT_THAT(gbk_to_utf16("a\xFF", true), ElementsAre('a', 0, 0xFD, 0xFF));
  EXPECT_THAT(gbk_to_utf16("\x81 b", true), ElementsAre(0xFD, 0xFF, ' ', 0, 'b', 0));
  EXPECT_THAT(gbk_to_utf16("a\x81", true), ElementsAre('a', 0, 0xFD, 0xFF));
  EXPECT_EQ(gbk_to_utf8("a\xFF"), to_bytes("a\xEF\xBF\xBD"));
}

class InvalidUtf16 : public ::testing::TestWithParam<BadInput> {};

TEST_P(InvalidUtf16, BecomesReplacementCharacters) {
  EXPECT_EQ(utf16_to_gbk(GetParam().input), GetParam().gbk);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, InvalidUtf16,
    ::testing::Values(BadInput{"OddLength", {'a', 0, 'b'}, "a?"},
                      BadInput{"OddLengthAfterChinese", {0x2D, 0x4E, 0x41}, "\xD6\xD0?"},
                      BadInput{"LoneHighSurrogate", {0x3D, 0xD8, 'x', 0}, "?x"},
                      BadInput{"LoneLowSurrogate", {0x00, 0xDE}, "?"},
                      // An emoji is a surrogate pair and one character with no GBK form.
                      BadInput{"PairOutsideGbk", {0x3D, 0xD8, 0x00, 0xDE, 'x', 0}, "?x"},
                      BadInput{"ThaiOutsideGbk", {0x01, 0x0E}, "?"}),
    CaseName());

TEST(InvalidText, OddByteAfterTerminatorIsNotRead) {
  EXPECT_EQ(utf16_to_gbk(Bytes{'a', 0, 0, 0, 'b'}), "a");
}

std::string repeated(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

struct Base64Case {
  std::string input;
  std::string encoded;
};

class Base64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64, EncodesAsRfc4648) {
  EXPECT_EQ(base64_encode(as_bytes(GetParam().input)), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(Rfc4648Vectors, Base64,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="},
                                           Base64Case{"fo", "Zm8="}, Base64Case{"foo", "Zm9v"},
                                           Base64Case{"foob", "Zm9vYg=="},
                                           Base64Case{"fooba", "Zm9vYmE="},
                                           Base64Case{"foobar", "Zm9vYmFy"}));

INSTANTIATE_TEST_SUITE_P(
    OtherInputs, Base64,
    ::testing::Values(
        // The last two alphabet characters and bytes above 0x7F.
        Base64Case{"\xFB\xFF\xBF", "+/+/"}, Base64Case{std::string("\0\0\0\0", 4), "AAAAAA=="},
        Base64Case{"user:secret", "dXNlcjpzZWNyZXQ="},
        // Long input gets no line breaks (a MIME encoder would break at 76 characters).
        Base64Case{std::string(60, 'a'), repeated("YWFh", 20)}));

struct UrlCase {
  std::string plain;
  std::string encoded;
};

class UrlEncode : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlEncode, Encodes) {
  EXPECT_EQ(url_encode(GetParam().plain), GetParam().encoded);
}

TEST_P(UrlEncode, DecodesBack) {
  EXPECT_EQ(url_decode(GetParam().encoded), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(Texts, UrlEncode,
                         ::testing::Values(UrlCase{"", ""}, UrlCase{"a b", "a+b"},
                                           UrlCase{"~", "%7E"}, UrlCase{"AZaz09-._", "AZaz09-._"},
                                           // 中文: one escape per GBK byte, upper-case hex digits.
                                           UrlCase{"\xD6\xD0\xCE\xC4", "%D6%D0%CE%C4"},
                                           UrlCase{"1+1=2 & 50%", "1%2B1%3D2+%26+50%25"},
                                           UrlCase{"http://h/p?q", "http%3A%2F%2Fh%2Fp%3Fq"},
                                           UrlCase{"\t\r\n\x7F", "%09%0D%0A%7F"}));

TEST(UrlEncode, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string encoded = url_encode(all);
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-._%+"),
            std::string::npos);
  EXPECT_EQ(url_decode(encoded), all);
}

TEST(UrlDecode, EscapesNeedTwoHexDigits) {
  const std::vector<UrlCase> cases = {
      {"A", "%41"},     {"J", "%4a"},         {"abc%A", "abc%A"}, {"%", "%"},
      {"100%", "100%"}, {"%zz", "%zz"},       {"%4g1", "%4g1"},   {"+", "%2B"},
      {"a b", "a%20b"}, {"%A%41", "%A%2541"}, {"% ", "%+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_decode(c.encoded), c.plain) << c.encoded;
  }
}

TEST(GbkCharacters, MapsCharactersToByteOffsets) {
  // a, 中, the euro sign (one byte in code page 936), 乤 (ASCII trail byte), z
  const auto chars = gbk_characters("a\xD6\xD0\x80\x81\x61z");
  EXPECT_EQ(chars.units, (std::u16string{u'a', 0x4E2D, 0x20AC, 0x4E64, u'z'}));
  EXPECT_THAT(chars.offsets, ElementsAre(0, 1, 3, 4, 6, 7));
}

TEST(GbkCharacters, AgreesWithWholeTextDecoding) {
  const std::vector<GbkString> texts = {
      "", "\xFF", "\x81 b", "a\x81", "\xD6\xD0\xCE\xC4xyz", "\x81\x7F", "\xA1\xA1\x80\x80"};
  for (const auto& text : texts) {
    const auto chars = gbk_characters(text);
    Bytes utf16;
    for (char16_t unit : chars.units) {
      utf16.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      utf16.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    EXPECT_EQ(utf16, gbk_to_utf16(text, true)) << text;
    ASSERT_EQ(chars.offsets.size(), chars.units.size() + 1) << text;
    EXPECT_EQ(chars.offsets.back(), text.size()) << text;
  }
}

// Code page 936 comes from the system: glibc's iconv on Linux, Windows' own table on Windows. They
// agree on GBK's characters; they differ at the edges, which the launcher does not rely on: Windows
// decodes the user-defined area and a few unassigned places into private-use characters where
// glibc finds nothing to decode. Its texts are GBK characters, and what neither side can decode
// becomes U+FFFD on both, one per byte that starts no character. Each row holds what each system
// gives; 0 marks an undecodable byte (U+FFFD).
struct CodePageEdge {
  const char* what;
  std::string gbk;
  char16_t linux_unit;
  char16_t windows_unit;
};

TEST(CodePage936, EdgesOfTheSystemsTables) {
  const bool windows = std::filesystem::path::preferred_separator == L'\\';
  const std::vector<CodePageEdge> edges = {
      {"a GBK character", "\xD6\xD0", 0x4E2D, 0x4E2D},
      {"euro sign, single byte", "\x80", 0x20AC, 0x20AC},
      {"euro sign's place in the symbols' rows", "\xA2\xE3", 0, 0xE76C},
      {"middle dot", "\xA1\xA4", 0x00B7, 0x00B7},
      {"user-defined area", "\xAA\xA1", 0, 0xE000},
      {"byte 0xFF", "\xFF", 0, 0},
      {"lead byte with a bad trail byte", "\x81\x7F", 0, 0},
  };
  for (const CodePageEdge& edge : edges) {
    const std::u16string units = gbk_to_units(edge.gbk);
    ASSERT_FALSE(units.empty()) << edge.what;
    const char16_t expected = windows ? edge.windows_unit : edge.linux_unit;
    EXPECT_EQ(static_cast<unsigned>(units.front()),
              static_cast<unsigned>(expected == 0 ? 0xFFFD : expected))
        << edge.what;
  }
}

// The system's own file names: UTF-8 on Linux, UTF-16 on Windows, the same characters either way.
TEST(GbkPaths, GbkNamesBecomeFileNamesOfTheSystem) {
  const auto path = path_from_gbk("\xD6\xD0\xCE\xC4/Data");
  EXPECT_EQ(utf8_from_path(path), "\xE4\xB8\xAD\xE6\x96\x87/Data");
  EXPECT_EQ(gbk_from_path(path), "\xD6\xD0\xCE\xC4/Data");
}

}  // namespace
}  // namespace postern
