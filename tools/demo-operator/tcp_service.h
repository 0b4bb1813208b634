#pragma once
// A small loopback TCP listener for the demo operator's list and login servers: one thread
// accepts, one thread per connection runs the handler, and `stop` ends them all (every wait
// also watches a stop descriptor, so no thread is left blocked in a read).
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace postern::demo {

class TcpConnection {
 public:
  TcpConnection(int socket, int stop_fd) : socket_(socket), stop_fd_(stop_fd) {}
  // Bytes of one chunk; empty when the peer closed, the wait timed out or the service stops.
  std::string receive(int timeout_ms);
  bool send_all(std::string_view bytes);

 private:
  int socket_;
  int stop_fd_;
};

class TcpService {
 public:
  using Handler = std::function<void(TcpConnection&)>;

  TcpService() = default;
  TcpService(const TcpService&) = delete;
  TcpService& operator=(const TcpService&) = delete;
  ~TcpService();

  // Listens on 127.0.0.1:`port`; 0 picks a free port. The port listened on, or -1.
  int listen(int port);
  // Starts accepting; each connection runs `handler` on its own thread and is closed after it.
  void start(Handler handler);
  void stop();

 private:
  void accept_loop();

  int listen_fd_ = -1;
  int stop_fd_ = -1;
  Handler handler_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

// A port on 127.0.0.1 that nothing listens on at the moment it is asked for (the kernel's pick,
// released at once), for the demo's offline servers; 1 when none can be had.
int closed_port();

}  // namespace postern::demo
