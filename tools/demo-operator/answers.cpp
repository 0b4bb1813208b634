#include "answers.h"

#include <charconv>
#include <optional>
#include <unordered_map>

#include "base/text_codecs.h"
#include "game_page.h"

namespace postern::demo {
namespace {

std::optional<long long> strict_integer(GbkView text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  return value;
}

Answer not_found(std::string_view what) {
  return {404, "text/plain; charset=utf-8", std::string(what) + " not found"};
}

Answer page_answer(const std::vector<const GameRecord*>& games, GbkView highlight) {
  return {200, "text/html; charset=utf-8", page_as_utf8(render_game_page(games, highlight))};
}

std::vector<const GameRecord*> operator_games(const DemoCatalogue& catalogue, GbkView uid) {
  std::vector<const GameRecord*> games;
  for (const OperatorGame& game : catalogue.games) {
    if (same_id(game.uid, uid)) games.push_back(&game.record);
  }
  return games;
}

}  // namespace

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
    if (!same_id(entry.uid, wanted)) continue;
    const CatalogueConfig& c = entry.config;
    GbkString line =
        c.smrz + "||" + c.gg + "||" + c.smrzapiurl + "||" + c.yhxy + "||" + c.yszc + "||" + c.kfurl;
    return {200, "text/plain; charset=utf-8", gbk_to_utf8_text(line)};
  }
  return not_found("operator");
}

Answer game_list_answer(const DemoCatalogue& catalogue, Utf8View uid, Utf8View names) {
  std::vector<const GameRecord*> games = operator_games(catalogue, utf8_to_gbk(uid));
  GbkString words = utf8_to_gbk(names);
  std::vector<const GameRecord*> listed;
  for (const GameRecord* game : games) {
    bool wanted = words.empty() ? catalogue_integer(game->isshow) == 0
                                : game->gamename.find(words) != GbkString::npos ||
                                      game->introduce.find(words) != GbkString::npos;
    if (wanted) listed.push_back(game);
  }
  return page_answer(listed, words);
}

Answer id_page_answer(const DemoCatalogue& catalogue, Utf8View uid, Utf8View ids) {
  // A count per id keeps this linear in the games plus the list.
  std::unordered_map<long long, std::size_t> times_listed;
  GbkView rest = ids;
  while (true) {
    std::size_t comma = rest.find(',');
    if (auto id = strict_integer(rest.substr(0, comma))) ++times_listed[*id];
    if (comma == GbkView::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::vector<const GameRecord*> listed;
  for (const GameRecord* game : operator_games(catalogue, utf8_to_gbk(uid))) {
    auto id = strict_integer(game->id);
    if (!id) continue;
    auto it = times_listed.find(*id);
    if (it == times_listed.end()) continue;
    listed.insert(listed.end(), it->second, game);
  }
  return page_answer(listed, {});
}

}  // namespace postern::demo
