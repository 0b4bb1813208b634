#pragma once
// The demo operator's game pages: the launcher's row layout, so that a click on a row calls
// `WebCmd` with the row's catalogue values exactly as on the launcher's own pages. GBK text.
#include <vector>

#include "base/bytes.h"
#include "catalogue/game_record.h"

namespace postern::demo {

// A value made safe inside a single-quoted script string that itself sits inside a
// double-quoted HTML attribute. GBK-aware: a trail byte that happens to be "\" stays part of its
// character.
GbkString script_string_in_attribute(GbkView value);

// The integer value of a catalogue text as the launcher reads it: leading digits after an
// optional sign, 0 when there are none.
long long catalogue_integer(GbkView text);

GbkString render_game_row(const GameRecord& game, GbkView highlight);
// A whole page of `games` in the given order. With a non-empty `highlight`, every occurrence in
// the shown name, description and opening time is marked.
GbkString render_game_page(const std::vector<const GameRecord*>& games, GbkView highlight);

}  // namespace postern::demo
