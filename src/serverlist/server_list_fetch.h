#pragma once
// Fetching a game's server list document: over HTTP, or from a list server when the address
// starts with "tcp:". The fetch runs on its own thread, parses the document there and puts the
// result into the launcher's waiting-document slot; the UI thread is told through the fetcher's
// poster and applies it.
//
// Threads. `fetch_server_list` and `fetch_over_tcp` block their caller (a worker thread) and
// touch no window. `ServerListFetcher` is the UI thread's handle on the server-list thread and
// the automatic refresh thread (base/workers.h): its members run on the UI thread, its hooks are
// called there. A newer fetch supersedes an older one: the older is asked to stop, its document
// is refused by the slot's generation and what it posts by the gate's; nothing of it reaches the
// window; no thread is killed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/workers.h"
#include "catalogue/game_record.h"
#include "net/tcp_client.h"
#include "serverlist/server_list.h"

namespace postern {

// ---- "tcp:" addresses ----

// True when the first four characters, lower-cased, are "tcp:".
bool is_tcp_list_address(GbkView address);

// host ":" port "=" path after the "tcp:": the host up to the first ":", the port between that
// ":" and the next "=", the path after the last "=". A missing ":" leaves the host empty, a port
// that is not a number from 1 to 65535 (or a missing "=") reads as 0: such an address is never
// tried.
struct TcpListAddress {
  GbkString host;
  int port = 0;
  GbkString path;
  bool usable() const { return !host.empty() && port > 0; }
};
TcpListAddress parse_tcp_list_address(GbkView address);

// Which leading "/" the request path gets: the fetch of a chosen game always puts one in front;
// the automatic refresh only when the path has none.
enum class TcpPathRule { always_slash, slash_when_missing };

// The request as it goes on the wire: the path with its "/", every byte scrambled.
Bytes tcp_list_request(GbkView path, TcpPathRule rule);

// An HTTP address as it is fetched: when it contains "http://" (any case), every special
// character is percent-encoded, except ":" and "/".
std::string list_fetch_url(GbkView address);

// ---- one fetch ----

struct FetchTimings {
  // Between two tries of one address.
  std::chrono::milliseconds retry_pause{500};
  // A "tcp:" request waits for its reply in polls of this length...
  std::chrono::milliseconds poll_interval{100};
  // ...this many for a chosen game's fetch (3 s)...
  int poll_limit = 30;
  // ...and this many for the automatic refresh, which has no hurry (30 s).
  int refresh_poll_limit = 300;
  // Name lookup and connect of a "tcp:" address together.
  std::chrono::milliseconds connect_timeout{5000};
  // The shortest interval of the automatic refresh, whatever "刷新速度" says.
  std::chrono::milliseconds refresh_floor{1000};
  // Every pause and poll above sleeps on it.
  Clock clock;
  // "Create client" of a "tcp:" fetch; empty: TcpClientWrapper::create. Called on the fetch's
  // thread.
  std::function<std::unique_ptr<TcpClientWrapper>()> create_client;
};

inline constexpr int kListTries = 3;

// One request to a list server: connects, sends the scrambled path and waits, in polls, for its
// own reply. The wait ends early when the reply is complete, when it arrives but gives no
// document, when the server closes the connection, or on a stop. The document, or nothing.
std::optional<GbkString> fetch_over_tcp(GbkView address, TcpPathRule rule, int poll_limit,
                                        const FetchTimings& timings, std::stop_token stop = {});

// One HTTP try: http_request, then http_get_url, each reply unwrapped.
std::optional<GbkString> fetch_over_http(GbkView address, std::stop_token stop = {});

// The server-list thread's work: up to three tries of the primary address, then, when it gave
// nothing and the backup is neither "undefined" nor "null", up to three of the backup, 500 ms
// apart. An empty address (the game has none) is skipped. Nothing on a stop.
struct ServerListAddresses {
  GbkString primary;
  GbkString backup;
};
std::optional<GbkString> fetch_server_list(const ServerListAddresses& addresses,
                                           const FetchTimings& timings = {},
                                           std::stop_token stop = {});

// One cycle of the automatic refresh: the primary once ("tcp:" with the refresh's path rule and
// wait, HTTP as above); the backup once only when the primary is an HTTP address that failed.
std::optional<GbkString> refresh_server_list(const ServerListAddresses& addresses,
                                             const FetchTimings& timings = {},
                                             std::stop_token stop = {});

// ---- the UI thread's handle ----

struct ServerListFetchHooks {
  // Shows or hides the loading panel over the server tree.
  std::function<void(bool shown)> show_loading_panel;
  // A parsed document waits in the slot: take it and apply it (see apply_waiting_document).
  std::function<void()> document_waiting;
  // A warning message box with the launcher's box title: "创建CLIENT组件失败", once a fetch.
  std::function<void(GbkView text)> warn;
};

class ServerListFetcher {
 public:
  // `post` runs a task on the UI thread (Ui::post); `slot` is the launcher state's
  // waiting-document slot.
  ServerListFetcher(PostFn post, std::shared_ptr<WaitingDocument> slot,
                    ServerListFetchHooks hooks, FetchTimings timings = {});
  // Asks both threads to stop and waits for them. A "tcp:" wait ends at once; an HTTP request
  // in flight ends within the HTTP client's own limits.
  ~ServerListFetcher();
  ServerListFetcher(const ServerListFetcher&) = delete;
  ServerListFetcher& operator=(const ServerListFetcher&) = delete;

  // Starts the server-list thread for `game`, superseding one that runs: a waiting document is
  // dropped, the loading panel shown, and the fetched document put into the slot, after which
  // `document_waiting` is posted. When every try fails, the loading panel is hidden and the
  // tree stays as it was. The automatic refresh, when it runs, fetches for `game` from now on.
  void start(const CurrentGame& game);
  // Ends the server-list thread (asked, not waited for) and drops a waiting document. A fetch
  // under way hides the loading panel, since its result will never come; true when there was one.
  bool stop();
  // Starts the automatic refresh thread unless it runs: every `refresh_seconds` (at least the
  // floor) it fetches the current game's list again and puts it into the slot.
  void start_automatic_refresh(int refresh_seconds);
  // Ends it (asked, not waited for).
  void end_automatic_refresh();
  bool automatic_refresh_running() const { return refresh_on_; }
  // True from `start` until its result has been handed over or it was superseded or stopped.
  bool fetching() const { return fetching_; }
  // Threads that have not ended yet, superseded ones included.
  std::size_t threads_running() const;

 private:
  // What the refresh fetches: the current game's addresses under the slot's generation and the
  // gate's.
  struct Target {
    std::mutex mutex;
    ServerListAddresses addresses;
    std::uint64_t slot_generation = 0;
    std::uint64_t generation = 0;
  };

  // UI thread: a new game or none; returns the gate's new generation.
  std::uint64_t supersede(std::optional<ServerListAddresses> addresses);

  std::shared_ptr<WaitingDocument> slot_;
  ServerListFetchHooks hooks_;
  FetchTimings timings_;
  PostGate gate_;
  std::shared_ptr<Target> target_;

  // UI thread.
  bool fetching_ = false;
  bool refresh_on_ = false;
  std::uint64_t warned_generation_ = 0;
  WorkerGroup fetches_;
  WorkerGroup refreshes_;
};

// The UI thread's part when a document waits: takes the parsed list from the slot, leaves its
// self-update entry out once `startup_state` is over, and applies it to the server list state and
// the upgrade list. False when nothing waited. The caller then rebuilds the tree and runs the
// finish steps.
bool apply_waiting_document(WaitingDocument& slot, bool startup_state, ServerListState& list,
                            UpgradeList& upgrade_list);

}  // namespace postern
