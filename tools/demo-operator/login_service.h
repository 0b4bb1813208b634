#pragma once
// The demo operator's login server: the launcher's own frame format, serving registration,
// password change and password recovery against accounts kept in an SQLite file.
//
// The demo keeps passwords as they were given: recovery must hand the password itself back,
// which is what the launcher's protocol asks of a login server. It is a demo on loopback; a
// real operator's login server is not this program.
#include <mutex>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "data/sqlite_database.h"

namespace postern::demo {

class AccountStore {
 public:
  AccountStore() = default;
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;
  ~AccountStore() = default;

  // Opens or creates the file (":memory:" keeps the accounts for this run only) and its table.
  // Empty text: open; otherwise the problem.
  std::string open(const std::string& file);

  // The reply frame to one request frame ("#", sequence digit, header, body, "!"); empty for a
  // request that is no account request, which gets no answer.
  std::string answer(std::string_view frame);

 private:
  struct Account;
  std::string register_account(ByteView record);
  std::string change_password(GbkView body);
  std::string recover_password(GbkView body);
  bool find(GbkView account, Account& out);

  std::mutex mutex_;  // the connection threads share one SQLite connection
  SqliteDatabase database_;
};

// What the demo refuses as too simple: fewer than four characters, one character repeated
// ("1111", "aaaa"), or a run of consecutive characters ("1234", "abcd").
bool too_simple_password(GbkView password);

// Frames in the bytes received so far, each from "#" to "!": the complete ones are moved out
// of `buffer` in order, whatever precedes a "#" is dropped.
std::vector<std::string> take_frames(std::string& buffer);

}  // namespace postern::demo
