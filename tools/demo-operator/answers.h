#pragma once
// The answers of the catalogue web interface, computed from a catalogue copy. Request values
// arrive as UTF-8 (as the launcher sends them); answers are UTF-8.
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "catalogue_source.h"

namespace postern::demo {

struct Answer {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  Utf8String body;
};

// "/defaultGame?gid=": folder|id|serverlist|gamedata|m2|updateurl|serverlist2 of the first game
// of any operator whose id equals `gid` as an integer; 404 without a "|" when there is none.
Answer default_game_answer(const DemoCatalogue& catalogue, Utf8View gid);
// "/getconfig/UID": smrz||gg||smrzapiurl||yhxy||yszc||kfurl.
Answer config_answer(const DemoCatalogue& catalogue, Utf8View uid);
// "/gamelist?id=UID": the operator's games without `isshow`. With `names`, the games whose name
// (or, failing that, description) contains it, highlighted, as the launcher's own search lists
// them.
Answer game_list_answer(const DemoCatalogue& catalogue, Utf8View uid, Utf8View names);
// "/idtogame?id=UID&ids=LIST": the operator's games listed in `ids`, in catalogue order, a game
// once for every time it is listed; `isshow` is not consulted.
Answer id_page_answer(const DemoCatalogue& catalogue, Utf8View uid, Utf8View ids);

// A GBK page served as UTF-8: converted, with its charset declaration changed to match.
Utf8String page_as_utf8(GbkView page);

// Operator ids and game ids compare as integers when both are numbers, else as texts.
bool same_id(GbkView a, GbkView b);

}  // namespace postern::demo
