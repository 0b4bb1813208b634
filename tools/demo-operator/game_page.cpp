/*
 * Builds the demo's HTML game list in GBK. render_game_page puts one render_game_row per record
 * between a fixed head, with its styles and the showDetail click script, and a fixed tail. Each
 * row puts six catalogue values into a WebCmd call inside an href, escaped by
 * script_string_in_attribute, and shows the name, description and opening time with any highlight
 * marked. catalogue_integer reads the numeric fields that pick the badge and background. The byte
 * loops here treat a byte of 0x81 or more as the lead of a two-byte character, so its trail byte
 * is never escaped or split.
 */
#include "game_page.h"

#include <charconv>
#include <iterator>

namespace postern::demo {
namespace {

// Marks every occurrence of `word` without splitting a GBK character: matches are only looked
// for at character starts.
GbkString highlighted(GbkView text, GbkView word) {
  // An empty word would match at every position without moving on, so the text comes back
  // unchanged.
  if (word.empty()) return GbkString(text);
  GbkString out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i).starts_with(word)) {
      out += "<span style=background-color:#F08080>";
      out += word;
      out += "</span>";
      i += word.size();
      continue;
    }
    // A lead byte of 0x81 or more takes its trail byte along, and a lone lead byte at the end is
    // copied alone. Example: searching "A" in a two-byte character whose trail byte is 'A' finds
    // nothing, since the search resumes after the pair.
    std::size_t step = static_cast<unsigned char>(text[i]) >= 0x81 && i + 1 < text.size() ? 2 : 1;
    out += text.substr(i, step);
    i += step;
  }
  return out;
}

GbkString badge(const GameRecord& game) {
  // A zero or unreadable icon value shows no badge, whatever showname says; showname values other
  // than 1 to 3 also give a blank.
  if (catalogue_integer(game.icon) == 0) return " ";
  switch (catalogue_integer(game.showname)) {
    case 1:
      return "<img src=\"New.gif\" style=\"width: 34px; margin-top: 10px; position: relative; "
             "left: 2px\">";
    case 2:
      return "<img src=\"hot.gif\" style=\"position: relative; left: 5px; top: 1px\">";
    case 3:
      return "<img src=\"jp.png\" style=\"width: 38px; position: relative; left: -8px\">";
    default:
      return " ";
  }
}

// showDetail clears is_check and is_bottom from every row, then marks the clicked row unless it
// was already marked, so a second click closes it; is_bottom is added when fewer than 310 pixels
// lie below the row's top.
constexpr const char kPageHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\" id=\"html\"><head>\n"
    "<meta charset=\"gb2312\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, "
    "user-scalable=no\">\n<style>\n"
    "body{background:#0f0f12;margin:0;font-family:sans-serif}\n"
    ".list_content{width:880px;margin:0 auto;background:url(ListBG.png);background-size:100% "
    "100%;font-size:14px}\n"
    ".list_row{position:relative;height:36px;background:url(ItemBG.png);padding-left:50px;"
    "display:flex;align-items:center}\n"
    ".list_row_create_new{background:url(ItemNewBG.gif)}\n"
    ".version_content{width:168px;color:#fef3d8}\n.desc_content{width:390px;color:#ffc13d}\n"
    ".time_content{width:136px;color:#f63515}\n.enter_content{width:134px}\n"
    ".btn_select{width:80px;height:26px;background:url(btn_select.png) no-repeat;"
    "background-size:100% 100%}\n"
    ".hot{position:absolute;left:6px}\n.hot img{width:27px}\n"
    ".has_detail{width:35px;position:absolute;right:0}\n"
    ".mask{display:none}\n.is_check .mask{display:block;position:absolute;left:0;top:0;"
    "width:100%;height:100%;pointer-events:none}\n"
    "a{text-decoration:none;color:inherit}\n"
    "::-webkit-scrollbar{width:8px;height:8px}\n::-webkit-scrollbar-thumb{background:#ffc13d}\n"
    "</style>\n<script>\n"
    "document.oncontextmenu=function(){return false};\n"
    "document.onselectstart=function(){return false};\n"
    "function showDetail(row){var rows=document.getElementsByClassName('new_list_row');"
    "var was=row.classList.contains('is_check');"
    "for(var i=0;i<rows.length;i++){rows[i].classList.remove('is_check');"
    "rows[i].classList.remove('is_bottom');}"
    "if(was)return;row.classList.add('is_check');"
    "if(document.body.clientHeight-row.getBoundingClientRect().top<310)"
    "row.classList.add('is_bottom');}\n"
    "</script>\n</head>\n<body class=\"main_body\"><div class=\"list_content\">\n";

constexpr const char kPageTail[] = "</div><span style=\"display:none\"></span></body></html>\n";

}  // namespace

GbkString script_string_in_attribute(GbkView value) {
  GbkString out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto byte = static_cast<unsigned char>(value[i]);
    // A pair is copied unchanged and skipped by ++i; a lead byte at the very end falls through and
    // is handled as a single byte.
    if (byte >= 0x81 && i + 1 < value.size()) {
      out += value.substr(i, 2);
      ++i;
      continue;
    }
    switch (byte) {
      // Backslash and single quote are escaped for the single-quoted script string, so a'b becomes
      // a\'b.
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      // The attribute ends at a double quote and decodes entities before the script runs.
      case '"':
        out += "\\x22";
        break;
      case '&':
        out += "\\x26";
        break;
      case '<':
        out += "\\x3c";
        break;
      // Line breaks become escapes, since a raw one would end the script string.
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += static_cast<char>(byte);
    }
  }
  return out;
}

long long catalogue_integer(GbkView text) {
  // After leading spaces and tabs and one '+', from_chars reads digits up to the first non-digit
  // and succeeds even with text after them, so " +12px" gives 12. A value too large for long long
  // also gives 0.
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  if (start < text.size() && text[start] == '+') ++start;
  long long value = 0;
  auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  return error == std::errc() ? value : 0;
}

GbkString render_game_row(const GameRecord& game, GbkView highlight) {
  // Built in one pass, so no value can pick up another value's placeholder.
  GbkString row =
      "<div id=\"list_container\"><div class=\"new_list_row\" onclick=\"showDetail(this)\">";
  row += "<a href=\"javascript:WebCmd('";
  // Passed in this fixed order and joined by "','", so a row with gamename A and id 7 starts
  // WebCmd('A','7',.
  const GbkView call_values[] = {game.gamename, game.id, game.serverlist,
                                 game.gamedata, game.m2, game.serverlist2};
  for (std::size_t i = 0; i < std::size(call_values); ++i) {
    if (i != 0) row += "','";
    row += script_string_in_attribute(call_values[i]);
  }
  row += "')\"><div key=\"848\" class=\"list_row ";
  // A nonzero bgimage adds the create-new class, whose background replaces the plain row's.
  if (catalogue_integer(game.bgimage) != 0) row += "list_row_create_new";
  row += "\"><div class=\"hot\" style=\"display: inline-block\">";
  row += badge(game);
  row += "</div><div class=\"version_content\"><object><span>";
  // Only the name, description and opening time carry the highlight.
  row += highlighted(game.gamename, highlight);
  row += "</span><a href=\"";
  row += game.webhome;
  row +=
      "\"><img class=\"has_detail\" src=\"guanwang.png\"></a></object></div>"
      "<div class=\"desc_content\"><span style=\"display: inline-block;overflow: hidden;"
      "max-width: 360px;text-overflow: ellipsis;white-space: nowrap;\">";
  row += highlighted(game.introduce, highlight);
  row += "</span></div><div class=\"time_content\"><span>";
  row += highlighted(game.opentime, highlight);
  row +=
      "</span></div><div class=\"enter_content\"><div class=\"btn btn_select\"><object>"
      "<a class=\"choose_a\"></a></object></div></div>"
      "<img class=\"mask\" src=\"ItemSelectBG.png\"></div></a></div></div>\n";
  return row;
}

GbkString render_game_page(const std::vector<const GameRecord*>& games, GbkView highlight) {
  GbkString page = kPageHead;
  // Rows follow the vector's order; each pointer is dereferenced, so none may be null.
  for (const GameRecord* game : games) page += render_game_row(*game, highlight);
  page += kPageTail;
  return page;
}

}  // namespace postern::demo
