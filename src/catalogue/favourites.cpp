/*
 * Keeps favourite and recent game ids in two local tables, each described by a Table of three
 * statements that the public functions hand to shared helpers. Every id is first parsed by game_id
 * into an integer and reaches SQL only as the bound ":id" parameter. run_with_id prepares, binds
 * and steps a statement once. add checks for the id before inserting, and id_list joins every
 * stored value into one comma-separated text.
 */
#include "catalogue/favourites.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "base/text_codecs.h"

namespace postern {
namespace {

struct Table {
  const char* select_one;
  const char* insert;
  const char* select_all;
};

constexpr Table kLikeGame{"select * from LikeGame where id=:id",
                          "insert into LikeGame(id) values (:id)", "select * from LikeGame"};
// Recent games are never removed.
constexpr Table kLatelyGame{"select * from LatelyGame where id=:id",
                            "insert into LatelyGame(id) values(:id)", "select * from LatelyGame"};
constexpr char kRemoveFavourite[] = "delete from LikeGame where id=:id";

// Accepts only text that is wholly an integer: "12" gives 12, while "12a" (stopped early), "" and
// a value beyond the 64-bit range all give nothing.
std::optional<std::int64_t> game_id(GbkView id) {
  std::int64_t value = 0;
  const char* end = id.data() + id.size();
  if (id.empty() || (id.front() != '-' && (id.front() < '0' || id.front() > '9'))) {
    return std::nullopt;
  }
  auto [stop, error] = std::from_chars(id.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

// Runs one statement with the id bound; true when it gave a row (select) or changed one.
bool run_with_id(SqliteDatabase& db, const char* sql, std::int64_t id, bool* changed = nullptr) {
  bool prepared = false;
  SqliteStatement statement = db.prepare(sql, &prepared);
  if (!prepared || !statement.bind_int64(":id", id)) return false;
  const int code = statement.step_code();
  // Set only when the statement ran to completion and the database reports changed rows, so a
  // select or an insert that changed nothing leaves it false.
  if (changed != nullptr) *changed = code == kSqliteDone && db.changes() > 0;
  return code == kSqliteRow;
}

bool contains(SqliteDatabase& db, const Table& table, GbkView id) {
  const auto value = game_id(id);
  return value && run_with_id(db, table.select_one, *value);
}

bool add(SqliteDatabase& db, const Table& table, GbkView id) {
  const auto value = game_id(id);
  // A present id is refused before inserting. A select that could not be prepared also reads as
  // absent here, so the insert is still tried.
  if (!value || run_with_id(db, table.select_one, *value)) return false;
  bool changed = false;
  run_with_id(db, table.insert, *value, &changed);
  return changed;
}

GbkString id_list(SqliteDatabase& db, const Table& table) {
  bool prepared = false;
  SqliteStatement statement = db.prepare(table.select_all, &prepared);
  GbkString list;
  if (prepared) {
    while (statement.step()) {
      // Each column of each row becomes one item of the list.
      for (int column = 0; column < statement.column_count(); ++column) {
        list += statement.column_text(column);
        list += ',';
      }
    }
  }
  // Drops the comma after the last item: rows 3 and 7 give "3,7," and then "3,7".
  if (!list.empty()) list.pop_back();
  return list.empty() ? GbkString("0") : list;
}

}  // namespace

bool is_favourite(SqliteDatabase& db, GbkView id) {
  return contains(db, kLikeGame, id);
}

bool add_favourite(SqliteDatabase& db, GbkView id) {
  return add(db, kLikeGame, id);
}

// An id that is not an integer deletes nothing and returns false.
bool remove_favourite(SqliteDatabase& db, GbkView id) {
  const auto value = game_id(id);
  bool changed = false;
  if (value) run_with_id(db, kRemoveFavourite, *value, &changed);
  return changed;
}

GbkString favourite_ids(SqliteDatabase& db) {
  return id_list(db, kLikeGame);
}

bool is_recent(SqliteDatabase& db, GbkView id) {
  return contains(db, kLatelyGame, id);
}

bool add_recent(SqliteDatabase& db, GbkView id) {
  return add(db, kLatelyGame, id);
}

GbkString recent_ids(SqliteDatabase& db) {
  return id_list(db, kLatelyGame);
}

Utf8String id_page_web_url(GbkView web_base, GbkView operator_id, GbkView id_list) {
  return gbk_to_utf8_text(GbkString(web_base) + "/idtogame?id=" + GbkString(operator_id) +
                          "&ids=" + GbkString(id_list));
}

}  // namespace postern
