/*
 * Checks the HTML pages the catalogue builds from game records: a single row, the all-games page,
 * the favourites and search pages built from an id list, the statistics snippet, page files
 * written into the html folder, and the unpacked page images. The pages are GBK text, so each test
 * converts them to UTF-8, parses them with the HTML reader and walks the tree. The fixture's
 * helpers find every row by its list_container id and pull the six WebCmd arguments back out of
 * each row's link. Those arguments are converted back to GBK and compared byte for byte with the
 * record's own fields.
 */
#include "catalogue/pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/text_codecs.h"
#include "postern/profile.h"
#include "resources/embedded.h"
#include "support/html_reader.h"
#include "support/sandbox.h"
#include "update/zip_extract.h"

namespace postern {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Converts readable UTF-8 test text into the GBK bytes the page functions take and store.
GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}
// Converts GBK page bytes back to UTF-8 so the HTML reader and the test's UTF-8 literals can
// compare them.
std::string utf8(GbkView text) {
  return gbk_to_utf8_text(text);
}

using Node = testing::HtmlNode;
using testing::parse_html;
using testing::webcmd_arguments;

// ---- fixture ----

// Names parameterised cases after their `name` field.
struct CaseName {
  // gtest requires test names made only of letters, digits and underscores, so each case's name
  // field must follow that rule and be unique.
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    return param_info.param.name;
  }
};

// Fixture with helpers that build records and read rendered pages back as trees; the sandbox's
// dir() is where built pages and unpacked images land.
class PagesTest : public testing::Sandbox {
 protected:
  // Every URL field embeds the id, so a row's values can be matched to the game that made them.
  // The "0" flags mean no badge, no dynamic background and a shown game, which the badge,
  // background and hidden-game tests below rely on.
  static GameRecord game(std::string_view id, std::string_view name) {
    GameRecord record;
    record.id = gbk(id);
    record.gamename = gbk(name);
    record.showname = "0";
    record.introduce = gbk(std::string("经典复古 ") + std::string(name));
    record.opentime = gbk("今日13:00");
    record.webhome = "http://home.test/" + std::string(id);
    record.serverlist = "http://lists.test/" + std::string(id) + ".txt";
    record.gamedata = "http://data.test/" + std::string(id) + ".exe";
    record.icon = "0";
    record.orderby = "1";
    record.bgimage = "0";
    record.m2 = "0";
    record.serverlist2 = "http://lists2.test/" + std::string(id) + ".txt";
    record.isshow = "0";
    return record;
  }

  // The order WebCmd receives its arguments in: name, id, server list, game data, m2, second
  // server list, as in the href checked in the layout test.
  static std::vector<std::string> six_values(const GameRecord& record) {
    return {record.gamename, record.id, record.serverlist,
            record.gamedata, record.m2, record.serverlist2};
  }

  // The pages are GBK; a browser reads them with the declared charset.
  static std::unique_ptr<Node> parse(GbkView page) { return parse_html(utf8(page)); }

  // Each rendered game produces one element with id list_container, so this count is the number of
  // rows, including repeats of one game.
  static std::vector<const Node*> rows(const Node& document) {
    return document.all([](const Node& node) { return node.attr("id") == "list_container"; });
  }

  // The row's first link is the WebCmd link, because it wraps every other cell of the row.
  static const Node& link_of(const Node& row) { return *row.by_tag("a").at(0); }

  // The six WebCmd values of every row, back in GBK as the bridge hands them on.
  static std::vector<std::vector<std::string>> calls(const Node& document) {
    std::vector<std::vector<std::string>> found;
    for (const Node* row : rows(document)) {
      auto arguments = webcmd_arguments(link_of(*row).attr("href"));
      // A row whose link is not a WebCmd call is reported and skipped, so the other rows are still
      // compared.
      if (!arguments) {
        ADD_FAILURE() << "not a WebCmd call: " << link_of(*row).attr("href");
        continue;
      }
      // The reader hands back UTF-8; converting to GBK lets the arguments equal the record's GBK
      // fields exactly.
      for (auto& argument : *arguments) argument = utf8_to_gbk(argument);
      found.push_back(*arguments);
    }
    return found;
  }

  // The id is the second WebCmd argument, so this gives the ids in the order their rows appear on
  // the page.
  static std::vector<std::string> listed_ids(const Node& document) {
    std::vector<std::string> ids;
    for (const auto& call : calls(document)) ids.push_back(call.at(1));
    return ids;
  }

  // The build functions write their pages under dir()/html, so pages are read back from there.
  GbkString read_page(const std::string& name) const {
    return to_string(testing::read_file(dir() / "html" / name));
  }
};

TEST_F(PagesTest, RowCarriesEveryElementOfTheLayout) {
  // The row is rendered with the search flag off and an empty search term, so no highlight spans
  // are added.
  const auto document = parse(render_row(game("7", "龙城"), false, {}));
  ASSERT_EQ(rows(*document).size(), 1u);
  const Node& container = *rows(*document)[0];
  EXPECT_EQ(container.tag, "div");

  ASSERT_EQ(container.elements().size(), 1u);
  const Node& row = *container.elements()[0];
  EXPECT_EQ(row.tag, "div");
  EXPECT_EQ(row.attr("class"), "new_list_row");
  EXPECT_EQ(row.attr("onclick"), "showDetail(this)");

  ASSERT_EQ(row.elements().size(), 1u);
  const Node& link = *row.elements()[0];
  EXPECT_EQ(link.tag, "a");
  EXPECT_EQ(link.attr("href"),
            "javascript:WebCmd('龙城','7','http://lists.test/7.txt','http://data.test/7.exe','0',"
            "'http://lists2.test/7.txt')");

  ASSERT_EQ(link.elements().size(), 1u);
  const Node& line = *link.elements()[0];
  EXPECT_EQ(line.tag, "div");
  EXPECT_EQ(line.attr("key"), "848");
  // The trailing space comes from bgimage "0": the row keeps its "list_row " prefix and the
  // background class is left empty.
  EXPECT_EQ(line.attr("class"), "list_row ");

  const auto cells = line.elements();
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[0]->tag, "div");
  EXPECT_EQ(cells[0]->attr("class"), "hot");
  // The badge cell is present but holds no image, because the record's icon is "0".
  EXPECT_EQ(cells[0]->attr("style"), "display: inline-block");

  EXPECT_EQ(cells[1]->attr("class"), "version_content");
  ASSERT_EQ(cells[1]->elements().size(), 1u);
  const Node& version = *cells[1]->elements()[0];
  EXPECT_EQ(version.tag, "object");
  ASSERT_EQ(version.elements().size(), 2u);
  EXPECT_EQ(version.elements()[0]->tag, "span");
  EXPECT_EQ(version.elements()[0]->inner_text(), "龙城");
  const Node& home = *version.elements()[1];
  EXPECT_EQ(home.tag, "a");
  EXPECT_EQ(home.attr("href"), "http://home.test/7");
  ASSERT_EQ(home.elements().size(), 1u);
  EXPECT_EQ(home.elements()[0]->tag, "img");
  EXPECT_EQ(home.elements()[0]->attr("class"), "has_detail");
  EXPECT_EQ(home.elements()[0]->attr("src"), "guanwang.png");

  EXPECT_EQ(cells[2]->attr("class"), "desc_content");
  ASSERT_EQ(cells[2]->elements().size(), 1u);
  const Node& description = *cells[2]->elements()[0];
  EXPECT_EQ(description.tag, "span");
  EXPECT_EQ(description.attr("style"),
            "display: inline-block;overflow: hidden;max-width: 360px;text-overflow: ellipsis;"
            "white-space: nowrap;");
  EXPECT_EQ(description.inner_text(), "经典复古 龙城");

  EXPECT_EQ(cells[3]->attr("class"), "time_content");
  ASSERT_EQ(cells[3]->elements().size(), 1u);
  EXPECT_EQ(cells[3]->elements()[0]->tag, "span");
  EXPECT_EQ(cells[3]->elements()[0]->inner_text(), "今日13:00");

  EXPECT_EQ(cells[4]->attr("class"), "enter_content");
  ASSERT_EQ(cells[4]->elements().size(), 1u);
  const Node& button = *cells[4]->elements()[0];
  EXPECT_EQ(button.tag, "div");
  EXPECT_EQ(button.attr("class"), "btn btn_select");
  ASSERT_EQ(button.elements().size(), 1u);
  EXPECT_EQ(button.elements()[0]->tag, "object");
  ASSERT_EQ(button.elements()[0]->elements().size(), 1u);
  const Node& choose = *button.elements()[0]->elements()[0];
  EXPECT_EQ(choose.tag, "a");
  EXPECT_EQ(choose.attr("class"), "choose_a");
  EXPECT_TRUE(choose.children.empty());

  EXPECT_EQ(cells[5]->tag, "img");
  EXPECT_EQ(cells[5]->attr("class"), "mask");
  EXPECT_EQ(cells[5]->attr("src"), "ItemSelectBG.png");

  // No text containing 替换 may remain, since every placeholder in the row template contains it;
  // this shows each one was filled.
  EXPECT_THAT(utf8(render_row(game("7", "龙城"), false, {})), Not(HasSubstr("替换")));
}

TEST_F(PagesTest, PageIsAGbkDocumentWithItsHeadStylesAndScript) {
  // The empty statistics snippet keeps this test about the page's frame alone.
  const GbkString page = render_all_games_page({game("1", "龙城")}, "");
  const auto document = parse(page);

  const auto html = document->by_tag("html");
  ASSERT_EQ(html.size(), 1u);
  EXPECT_EQ(html[0]->attr("lang"), "en");
  EXPECT_EQ(html[0]->attr("id"), "html");

  const auto charsets = document->all(
      [](const Node& node) { return node.tag == "meta" && node.attribute("charset"); });
  ASSERT_EQ(charsets.size(), 1u);
  // The page declares gb2312 while its bytes are GBK; parse() reads them as GBK, as a browser
  // given this charset would.
  EXPECT_EQ(charsets[0]->attr("charset"), "gb2312");
  const auto viewports =
      document->all([](const Node& node) { return node.attr("name") == "viewport"; });
  ASSERT_EQ(viewports.size(), 1u);
  EXPECT_THAT(viewports[0]->attr("content"), HasSubstr("user-scalable=no"));
  EXPECT_THAT(viewports[0]->attr("content"), HasSubstr("maximum-scale=1.0"));

  // The page's bytes are GBK: the shown name is there in GBK and not in UTF-8.
  EXPECT_THAT(page, HasSubstr(gbk("龙城")));
  // The UTF-8 bytes of the name must be absent, so no part of the page was left unconverted.
  EXPECT_THAT(page, Not(HasSubstr("龙城")));

  std::string styles;
  for (const Node* style : document->by_tag("style")) styles += style->inner_text();
  for (const char* rule : {"#0f0f12",
                           "880px",
                           "ListBG.png",
                           "background-size: 100% 100%",
                           "14px",
                           "36px",
                           "ItemBG.png",
                           "padding-left: 50px",
                           "display: flex",
                           ".list_row_create_new { background-image: url(ItemNewBG.gif); }",
                           "168px",
                           "#fef3d8",
                           "390px",
                           "#ffc13d",
                           "136px",
                           "#f63515",
                           "134px",
                           "btn_select.png",
                           ".hot img { width: 27px;",
                           ".has_detail",
                           "width: 35px",
                           ".is_check .mask { display: block; }",
                           "::-webkit-scrollbar { width: 8px;"}) {
    EXPECT_THAT(styles, HasSubstr(rule));
  }
  std::string scripts;
  for (const Node* script : document->by_tag("script")) scripts += script->inner_text();
  // Fragments of the page script: context menu and selection handlers, the row click handler, its
  // two class names and a size threshold.
  for (const char* part : {"oncontextmenu", "onselectstart", "function showDetail(row)",
                           "\"is_check\"", "\"is_bottom\"", "< 310"}) {
    EXPECT_THAT(scripts, HasSubstr(part));
  }

  const auto bodies = document->by_tag("body");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]->attr("class"), "main_body");
  const auto body = bodies[0]->elements();
  // The body holds only the list and a hidden span; the span carries the statistics snippet on the
  // all-games page.
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0]->attr("class"), "list_content");
  EXPECT_EQ(rows(*body[0]).size(), 1u);
  EXPECT_EQ(body[1]->tag, "span");
  EXPECT_EQ(body[1]->attr("style"), "display: none");
}

// The mended fault: whatever a value holds, the row's call still carries the six values exactly.
struct CallCase {
  // Doubles as the gtest case name, so it must follow CaseName's rules.
  const char* name;
  const char* field;  // which of the six values holds `value`
  GbkString value;
};

// gtest prints a parameter through this, so failures show the case name rather than the raw GBK
// bytes of value.
void PrintTo(const CallCase& c, std::ostream* os) {
  *os << c.name;
}

class WebCmdValues : public PagesTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(WebCmdValues, CallCarriesTheOperatorsValue) {
  const CallCase& c = GetParam();
  GameRecord record = game("12", "龙城");
  const std::string field = c.field;
  if (field == "gamename") record.gamename = c.value;
  if (field == "id") record.id = c.value;
  if (field == "serverlist") record.serverlist = c.value;
  if (field == "gamedata") record.gamedata = c.value;
  if (field == "m2") record.m2 = c.value;
  if (field == "serverlist2") record.serverlist2 = c.value;
  // A value that does not survive the GBK round trip would change when the page is parsed as
  // UTF-8, and the test would fail for a reason outside the page.
  ASSERT_EQ(gbk(utf8(c.value)), c.value) << "the case's value must be valid GBK";

  // Both page kinds must pass the six values the same way, whether or not highlighting rewrites
  // the shown texts.
  for (bool search : {false, true}) {
    SCOPED_TRACE(search ? "search page" : "all-games page");
    // Id 0 matches no game, so the list "0,12" yields exactly one row; the term 龙 is in the shown
    // name, which turns highlighting on while the call must still carry the plain value.
    const auto document = parse(render_id_page({record}, "0,12", search, gbk("龙")));
    EXPECT_THAT(calls(*document), ElementsAre(six_values(record)));
  }
}

// Each case puts text that could end a JavaScript string, end an attribute, be read as markup, a
// URL escape or a line break, or look like a placeholder into one of the six values.
INSTANTIATE_TEST_SUITE_P(
    Pages, WebCmdValues,
    ::testing::Values(
        CallCase{"apostrophe", "gamename", gbk("O'Neil传奇")},
        CallCase{"double_quote", "gamename", gbk("\"龙\"城")},
        CallCase{"backslash", "serverlist", "http://lists.test/a\\b.txt"},
        CallCase{"markup_and_ampersand", "gamename", gbk("<b>龙</b>&amp;城")},
        CallCase{"percent_and_hash", "gamedata", "http://data.test/100%25off.exe#top"},
        CallCase{"line_ends_and_tab", "serverlist2", "a\r\nb\tc"},
        CallCase{"control_character", "m2", std::string("0\x01", 2)},
        CallCase{"script_breakout", "gamename", gbk("');alert(1);('")},
        CallCase{"placeholder_text", "gamename", gbk("{列表2替换}{介绍替换}")},
        CallCase{"placeholder_in_server_list", "serverlist", gbk("{开区时间替换}")},
        // GBK characters whose second byte is "\" (0x5C) and "{" (0x7B).
        CallCase{"gbk_trail_backslash", "gamename", std::string("\x81\x5C\x81\x7B", 4)}),
    CaseName());

TEST_F(PagesTest, ShownTextsStayAsTheOperatorWroteThem) {
  GameRecord record = game("3", "O'Neil");
  // The description keeps its tags, its ampersand and its quotes as written, with nothing escaped.
  record.introduce = gbk("<b>三倍</b>经验 & 'x'");
  const auto document = parse(render_row(record, false, {}));
  const Node& description = *document->by_class("desc_content").at(0);
  // Markup in the description is the operator's and is kept.
  ASSERT_EQ(description.by_tag("b").size(), 1u);
  EXPECT_EQ(description.by_tag("b")[0]->inner_text(), "三倍");
  // inner_text drops the <b> tags, so this shows the surrounding text and the & and quotes come
  // through unchanged.
  EXPECT_EQ(description.inner_text(), "三倍经验 & 'x'");
  EXPECT_EQ(document->by_class("version_content").at(0)->by_tag("span").at(0)->inner_text(),
            "O'Neil");
}

struct BadgeCase {
  const char* name;
  const char* icon;
  const char* showname;
  // Also the expected src; style is the expected inline style of the badge image.
  const char* source;  // nullptr: no badge
  const char* style;
};

// Lets gtest print only the case name for a failing parameter.
void PrintTo(const BadgeCase& c, std::ostream* os) {
  *os << c.name;
}

class Badges : public PagesTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(Badges, FollowIconAndShowname) {
  const BadgeCase& c = GetParam();
  GameRecord record = game("1", "龙城");
  record.icon = c.icon;
  record.showname = c.showname;
  const auto document = parse(render_row(record, false, {}));
  const Node& hot = *document->by_class("hot").at(0);
  // With no badge the hot cell holds a single space and no child elements.
  if (c.source == nullptr) {
    EXPECT_TRUE(hot.elements().empty());
    EXPECT_EQ(hot.inner_text(), " ");
    return;
  }
  ASSERT_EQ(hot.elements().size(), 1u);
  const Node& image = *hot.elements()[0];
  EXPECT_EQ(image.tag, "img");
  EXPECT_EQ(image.attr("src"), c.source);
  EXPECT_EQ(image.attr("style"), c.style);
}

// icon counts as set when it reads as a non-zero number, as "1" and "2" do; "0" and "abc" give no
// badge. showname then chooses 1 new.gif, 2 hot.gif, 3 jp.png, and no badge for 0 or 5. "3 " still
// picks jp.png, so only its leading number is read.
INSTANTIATE_TEST_SUITE_P(
    Pages, Badges,
    ::testing::Values(
        BadgeCase{"icon_0_new", "0", "1", nullptr, nullptr},
        BadgeCase{"icon_0_hot", "0", "2", nullptr, nullptr},
        BadgeCase{"new", "1", "1", "new.gif",
                  "width: 34px; margin-top: 10px; position: relative; left: 2px"},
        BadgeCase{"hot", "1", "2", "hot.gif", "position: relative; left: 5px; top: 1px"},
        BadgeCase{"recommended", "1", "3", "jp.png", "width: 38px; position: relative; left: -8px"},
        BadgeCase{"other_kind", "1", "5", nullptr, nullptr},
        BadgeCase{"kind_0", "1", "0", nullptr, nullptr},
        BadgeCase{"icon_2_counts_as_set", "2", "2", "hot.gif",
                  "position: relative; left: 5px; top: 1px"},
        BadgeCase{"icon_not_a_number", "abc", "1", nullptr, nullptr},
        BadgeCase{"showname_with_trailing_text", "1", "3 ", "jp.png",
                  "width: 38px; position: relative; left: -8px"}),
    CaseName());

TEST_F(PagesTest, DynamicBackgroundFollowsBgimage) {
  // Any bgimage that reads as a non-zero integer adds list_row_create_new, "-1" and "2" included;
  // "0", "" and "x" leave only "list_row ".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"0", "list_row "},
      {"", "list_row "},
      {"x", "list_row "},
      {"1", "list_row list_row_create_new"},
      {"2", "list_row list_row_create_new"},
      {"-1", "list_row list_row_create_new"}};
  for (const auto& [bgimage, expected] : cases) {
    GameRecord record = game("1", "龙城");
    record.bgimage = bgimage;
    const auto document = parse(render_row(record, false, {}));
    const auto lines = document->by_class("list_row");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->attr("class"), expected) << "bgimage '" << bgimage << "'";
  }
}

// Order is observable only through values that hold placeholder texts; each case shows one step
// coming before another.
TEST_F(PagesTest, PlaceholdersAreFilledInTheirOrder) {
  struct Case {
    const char* what;
    bool search;
    std::string introduce;
    std::string webhome;
    std::string shown_description;  // UTF-8
    std::string home_link;
  };
  const std::vector<Case> cases = {
      // "{主页替换}" comes after "{介绍替换}" in step 2, "{介绍替换}" before it.
      {"home after description", false, gbk("看{主页替换}"), "http://h.test/", "看http://h.test/",
       "http://h.test/"},
      {"description before home", false, "intro", gbk("{介绍替换}"), "intro", "{介绍替换}"},
      // The shown name is filled last in step 2 on the all-games page, first on the search page.
      {"shown name after description", false, gbk("{名称替换1}"), "http://h.test/", "龙城",
       "http://h.test/"},
      {"search page: shown name first", true, gbk("{名称替换1}"), "http://h.test/", "{名称替换1}",
       "http://h.test/"},
      // Steps 3 and 4 come after every value.
      {"background after values", false, gbk("{动态背景替换}"), "http://h.test/",
       "list_row_create_new", "http://h.test/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameRecord record = game("1", "龙城");
    record.introduce = c.introduce;
    record.webhome = c.webhome;
    // bgimage "1" makes the background step insert list_row_create_new, which the last case needs
    // to see.
    record.bgimage = "1";
    // The search term appears in none of the texts, so highlighting never alters what the cases
    // compare.
    const auto document = parse(render_row(record, c.search, gbk("不在其中")));
    EXPECT_EQ(document->by_class("desc_content").at(0)->inner_text(), c.shown_description);
    const Node& version = *document->by_class("version_content").at(0);
    EXPECT_EQ(version.by_tag("a").at(0)->attr("href"), c.home_link);
    // Whatever the placeholder steps do to the shown texts, the WebCmd values stay as stored.
    EXPECT_EQ(calls(*document), std::vector<std::vector<std::string>>{six_values(record)});
  }
}

TEST_F(PagesTest, SearchPageHighlightsEveryOccurrenceAndCallsWithThePlainName) {
  GameRecord first = game("4", "魔域魔神");
  first.introduce = gbk("魔王降临，<i>魔</i>");
  first.opentime = gbk("魔时开");
  GameRecord second = game("5", "龙城");
  second.introduce = gbk("没有");
  // The id list gives 5 before 4, but the rows follow catalogue order, so game 4 comes first.
  const GbkString page = render_id_page({first, second}, "5,4", true, gbk("魔"));
  const auto document = parse(page);

  EXPECT_THAT(listed_ids(*document), ElementsAre("4", "5"));
  EXPECT_THAT(calls(*document)[0], ElementsAreArray(six_values(first)));

  // Collects the text of each highlight span, found by its background-color style.
  auto marks_in = [](const Node& node) {
    std::vector<std::string> marked;
    for (const Node* span : node.by_tag("span")) {
      if (span->attr("style") == "background-color:#F08080") marked.push_back(span->inner_text());
    }
    return marked;
  };
  const auto row = rows(*document);
  const Node& version = *row[0]->by_class("version_content").at(0);
  // 魔域魔神 holds 魔 twice, so the shown name gets two marks, and the first span still reads as the
  // whole name.
  EXPECT_THAT(marks_in(version), ElementsAre("魔", "魔"));
  EXPECT_EQ(version.by_tag("span").at(0)->inner_text(), "魔域魔神");
  const Node& description = *row[0]->by_class("desc_content").at(0);
  EXPECT_THAT(marks_in(description), ElementsAre("魔", "魔"));
  // The <i> markup around the second 魔 is kept, and the mark is placed inside it.
  EXPECT_EQ(description.inner_text(), "魔王降临，魔");
  EXPECT_THAT(marks_in(*row[0]->by_class("time_content").at(0)), ElementsAre("魔"));
  // Only the shown name, the description and the opening time are marked.
  EXPECT_EQ(marks_in(*document).size(), 5u);
  EXPECT_THAT(marks_in(*row[1]), ::testing::IsEmpty());

  // The same games without the search flag: nothing marked.
  EXPECT_THAT(marks_in(*parse(render_id_page({first, second}, "5,4", false, gbk("魔")))),
              ::testing::IsEmpty());
}

TEST_F(PagesTest, HighlightNeverSplitsACharacter) {
  // "澳А" is B0 C4 A7 A1 in GBK: the bytes of "魔" (C4 A7) straddle its two characters.
  GameRecord record = game("1", "龙城");
  record.introduce = std::string("\xB0\xC4\xA7\xA1", 4);
  ASSERT_EQ(utf8(record.introduce), "澳А");
  const auto document = parse(render_id_page({record}, "1", true, gbk("魔")));
  const Node& description = *document->by_class("desc_content").at(0);
  // The single span is the description itself: no mark is inserted, because the matching bytes
  // start in the middle of a character.
  EXPECT_EQ(description.by_tag("span").size(), 1u);
  EXPECT_EQ(description.inner_text(), "澳А");
}

TEST_F(PagesTest, AllGamesPageSkipsHiddenGamesWhichFavouritesStillShow) {
  std::vector<GameRecord> games = {game("1", "龙城"), game("2", "隐藏"), game("3", "沙城"),
                                   game("4", "也隐藏")};
  // Hidden games have isshow "1" and "2"; an empty isshow, like "0", leaves game 3 shown.
  games[1].isshow = "1";
  games[3].isshow = "2";
  games[2].isshow = "";
  // Writes games.html under dir()/html; statistics_snippet(1) supplies a non-empty snippet.
  ASSERT_TRUE(build_all_games_page(dir(), games, statistics_snippet(1)));
  // The id page ignores isshow, so the hidden game 2 still appears on the favourites page.
  ASSERT_TRUE(build_id_page(dir(), games, "2,3", "collects.html", false, {}));

  EXPECT_THAT(listed_ids(*parse(read_page("games.html"))), ElementsAre("1", "3"));
  EXPECT_THAT(listed_ids(*parse(read_page("collects.html"))), ElementsAre("2", "3"));
  EXPECT_THAT(read_page("games.html"), HasSubstr(gbk("龙城")));
}

TEST_F(PagesTest, IdPageFollowsCatalogueOrderAndRepeatsAGameListedTwice) {
  const std::vector<GameRecord> games = {game("1", "一"), game("2", "二"), game("3", "三"),
                                         game("40", "四十")};
  // The catalogue is walked in order, and each game gets one row per time its id appears in the
  // list: "3,1,3" gives 1, 3, 3. Ids match no game for "0", "9,77" and the empty list.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"", {}},
      {"0", {}},
      {"9,77", {}},
      {"3,1,3", {"1", "3", "3"}},
      {"40,2", {"2", "40"}},
      {"1,1,1", {"1", "1", "1"}},
      // Compared as integers.
      {" 2,02,x,040", {"2", "2", "40"}},
  };
  for (const auto& [id_list, expected] : cases) {
    const auto document = parse(render_id_page(games, id_list, false, {}));
    EXPECT_THAT(listed_ids(*document), ElementsAreArray(expected)) << "id list '" << id_list << "'";
    EXPECT_EQ(rows(*document).size(), expected.size());
  }
}

TEST_F(PagesTest, StatisticsSnippetIsNineLinesOnTheAllGamesPageOnly) {
  const GbkString snippet = statistics_snippet(1);
  std::vector<std::string> lines;
  // Splits at each CR LF; when no CR LF is found, substr takes the rest of the text as the last
  // line and the loop ends.
  for (std::size_t start = 0;;) {
    const std::size_t end = snippet.find("\r\n", start);
    lines.push_back(snippet.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  const std::string address = std::string("https://") + profile::kStatisticsHost +
                              "/z.js?id=" + profile::kStatisticsSite1 + "&async=1";
  EXPECT_THAT(lines, ElementsAre("<script>", "var _czc = _czc || [];", "(function () {",
                                 "\tvar um = document.createElement(\"script\");",
                                 "\tum.src = \"" + address + "\";",
                                 "\tvar s = document.getElementsByTagName(\"script\")[0];",
                                 "\ts.parentNode.insertBefore(um, s);", "})();", "</script>"));
  // A bare LF would already show up inside one of the split lines; this also checks that the first
  // LF is preceded by a CR.
  EXPECT_EQ(snippet.find('\n'), snippet.find("\r\n") + 1) << "every line ends with CR LF";

  const std::string site5 = profile::kStatisticsSite5;
  const std::string site6 = profile::kStatisticsSite6;
  EXPECT_THAT(statistics_snippet(5), HasSubstr("/z.js?id=" + site5 + "&async=1"));
  EXPECT_THAT(statistics_snippet(6), HasSubstr("/z.js?id=" + site6 + "&async=1"));
  // Only sites 1, 5 and 6 have a snippet; every other number, 0 and -1 included, gives an empty
  // string.
  for (int unbranded : {0, 2, 3, 4, 7, -1}) EXPECT_EQ(statistics_snippet(unbranded), "");

  const auto games = std::vector<GameRecord>{game("1", "龙城")};
  const GbkString all_games = render_all_games_page(games, snippet);
  const auto document = parse(all_games);
  // The second element of the body is the hidden span that receives the snippet.
  const Node* hidden = document->by_tag("body").at(0)->elements().at(1);
  // The script text is the snippet without its "<script>" and "</script>" tags: it starts after
  // the first 8 bytes and is 17 bytes shorter.
  EXPECT_EQ(hidden->by_tag("script").at(0)->inner_text(),
            snippet.substr(std::string("<script>").size(),
                           snippet.size() - std::string("<script></script>").size()));
  EXPECT_THAT(all_games, HasSubstr(snippet));
  // The other pages keep the placeholder in their hidden span.
  const GbkString favourites = render_id_page(games, "1", false, {});
  EXPECT_THAT(favourites, Not(HasSubstr("_czc")));
  EXPECT_EQ(parse(favourites)->by_tag("body").at(0)->elements().at(1)->inner_text(), "{统计替换}");
}

TEST_F(PagesTest, PageFilesStayInsideTheHtmlFolder) {
  const std::vector<GameRecord> games = {game("1", "龙城")};
  // A name with a parent step, a folder part or no text is refused, whatever the id list holds.
  for (const char* name : {"../escape.html", "sub/page.html", "..", ""}) {
    EXPECT_FALSE(build_id_page(dir(), games, "1", name, false, {})) << name;
  }
  // "../escape.html" would have landed in dir() itself, so this shows that nothing was written
  // outside the html folder.
  EXPECT_FALSE(std::filesystem::exists(dir() / "escape.html"));
  // A plain file name is accepted and is written under dir()/html.
  EXPECT_TRUE(build_id_page(dir(), games, "1", "recentGames.html", false, {}));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir() / "html" / "recentGames.html"));
}

TEST_F(PagesTest, ImageArchiveUnpacksEveryPicture) {
  const Bytes archive = embedded_file(kPageImageArchive);
  ASSERT_FALSE(archive.empty());
  const auto file = write("html_images.zip", ByteView(archive));
  // Unpacks into the same html folder the pages are written to, so their relative image names
  // resolve.
  ASSERT_TRUE(extract_zip(file, dir() / "html"));
  const std::vector<std::pair<std::string, std::string>> pictures = {
      {"ListBG.png", "\x89PNG"},
      {"New.gif", "GIF8"},
      {"new.gif", "GIF8"},
      {"New.png", "\x89PNG"},
      {"xiangqing.png", "\x89PNG"},
      {"btn_select.png", "\x89PNG"},
      {"guanwang.png", "\x89PNG"},
      {"hot.gif", "GIF8"},
      {"ItemBG.png", "\x89PNG"},
      {"ItemNewBG.gif", "GIF8"},
      {"ItemSelectBG.png", "\x89PNG"},
      {"jp.png", "\x89PNG"}};
  for (const auto& [name, magic] : pictures) {
    const std::string bytes = to_string(testing::read_file(dir() / "html" / name));
    // Checks each picture's leading signature bytes to confirm it is a real PNG or GIF.
    EXPECT_EQ(bytes.substr(0, magic.size()), magic) << name;
  }
  // The archive is flat: nothing but the pictures. Where the file system ignores letter case (as
  // on Windows) New.gif and new.gif are one file; NEW.GIF, in no entry, tells which system this is.
  const bool ignores_case = std::filesystem::exists(dir() / "html" / "NEW.GIF");
  std::set<std::string> names;
  for (const auto& picture : pictures) {
    // When letter case is ignored, New.gif and new.gif fold into one expected name, so the
    // expected count drops by one.
    names.insert(ignores_case ? ascii_lower(picture.first) : picture.first);
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir() / "html")) {
    ++entries;
  }
  // The counts match only when no entry beyond the listed pictures was unpacked and no subfolder
  // was created.
  EXPECT_EQ(entries, names.size());
}

}  // namespace
}  // namespace postern
