/*
 * These tests pin down how JsonDocument behaves. They cover parsing strict JSON plus the looser
 * literal forms of the script engine, and reading values by path as script text, JSON, numbers and
 * type codes. They also check how writers resolve paths against the root name "da" and create
 * members, and how text written with set_text keeps its backslashes. Texts cross the API as GBK,
 * so the fixtures convert UTF-8 literals through gbk() before use. A document copied by value
 * shares its engine value with the original until one of them parses again, which the copy tests
 * rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "data/json_document.h"

namespace postern {
namespace {

// Test texts are written in UTF-8 here and handed to the document in GBK, as the launcher does.
GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}

// A document whose root holds one value of every kind, for the read operations.
class JsonDocumentRead : public ::testing::Test {
 protected:
  // ASSERT_TRUE inside SetUp stops the current test before its body runs, so a broken parser fails
  // each fixture test once instead of producing misleading mismatches.
  void SetUp() override {
    // The root mixes every value kind with three path traps: "odd name" can only be reached with
    // brackets, "data" begins with the root name "da" without being the root, and the member "da"
    // has the same name as the root.
    ASSERT_TRUE(doc.parse(R"({"text":"abc","number":12.5,"yes":true,"nothing":null,)"
                          R"("empty":[],"list":[1,"a",null,[2,3]],"object":{"inner":{"deep":"x"}},)"
                          R"("data":"prefixed","odd name":7,"da":"member named like the root"})"));
  }
  JsonDocument doc;
};

// Each path goes through the same script-style conversion: null, undefined and an empty array give
// "", arrays are joined with commas, and objects give "[object Object]". Dot, single-quote and
// double-quote bracket forms can be mixed freely in one path.
TEST_F(JsonDocumentRead, GetTextGivesTheScriptTextOfEachKind) {
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"text", "abc"},
      {"number", "12.5"},
      {"yes", "true"},
      {"nothing", ""},  // null has no text
      {"missing", ""},
      {"missing.deeper", ""},  // a member of undefined
      {"empty", ""},
      {"list", "1,a,,2,3"},  // arrays join their elements, null as nothing
      {"object", "[object Object]"},
      {"object.inner.deep", "x"},
      {"list[3][1]", "3"},
      {"['odd name']", "7"},
      {"[\"text\"]", "abc"},
      {"object['inner'].deep", "x"},
      {"data", "prefixed"},  // starts like the root name, found below it
      {"da.text", "abc"},    // an explicit root prefix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(doc.get_text(c.path), c.text);
  }
}

// Both calls must agree on every case. A missing path gives "" rather than "null", which is how a
// caller tells undefined apart from a stored null.
TEST_F(JsonDocumentRead, GetTextAsJsonAndGetJsonGiveTheValueAsJson) {
  struct Case {
    const char* path;
    const char* json;
  } cases[] = {
      {"text", R"("abc")"},
      {"number", "12.5"},
      {"nothing", "null"},
      {"missing", ""},
      {"list", R"([1,"a",null,[2,3]])"},
      {"object", R"({"inner":{"deep":"x"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(doc.get_text(c.path, true), c.json);
    EXPECT_EQ(doc.get_json(c.path), c.json);
  }
}

// An empty path names the root object. A stored null and a missing member both give kJsonTypeNone,
// so type_of alone cannot separate them.
TEST_F(JsonDocumentRead, TypeOfGivesTheEngineCodes) {
  struct Case {
    const char* path;
    int type;
  } cases[] = {
      {"text", kJsonTypeString},   {"empty", kJsonTypeArray},         {"object", kJsonTypeObject},
      {"number", kJsonTypeNumber}, {"yes", kJsonTypeBoolean},         {"nothing", kJsonTypeNone},
      {"missing", kJsonTypeNone},  {"missing.deeper", kJsonTypeNone}, {"", kJsonTypeObject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(doc.type_of(c.path), c.type);
  }
}

// resolve_path rewrites the path in place and returns whether a non-null value sits at the result.
// A path that already starts with "da" and reaches a value is kept as written; any other path gets
// "da." or "da" put in front. For example, "da.missing" reaches nothing, so it becomes
// "da.da.missing". "data" only shares its first two letters with the root name, so it becomes
// "da.data".
TEST_F(JsonDocumentRead, ResolvePathPrefixesTheRootUnlessThePathAlreadyReachesAValue) {
  struct Case {
    const char* path;
    const char* resolved;
    bool present;
  } cases[] = {
      {"", "da", true},
      {"text", "da.text", true},
      {"[\"text\"]", "da[\"text\"]", true},
      {"list[1]", "da.list[1]", true},
      {"da.text", "da.text", true},
      {"da", "da", true},  // the root itself, not the member named "da"
      {"da.da", "da.da", true},
      {"data", "da.data", true},
      {"nothing", "da.nothing", false},
      {"missing", "da.missing", false},
      {"da.missing", "da.da.missing", false},
  };
  // exists must match resolve_path on every case, so a stored null ("nothing") counts as absent in
  // both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    GbkString path = c.path;
    EXPECT_EQ(doc.resolve_path(path), c.present);
    EXPECT_EQ(path, c.resolved);
    EXPECT_EQ(doc.exists(c.path), c.present);
  }
  // "da.da" is resolved as root then member, so it reaches the member literally named "da".
  EXPECT_EQ(doc.get_text("da.da"), "member named like the root");
}

// Each string breaks the path grammar in a different way: an empty step, an unclosed or stray
// bracket, a space, an unquoted index, a name starting with a digit, an operator, or a leading
// zero in an index. Readers must give their empty result, and set_text must refuse rather than
// create anything.
TEST_F(JsonDocumentRead, MalformedPathsReadNothing) {
  for (const char* path : {"text..x", "list[", "list[1", "text]", "text x", "list[x]", "text.1a",
                           "text+1", "list[01]"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(doc.exists(path));
    EXPECT_EQ(doc.get_text(path), "");
    EXPECT_EQ(doc.type_of(path), kJsonTypeNone);
    EXPECT_FALSE(doc.set_text(path, "v"));
  }
  // Checks that no refused set_text left a "v" anywhere in the serialized root.
  EXPECT_EQ(doc.to_json().find("\"v\""), std::string::npos);
}

TEST_F(JsonDocumentRead, MemberNamesListAnObjectInCreationOrder) {
  // The "stale" entry checks that member_names clears its output vector before filling it.
  std::vector<GbkString> names{"stale"};
  EXPECT_EQ(doc.member_names("object", names), 1);
  EXPECT_EQ(names, std::vector<GbkString>{"inner"});
  // The ten root members come back in the order the parsed text declared them, from "text" through
  // "da".
  EXPECT_EQ(doc.member_names("", names), 10);
  EXPECT_EQ(names.front(), "text");
  EXPECT_EQ(names.back(), "da");
  // An array, a string and a missing path are not objects, so each gives 0 and an emptied vector.
  for (const char* path : {"list", "text", "missing"}) {
    EXPECT_EQ(doc.member_names(path, names), 0) << path;
    EXPECT_TRUE(names.empty());
  }
}

// Only arrays have a length here; strings, objects and missing paths all give 0 rather than a
// character or member count.
TEST_F(JsonDocumentRead, ArrayLengthCountsArraysOnly) {
  EXPECT_EQ(doc.array_length("list"), 4);
  EXPECT_EQ(doc.array_length("list[3]"), 2);
  EXPECT_EQ(doc.array_length("empty"), 0);
  EXPECT_EQ(doc.array_length("text"), 0);
  EXPECT_EQ(doc.array_length("object"), 0);
  EXPECT_EQ(doc.array_length("missing"), 0);
}

// Without recursion only direct string, number and boolean elements count: for list that is 1 and
// "a", with null and the nested [2,3] skipped. With recursion, nested containers are walked in
// order, adding 2 and 3 for a total of 4.
TEST_F(JsonDocumentRead, LeafValuesTakePlainMembersAndDescendOnlyWhenRecursive) {
  std::vector<GbkString> values{"stale"};
  EXPECT_EQ(doc.leaf_values("list", values, false), 2);
  EXPECT_EQ(values, (std::vector<GbkString>{"1", "a"}));
  EXPECT_EQ(doc.leaf_values("list", values, true), 4);
  EXPECT_EQ(values, (std::vector<GbkString>{"1", "a", "2", "3"}));
  // object has no direct leaves. Only the recursive walk reaches "x" two levels down.
  EXPECT_EQ(doc.leaf_values("object", values, false), 0);
  EXPECT_EQ(doc.leaf_values("object", values, true), 1);
  EXPECT_EQ(values, std::vector<GbkString>{"x"});
  // A plain string is not a container, so it yields no leaves, even in recursive mode.
  EXPECT_EQ(doc.leaf_values("text", values, true), 0);
  EXPECT_EQ(doc.leaf_values("missing", values, true), 0);
  EXPECT_TRUE(values.empty());

  // An empty string still counts as a leaf, unlike null, and false is converted to its script
  // text.
  JsonDocument texts;
  ASSERT_TRUE(texts.parse(R"(["", "b", false])"));
  EXPECT_EQ(texts.leaf_values("", values, false), 3);
  EXPECT_EQ(values, (std::vector<GbkString>{"", "b", "false"}));
}

// Booleans convert to 1 or 0. A non-numeric string, an object or a missing path gives 0, so 0 is
// also the failure value.
TEST_F(JsonDocumentRead, GetNumberReadsNumbersBooleansAndNumericTexts) {
  EXPECT_EQ(doc.get_number("number"), 12.5);
  EXPECT_EQ(doc.get_number("yes"), 1);
  EXPECT_EQ(doc.get_number("list[0]"), 1);
  EXPECT_EQ(doc.get_number("text"), 0);
  EXPECT_EQ(doc.get_number("missing"), 0);
  EXPECT_EQ(doc.get_number("object"), 0);
  // A string that holds a number is converted after surrounding spaces are trimmed: " -2.5e3 "
  // reads as -2500.
  ASSERT_TRUE(doc.set_text("numeric", " -2.5e3 "));
  EXPECT_EQ(doc.get_number("numeric"), -2500);
}

// Each case gives the parse result and the JSON the root serializes to afterwards, showing how
// loose forms are normalised. Numbers are rewritten in their shortest form, and numeric member
// names become strings ("1.50" becomes "1.5", 0x10 becomes "16"). A repeated name keeps its first
// position and takes the last value. Out-of-range exponents overflow to infinity, written as null,
// or underflow to 0.
TEST(JsonDocumentParse, AcceptsJsonAndTheLiteralFormsOfTheScript) {
  struct Case {
    const char* text;
    bool result;
    const char* json;
  } cases[] = {
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true,
       R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})"},
      {" \t\r\n[1, 2.5e1, -0.25] \n", true, "[1,25,-0.25]"},
      {R"("text")", true, R"("text")"},  // a JSON string stays a string
      {"0", true, "0"},
      {"false", true, "false"},
      {"null", false, "null"},
      {"{}", true, "{}"},
      {R"({'single':'quotes', bare_name:1, $x:2, 3:"three", 1.50:"n"})", true,
       R"({"single":"quotes","bare_name":1,"$x":2,"3":"three","1.5":"n"})"},
      {R"(["\x41\u0042\/\'\q", 'it\'s'])", true, R"(["AB/'q","it's"])"},
      {R"({"a":1,"b":2,"a":3})", true, R"({"a":3,"b":2})"},  // a repeated name keeps its place
      {"[1e999, -1e999, 1e-999]", true, "[null,null,0]"},
      // What files written for the script engine use.
      {"[1,,2]", true, "[1,null,2]"},
      {"[,]", true, "[null]"},
      {"[1,]", true, "[1]"},
      {"[1,,]", true, "[1,null]"},
      {"[undefined, null]", true, "[null,null]"},
      {"{a:1, b:undefined, c:2}", true, R"({"a":1,"c":2})"},
      {R"({"a":1,})", true, R"({"a":1})"},
      {"{a:[1,2,],}", true, R"({"a":[1,2]})"},
      {"[+1, -1, .5, -.5, +.5, 5., 5.e1, .5E-1, 0.0]", true, "[1,-1,0.5,-0.5,0.5,5,50,0.05,0]"},
      {"[0x1F, 0XfF, -0x10, +0x0, 0x100000000]", true, "[31,255,-16,0,4294967296]"},
      {"{0x10:'hex', .5:'half', 5.:'five'}", true, R"({"16":"hex","0.5":"half","5":"five"})"},
      {"// a comment line\n{a: 1, // after a member\n b: /* inside */ 2}/* last */", true,
       R"({"a":1,"b":2})"},
      {"/*c*/1", true, "1"},
      {"['/* not a comment */', \"// nor this\"]", true,
       R"(["/* not a comment */","// nor this"])"},
      {"+1", true, "1"},
      {".5", true, "0.5"},
      {"1.", true, "1"},
      {"0x10", true, "16"},
      {"undefined", false, ""},
      {"// only a comment", false, ""},
  };
  // A fresh document per case keeps one case's root from leaking into the next. For "null" the
  // parse reports false, yet the root is still the parsed null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonDocument doc;
    EXPECT_EQ(doc.parse(c.text), c.result);
    EXPECT_EQ(doc.to_json(), c.json);
  }
}

// Each text is rejected, and the root is set to null rather than left as it was: the "before"
// member written first is gone. Because the root is null, a following set_text has no object to
// add a member to and fails.
TEST(JsonDocumentParse, RefusesEverythingElseAndLeavesTheRootNull) {
  for (const char* text : {"{",
                           "}",
                           "{,}",
                           "{a:1,,}",
                           "[1,,2",
                           R"({"a":})",
                           R"({"a" 1})",
                           "[1 2]",
                           "1 2",
                           "abc",
                           "undefinedx",
                           "Infinity",
                           "NaN",
                           "[a]",
                           "{a:b}",
                           "alert(1)",
                           "function(){return 1}",
                           "(1)",
                           "1+1",
                           R"({"a":1};)",
                           R"("unterminated)",
                           "'line\nbreak'",
                           R"("\u12")",
                           R"("\1")",
                           "01",
                           "1x",
                           "-",
                           ".",
                           "-.",
                           ".e1",
                           "1e",
                           "1.5.5",
                           "+-1",
                           "--1",
                           "++1",
                           "- 1",
                           "-x",
                           "0x",
                           "0xG",
                           "0x1G",
                           "0x1.5",
                           "{+1:1}",
                           "{-1:1}",
                           "[1]]",
                           "tru",
                           "nullx",
                           "1 /* unterminated",
                           "/* unterminated 1",
                           "1 / 2",
                           "[1 // no end of array"}) {
    SCOPED_TRACE(text);
    JsonDocument doc;
    ASSERT_TRUE(doc.set_text("before", "value"));
    EXPECT_FALSE(doc.parse(text));
    EXPECT_EQ(doc.to_json(), "null");
    EXPECT_EQ(doc.get_text("before"), "");
    EXPECT_EQ(doc.get_text("a"), "");
    EXPECT_FALSE(doc.set_text("a", "x"));  // a member of null
  }
}

// Empty or blank text leaves the root undefined, which serializes to "" rather than "null". reset
// then puts an empty object at the root.
TEST(JsonDocumentParse, EmptyTextLeavesTheRootUndefined) {
  JsonDocument doc;
  EXPECT_FALSE(doc.parse(""));
  EXPECT_EQ(doc.to_json(), "");
  EXPECT_FALSE(doc.parse("   "));
  EXPECT_EQ(doc.to_json(), "");
  EXPECT_TRUE(doc.reset());
  EXPECT_EQ(doc.to_json(), "{}");
}

// A parse replaces the whole root; it does not merge with what was there.
TEST(JsonDocumentParse, ASecondParseLeavesOnlyTheSecondValue) {
  JsonDocument doc;
  ASSERT_TRUE(doc.parse(R"({"first":1})"));
  ASSERT_TRUE(doc.parse(R"({"second":2})"));
  EXPECT_EQ(doc.to_json(), R"({"second":2})");
  EXPECT_EQ(doc.get_text("first"), "");
}

// Depth 256 is the largest accepted nesting, and 257 fails with error number 28. The 100,000-deep
// inputs must then fail without recursing that deep, whether they are made of arrays or of
// objects.
TEST(JsonDocumentParse, NestingIsBoundedWithoutExhaustingTheStack) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  JsonDocument doc;
  EXPECT_TRUE(doc.parse(nested(256)));
  EXPECT_EQ(doc.to_json(), nested(256));
  JsonParseError error;
  EXPECT_FALSE(doc.parse(nested(257), false, &error));
  EXPECT_EQ(error.number, 28);
  EXPECT_FALSE(doc.parse(std::string(100'000, '[')));
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(doc.parse(objects));
  EXPECT_EQ(doc.to_json(), "null");
}

TEST(JsonDocumentParse, ErrorRecordPointsAtTheFault) {
  JsonDocument doc;
  JsonParseError error;
  EXPECT_FALSE(doc.parse("{\n  \"a\": 1,\n  \"b\" 2\n}", false, &error));
  EXPECT_EQ(error.number, 1002);
  EXPECT_EQ(error.description, "Expected ':'");
  EXPECT_EQ(error.line, 3);
  EXPECT_EQ(error.column, 7);
  EXPECT_EQ(error.text, "  \"b\" 2");
  EXPECT_TRUE(doc.parse("[1]", true, &error));
  EXPECT_EQ(error.number, 0);
  EXPECT_EQ(error.description, "");
  EXPECT_EQ(error.line, 0);
}

// Because the trailing GBK bytes of those characters equal a backslash and a bracket, the parser,
// the path reader and the writer must step over two-byte characters whole. Otherwise they would
// see an escape or a path bracket in the middle of a character.
TEST(JsonDocumentParse, GbkTextsKeepTheirCharacters) {
  JsonDocument doc;
  // 乗 and 乕 end in the GBK bytes of a backslash and a bracket.
  ASSERT_TRUE(doc.parse(gbk(R"({"名字":"张三 乗乕","列表":["一"]})")));
  EXPECT_EQ(doc.get_text(gbk("名字")), gbk("张三 乗乕"));
  EXPECT_EQ(doc.get_text(gbk("['名字']")), gbk("张三 乗乕"));
  EXPECT_EQ(doc.get_text(gbk("列表[0]")), gbk("一"));
  EXPECT_EQ(doc.to_json(), gbk(R"({"名字":"张三 乗乕","列表":["一"]})"));
  ASSERT_TRUE(doc.set_text(gbk("乗"), gbk("值乗")));
  EXPECT_EQ(doc.get_text(gbk("乗")), gbk("值乗"));
  EXPECT_EQ(doc.get_json(gbk("乗")), gbk(R"("值乗")"));
}

TEST(JsonDocumentToJson, EscapesTheJson2Characters) {
  struct Case {
    const char* literal;  // as written in a parsed text
    const char* json;
  } cases[] = {
      {R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {R"("\u0000\u0001\u001f\u000b")", R"("\u0000\u0001\u001f\u000b")"},
      {R"("\u007f\u0080\u009f")", R"("\u007f\u0080\u009f")"},
      {R"("\u00ad\u0600\u0604\u070f\u17b4\u17b5")", R"("\u00ad\u0600\u0604\u070f\u17b4\u17b5")"},
      {R"("\u200c\u200f\u2028\u202f\u2060\u206f")", R"("\u200c\u200f\u2028\u202f\u2060\u206f")"},
      {R"("\uFEFF\uFFF0\uFFFF")", R"("\ufeff\ufff0\uffff")"},
      // Just outside the listed ranges: written as they are.
      {R"("\u2026\u2030 \u4E2D")", "\"\xA1\xAD\xA1\xEB \xD6\xD0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(c.literal));
    EXPECT_EQ(doc.to_json(), c.json);
  }
}

// Integers up to 1e20 are written in full, and 1e21 switches to exponent form. Small numbers stay
// in positional form down to 0.000001, and 1e-7 switches to exponent form. Negative zero is
// written as "0".
TEST(JsonDocumentToJson, WritesNumbersInTheEngineForm) {
  struct Case {
    double number;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-42, "-42"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1.25e-6, "0.00000125"},
      {1e-7, "1e-7"},
      {-2.5e-8, "-2.5e-8"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  // Each number must appear the same way in to_json and get_text, and reparsing that output must
  // give back the identical double. This shows the shortest form loses no precision.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonDocument doc;
    ASSERT_TRUE(doc.set_number("n", c.number));
    EXPECT_EQ(doc.to_json(), std::string(R"({"n":)") + c.text + "}");
    EXPECT_EQ(doc.get_text("n"), c.text);
    JsonDocument reread;
    ASSERT_TRUE(reread.parse(doc.to_json()));
    EXPECT_EQ(reread.get_number("n"), c.number);
  }
}

// JSON has no spelling for infinities or NaN, so to_json writes null. get_text still gives the
// script names.
TEST(JsonDocumentToJson, NonFiniteNumbersAreNullInJsonOnly) {
  JsonDocument doc;
  ASSERT_TRUE(doc.set_number("inf", std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(doc.set_number("minus", -std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(doc.set_number("nan", std::nan("")));
  EXPECT_EQ(doc.to_json(), R"({"inf":null,"minus":null,"nan":null})");
  EXPECT_EQ(doc.get_text("inf"), "Infinity");
  EXPECT_EQ(doc.get_text("minus"), "-Infinity");
  EXPECT_EQ(doc.get_text("nan"), "NaN");
}

// Indexing an object root with "[10]" creates a member named "10", not an array slot. Replacing a
// value keeps its position, while a member that is removed and written again moves to the end.
TEST(JsonDocumentToJson, MembersKeepCreationOrderAndHolesAreNull) {
  JsonDocument doc;
  ASSERT_TRUE(doc.set_text("z", "1"));
  ASSERT_TRUE(doc.set_number("[10]", 2));
  ASSERT_TRUE(doc.set_text("a", "3"));
  ASSERT_TRUE(doc.set_number("[2]", 4));
  ASSERT_TRUE(doc.set_text("z", "replaced"));  // keeps its place
  EXPECT_EQ(doc.to_json(), R"({"z":"replaced","10":2,"a":"3","2":4})");
  ASSERT_TRUE(doc.remove("z"));
  ASSERT_TRUE(doc.set_text("z", "again"));  // a new member goes last
  EXPECT_EQ(doc.to_json(), R"({"10":2,"a":"3","2":4,"z":"again"})");

  // Removing an array element leaves a hole rather than closing the gap, so the length stays 3.
  // The hole is written as null in JSON and as an empty field when the elements are joined.
  ASSERT_TRUE(doc.parse("[1,2,3]"));
  ASSERT_TRUE(doc.remove("[1]"));
  EXPECT_EQ(doc.array_length(""), 3);
  EXPECT_EQ(doc.to_json(), "[1,null,3]");
  EXPECT_EQ(doc.get_text(""), "1,,3");
}

// Quotes, line breaks, tabs and backslashes in any position, including a literal "\n" pair, must
// come back from get_text byte for byte.
TEST(JsonDocumentSetText, StoresTextsThatComeBackUnchanged) {
  for (const char* value : {"plain", "", "it's", "say \"hi\"", "line\nfeed", "cr\r\nlf", "tab\t",
                            R"(C:\Game\Data\)", R"(\\server\share)", "\\n is not a line feed"}) {
    SCOPED_TRACE(value);
    JsonDocument doc;
    ASSERT_TRUE(doc.set_text("value", value));
    EXPECT_EQ(doc.get_text("value"), value);
    EXPECT_EQ(doc.type_of("value"), kJsonTypeString);
  }
}

// A backslash stored through set_text is kept as a marker that to_json, get_json and leaf_values
// all write as a bare backslash. The marker survives get_document copies.
TEST(JsonDocumentSetText, BackslashesComeOutUnescapedInJson) {
  JsonDocument doc;
  ASSERT_TRUE(doc.set_text("path", R"(C:\Game\Data)"));
  EXPECT_EQ(doc.to_json(), R"({"path":"C:\Game\Data"})");
  EXPECT_EQ(doc.get_json("path"), R"("C:\Game\Data")");
  EXPECT_EQ(doc.get_document("").to_json(), R"({"path":"C:\Game\Data"})");
  EXPECT_EQ(doc.get_document("").get_text("path"), R"(C:\Game\Data)");
  std::vector<GbkString> values;
  ASSERT_EQ(doc.leaf_values("", values, false), 1);
  EXPECT_EQ(values[0], R"(C:\Game\Data)");

  // A backslash that arrived in parsed JSON is an ordinary character and is escaped.
  ASSERT_TRUE(doc.parse(R"({"path":"C:\\Game"})"));
  EXPECT_EQ(doc.get_text("path"), R"(C:\Game)");
  EXPECT_EQ(doc.to_json(), R"({"path":"C:\\Game"})");
  // The marker itself, however it arrived, is handed out as a backslash.
  ASSERT_TRUE(doc.parse(R"({"m":"a\u2400b"})"));
  EXPECT_EQ(doc.get_text("m"), R"(a\b)");
}

// set_text may create the last step of a path, but never the containers in between. "b.c" fails
// because b is missing, and "da.x" resolves under the missing "da.da".
TEST(JsonDocumentSetText, CreatesOnlyTheLastMissingMember) {
  JsonDocument doc;
  EXPECT_TRUE(doc.set_text("a", "1"));
  EXPECT_FALSE(doc.set_text("b.c", "2"));
  EXPECT_FALSE(doc.set_text("da.x", "3"));      // resolves to da.da.x: da.da is missing
  EXPECT_TRUE(doc.set_text("a.ignored", "4"));  // a member of a text: dropped, as the script did
  EXPECT_TRUE(doc.set_text("['odd name']", "5"));
  EXPECT_EQ(doc.to_json(), R"({"a":"1","odd name":"5"})");
  // An empty path makes the root itself the target, so the whole object is replaced by a string.
  EXPECT_TRUE(doc.set_text("", "whole"));  // the root itself
  EXPECT_EQ(doc.to_json(), R"("whole")");
}

// With as_json set, the value is parsed and assigned. Empty text assigns an empty object, and a
// non-object target is simply replaced. A value that fails to parse, or that holds two values,
// returns false and leaves the path unset.
TEST(JsonDocumentSetText, AsJsonAssignsAParsedValue) {
  JsonDocument doc;
  ASSERT_TRUE(doc.set_text("text", "old"));
  struct Case {
    const char* path;
    const char* value;
    bool result;
    const char* json;
  } cases[] = {
      {"cfg", R"({"x":[1,2]})", true, R"({"x":[1,2]})"},
      {"blank", "", true, "{}"},
      {"text", "[1]", true, "[1]"},  // not an object: replaced
      {"quoted", R"("a+b")", true, R"("a+b")"},
      {"num", " 7 ", true, "7"},
      {"bad", "alert(1)", false, ""},
      {"bad", "{x:", false, ""},
      {"bad", "[1], [2]", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(doc.set_text(c.path, c.value, true), c.result);
    EXPECT_EQ(doc.get_json(c.path), c.json);
  }
}

// Merging an object into an existing object works member by member. Scalars and nulls in the
// target are overwritten, nested objects merge recursively, and arrays take the source elements on
// their end. An array target with a scalar source appends that scalar. Members the source lacks,
// such as "keep", stay, and new members such as "add" go last.
TEST(JsonDocumentSetText, AsJsonMergesIntoAnExistingObject) {
  JsonDocument doc;
  ASSERT_TRUE(doc.set_text(
      "cfg", R"({"s":"old","b":true,"n":1,"z":null,"o":{"k":"v","arr":[1]},"arr":["a"],"keep":1})",
      true));
  ASSERT_TRUE(doc.set_text("cfg",
                           R"({"s":"new","b":false,"n":2,"z":{"q":1},"o":{"k2":"v2","arr":[2,3]},)"
                           R"("arr":"b","add":{"x":1}})",
                           true));
  EXPECT_EQ(doc.get_json("cfg"),
            R"({"s":"new","b":false,"n":2,"z":{"q":1},"o":{"k":"v","arr":[1,2,3],"k2":"v2"},)"
            R"("arr":["a","b"],"keep":1,"add":{"x":1}})");
  // An empty value merges nothing; an array source merges as members "0", "1", ...
  ASSERT_TRUE(doc.set_text("cfg.o", "", true));
  ASSERT_TRUE(doc.set_text("cfg.o", R"(["zero"])", true));
  EXPECT_EQ(doc.get_json("cfg.o"), R"({"k":"v","arr":[1,2,3],"k2":"v2","0":"zero"})");
  // A failed merge changes nothing.
  EXPECT_FALSE(doc.set_text("cfg", "{oops", true));
  EXPECT_EQ(doc.get_text("cfg.s"), "new");
}

// set_expression accepts only literal values, including the loose script forms, and always
// replaces the target rather than merging. Arithmetic and constructor calls are refused, and
// nothing is created when that happens.
TEST(JsonDocumentSetText, SetExpressionAssignsLiteralsOnly) {
  JsonDocument doc;
  ASSERT_TRUE(doc.set_text("cfg", R"({"a":1})", true));
  EXPECT_TRUE(doc.set_expression("cfg", R"({"b":2})"));  // assigned, never merged
  EXPECT_EQ(doc.get_json("cfg"), R"({"b":2})");
  EXPECT_TRUE(doc.set_expression("list", "[1,'two']"));
  EXPECT_EQ(doc.get_json("list"), R"([1,"two"])");
  EXPECT_FALSE(doc.set_expression("x", "1+1"));
  EXPECT_FALSE(doc.set_expression("x", "new Array()"));
  EXPECT_FALSE(doc.exists("x"));
}

// A non-array target is replaced by a new array. The last argument chooses the front rather than
// the end, and the one before it parses the value as JSON. Text added this way is written with
// escaped backslashes, unlike set_text. A failed parse or an unreachable path leaves the array as
// it was.
TEST(JsonDocumentArrays, ArrayAddMakesAnArrayAndAddsAtEitherEnd) {
  JsonDocument doc;
  ASSERT_TRUE(doc.set_text("list", "not an array"));
  EXPECT_TRUE(doc.array_add("list", "b", false, false));
  EXPECT_TRUE(doc.array_add("list", "a", false, true));
  EXPECT_TRUE(doc.array_add("list", R"({"c":3})", true, false));
  EXPECT_TRUE(doc.array_add("list", R"(it's C:\dir)", false, false));
  EXPECT_EQ(doc.get_json("list"), R"(["a","b",{"c":3},"it's C:\\dir"])");
  EXPECT_EQ(doc.array_length("list"), 4);
  EXPECT_TRUE(doc.array_add("fresh", "", true, false));  // push() of nothing still makes the array
  EXPECT_EQ(doc.get_json("fresh"), "[]");
  EXPECT_FALSE(doc.array_add("list", "{bad", true, false));
  EXPECT_FALSE(doc.array_add("missing.list", "x", false, false));
  EXPECT_EQ(doc.array_length("list"), 4);
}

// Without as_json only string elements give text, so the number 2 reads as "". An index past the
// end gives "", and get_element_document gives an undefined document.
TEST(JsonDocumentArrays, ElementReadersAndWriters) {
  JsonDocument doc;
  ASSERT_TRUE(doc.parse(R"({"list":["a",2,{"k":"v"}]})"));
  EXPECT_EQ(doc.get_element_text("list", 0), "a");
  EXPECT_EQ(doc.get_element_text("list", 1), "");  // not a string
  EXPECT_EQ(doc.get_element_text("list", 1, true), "2");
  EXPECT_EQ(doc.get_element_text("list", 2, true), R"({"k":"v"})");
  EXPECT_EQ(doc.get_element_text("list", 9, true), "");
  EXPECT_EQ(doc.get_element_document("list", 2).get_text("k"), "v");
  EXPECT_EQ(doc.get_element_document("list", 9).to_json(), "");

  // Setting an element past the end fills the gap with null holes. Empty JSON text is refused
  // here, unlike in set_text, and so is an index far beyond the length.
  EXPECT_TRUE(doc.set_element("list", 1, "two", false));
  EXPECT_TRUE(doc.set_element("list", 4, "[true]", true));  // past the end leaves a hole
  EXPECT_EQ(doc.get_json("list"), R"(["a","two",{"k":"v"},null,[true]])");
  EXPECT_FALSE(doc.set_element("list", 0, "", true));
  EXPECT_FALSE(doc.set_element("list", 1'000'000, "far", false));
  EXPECT_FALSE(doc.set_element("missing", 0, "x", false));
  EXPECT_EQ(doc.array_length("list"), 5);
}

// Indexes follow splice: a negative index counts back from the end, so -1 removes 4 and -4 removes
// 1. An index below the start clamps to 0, so -9 also removes 1. An index at or past the end still
// returns true but removes nothing. A non-array or missing target returns false.
TEST(JsonDocumentArrays, RemoveElementSplicesOne) {
  struct Case {
    int index;
    bool result;
    const char* json;
  } cases[] = {
      {0, true, "[2,3,4]"},  {3, true, "[1,2,3]"},  {-1, true, "[1,2,3]"},
      {-4, true, "[2,3,4]"}, {-9, true, "[2,3,4]"}, {4, true, "[1,2,3,4]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"list":[1,2,3,4],"text":"x"})"));
    EXPECT_EQ(doc.remove_element("list", c.index), c.result);
    EXPECT_EQ(doc.get_json("list"), c.json);
    EXPECT_FALSE(doc.remove_element("text", 0));
    EXPECT_FALSE(doc.remove_element("missing", 0));
  }
}

// Removing an absent member of an existing object succeeds. Removing a member of a missing parent
// fails, and so does removing the root.
TEST(JsonDocumentRemove, DeletesMembersButNotTheRoot) {
  JsonDocument doc;
  ASSERT_TRUE(doc.parse(R"({"a":{"b":1,"c":2}})"));
  EXPECT_TRUE(doc.remove("a.b"));
  EXPECT_EQ(doc.to_json(), R"({"a":{"c":2}})");
  EXPECT_TRUE(doc.remove("a.nothing"));
  EXPECT_FALSE(doc.remove("x.y"));
  EXPECT_FALSE(doc.remove(""));
  EXPECT_EQ(doc.to_json(), R"({"a":{"c":2}})");
}

// get_document returns a deep copy of the value at the path. Changes to the copy do not reach the
// source, a string value becomes a string root, and a missing path gives an undefined root.
TEST(JsonDocumentCopies, GetDocumentIsAnIndependentCopy) {
  JsonDocument doc;
  ASSERT_TRUE(doc.parse(R"({"sub":{"a":[1,2]},"text":"t"})"));
  JsonDocument sub = doc.get_document("sub");
  ASSERT_TRUE(sub.set_text("a", "changed"));
  EXPECT_EQ(sub.to_json(), R"({"a":"changed"})");
  EXPECT_EQ(doc.to_json(), R"({"sub":{"a":[1,2]},"text":"t"})");
  EXPECT_EQ(doc.get_document("text").to_json(), R"("t")");
  JsonDocument missing = doc.get_document("nothing");
  EXPECT_EQ(missing.to_json(), "");
  EXPECT_EQ(missing.type_of(""), kJsonTypeNone);
}

// Copy construction shares one engine value, so edits and a reset made through either document are
// seen by both. Only a parse gives the parsing document a new value of its own, leaving the other
// untouched.
TEST(JsonDocumentCopies, CopiesShareTheValueUntilOneParses) {
  JsonDocument first;
  ASSERT_TRUE(first.set_text("a", "1"));
  JsonDocument second = first;
  EXPECT_EQ(first.engine(), second.engine());
  ASSERT_TRUE(second.set_text("b", "2"));
  EXPECT_EQ(first.to_json(), R"({"a":"1","b":"2"})");
  ASSERT_TRUE(first.reset());
  EXPECT_EQ(second.to_json(), "{}");
  ASSERT_TRUE(second.parse("[1]"));
  EXPECT_NE(first.engine(), second.engine());
  EXPECT_EQ(first.to_json(), "{}");
  EXPECT_EQ(second.engine()->kind(), JsonValue::Kind::kArray);
}

// How the launcher uses a document: the component list, and the real-name request and reply.
TEST(JsonDocumentUsage, ComponentListIsReadKeyByKeyThenReset) {
  JsonDocument doc;
  ASSERT_TRUE(
      doc.parse("{\r\n  \"Client.exe\": \"0CC175B9C0F1B6A831C399E269772661\",\r\n"
                "  \"Data\\\\Prguse2.wzl\": \"92EB5FFEE6AE2FEC3AD71C777531578F\"\r\n}"));
  EXPECT_EQ(doc.get_text("Client.exe"), "");  // a dot separates members: "exe" of "Client"
  // The doubled backslash in the C++ source is a JSON "\\" escape, which member_names returns as a
  // single backslash.
  EXPECT_EQ(doc.get_text("['Client.exe']"), "0CC175B9C0F1B6A831C399E269772661");
  EXPECT_EQ(doc.get_text(R"(["Data\\Prguse2.wzl"])"), "92EB5FFEE6AE2FEC3AD71C777531578F");
  std::vector<GbkString> names;
  ASSERT_EQ(doc.member_names("", names), 2);
  EXPECT_EQ(names[1], R"(Data\Prguse2.wzl)");
  EXPECT_TRUE(doc.reset());
  EXPECT_EQ(doc.get_text("['Client.exe']"), "");
}

TEST(JsonDocumentUsage, RealNameRequestAndReply) {
  JsonDocument request;
  ASSERT_TRUE(request.set_text("account", "player1"));
  ASSERT_TRUE(request.set_text("name", gbk("张三")));
  ASSERT_TRUE(request.set_text("idcard", "11010119900307123X"));
  EXPECT_EQ(request.to_json(),
            gbk(R"({"account":"player1","name":"张三","idcard":"11010119900307123X"})"));

  JsonDocument reply;
  ASSERT_TRUE(reply.parse(gbk(R"({"code":0,"msg":"认证成功"})")));
  EXPECT_EQ(reply.get_text("code"), "0");
  EXPECT_EQ(reply.get_text("msg"), gbk("认证成功"));
  ASSERT_TRUE(reply.parse(R"({"code":"1","msg":"\u8BA4\u8BC1\u5931\u8D25"})"));
  EXPECT_EQ(reply.get_text("code"), "1");
  EXPECT_EQ(reply.get_text("msg"), gbk("认证失败"));
  // A non-JSON reply fails to parse and leaves the root null, so earlier fields read as empty
  // instead of being left over from the previous reply.
  EXPECT_FALSE(reply.parse("<html>502 Bad Gateway</html>"));
  EXPECT_EQ(reply.get_text("code"), "");
  EXPECT_EQ(reply.get_text("msg"), "");
}

}  // namespace
}  // namespace postern
