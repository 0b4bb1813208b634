/*
 * Exercises JsonTree, a lenient JSON reader over GBK text, through parse results, path lookups,
 * integer conversion, member-name hashing and the life of its node handles. A parse turns the
 * whole text into a tree owned by JsonTree. get_text, get_int and get_member_node then walk dotted
 * and indexed paths from the root, and JsonNode handles taken from the tree keep reading it. Error
 * positions are byte offsets into the UTF-16 form of the text, so each expected position is twice
 * the number of UTF-16 units before the offending token. Parse, parse_into and clear each decide
 * what the root handle holds afterwards, which the lifecycle tests pin down.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "data/json_tree.h"

namespace postern {
namespace {

// GBK bytes of the Chinese texts used below.
const std::string kZhong = "\xD6\xD0";             // 中
const std::string kWen = "\xCE\xC4";               // 文
const std::string kMingzi = "\xC3\xFB\xD7\xD6";    // 名字
const std::string kZhangsan = "\xD5\xC5\xC8\xFD";  // 张三
const std::string kIdeographicSpace = "\xA1\xA1";
const std::string kCelsius = "\xA1\xE6";  // ℃
// 乗: its second byte is a backslash, which must not escape anything in a path.
const std::string kBackslashTrail = "\x81\x5C";

// One row of the parameterised parse test: the input text, the option bits passed to parse, and
// the code and error position that parse must report.
struct ParseCase {
  const char* name;
  std::string text;
  int options;
  int code;
  std::size_t position;  // checked only when the code is not 0
};

// Lets GoogleTest print a case by its name alone, so a failure names the row instead of dumping
// the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.name;
}

class JsonTreeParseResult : public testing::TestWithParam<ParseCase> {};

// Checks that the return value agrees with the code and, on failure, that the position points at
// the token that stopped the parse. For "[1 2]" the 2 is UTF-16 unit 3, so the position is 6. For
// texts that just end early, such as "[1,2", it is the byte length of the whole UTF-16 text, 8.
TEST_P(JsonTreeParseResult, GivesCodeAndPosition) {
  const ParseCase& c = GetParam();
  JsonTree tree;
  // Both outputs start at 99 so that a parse which leaves them unwritten cannot pass by accident.
  int code = 99;
  std::size_t position = 99;
  const bool ok = tree.parse(c.text, c.options, &code, &position);
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(ok, c.code == kJsonTreeOk);
  // Position is compared only on failure, since the table gives 0 for successes.
  if (c.code != kJsonTreeOk) {
    EXPECT_EQ(position, c.position);
  }
}

// Short alias for the option that lets any token, not only a string, stand as an object member
// name.
constexpr int kAny = kJsonTreeAnyTokenAsName;

// The lambda at the end names each instantiated test after ParseCase::name. Worked positions: "
// @" fails at unit 2, position 4. "{\"a\":1, 2:3}" fails at the bare 2, unit 8, position 16. A NUL
// cuts "[1,\0 2]" to "[1,", so the error lands at its end, 6. With kAny the name error of "{,}"
// becomes a plain syntax error at the same place, while option bit 1 still refuses bare names.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTreeParseResult,
    testing::Values(
        // Empty and blank texts, and what a NUL cuts off.
        ParseCase{"empty", "", 0, kJsonTreeSyntaxError, 0},
        ParseCase{"blank", " \t\r\n", 0, kJsonTreeSyntaxError, 8},
        ParseCase{"nul_ends_text", std::string("[1]\0garbage", 11), 0, kJsonTreeOk, 0},
        ParseCase{"nul_cuts_array", std::string("[1,\0 2]", 7), 0, kJsonTreeSyntaxError, 6},
        // Roots of every kind.
        ParseCase{"root_string", "\"abc\"", 0, kJsonTreeOk, 0},
        ParseCase{"root_single_quoted", "'abc'", 0, kJsonTreeOk, 0},
        ParseCase{"root_unterminated_string", "\"abc", 0, kJsonTreeOk, 0},
        ParseCase{"root_number", "42", 0, kJsonTreeOk, 0},
        ParseCase{"root_literal", "null", 0, kJsonTreeOk, 0},
        ParseCase{"root_closing_brace", "}", 0, kJsonTreeSyntaxError, 0},
        ParseCase{"root_unknown", "  @", 0, kJsonTreeSyntaxError, 4},
        // Literals: the first four or five characters decide.
        ParseCase{"literal_prefix_accepted", "[truex,nullify,falsey]", 0, kJsonTreeOk, 0},
        ParseCase{"literal_too_short", "[tru]", 0, kJsonTreeSyntaxError, 2},
        ParseCase{"literal_wrong", "[1,nope]", 0, kJsonTreeSyntaxError, 6},
        ParseCase{"literal_false_short", "[fals]", 0, kJsonTreeSyntaxError, 2},
        // Numbers.
        ParseCase{"number_forms", "[-1,+2,3.5,4e5,5E-3,1-2,--1,-,1.]", 0, kJsonTreeOk, 0},
        ParseCase{"number_starting_with_e", "[e5]", 0, kJsonTreeSyntaxError, 2},
        ParseCase{"number_two_dots", "[1.2.3]", 0, kJsonTreeSyntaxError, 2},
        ParseCase{"number_two_exponents", "[0,1e5e]", 0, kJsonTreeSyntaxError, 6},
        ParseCase{"number_two_inner_signs", "[1+2-3]", 0, kJsonTreeSyntaxError, 2},
        ParseCase{"number_with_letter", "[12x]", 0, kJsonTreeSyntaxError, 2},
        // Arrays.
        ParseCase{"array_trailing_comma", "[1,2,]", 0, kJsonTreeOk, 0},
        ParseCase{"array_leading_comma", "[,1]", 0, kJsonTreeSyntaxError, 2},
        ParseCase{"array_only_comma", "[,]", 0, kJsonTreeSyntaxError, 2},
        ParseCase{"array_double_comma", "[1,,2]", 0, kJsonTreeSyntaxError, 6},
        ParseCase{"array_missing_comma", "[1 2]", 0, kJsonTreeSyntaxError, 6},
        ParseCase{"array_colon", "[1:2]", 0, kJsonTreeSyntaxError, 4},
        ParseCase{"array_wrong_close", "[1}", 0, kJsonTreeSyntaxError, 4},
        ParseCase{"array_unclosed", "[1,2", 0, kJsonTreeSyntaxError, 8},
        // Objects.
        ParseCase{"object_empty", "{}", 0, kJsonTreeOk, 0},
        ParseCase{"object_trailing_comma", "{\"a\":1,}", 0, kJsonTreeOk, 0},
        ParseCase{"object_bare_name", "{a:1}", 0, kJsonTreeNameNotString, 2},
        ParseCase{"object_bare_name_allowed", "{a:1}", kAny, kJsonTreeOk, 0},
        ParseCase{"object_option_bit_zero_is_not_it", "{a:1}", 1, kJsonTreeNameNotString, 2},
        ParseCase{"object_number_name", "{\"a\":1, 2:3}", 0, kJsonTreeNameNotString, 16},
        ParseCase{"object_comma_as_name", "{,}", 0, kJsonTreeNameNotString, 2},
        ParseCase{"object_comma_as_name_allowed", "{,}", kAny, kJsonTreeSyntaxError, 2},
        ParseCase{"object_missing_colon", "{\"a\" 1}", 0, kJsonTreeSyntaxError, 10},
        ParseCase{"object_missing_value", "{\"a\":}", 0, kJsonTreeSyntaxError, 10},
        ParseCase{"object_missing_comma", "{\"a\":1 \"b\":2}", 0, kJsonTreeSyntaxError, 14},
        ParseCase{"object_unclosed", "{\"a\":1", 0, kJsonTreeSyntaxError, 12},
        ParseCase{"object_wrong_close", "{\"a\":1]", 0, kJsonTreeSyntaxError, 12},
        ParseCase{"object_string_eats_rest", "{\"a\":\"b}", 0, kJsonTreeSyntaxError, 16},
        ParseCase{"object_name_then_end", "{\"a\"", 0, kJsonTreeSyntaxError, 8},
        // Anything after the root value is ignored.
        ParseCase{"garbage_after_root", "{\"a\":1} @@ [[ \"", 0, kJsonTreeOk, 0},
        ParseCase{"second_root", "[1] [2", 0, kJsonTreeOk, 0},
        // Positions count UTF-16 bytes, not GBK bytes: 中文 is two units.
        ParseCase{"position_in_utf16", "[\"" + kZhong + kWen + "\",,]", 0, kJsonTreeSyntaxError,
                  12},
        // The ideographic space is white space and ends a bare token.
        ParseCase{"ideographic_space", "[true" + kIdeographicSpace + ",1" + kIdeographicSpace + "]",
                  0, kJsonTreeOk, 0},
        ParseCase{"ideographic_space_separates", "[1" + kIdeographicSpace + "2]", 0,
                  kJsonTreeSyntaxError, 6}),
    [](const testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.name); });

// One document read through every kind of node and path.
class JsonTreeRead : public testing::Test {
 protected:
  // Builds one object holding every kind of value, escape and awkward name the read tests look up.
  // The GBK constants are spliced in, so names and values carry double-byte characters, and one
  // name ends in a byte that equals a backslash.
  void SetUp() override {
    const std::string text =
        "{\"s\":\"a\\\"b\", \"u\":\"\\u4e2d\\u6587!\", \"u0\":\"x\\u0000y\", \"bad_u\":\"\\u12g4\","
        " \"esc\":\"\\\\|\\/|\\b|\\t|\\n|\\r|\\f|\\q|\\'\", \"sq\":'say \"hi\"',"
        " \"n\":-12.5e3, \"i\":1, \"t\":true, \"f\":false, \"z\":null,"
        " \"o\":{\"k\":\"v\", \"deep\":{\"x\":[10,[20,30]]}}, \"a\":[1,\"x\",[2]],"
        " \"a.b\":11, \"c[0]\":12, \"q\\\"t\":13, \"" +
        kMingzi + "\":\"" + kZhangsan + "\", \"" + kBackslashTrail + "\":{\"x\":14}}";
    int code = 99;
    // A null position pointer is accepted when only the code is wanted.
    ASSERT_TRUE(tree_.parse(text, 0, &code, nullptr));
    ASSERT_EQ(code, kJsonTreeOk);
  }
  JsonTree tree_;
};

TEST_F(JsonTreeRead, TextOfEachKind) {
  struct Case {
    std::string path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"s", "a\"b"},
      {"u", "\\u4e2d\\u6587!"},
      {"esc", "\\|/|\b|\t|\n|\r|\f|\\q|\\'"},
      {"sq", "say \"hi\""},
      {"n", "-12.5e3"},
      {"i", "1"},
      {"t", "true"},
      {"f", "false"},
      {"z", ""},
      {"o", ""},
      {"a", ""},
      {"missing", ""},
      {kMingzi, kZhangsan},
  };
  // The path is streamed into each failure message so a mismatch names its case.
  for (const Case& c : cases) EXPECT_EQ(tree_.get_text(c.path), c.text) << c.path;
}

TEST_F(JsonTreeRead, UnicodeEscapesOnRequest) {
  EXPECT_EQ(tree_.get_text("u", true), kZhong + kWen + "!");
  EXPECT_EQ(tree_.get_text("u0", true), "xy");
  EXPECT_EQ(tree_.get_text("u0", false), "x\\u0000y");
  EXPECT_EQ(tree_.get_text("bad_u", true), "\\u12g4");
  EXPECT_EQ(tree_.get_text("s", true), "a\"b");
}

// Paths are dotted member names with bracketed indices, and a backslash lets a name contain '.' or
// '['. A step that meets the wrong kind of node, an index out of range or a malformed index yields
// the empty text.
TEST_F(JsonTreeRead, Paths) {
  struct Case {
    std::string path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", ""},  // the root object
      {"o.k", "v"},
      {"o.deep.x[0]", "10"},
      {"o.deep.x[1][1]", "30"},
      {"a[1]", "x"},
      {"a[2][0]", "2"},
      {"a[3]", ""},
      {"a[]", ""},
      {"a[-1]", ""},
      {"[0]", "a\"b"},  // an index on an object counts members in their order
      {"o[1].x[0]", "10"},
      {"..o...k.", "v"},  // empty name steps are skipped
      {"a\\.b", "11"},
      {"c\\[0\\]", "12"},
      {"a.b", ""},
      {"q\\\"t", "13"},  // names are stored and compared with their escapes
      {"q\"t", ""},
      {"O.k", ""},  // names are case-sensitive
      {"s.x", ""},
      {"s[0]", ""},
      {"a.x", ""},
      {kBackslashTrail + ".x", "14"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_.get_text(c.path), c.text) << c.path;
}

// get_int converts numbers with their exponent, so -12.5e3 gives -12500. It maps true to 1, and
// false, null, objects, a string starting with a letter and missing paths to 0.
TEST_F(JsonTreeRead, Integers) {
  EXPECT_EQ(tree_.get_int("i"), 1);
  EXPECT_EQ(tree_.get_int("n"), -12500);
  EXPECT_EQ(tree_.get_int("t"), 1);
  EXPECT_EQ(tree_.get_int("f"), 0);
  EXPECT_EQ(tree_.get_int("z"), 0);
  EXPECT_EQ(tree_.get_int("o"), 0);
  EXPECT_EQ(tree_.get_int("s"), 0);
  EXPECT_EQ(tree_.get_int("missing"), 0);
  EXPECT_EQ(tree_.get_int("o.deep.x[1][0]"), 20);
}

// get_member_node takes a path to an object and one member name inside it. It returns a JsonNode
// that reads relative to that member with the same get_text, get_int and get_member_node calls.
TEST_F(JsonTreeRead, MemberNodes) {
  JsonNode o = tree_.get_member_node("", "o");
  ASSERT_TRUE(o.has_node());
  EXPECT_EQ(o.kind(), JsonTreeKind::kObject);
  EXPECT_EQ(o.get_text("k"), "v");
  EXPECT_EQ(o.get_int("deep.x[1][1]"), 30);
  // Handles chain: the node for deep.x is an array, so its own path "[0]" indexes it directly.
  EXPECT_EQ(o.get_member_node("deep", "x").get_int("[0]"), 10);
  // The name is one whole name, not a path.
  EXPECT_FALSE(tree_.get_member_node("", "o.k").has_node());
  // The dotted name is found literally, since the second argument is never split.
  EXPECT_EQ(tree_.get_member_node("", "a.b").get_int(), 11);
  EXPECT_EQ(tree_.get_member_node("o", "k").get_text(), "v");
  // Only objects have members; a missing one is a handle without node.
  for (JsonNode none : {tree_.get_member_node("a", "0"), tree_.get_member_node("", "nope"),
                        tree_.get_member_node("missing", "k"), tree_.get_member_node("s", "s")}) {
    // A handle without a node answers every read with the empty text, 0 or another empty handle,
    // so lookups can be chained without checking each step.
    EXPECT_FALSE(none.has_node());
    EXPECT_EQ(none.get_text(), "");
    EXPECT_EQ(none.get_int(), 0);
    EXPECT_FALSE(none.get_member_node("", "k").has_node());
  }
}

// The parser converts ASCII itself and hands only the stretches around other bytes to the codec;
// whatever the bytes, a string must come out as the codec makes of the whole text.
TEST(JsonTreeText, GbkStretchesDecodeAsTheWholeText) {
  // Separates double-byte runs by ASCII runs of 63, 64 and 65 bytes, so stretches of each kind
  // start and end at many offsets.
  const std::string chinese_run = kZhong + kWen + kMingzi + kZhangsan;
  const std::vector<std::string> contents = {
      kZhong + "x" + kWen,
      "\x81\x40|\x81\x7E|\xFE\x40",  // trail bytes in the ASCII range
      "\x81 lone lead then blank",
      "\x80\xFF\x81",  // bytes that start no pair; a lead byte at the very end
      kBackslashTrail + "[" + kBackslashTrail + "]",
      chinese_run + std::string(63, 'a') + chinese_run + std::string(64, 'b') + chinese_run +
          std::string(65, 'c') + chinese_run,
      "ascii only",
  };
  for (const std::string& content : contents) {
    JsonTree tree;
    // Each content is wrapped as a root string, so get_text with no path reads it back.
    ASSERT_TRUE(tree.parse("\"" + content + "\"")) << content;
    // The expected text is a round trip through the same codec, so the check holds whatever the
    // codec makes of broken or truncated pairs.
    EXPECT_EQ(tree.get_text(), utf16_to_gbk(gbk_to_utf16(content))) << content;
  }
}

// Each value becomes member v of an object and is read back with get_int.
TEST(JsonTreeInt, NumbersAndStrings) {
  struct Case {
    const char* value;
    int expected;
  };
  // Per the table, conversion takes a sign, digits, fraction and exponent and stops at the first
  // character that does not fit: "1-2" gives 1, "12.9" and "-12.9" truncate toward zero, and
  // "1e-3" gives 0. Out-of-range results clamp to INT_MAX or INT_MIN. Strings convert only when a
  // sign or digit comes first, so " 5" gives 0, while "4294967296" clamps like a number.
  const Case cases[] = {
      {"7", 7},
      {"-7", -7},
      {"+5", 5},
      {"007", 7},
      {"12.9", 12},
      {"-12.9", -12},
      {"1e3", 1000},
      {"2.5E2", 250},
      {"1e-3", 0},
      {"1-2", 1},
      {"--1", 0},
      {"+-1", 0},
      {"-", 0},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"1e999", INT_MAX},
      {"-1e999", INT_MIN},
      {"1e-999", 0},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "01",
       0},
      {"\"12abc\"", 12},
      {"\"-3x\"", -3},
      {"\"+4\"", 4},
      {"\"abc\"", 0},
      {"\"\"", 0},
      {"\" 5\"", 0},
      {"\"4294967296\"", INT_MAX},
      {"true", 1},
      {"false", 0},
      {"null", 0},
      {"[1]", 0},
  };
  for (const Case& c : cases) {
    JsonTree tree;
    ASSERT_TRUE(tree.parse(std::string("{\"v\":") + c.value + "}")) << c.value;
    EXPECT_EQ(tree.get_int("v"), c.expected) << c.value;
  }
}

// With kJsonTreeAnyTokenAsName a member name may be a bare word, a number, a literal, a
// single-quoted string or a token starting with a symbol. Each is looked up by its text, so the
// name true is reached by the path "true".
TEST(JsonTreeNames, BareNamesWithOption) {
  JsonTree tree;
  int code = 99;
  // The trailing comma before the brace is accepted here as in the plain parse cases.
  ASSERT_TRUE(tree.parse("{a:1, 2:\"x\", true:3, 'q':4, \"r\":5, @w:6,}", kAny, &code, nullptr));
  EXPECT_EQ(code, kJsonTreeOk);
  EXPECT_EQ(tree.get_int("a"), 1);
  EXPECT_EQ(tree.get_text("2"), "x");
  EXPECT_EQ(tree.get_int("true"), 3);
  EXPECT_EQ(tree.get_int("q"), 4);
  EXPECT_EQ(tree.get_int("r"), 5);
  EXPECT_EQ(tree.get_int("@w"), 6);
}

// A repeated name adds no member: the first occurrence keeps its place in member order and takes
// the last value.
TEST(JsonTreeNames, DuplicateKeepsFirstPlaceAndLastValue) {
  JsonTree tree;
  ASSERT_TRUE(tree.parse("{\"a\":1, \"b\":2, \"a\":{\"c\":3}, \"d\":4, \"b\":5}"));
  // Three members remain, a, b and d. Index 0 is a's replacing object, 1 is b's final 5, 2 is d,
  // and 3 is past the end.
  EXPECT_EQ(tree.root().size(), 3u);
  EXPECT_EQ(tree.get_int("[0].c"), 3);
  EXPECT_EQ(tree.get_int("a.c"), 3);
  EXPECT_EQ(tree.get_int("[1]"), 5);
  EXPECT_EQ(tree.get_int("[2]"), 4);
  EXPECT_EQ(tree.get_text("[3]"), "");
}

TEST(JsonTreeNames, HashOverBytesFromLastToFirst) {
  EXPECT_EQ(json_tree_name_hash(u""), 0u);
  EXPECT_EQ(json_tree_name_hash(u"a"), 97u);         // bytes 61 00, read 00 then 61
  EXPECT_EQ(json_tree_name_hash(u"ab"), 94275u);     // ((0x62 * 31) + 0) * 31 + 0x61
  EXPECT_EQ(json_tree_name_hash(u"\u4e2d"), 2463u);  // 0x4E * 31 + 0x2D
  EXPECT_EQ(json_tree_name_hash(u"\u2103A"), json_tree_name_hash(u"AB"));
  EXPECT_NE(json_tree_name_hash(u"AB"), json_tree_name_hash(u"BA"));
}

// 1024 names with one hash value, built from two blocks that collide ("℃A" and "AB"), all in
// one object: every name must still be found, and a repeated one must still replace its value.
TEST(JsonTreeNames, CollidingNamesAllFound) {
  // Both blocks are two units long and hash alike, so every ten-block name built from them shares
  // one hash.
  const std::string blocks[] = {kCelsius + "A", "AB"};
  std::vector<std::string> names;
  // Bit k of the counter picks the block at place k, so counters 0 to 1023 give 1024 distinct
  // names.
  for (int bits = 0; bits < 1024; ++bits) {
    std::string name;
    for (int k = 0; k < 10; ++k) name += blocks[(bits >> k) & 1];
    names.push_back(name);
  }
  std::string text = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += "\"" + names[i] + "\":" + std::to_string(i) + ",";
  }
  // names[5] comes again at the end with -1, replacing a value that sits among many colliding
  // names.
  text += "\"" + names[5] + "\":-1}";
  JsonTree tree;
  ASSERT_TRUE(tree.parse(text));
  // The repeated name adds no member.
  EXPECT_EQ(tree.root().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(tree.get_int(names[i]), i == 5 ? -1 : static_cast<int>(i)) << i;
  }
  // The replaced member keeps its index 5.
  EXPECT_EQ(tree.get_int("[5]"), -1);
  // A name that is only the first block of stored names must not match any of them.
  EXPECT_FALSE(tree.get_member_node("", kCelsius + "A").has_node());
}

// The expected list capacity and name-index bucket count after parsing count members.
struct GrowthCase {
  int count;
  std::size_t capacity;
  std::size_t buckets;
};

// Capacity starts at 8 and each growth doubles it and adds one (8, 17, 35, 71, 143) when a member
// beyond it arrives: the 9th gives 17 and the 36th gives 71. The bucket count moves alongside,
// through 11, 23, 47, 95 and 191.
TEST(JsonTreeGrowth, ListsAndIndex) {
  const GrowthCase cases[] = {{1, 8, 11},   {8, 8, 11},   {9, 17, 23},  {17, 17, 23},
                              {18, 35, 47}, {35, 35, 47}, {36, 71, 95}, {72, 143, 191}};
  for (const GrowthCase& c : cases) {
    std::string object = "{";
    std::string array = "[";
    for (int i = 0; i < c.count; ++i) {
      object += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
      array += std::to_string(i) + ",";
    }
    object += "}";
    array += "]";
    JsonTree objects;
    ASSERT_TRUE(objects.parse(object));
    EXPECT_EQ(objects.root().list_capacity(), c.capacity) << c.count;
    EXPECT_EQ(objects.root().index_bucket_count(), c.buckets) << c.count;
    // Every name is still found after the index has grown.
    for (int i = 0; i < c.count; ++i) {
      // Lookup by name and by position must both survive every regrowth.
      EXPECT_EQ(objects.get_int("k" + std::to_string(i)), i) << c.count;
      EXPECT_EQ(objects.get_int("[" + std::to_string(i) + "]"), i) << c.count;
    }
    JsonTree arrays;
    ASSERT_TRUE(arrays.parse(array));
    // Arrays built from the same count must reach the same list capacity.
    EXPECT_EQ(arrays.root().list_capacity(), c.capacity) << c.count;
    EXPECT_EQ(arrays.root().size(), static_cast<std::size_t>(c.count));
    EXPECT_EQ(arrays.get_int("[" + std::to_string(c.count - 1) + "]"), c.count - 1);
  }
}

// A fresh tree has no root node. A parse with no text at all succeeds and gives an empty object.
TEST(JsonTreeLifecycle, ParseWithoutTextGivesEmptyObject) {
  JsonTree tree;
  EXPECT_FALSE(tree.root().has_node());
  int code = 99;
  std::size_t position = 99;
  EXPECT_TRUE(tree.parse(std::nullopt, 0, &code, &position));
  EXPECT_EQ(code, kJsonTreeOk);
  EXPECT_EQ(tree.root().kind(), JsonTreeKind::kObject);
  EXPECT_EQ(tree.root().size(), 0u);
  EXPECT_EQ(tree.get_text(), "");
}

// A failed parse keeps neither the earlier tree nor a partial one. The root becomes an empty
// object, so the old member a reads 0.
TEST(JsonTreeLifecycle, FailedParseLeavesEmptyObject) {
  JsonTree tree;
  ASSERT_TRUE(tree.parse("{\"a\":1}"));
  EXPECT_FALSE(tree.parse("{\"a\":1, \"b\":[2,"));
  EXPECT_EQ(tree.root().kind(), JsonTreeKind::kObject);
  EXPECT_EQ(tree.root().size(), 0u);
  EXPECT_EQ(tree.get_int("a"), 0);
}

// A JsonNode copied from root() before parse_into sees each later document, whatever its kind.
// After a failed parse_into it sees the empty object.
TEST(JsonTreeLifecycle, ParseIntoKeepsTheRootHandle) {
  JsonTree tree;
  ASSERT_TRUE(tree.parse_into("{\"a\":1}"));
  const JsonNode root = tree.root();
  EXPECT_EQ(root.get_int("a"), 1);
  ASSERT_TRUE(tree.parse_into("[5, \"six\"]"));
  EXPECT_EQ(root.kind(), JsonTreeKind::kArray);
  EXPECT_EQ(root.get_text("[1]"), "six");
  EXPECT_EQ(root.get_int("a"), 0);
  ASSERT_TRUE(tree.parse_into("\"text\""));
  EXPECT_EQ(root.get_text(), "text");
  int code = 99;
  EXPECT_FALSE(tree.parse_into("[1,,]", 0, &code, nullptr));
  EXPECT_EQ(code, kJsonTreeSyntaxError);
  EXPECT_EQ(root.kind(), JsonTreeKind::kObject);
  EXPECT_EQ(root.size(), 0u);
}

// clear drops the root, so every read comes back empty. parse_into still works afterwards, with no
// root left to refill.
TEST(JsonTreeLifecycle, ClearRemovesTheRoot) {
  JsonTree tree;
  ASSERT_TRUE(tree.parse("{\"a\":\"b\"}"));
  tree.clear();
  EXPECT_FALSE(tree.root().has_node());
  EXPECT_EQ(tree.get_text("a"), "");
  EXPECT_EQ(tree.get_int("a"), 0);
  EXPECT_FALSE(tree.get_member_node("", "a").has_node());
  ASSERT_TRUE(tree.parse_into("{\"a\":\"c\"}"));
  EXPECT_EQ(tree.get_text("a"), "c");
}

// A member node taken before the move still reads after it, and the moved-to tree reads the same
// content by path.
TEST(JsonTreeLifecycle, MovedTreeKeepsItsNodes) {
  JsonTree tree;
  ASSERT_TRUE(tree.parse("{\"result\":{\"status\":\"active\"}}"));
  const JsonNode result = tree.get_member_node("", "result");
  JsonTree moved = std::move(tree);
  EXPECT_EQ(result.get_text("status"), "active");
  EXPECT_EQ(moved.get_text("result.status"), "active");
}

// The replies the download engine reads.
TEST(JsonTreeReplies, Aria2StatusReply) {
  JsonTree tree;
  ASSERT_TRUE(tree.parse_into(
      "{\"id\":\"qwer\",\"jsonrpc\":\"2.0\",\"result\":{\"completedLength\":\"524288\","
      "\"downloadSpeed\":\"1000\",\"status\":\"active\",\"totalLength\":\"1048576\"}}"));
  const JsonNode result = tree.get_member_node("", "result");
  EXPECT_EQ(result.get_text("status"), "active");
  EXPECT_EQ(result.get_text("totalLength"), "1048576");
  EXPECT_EQ(result.get_text("completedLength"), "524288");
  ASSERT_TRUE(
      tree.parse_into("{\"id\":\"qwer\",\"jsonrpc\":\"2.0\",\"result\":\"2089b05ecca3d829\"}"));
  EXPECT_EQ(tree.get_text("result"), "2089b05ecca3d829");
  EXPECT_EQ(tree.get_member_node("", "result").get_text(), "2089b05ecca3d829");
}

// Nesting 100000 levels deep, in arrays and in objects, must still parse or fail cleanly.
TEST(JsonTreeHostile, DeepNesting) {
  const std::size_t depth = 100000;
  JsonTree tree;
  int code = 99;
  std::size_t position = 0;
  // An unclosed run of brackets fails at the end of the text, whose UTF-16 byte length is 2 *
  // depth.
  EXPECT_FALSE(tree.parse(std::string(depth, '['), 0, &code, &position));
  EXPECT_EQ(code, kJsonTreeSyntaxError);
  EXPECT_EQ(position, 2 * depth);

  ASSERT_TRUE(tree.parse(std::string(depth, '[') + "7" + std::string(depth, ']')));
  std::string path;
  for (int i = 0; i < 5; ++i) path += "[0]";
  EXPECT_FALSE(tree.get_member_node("", "x").has_node());
  EXPECT_EQ(tree.root().size(), 1u);
  // Five [0] steps reach only the sixth array level, which is still an array.
  EXPECT_EQ(tree.get_text(path), "");  // a nested array, not yet the number

  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  ASSERT_TRUE(tree.parse(objects + "1" + std::string(depth, '}')));
  // Four steps reach a nested object, not the number, so get_int gives 0.
  EXPECT_EQ(tree.get_int("a.a.a.a"), 0);
}

// Every cut of a document parses to a tree or to a syntax error at or before the cut.
TEST(JsonTreeHostile, EveryPrefix) {
  // Holds escaped quotes and backslashes, a double-byte name, a single-quoted value and empty
  // containers, so cuts fall inside each construct.
  const std::string text = "{\"a\":[1,2.5e3,{\"b\":\"c\\\"d\\\\\"},[],{}],\"" + kMingzi +
                           "\":'x',\"t\":true,\"n\":null}";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    JsonTree tree;
    int code = 99;
    std::size_t position = 99;
    tree.parse(text.substr(0, cut), 0, &code, &position);
    if (cut == text.size()) {
      EXPECT_EQ(code, kJsonTreeOk);
    } else {
      EXPECT_EQ(code, kJsonTreeSyntaxError) << cut;
      // A cut of n GBK bytes holds at most n UTF-16 units, so the error position cannot exceed 2 *
      // n.
      EXPECT_LE(position, 2 * cut) << cut;
    }
  }
}

}  // namespace
}  // namespace postern
