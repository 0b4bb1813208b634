// The game list pages over a catalogue of 10,000 games: an id page for 1,000 and for 10,000 ids,
// the same page with catalogue and list growing together (1,000 over 1,000 against 10,000 over
// 10,000: about 10 times as long when the page is built in linear time, about 100 times for the
// pairwise walk of every game against every listed id, timed alone for comparison), and
// games.html written to disk.
//   pages_bench
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "catalogue/pages.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds count records with ids "1" to count. The GBK texts are converted once, before the loop,
// and copied into every record. The flag fields cycle with i: record 0 has icon 0, bgimage 1 and
// isshow 1.
std::vector<postern::GameRecord> make_catalogue(std::size_t count) {
  const postern::GbkString name = postern::utf8_to_gbk("热血传奇");
  const postern::GbkString zone = postern::utf8_to_gbk("区");
  const postern::GbkString introduce =
      postern::utf8_to_gbk("经典复古1.76版本，全新魔法系统，装备全靠打，散人可玩，每日两次攻城");
  const postern::GbkString opentime = postern::utf8_to_gbk("今日13:00开区");
  std::vector<postern::GameRecord> games(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = std::to_string(i + 1);
    auto& game = games[i];
    game.id = id;
    // The ASCII digits of the id are the same bytes in GBK, so they can be joined directly between
    // the two GBK texts.
    game.gamename = name + id + zone;
    game.showname = std::to_string(i % 4);
    game.introduce = introduce;
    game.opentime = opentime;
    game.webhome = "http://www.example.test/game/" + id;
    game.serverlist = "http://lists.example.test/" + id + "/list.txt";
    game.gamedata = "http://data.example.test/" + id + "/client.exe";
    game.icon = std::to_string(i % 3 == 0 ? 0 : 1);
    // orderby runs from count down to 1, the opposite of the id order.
    game.orderby = std::to_string(count - i);
    game.bgimage = std::to_string(i % 5 == 0 ? 1 : 0);
    game.m2 = std::to_string(i % 4);
    game.serverlist2 = "http://lists2.example.test/" + id + "/list.txt";
    game.isshow = std::to_string(i % 50 == 0 ? 1 : 0);
  }
  return games;
}

// Every `step`-th id of the catalogue, from the end backwards (the list order is not the page's).
std::string id_list(std::size_t games, std::size_t ids) {
  std::string list;
  // Integer division. For 10,000 games and 1,000 ids, step is 10, which gives 10000, 9990, … 10.
  // For 10,000 ids, step is 1, which gives 10000 down to 1.
  const std::size_t step = games / ids;
  for (std::size_t k = 0; k < ids; ++k) {
    // Commas go only between ids, never before the first or after the last.
    if (!list.empty()) list += ',';
    list += std::to_string(games - k * step);
  }
  return list;
}

// What the page avoids: every game against every listed id, both read as integers each time.
std::size_t pairwise_matches(const std::vector<postern::GameRecord>& games,
                             const std::vector<std::string>& ids) {
  std::size_t matches = 0;
  for (const auto& game : games) {
    for (const auto& id : ids) {
      // Both strings are parsed again at every comparison. For 10,000 games and 10,000 ids that is
      // 100 million comparisons and 200 million parses.
      if (std::strtoll(game.id.c_str(), nullptr, 10) == std::strtoll(id.c_str(), nullptr, 10)) {
        ++matches;
      }
    }
  }
  return matches;
}

// Runs the work rounds times and returns its shortest time in milliseconds. The start value of
// 1e300 is replaced by the first round.
template <typename Work>
double best_ms(int rounds, Work work) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  constexpr std::size_t kGames = 10000;
  constexpr int kRounds = 7;
  const auto catalogue = make_catalogue(kGames);
  // 1,000 games, so the page can also be timed with catalogue and id list both a tenth as large.
  const auto small_catalogue = make_catalogue(kGames / 10);

  // Prints the byte size of the last page rendered, so the rendering is used. Returns the best
  // time for the ratios below.
  auto time_id_page = [&](const std::vector<postern::GameRecord>& games, std::size_t ids) {
    const std::string list = id_list(games.size(), ids);
    std::size_t bytes = 0;
    const double ms =
        best_ms(kRounds, [&] { bytes = postern::render_id_page(games, list, false, {}).size(); });
    std::printf("id page, %5zu ids over %5zu games: %9.2f ms (%zu bytes)\n", ids, games.size(), ms,
                bytes);
    return ms;
  };
  const double small_ms = time_id_page(catalogue, kGames / 10);
  const double large_ms = time_id_page(catalogue, kGames);
  // With the catalogue fixed at 10,000 games, only the id list grows tenfold here.
  std::printf("  ratio 10,000 ids / 1,000 ids over 10,000 games: %.2f\n", large_ms / small_ms);
  const double both_small_ms = time_id_page(small_catalogue, kGames / 10);
  std::printf(
      "  ratio 10,000 over 10,000 / 1,000 over 1,000: %.2f (linear about 10, pairwise about "
      "100)\n",
      large_ms / both_small_ms);

  std::vector<std::string> ids;
  for (std::size_t k = 1; k <= kGames; ++k) ids.push_back(std::to_string(k));
  std::size_t matches = 0;
  // Only one round, because this walk is by far the slowest step.
  const double pairwise_ms = best_ms(1, [&] { matches = pairwise_matches(catalogue, ids); });
  std::printf("pairwise walk alone, 10,000 x 10,000 (not used): %9.2f ms (%zu matches)\n",
              pairwise_ms, matches);

  const double search_ms = best_ms(kRounds, [&] {
    postern::render_id_page(catalogue, id_list(kGames, kGames), true, postern::utf8_to_gbk("传奇"));
  });
  std::printf("search page, 10,000 ids, highlighted: %9.2f ms\n", search_ms);

  const auto folder = std::filesystem::temp_directory_path() / "postern-pages-bench";
  std::filesystem::create_directories(folder);
  bool written = true;
  const double write_ms = best_ms(kRounds, [&] {
    // The build runs first and its result is joined with the earlier rounds, so one failed round
    // keeps written false and every round still renders.
    written =
        postern::build_all_games_page(folder, catalogue, postern::statistics_snippet(1)) && written;
  });
  std::error_code error;
  // The error_code overload does not throw. If the file is missing, size 0 is printed.
  const auto size = std::filesystem::file_size(folder / "html" / "games.html", error);
  std::printf("games.html for 10,000 games, rendered and written: %9.2f ms (%ju bytes%s)\n",
              write_ms, static_cast<std::uintmax_t>(error ? 0 : size),
              written ? "" : ", WRITE FAILED");
  // Cleanup errors go to error rather than throwing. The exit status reports only whether every
  // write succeeded.
  std::filesystem::remove_all(folder, error);
  return written ? 0 : 1;
}
