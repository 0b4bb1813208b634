#include "account/login_connection.h"

#include <algorithm>
#include <condition_variable>
#include <random>
#include <utility>

#include "base/text_codecs.h"
#include "postern/profile.h"

namespace postern {
namespace {

constexpr int kTokenLow = 10000;
constexpr int kTokenHigh = 60000;
constexpr int kLibraryAccountMode = 2;

// Sleeps for `duration` unless a stop is requested first; false when it was.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

// A fresh generator for every draw, as the launcher reseeds before each one.
int draw_connect_token() {
  std::random_device seed;
  std::mt19937 generator(seed());
  return std::uniform_int_distribution<int>(kTokenLow, kTokenHigh)(generator);
}

}  // namespace

// Tasks posted to the UI thread run only while the connection exists; both the flag and the
// tasks live on the UI thread.
struct LoginConnection::Gate {
  bool alive = true;
};

LoginConnection::LoginConnection(LoopService& loop, const ServerListState& list,
                                 const CurrentGame& game, LoginState& state,
                                 std::function<std::uint64_t()> uptime_ms, LoginConnectionView view,
                                 LoginConnectionOptions options)
    : loop_(loop),
      list_(list),
      game_(game),
      state_(state),
      uptime_ms_(std::move(uptime_ms)),
      view_(std::move(view)),
      options_(std::move(options)),
      gate_(std::make_shared<Gate>()) {
  if (!options_.create_client) options_.create_client = &TcpClientWrapper::create;
}

LoginConnection::~LoginConnection() {
  gate_->alive = false;
  newest_ = ++generation_;
  for (auto& attempt : attempts_) attempt.thread.request_stop();
  // Each attempt ends promptly: its sleep and its connect both honour the stop.
  attempts_.clear();
  take_client().reset();
}

void LoginConnection::post(std::function<void()> task) {
  loop_.post([gate = gate_, task = std::move(task)] {
    if (gate->alive) task();
  });
}

std::size_t LoginConnection::attempts_running() const {
  return static_cast<std::size_t>(
      std::count_if(attempts_.begin(), attempts_.end(),
                    [](const Attempt& attempt) { return !*attempt.finished; }));
}

void LoginConnection::reap_attempts() {
  std::erase_if(attempts_, [](const Attempt& attempt) { return attempt.finished->load(); });
}

// ---- picking a server ----

void LoginConnection::pick_server(int index) {
  reap_attempts();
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
  const std::uint64_t generation = ++generation_;
  newest_ = generation;
  for (auto& attempt : attempts_) attempt.thread.request_stop();

  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    attempts_.push_back({std::jthread([this, generation, finished](std::stop_token stop) {
                           run_attempt(stop, generation);
                           *finished = true;
                         }),
                         finished});
  } catch (const std::system_error&) {
    // No thread to be had: the pick checks nothing and the window stays as it is.
  }
}

// The attempt's thread.
void LoginConnection::run_attempt(std::stop_token stop, std::uint64_t generation) {
  if (!sleep_unless_stopped(stop, options_.attempt_delay)) return;
  // A newer pick has its own attempt, which reads the selection itself.
  if (newest_ != generation) return;
  std::optional<TreeRecord> selected;
  {
    std::lock_guard lock(mutex_);
    selected = selection_;
  }
  if (!selected) return;
  if (selected->group) {
    post([this, generation] { publish_group(generation); });
    return;
  }
  const ServerEntry entry = selected->entry;
  post([this, generation, entry] { publish_checking(generation, entry); });
  const std::uint64_t client = connect_for(entry.address, entry.port, generation, stop);
  if (stop.stop_requested()) return;
  post([this, generation, client] { publish_result(generation, client); });
}

void LoginConnection::publish_group(std::uint64_t generation) {
  if (!current(generation)) return;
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

void LoginConnection::publish_checking(std::uint64_t generation, const ServerEntry& entry) {
  if (!current(generation)) return;
  if (view_.show_status) view_.show_status(StatusPicture::checking);
  state_.chosen_server = entry;
  if (view_.enable_action_buttons) view_.enable_action_buttons(false);
  set_state(0);
}

void LoginConnection::publish_result(std::uint64_t generation, std::uint64_t client) {
  if (!current(generation)) return;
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
  newest_ = ++generation_;
  for (auto& attempt : attempts_) attempt.thread.request_stop();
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

bool LoginConnection::connect_login_server(GbkView host, int port) {
  return connect_for(host, port, newest_, {}) != 0;
}

std::uint64_t LoginConnection::connect_for(GbkView host, int port, std::uint64_t generation,
                                           std::stop_token stop) {
  std::unique_ptr<TcpClientWrapper> client = options_.create_client();
  if (!client) {
    post([this] {
      loop_.show_message(utf8_to_gbk(Utf8View(profile::kBoxTitle)), kCreateClientFailed,
                         MessageIcon::warning);
    });
    return 0;
  }
  const std::uint64_t id = ++next_client_id_;
  client->set_socket_buffer_size(kLoginSocketBufferSize);
  // The client's worker thread: copy and hand over.
  client->set_receive_handler([this, id](ByteView received) {
    post([this, id, bytes = Bytes(received.begin(), received.end())] { on_received(id, bytes); });
  });
  client->set_close_handler(
      [this, id](SocketOperation, int) { post([this, id] { on_closed(id); }); });
  if (!client->start(host, port, options_.connect_timeout, stop)) return 0;

  std::unique_ptr<TcpClientWrapper> previous;
  {
    std::lock_guard lock(mutex_);
    // Superseded while connecting: the newer attempt owns the slot.
    if (newest_ != generation) return 0;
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

void LoginConnection::on_received(std::uint64_t client, const Bytes& received) {
  // A client that has been replaced or closed by this side speaks for no server of ours.
  if (client != client_id_) return;
  if (view_.reply_arrived) view_.reply_arrived();
  if (game_.account_mode == kLibraryAccountMode) {
    if (view_.on_library_bytes) view_.on_library_bytes(received);
    return;
  }
  const SplitReply reply = split_reply(received);
  const MessageHeader header = decode_header(reply.header);
  if (view_.on_reply) view_.on_reply(header, reply.body);
}

void LoginConnection::on_closed(std::uint64_t client) {
  if (client != client_id_) return;
  if (view_.connection_closed) view_.connection_closed();
  if (view_.show_status) view_.show_status(StatusPicture::closed_by_server);
  set_state(0);
  if (view_.enable_action_buttons) view_.enable_action_buttons(false);
}

}  // namespace postern
