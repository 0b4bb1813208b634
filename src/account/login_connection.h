#pragma once
// The connection to the picked server's login server: picking a server in the tree checks it
// (the status picture shows checking, online or offline), the four action buttons are enabled
// exactly while connected, the account windows send their requests on it and get their replies
// from it.
//
// Threads. Every public member runs on the UI thread unless it says otherwise. A pick starts a
// connection attempt on its own std::jthread; the TCP client delivers replies and closes on its
// worker thread. Neither touches a window or the launcher state: each hands what it has to the
// UI thread through the connection's gate (base/workers.h), and the view's callbacks below always
// run there. A newer pick supersedes an older attempt by the gate's generation: the older one is
// asked to stop (its connect is cut short), ends on its own and publishes nothing; no thread is
// killed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "account/login_codec.h"
#include "account/login_state.h"
#include "base/clock.h"
#include "base/workers.h"
#include "catalogue/game_record.h"
#include "net/tcp_client.h"
#include "serverlist/server_list.h"
#include "ui/main_window_view.h"

namespace postern {


// What the connection does to the window and the account windows. All run on the UI thread;
// an empty one does nothing.
struct LoginConnectionView {
  // Shows the status picture: online, offline, closed by the server, checking, a group picked
  // the first time or game chosen.
  std::function<void(StatusPicture picture)> show_status;
  // Enables or disables the four action buttons together.
  std::function<void(bool enabled)> enable_action_buttons;
  // A reply arrived: re-enable the submit buttons of the registration and password-change
  // windows that are visible.
  std::function<void()> reply_arrived;
  // The login server ended the connection: disable the submit buttons of the visible account
  // windows (registration, password change, password recovery).
  std::function<void()> connection_closed;
  // A reply on the launcher's own protocol (account mode 0, and any mode other than 2): its
  // decoded header and its body text. The account windows turn it into a notice.
  std::function<void(const MessageHeader& header, const GbkString& body)> on_reply;
  // Account mode 2: the received bytes as they came, for the game's interface library.
  std::function<void(const Bytes& received)> on_library_bytes;
  // A warning message box with the launcher's box title ("创建CLIENT组件失败").
  std::function<void(GbkView text)> warn;
};

struct LoginConnectionOptions {
  // Picks no more than this far apart (uptime clock) start one attempt.
  std::chrono::milliseconds debounce{300};
  // How long an attempt waits before it reads the selection.
  std::chrono::milliseconds attempt_delay{300};
  // How long a connect may take, name lookup included.
  std::chrono::milliseconds connect_timeout{5000};
  // "Create client"; empty: TcpClientWrapper::create. Called on the attempt's thread.
  std::function<std::unique_ptr<TcpClientWrapper>()> create_client;
  // The attempt's delay sleeps on it.
  Clock clock;
};

// A reply is the bytes up to and including its frame end. A reply that runs past this many bytes
// without one is no reply of a login server (theirs are a few hundred bytes): it is dropped up to
// its end, and what follows is read as a new reply.
inline constexpr std::size_t kMaxLoginReply = 64 * 1024;
// At most this much waits for the UI thread, replies and raw bytes each; what a peer sends beyond
// it before the UI thread has taken the last batch is dropped, so a peer that streams without end
// costs the UI thread one task a batch, never one a read.
inline constexpr std::size_t kMaxLoginBatch = 1024 * 1024;

class LoginConnection {
 public:
  // `post` runs a task on the UI thread (Ui::post). `uptime_ms` is the launcher's uptime clock
  // (Platform::uptime_ms). The connection reads the tree list of `list` and the account mode of
  // `game`, and keeps its state in `state`; all three must outlive the connection.
  LoginConnection(PostFn post, const ServerListState& list, const CurrentGame& game, LoginState& state,
                  std::function<std::uint64_t()> uptime_ms, LoginConnectionView view,
                  LoginConnectionOptions options = {});
  // Asks every attempt to stop, waits for them and closes the connection. UI thread.
  ~LoginConnection();
  LoginConnection(const LoginConnection&) = delete;
  LoginConnection& operator=(const LoginConnection&) = delete;

  // The server tree's selection changed: `index` is the selected item's place in
  // `state.server_list.tree_list` (display order), -1 when nothing is selected. Ignored while
  // the tree list is empty (no list has been loaded). Every call records the selection; a call
  // more than the debounce after the last accepted one also starts a new attempt, which reads
  // the selection as it is when its delay is over.
  void pick_server(int index);

  // Connects the login client to `host` and `port`, replacing the current one. Blocks for up to
  // the connect time-out: not for the UI thread. Shows "创建CLIENT组件失败" (through the UI
  // thread) when no client can be made. Any thread.
  bool connect_login_server(GbkView host, int port);
  // Closes the connection when it is connected; the connection state stays as it is (the launch
  // sequence closes it before it starts the client). Any thread.
  void disconnect_login_server();
  // Sends the bytes in one send; dropped silently when there is no connection. Any thread.
  void send_to_login_server(ByteView bytes);

  // Choosing a game: the check connection is closed, running attempts are superseded and asked
  // to stop (not waited for), the state goes to 0, the action buttons are disabled and the
  // status picture shows the game-chosen image.
  void leave_server();

  // 1 while connected to the picked server's login server, else 0 (also in the launcher state).
  int connection_state() const { return state_.login_connection_state; }
  // The value drawn for the latest accepted pick, 10000 to 60000; 0 before the first.
  int connect_token() const { return connect_token_; }
  // Accepted picks so far, and attempt threads that have not ended yet.
  std::uint64_t attempts_started() const { return attempts_started_; }
  std::size_t attempts_running() const { return attempts_.running(); }

 private:
  void run_attempt(std::stop_token stop, std::uint64_t generation);
  // The id of the client now in the slot, 0 when the connect failed or a newer attempt came.
  std::uint64_t connect_for(GbkView host, int port, std::uint64_t generation, std::stop_token stop);
  // A connect of `generation` failed: the client of an earlier server leaves the slot, so that
  // nothing of it speaks for the server that failed.
  void empty_slot_for(std::uint64_t generation);
  // Takes the login client out of its slot; the caller stops it outside the lock.
  std::unique_ptr<TcpClientWrapper> take_client();

  // What the client's worker has received and not yet handed over: replies split at their
  // frame end, and the raw bytes for account mode 2. One hand-over task is outstanding at most.
  struct Inbox {
    std::mutex mutex;
    Bytes partial;              // a reply without its end yet
    bool discarding = false;    // inside a reply past kMaxLoginReply, up to its end
    std::vector<Bytes> replies;  // complete replies, "!" included
    Bytes raw;                  // everything, for the interface library
    std::size_t reply_bytes = 0;
    bool handing_over = false;
  };
  // The client's worker: one read.
  void on_read(std::uint64_t client, const std::shared_ptr<Inbox>& inbox, ByteView received);

  // UI thread, from the client's events.
  void on_received(std::uint64_t client, Inbox& inbox);
  void on_closed(std::uint64_t client);
  // UI thread: what the newest attempt found (the gate drops what older ones post).
  void publish_group();
  void publish_checking(const ServerEntry& entry);
  void publish_result(std::uint64_t client);
  void set_state(int value);

  const ServerListState& list_;
  const CurrentGame& game_;
  LoginState& state_;
  std::function<std::uint64_t()> uptime_ms_;
  LoginConnectionView view_;
  LoginConnectionOptions options_;
  // Orders the attempts by its generation: the drawn token may repeat, the generation never does.
  PostGate gate_;

  // UI thread.
  std::optional<std::uint64_t> last_pick_;
  int connect_token_ = 0;
  std::uint64_t attempts_started_ = 0;
  bool group_picked_ = false;
  WorkerGroup attempts_;

  // Shared with the attempts and the client's worker.
  mutable std::mutex mutex_;
  std::optional<TreeRecord> selection_;       // the tree's selection, as last told
  std::unique_ptr<TcpClientWrapper> client_;  // the login client
  std::atomic<std::uint64_t> client_id_{0};   // of the client in the slot; 0: none
  std::atomic<std::uint64_t> next_client_id_{0};
};

}  // namespace postern
