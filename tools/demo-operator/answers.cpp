/*
 * Turns a catalogue copy into the web interface's answers. Each request value arrives as UTF-8 and
 * is converted to GBK so it can be compared with the catalogue's GBK texts. The matching game,
 * config or page is built in GBK and converted back to UTF-8 on the way out. Ids compare as
 * integers when both sides parse, so "007" and "7" name the same operator. Pages go through
 * page_as_utf8 so their own charset declaration agrees with the converted bytes.
 */
#include "answers.h"

#include <charconv>
#include <optional>

#include "base/text_codecs.h"
#include "catalogue/pages.h"

namespace postern::demo {
namespace {

// A number only when the whole text parses: "12a" stops at 'a' and yields nullopt, as do empty
// text, a leading "+" or space, and values outside long long.
std::optional<long long> strict_integer(GbkView text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  return value;
}

Answer not_found(std::string_view what) {
  return {404, "text/plain; charset=utf-8", std::string(what) + " not found"};
}

Answer page_answer(GbkView page) {
  return {200, "text/html; charset=utf-8", page_as_utf8(page)};
}

// The operator's games in catalogue order.
std::vector<GameRecord> operator_games(const DemoCatalogue& catalogue, GbkView uid) {
  std::vector<GameRecord> games;
  for (const OperatorGame& game : catalogue.games) {
    if (same_id(game.uid, uid)) games.push_back(game.record);
  }
  return games;
}

}  // namespace

// "007" and "7" are equal as numbers, but "7" and "7a" fall back to a byte comparison and differ.
bool same_id(GbkView a, GbkView b) {
  auto x = strict_integer(a), y = strict_integer(b);
  if (x && y) return *x == *y;
  return a == b;
}

Utf8String page_as_utf8(GbkView page) {
  Utf8String text = gbk_to_utf8_text(page);
  // The HTTP header already names UTF-8 and wins; the document says the same for anyone who
  // saves the page.
  std::size_t head_end = text.find("</head>");
  // The quoted form is tried first and only one declaration is replaced. Without a "</head>",
  // head_end is npos, so a match anywhere in the page counts.
  for (GbkView declared : {"charset=\"gb2312\"", "charset=gb2312"}) {
    std::size_t at = text.find(declared);
    if (at != Utf8String::npos && at < head_end) {
      text.replace(at, declared.size(), "charset=\"utf-8\"");
      break;
    }
  }
  return text;
}

Answer default_game_answer(const DemoCatalogue& catalogue, Utf8View gid) {
  GbkString wanted = utf8_to_gbk(gid);
  auto wanted_number = strict_integer(wanted);
  for (const OperatorGame& game : catalogue.games) {
    const GameRecord& r = game.record;
    auto number = strict_integer(r.id);
    // The first game in catalogue order wins, whichever operator it belongs to. A numeric gid
    // matches a numeric id by value, and otherwise only the exact text matches.
    if (!(wanted_number && number ? *wanted_number == *number : r.id == wanted)) continue;
    GbkString line = r.gamename + "|" + r.id + "|" + r.serverlist + "|" + r.gamedata + "|" + r.m2 +
                     "|" + r.updateurl + "|" + r.serverlist2;
    return {200, "text/plain; charset=utf-8", gbk_to_utf8_text(line)};
  }
  return not_found("game");
}

Answer config_answer(const DemoCatalogue& catalogue, Utf8View uid) {
  GbkString wanted = utf8_to_gbk(uid);
  for (const OperatorConfig& entry : catalogue.configs) {
    // Only the first config row of a matching operator is answered, even when the table holds
    // several.
    if (!same_id(entry.uid, wanted)) continue;
    const CatalogueConfig& c = entry.config;
    GbkString line =
        c.smrz + "||" + c.gg + "||" + c.smrzapiurl + "||" + c.yhxy + "||" + c.yszc + "||" + c.kfurl;
    return {200, "text/plain; charset=utf-8", gbk_to_utf8_text(line)};
  }
  return not_found("operator");
}

Answer game_list_answer(const DemoCatalogue& catalogue, Utf8View uid, Utf8View names) {
  GbkString operator_id = utf8_to_gbk(uid);
  std::vector<GameRecord> games = operator_games(catalogue, operator_id);
  GbkString words = utf8_to_gbk(names);
  if (words.empty()) {
    // The statistics snippet of the operator's branding, as on the launcher's own page.
    auto number = strict_integer(operator_id);
    // Only operator ids from 1 to 999 get a statistics snippet; any other id, and any id that is
    // not a number, gets an empty one.
    GbkString statistics = number && *number > 0 && *number < 1000
                               ? statistics_snippet(static_cast<int>(*number))
                               : "";
    return page_answer(render_all_games_page(games, statistics));
  }
  // The launcher's own search: the name, or failing that the description, holds the words.
  GbkString ids;
  for (const GameRecord& game : games) {
    // Matching is a byte search on the GBK texts. The empty search was handled above, so every
    // game here must contain the words in its name or description.
    if (game.gamename.find(words) == GbkString::npos &&
        game.introduce.find(words) == GbkString::npos) {
      continue;
    }
    if (!ids.empty()) ids += ",";
    ids += game.id;
  }
  // When no game matches, "0" is passed in place of an empty id list.
  return page_answer(render_id_page(games, ids.empty() ? "0" : ids, true, words));
}

Answer id_page_answer(const DemoCatalogue& catalogue, Utf8View uid, Utf8View ids) {
  return page_answer(
      render_id_page(operator_games(catalogue, utf8_to_gbk(uid)), utf8_to_gbk(ids), false, {}));
}

}  // namespace postern::demo
