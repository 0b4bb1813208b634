/*
 * Tests two launcher data helpers: a matcher for regular expressions over GBK text, and a
 * dictionary from integer keys to numbers. Each matcher test calls execute with a pattern, a
 * subject and optional switches, then reads the kept result through match_count, match_text,
 * submatch_text, replace and pattern. Positions are byte offsets into the GBK subject. Match and
 * group indexes start at 1, and any index outside the result gives empty text and kNoPosition. The
 * dictionary tests check insertion order, keys created by reading, and values returned as number
 * texts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text_codecs.h"
#include "data/int_dictionary.h"
#include "data/regex_matcher.h"

namespace postern {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests write their texts in UTF-8 for reading; the matcher sees GBK, as the launcher's texts are.
GbkString gbk(std::string_view utf8) {
  // Converting before use also makes offsets computed in a test, such as head.find, GBK byte
  // offsets like the ones the matcher reports.
  return utf8_to_gbk(Utf8View(utf8));
}

// The launcher's charset probe, and a stricter variant that stops at the end of the tag.
constexpr const char* kCharsetPattern = R"(<meta.+?charset=[^\w]?([-\w]+))";
// The lazy .+? in kCharsetPattern can run past a closing > into later tags. Here [^>]*? keeps the
// search inside one tag. In both patterns group 1 is the charset name.
constexpr const char* kTagCharsetPattern = R"(<meta[^>]*?charset=["']?([\w-]+))";

struct CharsetPage {
  const char* name;
  const char* head;  // UTF-8 here, GBK in the test
  // Empty when the page declares no charset, so no match is expected.
  const char* charset;
};

struct CharsetCaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    const auto& [pattern, page] = param_info.param;
    // Compares pointers, not text. This works because the suite's values hold these same
    // constants. It gives unique names such as ProbeHttpEquiv and TagNoMeta.
    return std::string(pattern == kCharsetPattern ? "Probe" : "Tag") + page.name;
  }
};

class CharsetProbe : public ::testing::TestWithParam<std::tuple<const char*, CharsetPage>> {};

// Both patterns run on every page and must give the same answer.
TEST_P(CharsetProbe, FindsTheDeclaredCharset) {
  const auto& [pattern, page] = GetParam();
  const GbkString head = gbk(page.head);
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.execute(pattern, head));
  int position = 0;
  // On a page with no match the call returns "", which equals the empty expected charset, so one
  // check covers both branches.
  EXPECT_EQ(matcher.submatch_text(1, 1, &position), page.charset);
  if (*page.charset != '\0') {
    EXPECT_EQ(matcher.match_count(), 1);
    // find returns the first occurrence. That is the group's offset because each expected charset
    // text appears only once in its page.
    EXPECT_EQ(position, static_cast<int>(head.find(page.charset)));
  } else {
    EXPECT_EQ(matcher.match_count(), 0);
    EXPECT_EQ(position, RegexMatcher::kNoPosition);
  }
}

// Combine crosses 2 patterns with 7 pages, giving 14 cases.
INSTANTIATE_TEST_SUITE_P(
    Pages, CharsetProbe,
    ::testing::Combine(
        ::testing::Values(kCharsetPattern, kTagCharsetPattern),
        ::testing::Values(
            CharsetPage{"HttpEquiv",
                        "<html><head><title>传奇</title>\r\n<meta http-equiv=\"Content-Type\" "
                        "content=\"text/html; charset=gb2312\">\r\n</head>",
                        "gb2312"},
            CharsetPage{"UpperCaseTag", "<HEAD><META CHARSET=\"UTF-8\"></HEAD>", "UTF-8"},
            CharsetPage{"Unquoted", "<head><meta charset=utf-8 /><title>x</title>", "utf-8"},
            CharsetPage{"SingleQuoted", "<meta name='x' charset='big5'>", "big5"},
            CharsetPage{"ChineseBefore", "<title>热血传奇 新区开放</title><meta charset=\"GBK\">",
                        "GBK"},
            CharsetPage{"NoMeta", "<html><head><title>中文</title></head>", ""},
            CharsetPage{"MetaWithoutCharset", "<meta name=\"keywords\" content=\"传奇\">", ""})),
    CharsetCaseName());

TEST(RegexMatcher, MatchesCharactersAndReportsByteOffsets) {
  // Bytes 0-3 hold the two leading Chinese characters, abc is at 4-6, the lone Chinese character
  // at 7-8, and def at 9-11.
  const GbkString subject = gbk("中文abc中def");
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.execute("[a-z]+", subject));
  ASSERT_EQ(matcher.match_count(), 2);
  int position = -1;
  EXPECT_EQ(matcher.match_text(1, &position), "abc");
  EXPECT_EQ(position, 4);
  EXPECT_EQ(matcher.match_text(2, &position), "def");
  EXPECT_EQ(position, 9);

  // One match per character, not per byte, and a match is a whole GBK character.
  ASSERT_TRUE(matcher.execute(".", subject));
  // 2 + 3 + 1 + 3 characters give 9 matches. Match 6 is the two-byte character at byte 7.
  EXPECT_EQ(matcher.match_count(), 9);
  EXPECT_EQ(matcher.match_text(6, &position), gbk("中"));
  EXPECT_EQ(position, 7);
}

TEST(RegexMatcher, ChinesePatternsMatchWholeCharacters) {
  RegexMatcher matcher;
  // Both the pattern and the subject are converted, so the Chinese literal in the pattern matches
  // whole GBK characters.
  ASSERT_TRUE(matcher.execute(gbk("区(\\d+)"), gbk("一区12 二区7")));
  ASSERT_EQ(matcher.match_count(), 2);
  int position = -1;
  EXPECT_EQ(matcher.submatch_text(2, 1, &position), "7");
  // Match 2 is the second Chinese character followed by 7. The group starts after 5 two-byte
  // characters, 1 digit pair and 1 space, which is 11 bytes.
  EXPECT_EQ(position, static_cast<int>(gbk("一区12 二区").size()));
}

TEST(RegexMatcher, AsciiTrailBytesNeverMatchAsLetters) {
  // 乤 and 丄 are 0x81 0x61 and 0x81 0x41 in GBK: a byte-wise engine would see "a" and "A".
  const GbkString subject = gbk("乤丄");
  // Guards the test's premise. If the codec produced other bytes, the zero-match checks below
  // would prove nothing.
  ASSERT_EQ(subject, "\x81\x61\x81\x41");
  RegexMatcher matcher;
  // \w and [a-z] are included because a byte-wise class would also accept those trail bytes.
  for (const char* pattern : {"a", "A", "[a-z]", "\\w"}) {
    ASSERT_TRUE(matcher.execute(pattern, subject)) << pattern;
    EXPECT_EQ(matcher.match_count(), 0) << pattern;
  }
}

struct CaseSwitch {
  const char* pattern;
  const char* subject;
  bool case_sensitive;
  int matches;
};

class RegexCase : public ::testing::TestWithParam<CaseSwitch> {};

TEST_P(RegexCase, FollowsTheCaseSwitch) {
  const auto& c = GetParam();
  RegexMatcher matcher;
  // The third argument is the case switch: with false, a lowercase pattern also matches uppercase
  // text.
  ASSERT_TRUE(matcher.execute(c.pattern, c.subject, c.case_sensitive));
  EXPECT_EQ(matcher.match_count(), c.matches);
}

INSTANTIATE_TEST_SUITE_P(RegexMatcher, RegexCase,
                         ::testing::Values(CaseSwitch{"charset", "CharSet", false, 1},
                                           CaseSwitch{"charset", "CharSet", true, 0},
                                           CaseSwitch{"[a-z]+", "ABC", false, 1},
                                           CaseSwitch{"[a-z]+", "ABC", true, 0},
                                           CaseSwitch{"ABC", "abc ABC", true, 1},
                                           CaseSwitch{"ABC", "abc ABC", false, 2}));

struct LineCase {
  const char* pattern;
  const char* subject;
  bool multiline;
  int matches;
};

class RegexLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(RegexLines, AnchorsFollowTheMultilineSwitch) {
  const auto& c = GetParam();
  RegexMatcher matcher;
  // The fourth argument turns on multiline anchors.
  ASSERT_TRUE(matcher.execute(c.pattern, c.subject, false, c.multiline));
  EXPECT_EQ(matcher.match_count(), c.matches);
}

INSTANTIATE_TEST_SUITE_P(RegexMatcher, RegexLines,
                         ::testing::Values(LineCase{"^\\w", "a\nb\r\nc", true, 3},
                                           LineCase{"^\\w", "a\nb\r\nc", false, 1},
                                           LineCase{"\\w$", "a\nb\r\nc", true, 3},
                                           LineCase{"\\w$", "a\nb\r\nc", false, 1},
                                           LineCase{"a.b", "a\nb", true, 0}));

TEST(RegexMatcher, GlobalCollectsEveryMatchOtherwiseTheFirst) {
  RegexMatcher matcher;
  // The fifth argument chooses between collecting every match and only the first. replace then
  // rewrites only the matches that were collected.
  ASSERT_TRUE(matcher.execute("a(\\d)", "a1 a2 a3", false, true, true));
  EXPECT_EQ(matcher.match_count(), 3);
  EXPECT_EQ(matcher.submatch_text(3, 1), "3");
  // $1 in the replacement is group 1 of each match. Text outside the matches is copied from the
  // kept subject.
  EXPECT_EQ(matcher.replace("<$1>"), "<1> <2> <3>");

  ASSERT_TRUE(matcher.execute("a(\\d)", "a1 a2 a3", false, true, false));
  EXPECT_EQ(matcher.match_count(), 1);
  EXPECT_EQ(matcher.submatch_text(1, 1), "1");
  EXPECT_EQ(matcher.replace("<$1>"), "<1> a2 a3");
}

TEST(RegexMatcher, QuoteMarkerStandsForADoubleQuote) {
  const GbkString pattern = gbk("content=#引号([^#引号]*)#引号");
  const GbkString subject = "<meta content=\"text/html\">";
  RegexMatcher matcher;

  // With the sixth switch on, each marker in the pattern becomes a double quote before compiling.
  // pattern() then returns the rewritten form.
  ASSERT_TRUE(matcher.execute(pattern, subject, false, true, true, true));
  EXPECT_EQ(matcher.pattern(), "content=\"([^\"]*)\"");
  EXPECT_EQ(matcher.submatch_text(1, 1), "text/html");

  // Without the switch the marker is literal text.
  ASSERT_TRUE(matcher.execute(pattern, subject));
  // Without the switch the pattern is kept as given. The plain subject holds no marker text, so
  // nothing matches.
  EXPECT_EQ(matcher.pattern(), pattern);
  EXPECT_EQ(matcher.match_count(), 0);
  // The marker text now matches literally. The class [^#引号] excludes each of its characters one by
  // one, so x is captured.
  ASSERT_TRUE(matcher.execute(pattern, gbk("content=#引号x#引号")));
  EXPECT_EQ(matcher.submatch_text(1, 1), gbk("x"));
}

TEST(RegexMatcher, NoMatchIsAnEmptyCollection) {
  RegexMatcher matcher;
  // A pattern that finds nothing still counts as success. This differs from a bad pattern, where
  // execute returns false.
  ASSERT_TRUE(matcher.execute("(x+)", "abc"));
  EXPECT_EQ(matcher.match_count(), 0);
  // Stays 0 although the pattern has a group, so the group count follows the result rather than
  // the pattern alone.
  EXPECT_EQ(matcher.submatch_count(), 0);
  int position = 0;
  EXPECT_EQ(matcher.submatch_text(1, 1, &position), "");
  EXPECT_EQ(position, RegexMatcher::kNoPosition);
  EXPECT_EQ(matcher.match_text(1, &position), "");
  EXPECT_EQ(position, RegexMatcher::kNoPosition);
  // With no matches, replace returns the kept subject unchanged.
  EXPECT_EQ(matcher.replace("y"), "abc");
}

TEST(RegexMatcher, IndexesOutsideTheCollectionGiveNothing) {
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.execute("(a)|(b)", "b"));
  ASSERT_EQ(matcher.match_count(), 1);
  // Two groups are counted even though only the second one took part in the match.
  EXPECT_EQ(matcher.submatch_count(), 2);

  int position = 0;
  EXPECT_EQ(matcher.submatch_text(1, 2, &position), "b");
  EXPECT_EQ(position, 0);
  // Group 1 did not take part in the match.
  position = 0;
  EXPECT_EQ(matcher.submatch_text(1, 1, &position), "");
  EXPECT_EQ(position, RegexMatcher::kNoPosition);

  // Covers match 0, a match past the count, group 0, a group past the count, and a negative index.
  // Group 0 is not a way to get the whole match.
  const std::vector<std::pair<int, int>> outside = {{0, 1}, {2, 1}, {1, 0}, {1, 3}, {-1, 1}};
  for (const auto& [match, group] : outside) {
    position = 0;
    EXPECT_EQ(matcher.submatch_text(match, group, &position), "") << match << "," << group;
    EXPECT_EQ(position, RegexMatcher::kNoPosition) << match << "," << group;
  }
  for (int index : {0, 2, -1}) {
    position = 0;
    EXPECT_EQ(matcher.match_text(index, &position), "") << index;
    EXPECT_EQ(position, RegexMatcher::kNoPosition) << index;
  }
}

TEST(RegexMatcher, GroupPositionIsWhereTheGroupMatched) {
  // The group's text also occurs at the start of the match; the reported offset is the group's.
  RegexMatcher matcher;
  // The match begins at byte 1, after x. The two-byte character takes bytes 1-2, the literal a is
  // at 3 and the group's a at 4. Searching the match for the group's text would wrongly give 3.
  ASSERT_TRUE(matcher.execute(gbk("中a(a)"), gbk("x中aa")));
  int position = 0;
  EXPECT_EQ(matcher.match_text(1, &position), gbk("中aa"));
  EXPECT_EQ(position, 1);
  EXPECT_EQ(matcher.submatch_text(1, 1, &position), "a");
  EXPECT_EQ(position, 4);
}

TEST(RegexMatcher, BadPatternFailsQuietly) {
  RegexMatcher matcher;
  // A successful run first, so the loop can check that each failure clears an existing result.
  ASSERT_TRUE(matcher.execute("a", "aaa"));
  for (const char* pattern : {"(", "[a-", "a{2,1}", "*a", "(?<x)", "\\"}) {
    EXPECT_FALSE(matcher.execute(pattern, "aaa")) << pattern;
    // The previous collection is gone, and nothing throws.
    EXPECT_EQ(matcher.match_count(), 0) << pattern;
    EXPECT_EQ(matcher.submatch_count(), 0) << pattern;
    int position = 0;
    EXPECT_EQ(matcher.match_text(1, &position), "") << pattern;
    EXPECT_EQ(position, RegexMatcher::kNoPosition) << pattern;
    // Gives "" rather than "aaa" because a failed execute also drops the kept subject.
    EXPECT_EQ(matcher.replace("x"), "") << pattern;
    // The rejected pattern is still recorded.
    EXPECT_EQ(matcher.pattern(), pattern);
  }
}

TEST(RegexMatcher, NothingBeforeTheFirstExecute) {
  // Const, so every query must be callable on a const matcher.
  const RegexMatcher matcher;
  EXPECT_EQ(matcher.pattern(), "");
  EXPECT_EQ(matcher.match_count(), 0);
  EXPECT_EQ(matcher.submatch_count(), 0);
  EXPECT_EQ(matcher.match_text(1), "");
  EXPECT_EQ(matcher.replace("x"), "");
}

struct ReplaceCase {
  const char* pattern;
  const char* replacement;
  const char* result;
};

class RegexReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(RegexReplace, ReplacesInTheKeptSubject) {
  const auto& c = GetParam();
  RegexMatcher matcher;
  // Every case runs against the same mixed Chinese and ASCII subject. The cases cover group
  // references, $& for the whole match, a Chinese literal, removal with an empty replacement, and
  // $$ for a literal dollar sign.
  ASSERT_TRUE(matcher.execute(gbk(c.pattern), gbk("中文 joe@host 和 ann@site")));
  EXPECT_EQ(matcher.replace(gbk(c.replacement)), gbk(c.result));
}

INSTANTIATE_TEST_SUITE_P(RegexMatcher, RegexReplace,
                         ::testing::Values(ReplaceCase{"(\\w+)@(\\w+)", "$2/$1",
                                                       "中文 host/joe 和 site/ann"},
                                           ReplaceCase{"@", "$&$&", "中文 joe@@host 和 ann@@site"},
                                           ReplaceCase{"和", "与", "中文 joe@host 与 ann@site"},
                                           ReplaceCase{"\\s", "", "中文joe@host和ann@site"},
                                           ReplaceCase{"^", "$$", "$中文 joe@host 和 ann@site"}));

TEST(RegexMatcher, ReplaceKeepsUndecodableBytesOutsideMatches) {
  RegexMatcher matcher;
  // The literal is split because a \x escape would otherwise take the following hex-digit letters
  // a and b into the same byte.
  ASSERT_TRUE(matcher.execute("b",
                              "\xFF"
                              "ab\x81"));
  // The bytes outside the match that cannot be decoded come back unchanged. Only b is replaced.
  EXPECT_EQ(matcher.replace("X"),
            "\xFF"
            "aX\x81");
}

TEST(RegexMatcher, SubjectEndsAtItsFirstNul) {
  using namespace std::string_view_literals;
  RegexMatcher matcher;
  // The sv literal keeps the NUL inside the view's length, yet the matcher stops there and never
  // sees cd.
  ASSERT_TRUE(matcher.execute("\\w+", "ab\0cd"sv));
  ASSERT_EQ(matcher.match_count(), 1);
  EXPECT_EQ(matcher.match_text(1), "ab");
}

TEST(RegexMatcher, CopiesKeepTheirOwnCollection) {
  RegexMatcher first;
  ASSERT_TRUE(first.execute("(\\d+)", "a12b34"));
  // The copy is taken before first runs again, and it keeps its own subject and matches.
  const RegexMatcher copy = first;
  ASSERT_TRUE(first.execute("z", "zz"));
  EXPECT_EQ(copy.match_count(), 2);
  EXPECT_EQ(copy.submatch_text(2, 1), "34");
  EXPECT_EQ(copy.replace("#"), "a#b#");
  EXPECT_EQ(first.match_count(), 2);
  // first now holds its new result: z on zz gives 2 matches.
  EXPECT_EQ(first.replace("y"), "yy");
}

TEST(RegexMatcher, LongSubjectsAreRefusedNotCrashed) {
  // A lazy quantifier that runs to the end of a long line is the engine's deepest recursion.
  const std::string at_limit = "<meta" + std::string(RegexMatcher::kMaxSubjectChars - 5, 'x');
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.execute(kCharsetPattern, at_limit));
  EXPECT_EQ(matcher.match_count(), 0);
  // The first 100 characters plus the charset give a short subject that the lazy pattern
  // completes.
  ASSERT_TRUE(matcher.execute(kCharsetPattern, at_limit.substr(0, 100) + "charset=utf-8"));
  EXPECT_EQ(matcher.submatch_text(1, 1), "utf-8");

  // The limit counts characters: the same number of Chinese characters is twice the bytes.
  std::string chinese;
  // Each step adds one two-byte character, giving kMaxSubjectChars characters in twice as many
  // bytes.
  for (std::size_t i = 0; i < RegexMatcher::kMaxSubjectChars; ++i) chinese += "\xD6\xD0";
  EXPECT_TRUE(matcher.execute("x", chinese));

  // One character over the limit, and a subject of about a million characters. Both are refused,
  // and the result is cleared.
  for (std::size_t length : {RegexMatcher::kMaxSubjectChars + 1, std::size_t{1} << 20}) {
    EXPECT_FALSE(matcher.execute(kCharsetPattern, "<meta" + std::string(length, 'x')));
    EXPECT_EQ(matcher.match_count(), 0);
    EXPECT_EQ(matcher.replace("y"), "");
  }
}

TEST(IntDictionary, MissingKeyReadsZeroAndIsThenHeldEmpty) {
  IntDictionary dictionary;
  EXPECT_EQ(dictionary.count(), 0);
  EXPECT_FALSE(dictionary.exists(7));
  // Reading a missing key returns 0 and inserts the key with an empty value. That is why exists
  // and count change below.
  EXPECT_EQ(dictionary.item(7), 0);
  EXPECT_TRUE(dictionary.exists(7));
  EXPECT_EQ(dictionary.count(), 1);
  EXPECT_EQ(dictionary.item(7), 0);
  EXPECT_EQ(dictionary.count(), 1);
  EXPECT_THAT(dictionary.keys(), ElementsAre("7"));
  // The value of the inserted key reads back as empty text, not "0".
  EXPECT_THAT(dictionary.items(), ElementsAre(""));

  // An empty value is still a present key: a plain add does not fill it.
  dictionary.add(7, 3);
  EXPECT_EQ(dictionary.item(7), 0);
  // The third argument forces the replacement.
  dictionary.add(7, 3, true);
  EXPECT_EQ(dictionary.item(7), 3);
}

TEST(IntDictionary, AddKeepsOrReplacesAPresentKey) {
  IntDictionary dictionary;
  dictionary.add(1, 10);
  dictionary.add(2, 20);
  dictionary.add(3, 30);

  dictionary.add(1, 11);
  // A plain add on a present key keeps the old value.
  EXPECT_EQ(dictionary.item(1), 10);
  EXPECT_EQ(dictionary.count(), 3);

  // Replacing is a remove and an add, so the key moves to the end.
  dictionary.add(1, 12, true);
  EXPECT_EQ(dictionary.item(1), 12);
  EXPECT_EQ(dictionary.count(), 3);
  EXPECT_THAT(dictionary.keys(), ElementsAre("2", "3", "1"));
  EXPECT_THAT(dictionary.items(), ElementsAre("20", "30", "12"));

  // The replace flag on an absent key just adds it.
  dictionary.add(4, 40, true);
  EXPECT_EQ(dictionary.item(4), 40);
}

TEST(IntDictionary, RemoveKeepsTheOtherKeysReachable) {
  IntDictionary dictionary;
  // The values are 1.5, 3, 4.5, 6 and 7.5.
  for (int key = 1; key <= 5; ++key) dictionary.add(key, key * 1.5);
  dictionary.remove(2);
  // Removing an absent key does nothing; count stays 4 below.
  dictionary.remove(99);
  EXPECT_FALSE(dictionary.exists(2));
  EXPECT_EQ(dictionary.count(), 4);
  EXPECT_THAT(dictionary.keys(), ElementsAre("1", "3", "4", "5"));
  for (int key : {1, 3, 4, 5}) EXPECT_EQ(dictionary.item(key), key * 1.5) << key;
  dictionary.remove(5);
  dictionary.add(6, 9);
  // The new key 6 goes to the end, after the remaining keys.
  EXPECT_THAT(dictionary.keys(), ElementsAre("1", "3", "4", "6"));
  EXPECT_EQ(dictionary.item(6), 9);
  EXPECT_EQ(dictionary.count(), 4);
}

TEST(IntDictionary, RemoveAllAndCreateEmptyIt) {
  IntDictionary dictionary;
  dictionary.add(1, 1);
  // Reading inserts an empty key 2, so remove_all has two keys to clear.
  dictionary.item(2);
  dictionary.remove_all();
  EXPECT_EQ(dictionary.count(), 0);
  EXPECT_FALSE(dictionary.exists(1));
  EXPECT_THAT(dictionary.keys(), IsEmpty());

  dictionary.add(3, 3);
  // create also empties the dictionary.
  dictionary.create();
  EXPECT_EQ(dictionary.count(), 0);
  EXPECT_FALSE(dictionary.exists(3));
  // Reading key 3 again gives 0 and inserts it once more.
  EXPECT_EQ(dictionary.item(3), 0);
}

TEST(IntDictionary, KeysCoverTheWholeInt32Range) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  IntDictionary dictionary;
  dictionary.add(kMin, -1);
  dictionary.add(kMax, 1);
  dictionary.add(0, 0.5);
  EXPECT_EQ(dictionary.item(kMin), -1);
  EXPECT_EQ(dictionary.item(kMax), 1);
  // Keys come back as signed decimal text, in insertion order rather than numeric order.
  EXPECT_THAT(dictionary.keys(), ElementsAre("-2147483648", "2147483647", "0"));
}

TEST(IntDictionary, ItemsAreNumberTexts) {
  // Whole numbers have no decimal point, and 0.1 + 0.2 comes back as 0.3. Large values use the E+
  // exponent form.
  const std::vector<std::pair<double, std::string>> cases = {
      {2, "2"},
      {2.5, "2.5"},
      {-1, "-1"},
      {0, "0"},
      {0.1 + 0.2, "0.3"},
      {1e20, "1E+20"},
      {123456.75, "123456.75"},
  };
  IntDictionary dictionary;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Uses the index as the key, so items come back in the same order as cases.
    dictionary.add(static_cast<std::int32_t>(i), cases[i].first);
  }
  const auto items = dictionary.items();
  ASSERT_EQ(items.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(items[i], cases[i].second) << i;
}

}  // namespace
}  // namespace postern
