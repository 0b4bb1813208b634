/*
 * Keeps the demo's player accounts in an SQLite table and answers the launcher's account messages.
 * take_frames cuts complete "#...!" frames out of a connection's buffer. answer checks one frame
 * and decodes its header and six-bit body; under one mutex it dispatches registration, password
 * change or recovery. Each handler looks an account up by its lower-cased name through find, and
 * answers with a reply frame carrying a message id and a result code. open prepares the database
 * and table that every handler then uses.
 */
#include "login_service.h"

#include <vector>

#include "account/account_record.h"
#include "account/login_codec.h"

namespace postern::demo {

// One row of the accounts table without the name, full name or identity card; find fills the
// fields in this order.
struct AccountStore::Account {
  GbkString password;
  GbkString question1;
  GbkString answer1;
  GbkString question2;
  GbkString answer2;
  GbkString birth_date;
};

namespace {

std::string reply(std::uint16_t message_id, std::int32_t result_code, std::string_view body = {}) {
  // Unlike a request, a reply has no sequence digit after the "#": the encoded header, the body as
  // given, then "!".
  std::string frame = "#";
  frame += encode_header({result_code, message_id});
  frame += body;
  frame += '!';
  return frame;
}

std::vector<GbkString> split_tabs(GbkView text) {
  std::vector<GbkString> fields;
  while (true) {
    // Each tab starts a new field, so empty text gives one empty field and a trailing tab an extra
    // empty one; the handlers' field counts rely on this.
    std::size_t at = text.find('\t');
    fields.emplace_back(text.substr(0, at));
    if (at == GbkView::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

bool too_simple_password(GbkView password) {
  // Too simple means under four bytes, all one byte, or each byte one above the last: "aaaa" and
  // "1234" are refused, "4321" is not.
  if (password.size() < 4) return true;
  bool repeated = true;
  bool ascending = true;
  for (std::size_t i = 1; i < password.size(); ++i) {
    repeated = repeated && password[i] == password[0];
    ascending = ascending && static_cast<unsigned char>(password[i]) ==
                                 static_cast<unsigned char>(password[i - 1]) + 1;
  }
  return repeated || ascending;
}

std::vector<std::string> take_frames(std::string& buffer) {
  std::vector<std::string> frames;
  while (true) {
    // Bytes before the first "#" are dropped; with no "#" left the whole buffer is dropped.
    std::size_t start = buffer.find('#');
    if (start == std::string::npos) {
      buffer.clear();
      return frames;
    }
    std::size_t end = buffer.find('!', start);
    // An unfinished frame stays at the buffer's front for the next read. Example: "x#ab!#c" gives
    // the frame "#ab!" and leaves "#c".
    if (end == std::string::npos) {
      buffer.erase(0, start);
      return frames;
    }
    frames.push_back(buffer.substr(start, end - start + 1));
    buffer.erase(0, end + 1);
  }
}

std::string AccountStore::open(const std::string& file) {
  // Full-mutex mode lets one connection serve several threads; the table is created only when
  // missing, so reopening keeps existing accounts.
  if (!database_.open(file, kSqliteOpenReadWrite | kSqliteOpenCreate | kSqliteOpenFullMutex)) {
    return "cannot open " + file + ": " + database_.error_message();
  }
  std::string error;
  if (!database_.exec("CREATE TABLE IF NOT EXISTS accounts (account TEXT PRIMARY KEY, "
                      "password TEXT, full_name TEXT, identity_card TEXT, question1 TEXT, "
                      "answer1 TEXT, question2 TEXT, answer2 TEXT, birth_date TEXT)",
                      nullptr, nullptr, &error)) {
    return "cannot create the accounts table in " + file + ": " + error;
  }
  return {};
}

std::string AccountStore::answer(std::string_view frame) {
  // "#", the sequence digit, the 22-character header, the body, "!".
  if (frame.size() < 2 + kEncodedHeaderLength + 1 || frame.front() != '#' || frame.back() != '!') {
    return {};
  }
  // Drops the "#", the sequence digit and the "!"; the digit itself is not checked.
  std::string_view payload = frame.substr(2, frame.size() - 3);
  // A request built by the game's interface library comes as its whole output buffer: the
  // request's text, then zeros.
  payload = payload.substr(0, payload.find('\0'));
  // A payload that reaches a NUL before a full header is dropped. Such frames, malformed ones and
  // unknown message ids all get an empty string.
  if (payload.size() < kEncodedHeaderLength) return {};
  MessageHeader header = decode_header(payload.substr(0, kEncodedHeaderLength));
  Bytes body = decode_6bit_groups(payload.substr(kEncodedHeaderLength));
  // The lock covers the whole handler, so a lookup and the insert or update after it do not
  // interleave with another request's.
  std::lock_guard lock(mutex_);
  switch (header.message_id) {
    case MSG_REGISTER_ACCOUNT:
      return register_account(body);
    case MSG_CHANGE_PASSWORD:
      return change_password(to_string(body));
    case MSG_RECOVER_PASSWORD:
      return recover_password(to_string(body));
    default:
      return {};
  }
}

bool AccountStore::find(GbkView account, Account& out) {
  // Prepared on each call; columns come back in the order of Account's fields, and only the first
  // row is read.
  SqliteStatement query = database_.prepare(
      "SELECT password, question1, answer1, question2, answer2, birth_date FROM accounts "
      "WHERE account = :account");
  query.bind_text(":account", account);
  bool found = query.step();
  if (found) {
    out = {query.column_text(0), query.column_text(1), query.column_text(2),
           query.column_text(3), query.column_text(4), query.column_text(5)};
  }
  return found;
}

std::string AccountStore::register_account(ByteView record) {
  // Only the name is lower-cased; the password is stored as given, and compared with the name
  // case-insensitively below.
  GbkString account = lower_case_account(read_account_slot(record, AccountSlot::account));
  GbkString password = read_account_slot(record, AccountSlot::password);
  GbkString question1 = read_account_slot(record, AccountSlot::question1);
  GbkString question2 = read_account_slot(record, AccountSlot::question2);
  // Refusal codes: -2 for an empty name, -3 for a password equal to the name, -4 for identical
  // questions, -5 for a too simple password, 0 for a taken name. The checks run in this order, so
  // the first that fails decides.
  if (account.empty()) return reply(MSG_ACCOUNT_REFUSED, -2);
  if (lower_case_account(password) == account) return reply(MSG_ACCOUNT_REFUSED, -3);
  if (question1 == question2) return reply(MSG_ACCOUNT_REFUSED, -4);
  if (too_simple_password(password)) return reply(MSG_ACCOUNT_REFUSED, -5);
  Account existing;
  if (find(account, existing)) return reply(MSG_ACCOUNT_REFUSED, 0);

  SqliteStatement insert = database_.prepare(
      "INSERT INTO accounts (account, password, full_name, identity_card, question1, answer1, "
      "question2, answer2, birth_date) VALUES (:account, :password, :full_name, :identity_card, "
      ":question1, :answer1, :question2, :answer2, :birth_date)");
  insert.bind_text(":account", account);
  insert.bind_text(":password", password);
  insert.bind_text(":full_name", read_account_slot(record, AccountSlot::full_name));
  insert.bind_text(":identity_card", read_account_slot(record, AccountSlot::identity_card));
  insert.bind_text(":question1", question1);
  insert.bind_text(":answer1", read_account_slot(record, AccountSlot::answer1));
  insert.bind_text(":question2", question2);
  insert.bind_text(":answer2", read_account_slot(record, AccountSlot::answer2));
  insert.bind_text(":birth_date", read_account_slot(record, AccountSlot::birth_date));
  // A failed insert is refused with -2, the same code as an empty name.
  if (insert.step_code() != kSqliteDone) return reply(MSG_ACCOUNT_REFUSED, -2);
  return reply(MSG_ACCOUNT_CREATED, 0);
}

std::string AccountStore::change_password(GbkView body) {
  std::vector<GbkString> fields = split_tabs(body);
  // The body is the name, old password and new password separated by tabs; any other count is
  // refused with 0, like an unknown name.
  if (fields.size() != 3) return reply(MSG_CHANGE_REFUSED, 0);
  GbkString account = lower_case_account(fields[0]);
  Account existing;
  if (!find(account, existing)) return reply(MSG_CHANGE_REFUSED, 0);
  // The old password must match exactly, case included: -1 for a mismatch, then -3 for a too
  // simple new password.
  if (existing.password != fields[1]) return reply(MSG_CHANGE_REFUSED, -1);
  if (too_simple_password(fields[2])) return reply(MSG_CHANGE_REFUSED, -3);
  SqliteStatement update =
      database_.prepare("UPDATE accounts SET password = :password WHERE account = :account");
  update.bind_text(":password", fields[2]);
  update.bind_text(":account", account);
  // A refusal code the launcher shows nothing for: the store itself failed.
  if (update.step_code() != kSqliteDone) return reply(MSG_CHANGE_REFUSED, -9);
  return reply(MSG_PASSWORD_CHANGED, 0);
}

std::string AccountStore::recover_password(GbkView body) {
  std::vector<GbkString> fields = split_tabs(body);
  Account existing;
  // An unknown account is refused like wrong answers, so recovery does not tell which
  // accounts exist.
  if (fields.size() != 6 || !find(lower_case_account(fields[0]), existing)) {
    return reply(MSG_RECOVERY_REFUSED, -1);
  }
  // The fields are name, question1, answer1, question2, answer2 and birth date, and all four
  // question and answer texts must match exactly.
  if (fields[1] != existing.question1 || fields[2] != existing.answer1 ||
      fields[3] != existing.question2 || fields[4] != existing.answer2) {
    return reply(MSG_RECOVERY_REFUSED, -1);
  }
  // Only a wrong birth date gets -3, and only once the questions and answers have passed.
  if (fields[5] != existing.birth_date) return reply(MSG_RECOVERY_REFUSED, -3);
  // The stored password goes back six-bit encoded as the reply's body.
  return reply(MSG_RECOVERY_SUCCEEDED, 0, encode_6bit(as_bytes(existing.password)));
}

}  // namespace postern::demo
