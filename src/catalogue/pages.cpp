#include "catalogue/pages.h"

#include <cstdint>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/files.h"
#include "base/text_codecs.h"
#include "postern/profile.h"
#include "resources/embedded.h"

namespace postern {
namespace {

// The templates are kept in UTF-8 in the repository (readable, diffable) and become GBK here,
// once, the first time a page is built; the pages themselves are GBK with charset gb2312.
constexpr char kPageTemplateName[] = "page.html";
constexpr char kRowTemplateName[] = "row.html";

struct Templates {
  GbkString page;
  GbkString row;
};

const Templates& templates() {
  static const Templates loaded{utf8_to_gbk(ByteView(embedded_file(kPageTemplateName))),
                                utf8_to_gbk(ByteView(embedded_file(kRowTemplateName)))};
  return loaded;
}

// The placeholders as they stand in the GBK templates.
struct Placeholders {
  GbkString body = utf8_to_gbk("{BODY替换}");
  GbkString statistics = utf8_to_gbk("{统计替换}");
  GbkString name = utf8_to_gbk("{名称替换}");
  GbkString id = utf8_to_gbk("{ID替换}");
  GbkString server_list = utf8_to_gbk("{列表替换}");
  GbkString game_data = utf8_to_gbk("{数据替换}");
  GbkString m2 = utf8_to_gbk("{M2替换}");
  GbkString server_list2 = utf8_to_gbk("{列表2替换}");
  GbkString shown_name = utf8_to_gbk("{名称替换1}");
  GbkString home = utf8_to_gbk("{主页替换}");
  GbkString introduce = utf8_to_gbk("{介绍替换}");
  GbkString open_time = utf8_to_gbk("{开区时间替换}");
  GbkString background = utf8_to_gbk("{动态背景替换}");
  GbkString badge = utf8_to_gbk("{图标替换}");
};

const Placeholders& placeholders() {
  static const Placeholders texts;
  return texts;
}

constexpr char kNewRowClass[] = "list_row_create_new";
constexpr char kNoBadge[] = " ";
constexpr char kNewBadge[] =
    R"(<img src="new.gif" style="width: 34px; margin-top: 10px; position: relative; left: 2px">)";
constexpr char kHotBadge[] =
    R"(<img src="hot.gif" style="position: relative; left: 5px; top: 1px">)";
constexpr char kRecommendedBadge[] =
    R"(<img src="jp.png" style="width: 38px; position: relative; left: -8px">)";

// A catalogue value read as an integer the way the operator's tools read it: leading blanks, an
// optional sign, then digits up to the first other character; no digits gives 0. Out-of-range
// values stop at the limits instead of wrapping.
std::int64_t integer_value(GbkView text) {
  std::size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value > (kLimit - digit) / 10) {
      value = kLimit;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// GBK is a double-byte code: a lead byte 0x81-0xFE with a trail byte 0x40-0xFE (not 0x7F) is one
// character, and its trail byte may look like ASCII ("\" is 0x5C). Anything that walks GBK text
// byte by byte for ASCII characters has to step over whole characters.
bool is_gbk_pair(GbkView text, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  if (lead < 0x81 || lead > 0xFE || i + 1 >= text.size()) return false;
  const auto trail = static_cast<std::uint8_t>(text[i + 1]);
  return trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

std::size_t character_length(GbkView text, std::size_t i) {
  return is_gbk_pair(text, i) ? 2 : 1;
}

// A value for a single-quoted script string inside the double-quoted href of a javascript: link.
// Three readers see it in turn: the HTML parser (quotes, "&"), the URL parser (tabs and line ends
// are dropped, "%" is decoded, "#" starts a fragment) and the script parser (quotes, backslash,
// line ends). Every character that one of them would treat specially becomes a script escape
// that none of the earlier ones touch. "{" is escaped too, so that a value never carries a
// placeholder into the call for a later, unescaped substitution. Other characters, GBK ones
// included, pass as they are: the call receives the operator's value unchanged.
GbkString script_string_in_attribute(GbkView value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  GbkString out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size();) {
    if (is_gbk_pair(value, i)) {
      out.append(value.substr(i, 2));
      i += 2;
      continue;
    }
    const auto c = static_cast<std::uint8_t>(value[i++]);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\'':
      case '"':
      case '<':
      case '>':
      case '&':
      case '%':
      case '#':
      case '{':
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Every occurrence of `from`, at its turn, replaced by `to`; inserted text is not searched again.
void replace_all(GbkString& text, GbkView from, GbkView to) {
  std::size_t found = text.find(from);
  if (found == GbkString::npos) return;
  GbkString out;
  out.reserve(text.size() + to.size());
  std::size_t copied = 0;
  while (found != GbkString::npos) {
    out.append(text, copied, found - copied);
    out.append(to);
    copied = found + from.size();
    found = text.find(from, copied);
  }
  out.append(text, copied);
  text = std::move(out);
}

// The search text marked wherever it starts on a character boundary; a byte match that straddles
// two characters is not the text and would split them.
GbkString highlight(GbkView text, GbkView search_text) {
  if (search_text.empty() || text.find(search_text) == GbkView::npos) return GbkString(text);
  constexpr GbkView kOpen = "<span style=background-color:#F08080>";
  constexpr GbkView kClose = "</span>";
  GbkString out;
  out.reserve(text.size() + 2 * (kOpen.size() + kClose.size()));
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, search_text.size(), search_text) == 0) {
      out.append(kOpen);
      out.append(search_text);
      out.append(kClose);
      i += search_text.size();
    } else {
      const std::size_t length = character_length(text, i);
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

GbkView badge(const GameRecord& game) {
  if (integer_value(game.icon) == 0) return kNoBadge;
  switch (integer_value(game.showname)) {
    case 1:
      return kNewBadge;
    case 2:
      return kHotBadge;
    case 3:
      return kRecommendedBadge;
    default:
      return kNoBadge;
  }
}

// The page with its rows written straight into it where the body placeholder stands: a page of
// 10,000 rows is about 10 MB, and building it in place spares copying it again.
template <typename AppendRows>
GbkString render_page(std::size_t row_count, AppendRows append_rows) {
  const GbkString& page_template = templates().page;
  const GbkString& body = placeholders().body;
  GbkString page;
  // Rows come out at about the row template's size plus their values; room reserved and not
  // written costs nothing.
  page.reserve(page_template.size() + row_count * 2 * templates().row.size());
  std::size_t copied = 0;
  for (std::size_t found = page_template.find(body); found != GbkString::npos;
       found = page_template.find(body, copied)) {
    page.append(page_template, copied, found - copied);
    append_rows(page);
    copied = found + body.size();
  }
  page.append(page_template, copied);
  return page;
}

// A file name of the html folder: no folder part, nothing that climbs out of it.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

bool write_page(const std::filesystem::path& run_folder, const std::string& file_name,
                const GbkString& page) {
  if (!is_plain_file_name(file_name) || templates().page.empty() || templates().row.empty()) {
    return false;
  }
  const auto folder = run_folder / kPagesFolder;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  return write_file_atomically(folder / file_name, as_bytes(page));
}

}  // namespace

GbkString statistics_snippet(int operator_id) {
  GbkView site;
  switch (operator_id) {
    case 1:
      site = profile::kStatisticsSite1;
      break;
    case 5:
      site = profile::kStatisticsSite5;
      break;
    case 6:
      site = profile::kStatisticsSite6;
      break;
    default:
      return {};
  }
  // A profile that leaves the host or the site empty builds a launcher without statistics.
  const GbkView host = profile::kStatisticsHost;
  if (host.empty() || site.empty()) return {};
  GbkString snippet;
  snippet += "<script>\r\n";
  snippet += "var _czc = _czc || [];\r\n";
  snippet += "(function () {\r\n";
  snippet += "\tvar um = document.createElement(\"script\");\r\n";
  snippet += "\tum.src = \"https://";
  snippet += host;
  snippet += "/z.js?id=";
  snippet += site;
  snippet += "&async=1\";\r\n";
  snippet += "\tvar s = document.getElementsByTagName(\"script\")[0];\r\n";
  snippet += "\ts.parentNode.insertBefore(um, s);\r\n";
  snippet += "})();\r\n";
  snippet += "</script>";
  return snippet;
}

GbkString render_row(const GameRecord& game, bool search, GbkView search_text) {
  const Placeholders& ph = placeholders();
  const GbkString name_in_call = script_string_in_attribute(game.gamename);
  GbkString row = templates().row;
  // The order is part of the format: a value that happens to hold a placeholder is substituted
  // by the later steps. The search page swaps where the two name placeholders are filled.
  if (search) {
    replace_all(row, ph.shown_name, highlight(game.gamename, search_text));
  } else {
    replace_all(row, ph.name, name_in_call);
  }
  replace_all(row, ph.id, script_string_in_attribute(game.id));
  replace_all(row, ph.server_list, script_string_in_attribute(game.serverlist));
  replace_all(row, ph.game_data, script_string_in_attribute(game.gamedata));
  replace_all(row, ph.m2, script_string_in_attribute(game.m2));

  replace_all(row, ph.server_list2, script_string_in_attribute(game.serverlist2));
  replace_all(row, ph.introduce, search ? highlight(game.introduce, search_text) : game.introduce);
  replace_all(row, ph.open_time, search ? highlight(game.opentime, search_text) : game.opentime);
  replace_all(row, ph.home, game.webhome);
  if (search) {
    replace_all(row, ph.name, name_in_call);
  } else {
    replace_all(row, ph.shown_name, game.gamename);
  }

  replace_all(row, ph.background, integer_value(game.bgimage) != 0 ? kNewRowClass : "");
  replace_all(row, ph.badge, badge(game));
  return row;
}

GbkString render_all_games_page(const std::vector<GameRecord>& games, GbkView statistics) {
  std::vector<const GameRecord*> shown;
  shown.reserve(games.size());
  for (const auto& game : games) {
    if (integer_value(game.isshow) == 0) shown.push_back(&game);
  }
  GbkString page = render_page(shown.size(), [&shown](GbkString& out) {
    for (const GameRecord* game : shown) out += render_row(*game, false, {});
  });
  replace_all(page, placeholders().statistics, statistics);
  return page;
}

GbkString render_id_page(const std::vector<GameRecord>& games, GbkView id_list, bool search,
                         GbkView search_text) {
  // How often each id is listed: one pass over the list and one over the games give every
  // (game, listed id) pair of equal integer ids, in catalogue order, without comparing each game
  // with each listed id.
  std::unordered_map<std::int64_t, std::size_t> times_listed;
  for (std::size_t start = 0;;) {
    const std::size_t comma = id_list.find(',', start);
    ++times_listed[integer_value(id_list.substr(start, comma - start))];
    if (comma == GbkView::npos) break;
    start = comma + 1;
  }
  std::vector<std::pair<const GameRecord*, std::size_t>> listed;
  std::size_t row_count = 0;
  for (const auto& game : games) {
    const auto found = times_listed.find(integer_value(game.id));
    if (found == times_listed.end()) continue;
    listed.emplace_back(&game, found->second);
    row_count += found->second;
  }
  return render_page(row_count, [&](GbkString& out) {
    for (const auto& [game, times] : listed) {
      const GbkString row = render_row(*game, search, search_text);
      for (std::size_t i = 0; i < times; ++i) out += row;
    }
  });
}

bool build_all_games_page(const std::filesystem::path& run_folder,
                          const std::vector<GameRecord>& games, GbkView statistics) {
  return write_page(run_folder, kAllGamesPage, render_all_games_page(games, statistics));
}

bool build_id_page(const std::filesystem::path& run_folder, const std::vector<GameRecord>& games,
                   GbkView id_list, const std::string& file_name, bool search,
                   GbkView search_text) {
  return write_page(run_folder, file_name, render_id_page(games, id_list, search, search_text));
}

}  // namespace postern
