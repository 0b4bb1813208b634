#pragma once
// The demo operator's loopback servers (web, TCP list, login) on one I/O thread and a small fixed
// pool: a connection costs a socket and a little memory, never a thread, so a flood of
// connections cannot exhaust the process. Each server keeps at most `max_connections`; past that
// a new connection closes the one that has waited longest for bytes, or is refused (its
// protocol's refusal, then closed) when every connection is busy, so a fresh request is still
// answered during a flood of idle ones. A connection that sends nothing for the idle time-out,
// or does not take its reply within it, is closed.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace postern::demo {

struct ConnectionLimits {
  std::chrono::milliseconds idle_timeout{30000};
  std::size_t max_connections = 256;  // per server
};

// What a connection does next, as its protocol decides after each chunk received.
struct Step {
  std::string reply;   // sent first
  bool close = false;  // after the reply
  // The wait for the next bytes; zero, or anything longer, is the idle time-out. When it runs out
  // the connection is closed, or with `answer_on_pause` the protocol's on_pause() decides.
  std::chrono::milliseconds wait{0};
  bool answer_on_pause = false;
  // Bytes a second at which `reply` is sent, in slices every tenth of a second; 0: as fast as
  // the peer takes it. The idle time-out then applies to each slice.
  std::size_t pace = 0;
};

inline Step close_after(std::string reply = {}) {
  Step step;
  step.reply = std::move(reply);
  step.close = true;
  return step;
}

inline Step wait_up_to(std::chrono::milliseconds wait, bool answer_on_pause = false) {
  Step step;
  step.wait = wait;
  step.answer_on_pause = answer_on_pause;
  return step;
}

// One connection's side of a server; its calls run on the pool, one at a time.
class Protocol {
 public:
  virtual ~Protocol() = default;
  // Before any byte.
  virtual Step first() { return {}; }
  // `received` holds the bytes not consumed yet; the protocol erases what it used.
  virtual Step on_bytes(std::string& received) = 0;
  virtual Step on_pause(std::string&) { return close_after(); }
};

using ProtocolFactory = std::function<std::unique_ptr<Protocol>()>;

class ServerHost {
 public:
  explicit ServerHost(ConnectionLimits limits);
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;
  ~ServerHost();

  // Listens on 127.0.0.1:`port` (0: a free port) for connections spoken to by `factory`'s
  // protocols; `refusal` is written to a connection refused at the cap. The port, or -1.
  int listen(int port, ProtocolFactory factory, std::string refusal = {});
  // Starts the threads (they inherit the caller's signal mask); the servers accept from here on.
  void start();
  // Closes every server and connection and joins the threads.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A port on 127.0.0.1 that nothing listens on at the moment it is asked for (the kernel's pick,
// released at once), for the demo's offline servers; 1 when none can be had.
int closed_port();

}  // namespace postern::demo
