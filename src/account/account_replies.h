#pragma once
// Where the login server's answers go: the replies on the launcher's own protocol by message id,
// the interface library's results by kind, the login-hook library's replies to the account
// window it speaks to; and the submit buttons that a receive or a close of the login connection
// enables or disables.
//
// Each account window attaches itself once with what it handles and detaches before it goes:
//
//   replies.attach(AccountWindow::registration, {.visible = ..., .enable_submit = ...,
//                                                .messages = {{MSG_ACCOUNT_CREATED, ...}}});
//
// Threads: UI thread, all of it. The login connection calls it from its view (connect()), the
// libraries' wrappers through their posted callbacks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "account/login_codec.h"
#include "account/login_connection.h"
#include "base/bytes.h"
#include "gamelib/game_library.h"

namespace postern {

// The windows that send account requests (the verification window answers a picture and has no
// submit of its own).
enum class AccountWindow { registration, password_change, recovery, verification };
inline constexpr std::size_t kAccountWindowCount = 4;

using LoginReplyHandler = std::function<void(const MessageHeader& header, const GbkString& body)>;
using LibraryResultHandler = std::function<void(const DecodedReply& reply)>;
using HookReplyHandler = std::function<void(const HookReply& reply)>;

// What a window hands the dispatcher. Any member may be empty.
struct AccountWindowHooks {
  // Whether the window shows now.
  std::function<bool()> visible;
  // Enables or disables its submit button.
  std::function<void(bool enabled)> enable_submit;
  // Own-protocol replies (account mode 0) by message id.
  std::map<std::uint16_t, LoginReplyHandler> messages;
  // Interface-library results (account mode 2) by kind.
  std::map<std::int32_t, LibraryResultHandler> kinds;
  // Login-hook replies (account mode 1) while this window is the one the library speaks to.
  HookReplyHandler hook_reply;
};

// Received bytes the interface library has not yet taken are kept for the next receive, up to
// this much; a peer that sends more without a whole reply has its bytes dropped.
inline constexpr std::size_t kMaxPendingLibraryBytes = 1024 * 1024;

class AccountReplies {
 public:
  // `library`: the game's interface library, which decodes the replies of account mode 2; null
  // when there is none (the bytes are then dropped). It must outlive the dispatcher.
  explicit AccountReplies(GameInterfaceLibrary* library = nullptr);
  AccountReplies(const AccountReplies&) = delete;
  AccountReplies& operator=(const AccountReplies&) = delete;

  // A window replaces what it attached before; detach drops all of it.
  void attach(AccountWindow window, AccountWindowHooks hooks);
  void detach(AccountWindow window);

  // Fills the connection's reply_arrived, connection_closed, on_reply and on_library_bytes with
  // the members below. The dispatcher must outlive the connection's use of them.
  void connect(LoginConnectionView& view);

  // Any receive on the login connection: the registration and password-change windows that
  // show get their submit back (the recovery window waits for its own-protocol reply).
  void reply_arrived();
  // The login server closed the connection: every showing window's submit is disabled, and the
  // bytes of an unfinished library reply are dropped (they belong to the connection that went).
  void connection_closed();
  // A reply on the launcher's own protocol: every showing window's submit is enabled, then the
  // handler of its message id runs. Unknown ids are ignored.
  void on_login_reply(const MessageHeader& header, const GbkString& body);
  // Account mode 2: bytes as received, for DecodeMessageStream. The bytes alone first; when the
  // library takes no whole reply from them, they are added to the bytes kept from earlier
  // receives and the whole is tried; kept bytes go once the library has taken a reply from them.
  void on_library_bytes(ByteView received);
  // A result of DecodeMessageStream: the handler of its kind runs. Unknown kinds are ignored.
  void on_library_result(const DecodedReply& reply);
  // Account mode 1: the login-hook library's reply goes to the first showing window in the order
  // password change, recovery, registration.
  void on_hook_reply(const HookReply& reply);
  // What a window gives LoginHookLibrary::init: on_hook_reply of this dispatcher.
  LoginHookLibrary::ReplyHandler hook_reply_handler();

  // Bytes waiting for the library.
  std::size_t pending_library_bytes() const { return pending_.size(); }

 private:
  bool showing(AccountWindow window) const;
  void enable_submit(AccountWindow window, bool enabled);
  // Feeds the library; true when it took a whole reply.
  bool decode(ByteView bytes);

  GameInterfaceLibrary* library_;
  std::array<AccountWindowHooks, kAccountWindowCount> windows_;
  Bytes pending_;
};

}  // namespace postern
