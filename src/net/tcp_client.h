#pragma once
// The launcher's TCP client: what the login connection and the "tcp:" server-list fetch rely on
// from a socket library. A synchronous connect with a time-out, sends from any thread, and
// receive and close notifications on the client's own worker thread. Built on standalone Asio;
// the header keeps Asio out of its users.
//
// Threads: `start` blocks its caller until the connection is made or has failed; every other
// operation may be called from any thread. The receive and close handlers run on the client's
// worker thread, one at a time and in the order the events happened: every chunk that arrived
// before the peer closed is handed over before the close. A handler must not block for long;
// the launcher's handlers copy what they got and post it to the UI thread.
//
// A host name is looked up on a detached thread of its own that shares nothing with the client
// but the lookup's result: the system's resolver cannot be cut short, so a lookup that outlasts
// the time-out is abandoned and its answer dropped when it comes, and neither `start` nor the
// destructor ever waits for it.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"

namespace postern {

// The message box of a client that cannot be made (login connection and list fetch alike).
inline constexpr std::string_view kCreateClientFailed =
    "\xB4\xB4\xBD\xA8"
    "CLIENT"
    "\xD7\xE9\xBC\xFE\xCA\xA7\xB0\xDC";  // "创建CLIENT组件失败"

// Why a connection ended, in the numbering of the socket library the launcher was written
// against (its close handler tells an orderly close, 5, from failures of the other operations).
enum class SocketOperation {
  unknown = 0,
  accept = 1,
  connect = 2,
  send = 3,
  receive = 4,
  close = 5,  // the peer closed the connection or reset it
};

// The socket buffers the launcher asks for on every connection.
inline constexpr int kLoginSocketBufferSize = 4 * 1024 * 1024;

// Turns a host name into its addresses, as text ("192.0.2.7", "::1"); empty when it has none.
// Runs on a detached thread that may outlive the client, so it must own whatever it uses.
using NameLookup = std::function<std::vector<std::string>(const std::string& host)>;

// The system's lookup (getaddrinfo); it takes as long as the system's resolver takes.
std::vector<std::string> system_name_lookup(const std::string& host);

// Abandoned lookups keep their thread until the resolver answers; past this many at once in the
// process, a connect that needs a lookup fails at once instead of starting another thread.
inline constexpr int kMostNameLookupsAtOnce = 32;

class TcpClientWrapper {
 public:
  // Worker thread. The bytes are valid only during the call.
  using ReceiveHandler = std::function<void(ByteView received)>;
  // Worker thread. Called once, when the peer has ended the connection or a transfer failed;
  // never for an end that this side asked for (`stop`, the destructor). `error` is the system's
  // error number, 0 for an orderly close.
  using CloseHandler = std::function<void(SocketOperation operation, int error)>;

  // "Create client": nullptr when the client cannot be made (the system refused the resources
  // an event loop needs); the caller reports that as its creation failure.
  static std::unique_ptr<TcpClientWrapper> create();

  // Stops the client ("destroy client"); waits for the worker unless called on it.
  ~TcpClientWrapper();
  TcpClientWrapper(const TcpClientWrapper&) = delete;
  TcpClientWrapper& operator=(const TcpClientWrapper&) = delete;

  // Set before `start`; later calls have no effect on a running connection.
  void set_socket_buffer_size(int bytes);
  void set_receive_handler(ReceiveHandler handler);
  void set_close_handler(CloseHandler handler);
  // How host names are looked up; `system_name_lookup` unless replaced. An address given as
  // numbers is never looked up.
  void set_name_lookup(NameLookup lookup);

  // Connects to `host` (an address or a name) and `port`, waiting at most `timeout` for the name
  // lookup and the connection together; a stop requested through `stop`, or a `stop` call from
  // another thread, ends the wait at once. True when connected; the worker thread then delivers
  // what arrives. A client starts once: a second start fails.
  bool start(GbkView host, int port, std::chrono::milliseconds timeout, std::stop_token stop = {});
  // Queues the bytes for sending. False when not connected (the bytes are dropped).
  bool send(ByteView bytes);
  bool is_connected() const;
  // Closes the connection without calling the close handler and ends the worker. Waits for the
  // worker unless called on it (from a handler); safe to call more than once.
  void stop();

 private:
  struct Impl;
  TcpClientWrapper();
  // The addresses of `host`, or nothing when the lookup failed, was stopped or outlasted
  // `deadline`.
  std::optional<std::vector<std::string>> look_up(const std::string& host,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  std::stop_token stop);

  std::shared_ptr<Impl> impl_;
  std::mutex thread_mutex_;
  std::thread worker_;
};

}  // namespace postern
