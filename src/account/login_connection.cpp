#include "account/login_connection.h"

#include <algorithm>
#include <random>
#include <utility>

namespace postern {
namespace {

constexpr int kTokenLow = 10000;
constexpr int kTokenHigh = 60000;
constexpr int kLibraryAccountMode = 2;

// A fresh generator for every draw, as the launcher reseeds before each one.
int draw_connect_token() {
  std::random_device seed;
  std::mt19937 generator(seed());
  return std::uniform_int_distribution<int>(kTokenLow, kTokenHigh)(generator);
}

}  // namespace

LoginConnection::LoginConnection(PostFn post, const ServerListState& list, const CurrentGame& game,
                                 LoginState& state, std::function<std::uint64_t()> uptime_ms,
                                 LoginConnectionView view, LoginConnectionOptions options)
    : list_(list),
      game_(game),
      state_(state),
      uptime_ms_(std::move(uptime_ms)),
      view_(std::move(view)),
      options_(std::move(options)),
      gate_(std::move(post)) {
  if (!options_.create_client) options_.create_client = &TcpClientWrapper::create;
}

LoginConnection::~LoginConnection() {
  gate_.close();
  // A connect that ends now finds itself superseded and leaves the slot alone.
  gate_.advance();
  // Each attempt ends promptly: its sleep and its connect both honour the stop.
  attempts_.join_all();
  take_client().reset();
}

// ---- picking a server ----

void LoginConnection::pick_server(int index) {
  attempts_.reap();
  const auto& tree_list = list_.tree_list;
  if (tree_list.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (index >= 0 && static_cast<std::size_t>(index) < tree_list.size()) {
      selection_ = tree_list[static_cast<std::size_t>(index)];
    } else {
      selection_.reset();
    }
  }

  const std::uint64_t now = uptime_ms_ ? uptime_ms_() : 0;
  if (last_pick_ && now >= *last_pick_ &&
      now - *last_pick_ <= static_cast<std::uint64_t>(options_.debounce.count())) {
    return;
  }
  last_pick_ = now;
  connect_token_ = draw_connect_token();
  ++attempts_started_;
  const std::uint64_t generation = gate_.advance();
  attempts_.request_stop_all();
  // The attempt touches only what is shared under `mutex_`, the gate and the options; the
  // connection waits for it before it goes. Without a thread the pick checks nothing and the
  // window stays as it is.
  attempts_.start([this, generation](std::stop_token stop) { run_attempt(stop, generation); });
}

// The attempt's thread.
void LoginConnection::run_attempt(std::stop_token stop, std::uint64_t generation) {
  if (!options_.clock.sleep(options_.attempt_delay, stop)) return;
  // A newer pick has its own attempt, which reads the selection itself.
  if (!gate_.is_newest(generation)) return;
  std::optional<TreeRecord> selected;
  {
    std::lock_guard lock(mutex_);
    selected = selection_;
  }
  if (!selected) return;
  if (selected->group) {
    gate_.post(generation, [this] { publish_group(); });
    return;
  }
  const ServerEntry entry = selected->entry;
  gate_.post(generation, [this, entry] { publish_checking(entry); });
  const std::uint64_t client = connect_for(entry.address, entry.port, generation, stop);
  if (stop.stop_requested()) return;
  gate_.post(generation, [this, client] { publish_result(client); });
}

void LoginConnection::publish_group() {
  if (!group_picked_) {
    group_picked_ = true;
    if (view_.show_status) view_.show_status(StatusPicture::first_group_pick);
    return;
  }
  if (view_.show_status) view_.show_status(StatusPicture::offline);
  // The state says "not connected" from here on, so the connection goes too.
  take_client().reset();
  set_state(0);
  if (view_.enable_action_buttons) view_.enable_action_buttons(false);
}

void LoginConnection::publish_checking(const ServerEntry& entry) {
  if (view_.show_status) view_.show_status(StatusPicture::checking);
  state_.chosen_server = entry;
  if (view_.enable_action_buttons) view_.enable_action_buttons(false);
  set_state(0);
}

void LoginConnection::publish_result(std::uint64_t client) {
  // The server may have closed the new connection already (its close came first and has been
  // shown): a connection that is gone is no success.
  bool connected = false;
  {
    std::lock_guard lock(mutex_);
    connected = client != 0 && client == client_id_ && client_ && client_->is_connected();
  }
  set_state(connected ? 1 : 0);
  if (view_.enable_action_buttons) view_.enable_action_buttons(connected);
  if (view_.show_status)
    view_.show_status(connected ? StatusPicture::online : StatusPicture::offline);
}

void LoginConnection::set_state(int value) {
  state_.login_connection_state = value;
}

void LoginConnection::leave_server() {
  gate_.advance();
  attempts_.request_stop_all();
  {
    std::lock_guard lock(mutex_);
    selection_.reset();
  }
  take_client().reset();
  set_state(0);
  if (view_.enable_action_buttons) view_.enable_action_buttons(false);
  if (view_.show_status) view_.show_status(StatusPicture::game_chosen);
}

// ---- the client ----

std::unique_ptr<TcpClientWrapper> LoginConnection::take_client() {
  std::lock_guard lock(mutex_);
  client_id_ = 0;
  return std::move(client_);
}

void LoginConnection::empty_slot_for(std::uint64_t generation) {
  std::unique_ptr<TcpClientWrapper> previous;
  {
    std::lock_guard lock(mutex_);
    // A superseded connect leaves the slot to the newer one.
    if (!gate_.is_newest(generation)) return;
    previous = std::move(client_);
    client_id_ = 0;
  }
  // Stopped outside the lock: its worker may be waiting for the lock to deliver.
  previous.reset();
}

bool LoginConnection::connect_login_server(GbkView host, int port) {
  return connect_for(host, port, gate_.newest(), {}) != 0;
}

std::uint64_t LoginConnection::connect_for(GbkView host, int port, std::uint64_t generation,
                                           std::stop_token stop) {
  std::unique_ptr<TcpClientWrapper> client = options_.create_client();
  if (!client) {
    gate_.post([this] {
      if (view_.warn) view_.warn(kCreateClientFailed);
    });
    empty_slot_for(generation);
    return 0;
  }
  const std::uint64_t id = ++next_client_id_;
  client->set_socket_buffer_size(kLoginSocketBufferSize);
  // The client's worker thread: copy and hand over.
  auto inbox = std::make_shared<Inbox>();
  client->set_receive_handler(
      [this, id, inbox](ByteView received) { on_read(id, inbox, received); });
  client->set_close_handler(
      [this, id](SocketOperation, int) { gate_.post([this, id] { on_closed(id); }); });
  if (!client->start(host, port, options_.connect_timeout, stop)) {
    empty_slot_for(generation);
    return 0;
  }

  std::unique_ptr<TcpClientWrapper> previous;
  {
    std::lock_guard lock(mutex_);
    // Superseded while connecting: the newer attempt owns the slot.
    if (!gate_.is_newest(generation)) return 0;
    previous = std::move(client_);
    client_ = std::move(client);
    client_id_ = id;
  }
  return id;
}

void LoginConnection::disconnect_login_server() {
  std::unique_ptr<TcpClientWrapper> client;
  {
    std::lock_guard lock(mutex_);
    if (!client_ || !client_->is_connected()) return;
    client = std::move(client_);
    client_id_ = 0;
  }
  client->stop();
}

void LoginConnection::send_to_login_server(ByteView bytes) {
  std::lock_guard lock(mutex_);
  if (client_) client_->send(bytes);
}

// ---- the client's events, on the UI thread ----

void LoginConnection::on_read(std::uint64_t client, const std::shared_ptr<Inbox>& inbox,
                              ByteView received) {
  std::lock_guard lock(inbox->mutex);
  const std::size_t room = kMaxLoginBatch - std::min(inbox->raw.size(), kMaxLoginBatch);
  inbox->raw.insert(inbox->raw.end(), received.begin(),
                    received.begin() + static_cast<std::ptrdiff_t>(std::min(room, received.size())));
  for (const std::uint8_t byte : received) {
    if (byte == '!') {
      inbox->partial.push_back(byte);
      const bool wanted = !inbox->discarding &&
                          inbox->reply_bytes + inbox->partial.size() <= kMaxLoginBatch;
      if (wanted) {
        inbox->reply_bytes += inbox->partial.size();
        inbox->replies.push_back(std::move(inbox->partial));
      }
      inbox->partial.clear();
      inbox->discarding = false;
    } else if (!inbox->discarding) {
      inbox->partial.push_back(byte);
      if (inbox->partial.size() >= kMaxLoginReply) {
        inbox->partial.clear();
        inbox->discarding = true;
      }
    }
  }
  if (inbox->handing_over || (inbox->replies.empty() && inbox->raw.empty())) return;
  inbox->handing_over = true;
  gate_.post([this, client, inbox] { on_received(client, *inbox); });
}

void LoginConnection::on_received(std::uint64_t client, Inbox& inbox) {
  std::vector<Bytes> replies;
  Bytes raw;
  {
    std::lock_guard lock(inbox.mutex);
    replies = std::move(inbox.replies);
    inbox.replies.clear();
    inbox.reply_bytes = 0;
    raw = std::move(inbox.raw);
    inbox.raw.clear();
    inbox.handing_over = false;
  }
  // A client that has been replaced or closed by this side speaks for no server of ours.
  if (client != client_id_) return;
  if (game_.account_mode == kLibraryAccountMode) {
    if (raw.empty()) return;
    if (view_.reply_arrived) view_.reply_arrived();
    if (view_.on_library_bytes) view_.on_library_bytes(raw);
    return;
  }
  for (const Bytes& received : replies) {
    // The view may end the connection (a reply that closes a window); the rest is then moot.
    if (client != client_id_) return;
    if (view_.reply_arrived) view_.reply_arrived();
    const SplitReply reply = split_reply(received);
    const MessageHeader header = decode_header(reply.header);
    if (view_.on_reply) view_.on_reply(header, reply.body);
  }
}

void LoginConnection::on_closed(std::uint64_t client) {
  if (client != client_id_) return;
  if (view_.connection_closed) view_.connection_closed();
  if (view_.show_status) view_.show_status(StatusPicture::closed_by_server);
  set_state(0);
  if (view_.enable_action_buttons) view_.enable_action_buttons(false);
}

}  // namespace postern
