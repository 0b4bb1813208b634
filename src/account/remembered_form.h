#pragma once
// The registration form the launcher remembers for the next opening of the window: one text in
// the local database (table `user`, column `usertext`, row 1), the fields joined by "|" in the
// order account, password, full name, birth date, question 1, answer 1, question 2, answer 2,
// identity-card number.
//
// The password is never remembered: its part stays empty, so the layout is the one older rows
// have. A row that still holds one is not used for the password fields and is written again
// without it. A field that holds "|" is remembered empty, so that it cannot shift the parts
// after it. "|" counts only as a character of its own: the second byte of a GBK character may be
// that byte too.
//
// Threads: the local database belongs to the UI thread; call these there.
#include <optional>
#include <utility>
#include <vector>

#include "account/account_record.h"
#include "base/bytes.h"
#include "data/sqlite_database.h"
#include "ui/registration_view.h"

namespace postern {

inline constexpr std::size_t kRememberedFormParts = 9;
// The fewest parts that pre-fill the form; with fewer only the birth date is set.
inline constexpr std::size_t kPrefillParts = 8;

// The text remembered for `form`.
GbkString remembered_form_text(const RegistrationForm& form);
// The text split at each "|" character; the empty text has no parts.
std::vector<GbkString> split_remembered_form(GbkView text);

// What the window does with a remembered text when it opens.
struct RegistrationPrefill {
  // The fields to set, in order.
  std::vector<std::pair<RegistrationField, GbkString>> fields;
  // The text to remember instead, when the remembered one held a password.
  std::optional<GbkString> rewrite;
};
RegistrationPrefill registration_prefill(GbkView remembered);

// The remembered text; nothing when the database cannot give it (no database, no row, a failed
// query).
std::optional<GbkString> read_remembered_form(SqliteDatabase& db);
// Writes the text to row 1 as a bound parameter. False when nothing was written.
bool write_remembered_form(SqliteDatabase& db, GbkView text);

}  // namespace postern
