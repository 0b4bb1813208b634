#pragma once
// The player's favourite and recently played games, kept in the local database (`LikeGame`,
// `LatelyGame`).
//
// Threads: the local database belongs to the UI thread; call these there.
//
// Ids reach SQL as bound integer parameters. An id that is not a decimal integer is no game id:
// it is never a favourite or recent game, and adding or removing it does nothing.
#include <string>

#include "base/bytes.h"
#include "data/sqlite_database.h"

namespace postern {

bool is_favourite(SqliteDatabase& db, GbkView id);
// Adds the id unless it is empty or a favourite already; true when a row was added.
bool add_favourite(SqliteDatabase& db, GbkView id);
// True when a row was deleted.
bool remove_favourite(SqliteDatabase& db, GbkView id);
// The ids in table order joined with ","; "0" when there are none or the query fails.
GbkString favourite_ids(SqliteDatabase& db);

bool is_recent(SqliteDatabase& db, GbkView id);
// Called by the launch for the launched game.
bool add_recent(SqliteDatabase& db, GbkView id);
GbkString recent_ids(SqliteDatabase& db);

enum class IdPageKind { favourites, recent };

// Without the catalogue held locally, the favourites and recent tabs show the operator's page of
// the listed games: the address as the web view takes it (UTF-8).
Utf8String id_page_web_url(GbkView web_base, GbkView operator_id, GbkView id_list);

}  // namespace postern
