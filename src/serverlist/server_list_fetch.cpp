#include "serverlist/server_list_fetch.h"

#include <algorithm>
#include <charconv>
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
    if (attempt < kListTries && !timings.clock.sleep(timings.retry_pause, stop)) return {};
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
  std::unique_ptr<TcpClientWrapper> client =
      timings.create_client ? timings.create_client() : TcpClientWrapper::create();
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
    if (!timings.clock.sleep(timings.poll_interval, stop)) break;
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

ServerListFetcher::ServerListFetcher(PostFn post, std::shared_ptr<WaitingDocument> slot,
                                     ServerListFetchHooks hooks, FetchTimings timings)
    : slot_(std::move(slot)),
      hooks_(std::move(hooks)),
      timings_(std::move(timings)),
      gate_(std::move(post)),
      target_(std::make_shared<Target>()) {
  // A client that cannot be made is told to the player, once for each fetch (a fetch tries up
  // to six times). The warning runs on the UI thread while the fetcher exists.
  auto create = timings_.create_client ? std::move(timings_.create_client)
                                       : std::function(&TcpClientWrapper::create);
  timings_.create_client = [this, create = std::move(create)] {
    std::unique_ptr<TcpClientWrapper> client = create();
    if (!client) {
      const std::uint64_t generation = gate_.newest();
      gate_.post(generation, [this, generation] {
        if (warned_generation_ == generation) return;
        warned_generation_ = generation;
        if (hooks_.warn) hooks_.warn(kCreateClientFailed);
      });
    }
    return client;
  };
}

ServerListFetcher::~ServerListFetcher() {
  gate_.close();
  // Both groups join here; a "tcp:" wait ends at once on the stop.
  refreshes_.join_all();
  fetches_.join_all();
}

std::size_t ServerListFetcher::threads_running() const {
  return fetches_.running() + refreshes_.running();
}

std::uint64_t ServerListFetcher::supersede(std::optional<ServerListAddresses> addresses) {
  fetches_.request_stop_all();
  fetching_ = false;
  const std::uint64_t slot_generation = slot_->drop();
  const std::uint64_t generation = gate_.advance();
  std::lock_guard lock(target_->mutex);
  // Without new addresses the automatic refresh, if it goes on, goes on for the same game.
  if (addresses) target_->addresses = std::move(*addresses);
  target_->slot_generation = slot_generation;
  target_->generation = generation;
  return generation;
}

void ServerListFetcher::start(const CurrentGame& game) {
  const ServerListAddresses addresses{game.server_list_address, game.server_list_address2};
  const std::uint64_t generation = supersede(addresses);
  const std::uint64_t slot_generation = slot_->generation();
  fetching_ = true;
  if (hooks_.show_loading_panel) hooks_.show_loading_panel(true);

  // The fetch thread: its copies, the slot, the timings (unchanged while it runs) and the gate.
  // What it posts runs on the UI thread while this fetch is the newest and the fetcher exists.
  auto work = [this, addresses, generation, slot_generation](std::stop_token stop) {
    std::optional<GbkString> document = fetch_server_list(addresses, timings_, stop);
    if (stop.stop_requested()) return;
    // Parsed here, off the UI thread: the parse is linear and bounded, but a list near the caps
    // takes longer than a frame. Whether the player has chosen a game yet is settled when the UI
    // thread applies it.
    const bool waiting =
        document && slot_->put(slot_generation, parse_server_list(*document, /*startup_state=*/true));
    gate_.post(generation, [this, waiting] {
      fetching_ = false;
      if (waiting) {
        if (hooks_.document_waiting) hooks_.document_waiting();
      } else if (hooks_.show_loading_panel) {
        // Nothing came: the tree stays as it was, and so must not stay covered.
        hooks_.show_loading_panel(false);
      }
    });
  };
  if (!fetches_.start(std::move(work))) {
    fetching_ = false;
    if (hooks_.show_loading_panel) hooks_.show_loading_panel(false);
  }
}

bool ServerListFetcher::stop() {
  const bool was_fetching = fetching_;
  supersede(std::nullopt);
  if (was_fetching && hooks_.show_loading_panel) hooks_.show_loading_panel(false);
  return was_fetching;
}

void ServerListFetcher::start_automatic_refresh(int refresh_seconds) {
  if (refresh_on_) return;
  const std::chrono::milliseconds interval = std::max(
      std::chrono::milliseconds(std::int64_t{refresh_seconds} * 1000), timings_.refresh_floor);
  auto work = [this, interval](std::stop_token stop) {
    while (timings_.clock.sleep(interval, stop)) {
      ServerListAddresses addresses;
      std::uint64_t slot_generation = 0;
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(target_->mutex);
        addresses = target_->addresses;
        slot_generation = target_->slot_generation;
        generation = target_->generation;
      }
      std::optional<GbkString> document = refresh_server_list(addresses, timings_, stop);
      if (stop.stop_requested()) return;
      if (document &&
          slot_->put(slot_generation, parse_server_list(*document, /*startup_state=*/true))) {
        gate_.post(generation, [this] {
          if (hooks_.document_waiting) hooks_.document_waiting();
        });
      }
    }
  };
  refresh_on_ = refreshes_.start(std::move(work));
}

void ServerListFetcher::end_automatic_refresh() {
  refreshes_.request_stop_all();
  refresh_on_ = false;
}

bool apply_waiting_document(WaitingDocument& slot, bool startup_state, ServerListState& list,
                            UpgradeList& upgrade_list) {
  std::optional<ServerListResult> parsed = slot.take();
  if (!parsed) return false;
  if (!startup_state) leave_out_self_update(*parsed);
  apply_server_list(std::move(*parsed), list, upgrade_list);
  return true;
}

}  // namespace postern
