/*
 * Dispatches login-connection events to the account windows. Each window's hooks sit in windows_
 * at its AccountWindow index, and connect() routes the connection's callbacks to the members here.
 * Each reply runs the handler of at most one window. Submit buttons are toggled only on windows
 * that report themselves visible. Library bytes that do not yet decode are kept in pending_ until
 * a decode takes them, the connection closes, or they would pass the size cap.
 */
#include "account/account_replies.h"

#include <utility>

namespace postern {
namespace {

std::size_t index_of(AccountWindow window) {
  return static_cast<std::size_t>(window);
}

// The login-hook library speaks to one window at a time, in this order of precedence.
constexpr AccountWindow kHookOrder[] = {AccountWindow::password_change, AccountWindow::recovery,
                                        AccountWindow::registration};

// Windows whose submit any receive gives back, before the reply is read.
constexpr AccountWindow kEnabledOnReceive[] = {AccountWindow::registration,
                                               AccountWindow::password_change};

}  // namespace

AccountReplies::AccountReplies(GameInterfaceLibrary* library) : library_(library) {}

void AccountReplies::attach(AccountWindow window, AccountWindowHooks hooks) {
  windows_[index_of(window)] = std::move(hooks);
}

void AccountReplies::detach(AccountWindow window) {
  windows_[index_of(window)] = {};
}

void AccountReplies::connect(LoginConnectionView& view) {
  view.reply_arrived = [this] { reply_arrived(); };
  view.connection_closed = [this] { connection_closed(); };
  view.on_reply = [this](const MessageHeader& header, const GbkString& body) {
    on_login_reply(header, body);
  };
  view.on_library_bytes = [this](const Bytes& received) { on_library_bytes(received); };
}

bool AccountReplies::showing(AccountWindow window) const {
  const AccountWindowHooks& hooks = windows_[index_of(window)];
  // A window without a visible hook never counts as showing, so its submit is never touched and it
  // never gets a hook reply.
  return hooks.visible && hooks.visible();
}

void AccountReplies::enable_submit(AccountWindow window, bool enabled) {
  const AccountWindowHooks& hooks = windows_[index_of(window)];
  if (hooks.enable_submit && showing(window)) hooks.enable_submit(enabled);
}

void AccountReplies::reply_arrived() {
  for (AccountWindow window : kEnabledOnReceive) enable_submit(window, true);
}

void AccountReplies::connection_closed() {
  for (std::size_t i = 0; i < kAccountWindowCount; ++i) {
    enable_submit(static_cast<AccountWindow>(i), false);
  }
  pending_.clear();
}

void AccountReplies::on_login_reply(const MessageHeader& header, const GbkString& body) {
  for (std::size_t i = 0; i < kAccountWindowCount; ++i) {
    enable_submit(static_cast<AccountWindow>(i), true);
  }
  // Windows are searched in AccountWindow order, and only the first one with a non-empty handler
  // for the id runs.
  for (const AccountWindowHooks& hooks : windows_) {
    const auto handler = hooks.messages.find(header.message_id);
    if (handler == hooks.messages.end() || !handler->second) continue;
    // A copy: the handler may attach or detach windows.
    const LoginReplyHandler handle = handler->second;
    handle(header, body);
    // Returning at once also keeps the loop from going on over windows_ after the handler may have
    // changed it.
    return;
  }
}

bool AccountReplies::decode(ByteView bytes) {
  const auto result = library_->decode_message_stream(
      bytes, [this](const DecodedReply& reply) { on_library_result(reply); });
  // Any nonzero value counts as taken here, whereas the retry on the kept bytes clears them only
  // on a value of exactly 1.
  return result.called() && result.value != 0;
}

void AccountReplies::on_library_bytes(ByteView received) {
  if (library_ == nullptr || received.empty()) return;
  // When the new bytes decode alone, bytes kept from earlier receives are dropped, not retried.
  if (decode(received)) {
    pending_.clear();
    return;
  }
  // No login server's reply is this long: kept bytes that would grow past it are no reply.
  if (pending_.size() + received.size() > kMaxPendingLibraryBytes) pending_.clear();
  if (received.size() > kMaxPendingLibraryBytes) return;
  pending_.insert(pending_.end(), received.begin(), received.end());
  const auto whole = library_->decode_message_stream(
      pending_, [this](const DecodedReply& reply) { on_library_result(reply); });
  if (whole.called() && whole.value == 1) pending_.clear();
}

void AccountReplies::on_library_result(const DecodedReply& reply) {
  for (const AccountWindowHooks& hooks : windows_) {
    const auto handler = hooks.kinds.find(reply.kind);
    if (handler == hooks.kinds.end() || !handler->second) continue;
    const LibraryResultHandler handle = handler->second;
    handle(reply);
    return;
  }
}

void AccountReplies::on_hook_reply(const HookReply& reply) {
  for (AccountWindow window : kHookOrder) {
    if (!showing(window)) continue;
    const HookReplyHandler handle = windows_[index_of(window)].hook_reply;
    // The first showing window takes the reply even when it has no handler, in which case the
    // reply is dropped rather than passed to the next window.
    if (handle) handle(reply);
    return;
  }
}

LoginHookLibrary::ReplyHandler AccountReplies::hook_reply_handler() {
  return [this](const HookReply& reply) { on_hook_reply(reply); };
}

}  // namespace postern
