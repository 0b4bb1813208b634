#include "serverlist/server_list_fetch.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <utility>

#include "base/ascii.h"
#include "base/text_codecs.h"
#include "net/http_client.h"
#include "net/tcp_client.h"

namespace postern {
namespace {

bool contains_ignoring_case(GbkView text, std::string_view needle) {
  auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                           [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  return found != text.end();
}

// Catalogue values of a row that has none arrive as these texts.
bool names_an_address(GbkView address) {
  return !address.empty() && address != "undefined" && address != "null";
}

bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

int port_number(GbkView text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value >= 1 && value <= 65535 ? value : 0;
}

// Up to kListTries tries of one address, `retry_pause` apart.
std::optional<GbkString> try_address(GbkView address, const FetchTimings& timings,
                                     const std::stop_token& stop) {
  const bool tcp = is_tcp_list_address(address);
  // An address that names no host and port cannot succeed however often it is tried.
  if (tcp && !parse_tcp_list_address(address).usable()) return {};
  for (int attempt = 1; attempt <= kListTries; ++attempt) {
    if (stop.stop_requested()) return {};
    std::optional<GbkString> document =
        tcp ? fetch_over_tcp(address, TcpPathRule::always_slash, timings.poll_limit, timings, stop)
            : fetch_over_http(address, stop);
    if (document) return document;
    if (attempt < kListTries && !sleep_unless_stopped(stop, timings.retry_pause)) return {};
  }
  return {};
}

std::optional<GbkString> refresh_address(GbkView address, const FetchTimings& timings,
                                         const std::stop_token& stop) {
  if (is_tcp_list_address(address)) {
    return fetch_over_tcp(address, TcpPathRule::slash_when_missing, timings.refresh_poll_limit,
                          timings, stop);
  }
  return fetch_over_http(address, stop);
}

}  // namespace

// ---- addresses ----

bool is_tcp_list_address(GbkView address) {
  return address.size() >= 4 && contains_ignoring_case(address.substr(0, 4), "tcp:");
}

TcpListAddress parse_tcp_list_address(GbkView address) {
  TcpListAddress out;
  if (!is_tcp_list_address(address)) return out;
  const GbkView rest = address.substr(4);
  const std::size_t last_equals = rest.rfind('=');
  if (last_equals != GbkView::npos) out.path = GbkString(rest.substr(last_equals + 1));
  const std::size_t colon = rest.find(':');
  if (colon == GbkView::npos) return out;
  out.host = GbkString(rest.substr(0, colon));
  const std::size_t equals = rest.find('=', colon + 1);
  if (equals != GbkView::npos) out.port = port_number(rest.substr(colon + 1, equals - colon - 1));
  return out;
}

Bytes tcp_list_request(GbkView path, TcpPathRule rule) {
  const bool slash = rule == TcpPathRule::always_slash || path.empty() || path.front() != '/';
  GbkString text = slash ? "/" : "";
  text += path;
  return scramble_request(as_bytes(text));
}

std::string list_fetch_url(GbkView address) {
  if (!contains_ignoring_case(address, "http://")) return std::string(address);
  const std::string encoded = url_encode(address);
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t at = 0; at < encoded.size(); ++at) {
    if (encoded[at] == '%' && at + 2 < encoded.size()) {
      const char high = encoded[at + 1];
      const char low = ascii_lower(encoded[at + 2]);
      if (high == '3' && low == 'a') {
        out += ':';
        at += 2;
        continue;
      }
      if (high == '2' && low == 'f') {
        out += '/';
        at += 2;
        continue;
      }
    }
    out += encoded[at];
  }
  return out;
}

// ---- one fetch ----

std::optional<GbkString> fetch_over_tcp(GbkView address, TcpPathRule rule, int poll_limit,
                                        const FetchTimings& timings, std::stop_token stop) {
  const TcpListAddress target = parse_tcp_list_address(address);
  if (!target.usable()) return {};
  std::unique_ptr<TcpClientWrapper> client = TcpClientWrapper::create();
  if (!client) return {};

  // This request's own reply: a fresh accumulator, and a completion that no other request sets
  // or sees.
  struct Reply {
    ListFrameAccumulator frames;  // the client's worker only
    std::mutex mutex;
    bool over = false;
    std::optional<GbkString> document;
  };
  auto reply = std::make_shared<Reply>();
  client->set_socket_buffer_size(kLoginSocketBufferSize);
  client->set_receive_handler([reply](ByteView chunk) {
    ListFrameAccumulator::Event event = reply->frames.on_list_bytes(chunk);
    if (event.status == ListFrameAccumulator::Status::waiting) return;
    std::lock_guard lock(reply->mutex);
    if (reply->over) return;
    // One document per connection: a frame that gives none ends the request as well.
    reply->over = true;
    if (event.status == ListFrameAccumulator::Status::document) {
      reply->document = std::move(event.document);
    }
  });
  client->set_close_handler([reply](SocketOperation, int) {
    std::lock_guard lock(reply->mutex);
    reply->over = true;
  });
  if (!client->start(target.host, target.port, timings.connect_timeout, stop)) return {};
  client->send(tcp_list_request(target.path, rule));

  for (int poll = 0; poll < poll_limit; ++poll) {
    {
      std::lock_guard lock(reply->mutex);
      if (reply->over) break;
    }
    if (!sleep_unless_stopped(stop, timings.poll_interval)) break;
  }
  client->stop();  // the worker has ended: nothing more arrives
  if (stop.stop_requested()) return {};
  std::lock_guard lock(reply->mutex);
  return std::move(reply->document);
}

std::optional<GbkString> fetch_over_http(GbkView address, std::stop_token stop) {
  const std::string url = list_fetch_url(address);
  HttpRequestOptions options;
  options.url = url;
  options.method = kMethodGet;
  options.stop = stop;
  // Nothing longer than a page can hold a document that the unwrapping accepts.
  options.limits.body_cap = kServerListMaxPage;
  UnwrapResult unwrapped = unwrap_document(http_request(options).body);
  if (unwrapped.ok()) return std::move(unwrapped.document);
  if (stop.stop_requested()) return {};
  unwrapped = unwrap_document(http_get_url(url, stop, options.limits));
  if (unwrapped.ok()) return std::move(unwrapped.document);
  return {};
}

std::optional<GbkString> fetch_server_list(const ServerListAddresses& addresses,
                                           const FetchTimings& timings, std::stop_token stop) {
  if (names_an_address(addresses.primary)) {
    if (auto document = try_address(addresses.primary, timings, stop)) return document;
  }
  if (stop.stop_requested() || !names_an_address(addresses.backup)) return {};
  return try_address(addresses.backup, timings, stop);
}

std::optional<GbkString> refresh_server_list(const ServerListAddresses& addresses,
                                             const FetchTimings& timings, std::stop_token stop) {
  if (names_an_address(addresses.primary)) {
    std::optional<GbkString> document = refresh_address(addresses.primary, timings, stop);
    if (document || is_tcp_list_address(addresses.primary)) return document;
  }
  if (stop.stop_requested() || !names_an_address(addresses.backup)) return {};
  return refresh_address(addresses.backup, timings, stop);
}

// ---- the UI thread's handle ----

struct ServerListFetcher::Gate {
  bool alive = true;  // UI thread
};

ServerListFetcher::ServerListFetcher(Ui& ui, std::shared_ptr<WaitingDocument> slot,
                                     ServerListFetchHooks hooks, FetchTimings timings)
    : ui_(ui),
      slot_(std::move(slot)),
      hooks_(std::move(hooks)),
      timings_(timings),
      gate_(std::make_shared<Gate>()),
      target_(std::make_shared<Target>()) {}

ServerListFetcher::~ServerListFetcher() {
  gate_->alive = false;
  if (refresh_) refresh_->thread.request_stop();
  for (auto& worker : workers_) worker.thread.request_stop();
  refresh_.reset();
  workers_.clear();
}

void ServerListFetcher::post(std::function<void()> task) {
  ui_.post([gate = gate_, task = std::move(task)] {
    if (gate->alive) task();
  });
}

void ServerListFetcher::reap() {
  std::erase_if(workers_, [](const Worker& worker) { return worker.finished->load(); });
}

std::size_t ServerListFetcher::threads_running() const {
  auto running = [](const Worker& worker) { return !worker.finished->load(); };
  return static_cast<std::size_t>(std::count_if(workers_.begin(), workers_.end(), running)) +
         (refresh_ && running(*refresh_) ? 1 : 0);
}

ServerListFetcher::Worker ServerListFetcher::spawn(std::function<void(std::stop_token)> work) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // Throws std::system_error when no thread can be had; the callers catch it.
  std::jthread thread([work = std::move(work), finished](std::stop_token stop) {
    work(stop);
    *finished = true;
  });
  return {std::move(thread), finished};
}

void ServerListFetcher::start(const CurrentGame& game) {
  reap();
  for (auto& worker : workers_) worker.thread.request_stop();
  const std::uint64_t generation = slot_->drop();
  const ServerListAddresses addresses{game.server_list_address, game.server_list_address2};
  {
    std::lock_guard lock(target_->mutex);
    target_->addresses = addresses;
    target_->generation = generation;
  }
  fetch_generation_ = generation;
  fetching_ = true;
  if (hooks_.show_loading_panel) hooks_.show_loading_panel(true);

  auto work = [this, addresses, generation](std::stop_token stop) {
    std::optional<GbkString> document = fetch_server_list(addresses, timings_, stop);
    if (stop.stop_requested()) return;
    const bool waiting = document && slot_->put(generation, std::move(*document));
    post([this, generation, waiting] {
      if (generation != fetch_generation_ || !fetching_) return;
      fetching_ = false;
      if (waiting) {
        if (hooks_.document_waiting) hooks_.document_waiting();
      } else if (hooks_.show_loading_panel) {
        // Nothing came: the tree stays as it was, and so must not stay covered.
        hooks_.show_loading_panel(false);
      }
    });
  };
  try {
    workers_.push_back(spawn(std::move(work)));
  } catch (const std::system_error&) {
    fetching_ = false;
    if (hooks_.show_loading_panel) hooks_.show_loading_panel(false);
  }
}

void ServerListFetcher::stop() {
  for (auto& worker : workers_) worker.thread.request_stop();
  fetching_ = false;
  const std::uint64_t generation = slot_->drop();
  fetch_generation_ = generation;
  // The automatic refresh, if it goes on, goes on for the same game.
  std::lock_guard lock(target_->mutex);
  target_->generation = generation;
}

void ServerListFetcher::start_automatic_refresh(int refresh_seconds) {
  if (refresh_) return;
  const std::chrono::milliseconds interval = std::max(
      std::chrono::milliseconds(std::int64_t{refresh_seconds} * 1000), timings_.refresh_floor);
  auto work = [this, interval](std::stop_token stop) {
    while (sleep_unless_stopped(stop, interval)) {
      ServerListAddresses addresses;
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(target_->mutex);
        addresses = target_->addresses;
        generation = target_->generation;
      }
      std::optional<GbkString> document = refresh_server_list(addresses, timings_, stop);
      if (stop.stop_requested()) return;
      if (document && slot_->put(generation, std::move(*document))) {
        post([this, generation] {
          if (generation == slot_->generation() && hooks_.document_waiting) {
            hooks_.document_waiting();
          }
        });
      }
    }
  };
  try {
    refresh_ = spawn(std::move(work));
  } catch (const std::system_error&) {
    refresh_.reset();
  }
}

void ServerListFetcher::end_automatic_refresh() {
  if (!refresh_) return;
  refresh_->thread.request_stop();
  workers_.push_back(std::move(*refresh_));
  refresh_.reset();
}

bool apply_waiting_document(WaitingDocument& slot, bool startup_state, ServerListState& list,
                            UpgradeList& upgrade_list) {
  std::optional<GbkString> document = slot.take();
  if (!document) return false;
  apply_server_list(parse_server_list(*document, startup_state), list, upgrade_list);
  return true;
}

}  // namespace postern
