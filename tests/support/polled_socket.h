#pragma once
// Sockets on 127.0.0.1 that a test's server reads and writes from its own threads without ever
// blocking for long: every wait looks at the server's stop flag every few milliseconds, so a
// server can end while a client holds its connections open (the same on every system: no
// reliance on a close from another thread waking a blocked call).
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace postern::testing {

// Opens `acceptor` listening on 127.0.0.1 with a port the system picks, and gives the port; 0
// (and the acceptor closed) when it cannot.
std::uint16_t listen_on_loopback(asio::ip::tcp::acceptor& acceptor, int backlog);

// A listener on 127.0.0.1 with a port the system picks, which it asks for connections without
// blocking.
class PolledListener {
 public:
  explicit PolledListener(int backlog);
  // 0 when no listener could be made.
  std::uint16_t port() const { return port_; }
  // The next connection, or none once `stopping` is set.
  std::optional<asio::ip::tcp::socket> accept(const std::atomic<bool>& stopping);

 private:
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_{context_};
  std::uint16_t port_ = 0;
};

class PolledSocket {
 public:
  explicit PolledSocket(asio::ip::tcp::socket socket);

  static constexpr std::chrono::milliseconds no_idle_limit = std::chrono::milliseconds::max();

  // Waits up to `idle` for data: >0 bytes read; 0 the peer closed, the connection failed or
  // `idle` passed; -1 `stopping` was set.
  std::ptrdiff_t read(void* buffer, std::size_t size, const std::atomic<bool>& stopping,
                      std::chrono::milliseconds idle = no_idle_limit);
  // All of it; false when the connection failed or `stopping` was set first.
  bool write(const void* data, std::size_t size, const std::atomic<bool>& stopping);
  // Ends both directions (the peer reads its end); the socket stays open until destroyed.
  void shutdown();

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace postern::testing
