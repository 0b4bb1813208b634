#pragma once
// The game list pages the launcher writes itself when it holds the catalogue: GBK HTML files
// under the run folder's html folder, built from the embedded page and row templates.
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "catalogue/game_record.h"

namespace postern {

// The folder under the run folder that holds the pages and their pictures, the pages' file names,
// and the embedded archive of the pictures (flat: every picture at the archive's top level,
// "New.gif" also as "new.gif", the name the rows' badge uses).
inline constexpr char kPagesFolder[] = "html";
inline constexpr char kAllGamesPage[] = "games.html";
inline constexpr char kFavouritesPage[] = "collects.html";
inline constexpr char kRecentGamesPage[] = "recentGames.html";
inline constexpr char kSearchPage[] = "search.html";
inline constexpr char kPageImageArchive[] = "html_images.zip";

// The page-statistics snippet of an operator's branding (operator ids 1, 5 and 6 have one);
// empty for every other operator.
GbkString statistics_snippet(int operator_id);

// The text of one row. With `search`, `search_text` is highlighted in the shown name, the
// description and the opening time. The six values of the row's WebCmd call are escaped for a
// script string inside an attribute (a quote in a name must not break the call); the texts the
// page shows are inserted as the operator wrote them, markup included.
GbkString render_row(const GameRecord& game, bool search, GbkView search_text);
// The all-games page: every game whose `isshow` is 0, in catalogue order.
GbkString render_all_games_page(const std::vector<GameRecord>& games, GbkView statistics);
// A page of the games whose ids are in `id_list` (ids joined with ","), in catalogue order, a
// game once for every time it is listed.
GbkString render_id_page(const std::vector<GameRecord>& games, GbkView id_list, bool search,
                         GbkView search_text);

// Write run_folder/html/games.html and run_folder/html/FILE (GBK bytes, the html folder created
// when missing); false when the file could not be written or FILE is not a plain file name.
bool build_all_games_page(const std::filesystem::path& run_folder,
                          const std::vector<GameRecord>& games, GbkView statistics);
bool build_id_page(const std::filesystem::path& run_folder, const std::vector<GameRecord>& games,
                   GbkView id_list, const std::string& file_name, bool search, GbkView search_text);

}  // namespace postern
