// The stand-in login-hook library; what it does is described in login_hook_standin.h.
#include "login_hook_standin.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gamelib/game_interface.h"
#include "standin_support.h"

// extern "C" keeps the exported names unmangled, so they can be looked up by their plain names
// Init, HookProcessMsgBegin and UnInit.
#define STANDIN_EXPORT extern "C" POSTERN_GAME_EXPORT

namespace postern::standin {
namespace {

// What a registration keeps for recovery and password change; the account name itself is the map
// key.
struct Account {
  std::string password;
  std::string question1;
  std::string answer1;
  std::string question2;
  std::string answer2;
  std::string birth_date;
};

// The library's one connection and its accounts; every call takes the lock, and answers are
// given after it is let go (the callback may call back into the library).
struct State {
  std::mutex mutex;
  // Init sets this only when it connects, and UnInit clears it; while it is null
  // HookProcessMsgBegin answers nothing and returns 0.
  PosternHookResult result = nullptr;  // set while connected
  std::map<std::string, Account> accounts;
};

// Created on first use and never deleted, so a call made while the process exits still finds it.
State& state() {
  static auto* shared = new State;
  return *shared;
}

const std::filesystem::path& calls_file() {
  // The address of a function of this library locates the library's own file, and the calls file
  // sits beside it; it is worked out once, and when that fails the path is empty and record_call
  // writes nothing.
  static const std::filesystem::path file = calls_file_of(reinterpret_cast<const void*>(&state));
  return file;
}

// The field count is always the tab count plus one: "a\tb\t" gives {"a", "b", ""}, and an empty
// text gives one empty field.
std::vector<std::string> split_tabs(std::string_view text) {
  std::vector<std::string> fields;
  while (true) {
    const std::size_t at = text.find('\t');
    fields.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

// The bytes go to the callback as its byte arguments; the text is its separate text argument,
// which differs from the bytes only for a recovered password.
struct Answer {
  std::string_view bytes;
  std::string text;  // the callback's text argument
};

Answer answer_registration(const std::vector<std::string>& fields,
                           std::map<std::string, Account>& accounts) {
  // Fields 2, 5 and 6 (full name, name@id and the empty field) are required to be present but are
  // not kept.
  if (fields.size() < 10 || fields[0].empty() || fields[1].empty()) {
    return {kRegistrationFailedAnswer, std::string(kRegistrationFailedAnswer)};
  }
  // A known account is never overwritten, whatever its other fields.
  if (accounts.count(fields[0]) > 0) return {kAccountTakenAnswer, std::string(kAccountTakenAnswer)};
  // Field 3 and 4 are question and answer 1, field 7 and 8 question and answer 2, field 9 the
  // birth date.
  accounts[fields[0]] = {fields[1], fields[3], fields[4], fields[7], fields[8], fields[9]};
  return {kRegisteredAnswer, std::string(kRegisteredAnswer)};
}

Answer answer_change(const std::vector<std::string>& fields,
                     std::map<std::string, Account>& accounts) {
  if (fields.size() >= 3) {
    const auto found = accounts.find(fields[0]);
    // An unknown account and a wrong old password get the same refusal; the new password is taken
    // as it is, even when empty.
    if (found != accounts.end() && found->second.password == fields[1]) {
      found->second.password = fields[2];
      return {kPasswordChangedAnswer, std::string(kPasswordChangedAnswer)};
    }
  }
  return {kChangeRefusedAnswer, std::string(kChangeRefusedAnswer)};
}

Answer answer_recovery(const std::vector<std::string>& fields,
                       const std::map<std::string, Account>& accounts) {
  if (fields.size() >= 6) {
    const auto found = accounts.find(fields[0]);
    if (found != accounts.end()) {
      const Account& account = found->second;
      // All five must match byte for byte, with no case folding.
      if (account.question1 == fields[1] && account.answer1 == fields[2] &&
          account.question2 == fields[3] && account.answer2 == fields[4] &&
          account.birth_date == fields[5]) {
        return {kRecoveredAnswer, account.password};
      }
    }
  }
  return {kRecoveryRefusedAnswer, std::string(kRecoveryRefusedAnswer)};
}

void give(PosternHookResult result, const Answer& answer) {
  if (result == nullptr) return;
  // The bytes live in a copy of our own for the length of the call.
  const std::string bytes(answer.bytes);
  // The arguments are (byte count, bytes, 0, text, 0), the callback's text being zero-terminated
  // by c_str.
  result(static_cast<std::int32_t>(bytes.size()), bytes.data(), 0, answer.text.c_str(), 0);
}

}  // namespace
}  // namespace postern::standin

using namespace postern::standin;

STANDIN_EXPORT int32_t POSTERN_GAME_CALL Init(const char* host, int32_t host_length, int32_t port,
                                              PosternHookResult result) {
  const std::string host_text = host != nullptr && host_length > 0
                                    ? std::string(host, static_cast<std::size_t>(host_length))
                                    : std::string();
  record_call(calls_file(), "Init",
              {{"host", host_text},
               {"length", std::to_string(host_length)},
               {"port", std::to_string(port)}});
  // A null host or a length of 0 or below has already left host_text empty, so it fails here.
  const bool connected = !host_text.empty() && port >= 1 && port <= 65535;
  {
    std::lock_guard lock(state().mutex);
    // A failed Init drops any callback kept from an earlier one, so the library is then
    // disconnected.
    state().result = connected ? result : nullptr;
  }
  if (connected) {
    // Both answers go to the callback just given, even when it was not kept; this happens after
    // the lock is released.
    give(result, {kConnectedAnswer, std::string(kConnectedAnswer)});
  } else {
    give(result, {kNotConnectedAnswer, std::string(kNotConnectedAnswer)});
  }
  return connected ? 1 : 0;
}

STANDIN_EXPORT int32_t POSTERN_GAME_CALL HookProcessMsgBegin(const char* text, int32_t length,
                                                             int32_t kind) {
  const std::string request = text != nullptr && length > 0
                                  ? std::string(text, static_cast<std::size_t>(length))
                                  : std::string();
  record_call(
      calls_file(), "HookProcessMsgBegin",
      {{"text", request}, {"length", std::to_string(length)}, {"kind", std::to_string(kind)}});
  PosternHookResult result = nullptr;
  Answer answer;
  {
    std::lock_guard lock(state().mutex);
    result = state().result;
    // Returning here releases the lock through the guard; the call has already been recorded.
    if (result == nullptr) return 0;
    // The split and the account lookup run under the lock, since the handlers read and change the
    // shared map.
    const std::vector<std::string> fields = split_tabs(request);
    switch (kind) {
      case 1:
        answer = answer_registration(fields, state().accounts);
        break;
      case 2:
        answer = answer_recovery(fields, state().accounts);
        break;
      case 3:
        answer = answer_change(fields, state().accounts);
        break;
      default:
        // Any other kind is recorded but answered with nothing.
        return 0;
    }
  }
  // Called after the lock is let go, so the callback can call back into the library without
  // deadlocking.
  give(result, answer);
  return 1;
}

STANDIN_EXPORT void POSTERN_GAME_CALL UnInit(void) {
  record_call(calls_file(), "UnInit", {});
  std::lock_guard lock(state().mutex);
  // Only the callback is cleared; the accounts stay for a later Init.
  state().result = nullptr;
}

// These checks fail the build if an export's signature drifts from the pointer types the launcher
// uses.
static_assert(std::is_same_v<decltype(&Init), PosternHookInit>);
static_assert(std::is_same_v<decltype(&HookProcessMsgBegin), PosternHookProcessMsgBegin>);
static_assert(std::is_same_v<decltype(&UnInit), PosternHookUnInit>);
