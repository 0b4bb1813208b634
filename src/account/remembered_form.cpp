/*
 * Turns a RegistrationForm into the remembered text and back into fields to pre-fill, and reads
 * and writes that text in row 1 of the local database. Splitting and the check that blanks a field
 * both use find_separator, so they agree on what counts as a separator. registration_prefill also
 * yields a rewritten text when the stored one still held a password part.
 */
#include "account/remembered_form.h"

#include <array>

#include "account/gbk_characters.h"
#include "account/registration_texts.h"

namespace postern {
namespace {

constexpr char kSeparator = '|';
// Both statements name row 1 only. The update changes an existing row and adds none, so with no
// row 1 write_remembered_form returns false.
constexpr char kSelect[] = "select usertext from user where id=1";
constexpr char kUpdate[] = "update user SET usertext=:text WHERE id=1";

// The place of the first "|" character at or after `from`, or the text's size.
std::size_t find_separator(GbkView text, std::size_t from) {
  std::size_t at = from;
  while (at < text.size()) {
    if (text[at] == kSeparator) return at;
    // Stepping by whole characters from a character boundary is what skips a second byte that
    // equals the separator.
    at += gbk_character_size(text, at);
  }
  return text.size();
}

bool holds_separator(GbkView text) {
  return find_separator(text, 0) < text.size();
}

GbkString join(const std::vector<GbkString>& parts) {
  GbkString text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += kSeparator;
    text += parts[i];
  }
  return text;
}

}  // namespace

GbkString remembered_form_text(const RegistrationForm& form) {
  // The null entry is the password's slot and always yields an empty part, keeping nine parts. For
  // example, account "ab" with every other field empty gives "ab" followed by eight "|".
  const std::array<const GbkString*, kRememberedFormParts> fields = {
      &form.account, nullptr,         &form.full_name, &form.birth_date,    &form.question1,
      &form.answer1, &form.question2, &form.answer2,   &form.identity_card,
  };
  std::vector<GbkString> parts;
  for (const GbkString* field : fields) {
    parts.push_back(field == nullptr || holds_separator(*field) ? GbkString() : *field);
  }
  return join(parts);
}

std::vector<GbkString> split_remembered_form(GbkView text) {
  std::vector<GbkString> parts;
  // Without this, the empty text would yield one empty part.
  if (text.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = find_separator(text, start);
    parts.emplace_back(text.substr(start, end - start));
    // A trailing "|" yields a final empty part: "a||b" gives three parts and "a|" gives two.
    if (end == text.size()) return parts;
    start = end + 1;
  }
}

RegistrationPrefill registration_prefill(GbkView remembered) {
  RegistrationPrefill prefill;
  std::vector<GbkString> parts = split_remembered_form(remembered);
  // Eight parts fill every field except the identity card. Only a count of exactly nine adds it,
  // so ten or more parts leave it unset.
  if (parts.size() < kPrefillParts) {
    prefill.fields.emplace_back(RegistrationField::birth_date, GbkString(kDefaultBirthDate));
    return prefill;
  }
  using F = RegistrationField;
  // The password fields are set, as the window always did, but never from a remembered
  // password.
  prefill.fields = {
      {F::account, parts[0]},   {F::password, GbkString()}, {F::password_confirmation, GbkString()},
      {F::full_name, parts[2]}, {F::birth_date, parts[3]},  {F::question1, parts[4]},
      {F::answer1, parts[5]},   {F::question2, parts[6]},   {F::answer2, parts[7]},
  };
  if (parts.size() == kRememberedFormParts) {
    prefill.fields.emplace_back(F::full_name, parts[2]);
    prefill.fields.emplace_back(F::identity_card, parts[8]);
  }
  // A non-empty password part is never shown. Clearing it and joining keeps every other part, and
  // the part count, for the rewrite.
  if (!parts[1].empty()) {
    parts[1].clear();
    prefill.rewrite = join(parts);
  }
  return prefill;
}

std::optional<GbkString> read_remembered_form(SqliteDatabase& db) {
  if (db.handle() == nullptr) return std::nullopt;
  bool prepared = false;
  SqliteStatement statement = db.prepare(kSelect, &prepared);
  // A null handle, a failed prepare or a query with no row all give nothing.
  if (!prepared || !statement.step()) return std::nullopt;
  return statement.column_text(0);
}

bool write_remembered_form(SqliteDatabase& db, GbkView text) {
  if (db.handle() == nullptr) return false;
  bool prepared = false;
  SqliteStatement statement = db.prepare(kUpdate, &prepared);
  if (!prepared || !statement.bind_text(":text", text)) return false;
  // True only when the step finished and at least one row changed.
  return statement.step_code() == kSqliteDone && db.changes() > 0;
}

}  // namespace postern
