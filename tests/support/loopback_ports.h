#pragma once
// Ports on 127.0.0.1 that a test points a client at when the other side must misbehave: one where
// nobody listens, one whose listener never accepts nor says a word, and one whose connects never
// complete.
#include <cstdint>
#include <memory>

namespace postern::testing {

// A port on 127.0.0.1 where nobody listens (connects are refused).
std::uint16_t closed_port();

// A listener that never accepts: the kernel completes the handshakes, so a connect succeeds, and
// then nothing is ever said (a database or a login server that hangs). Closed, its port refuses.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return port_; }
  void close();

 private:
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
  std::uint16_t port_ = 0;
};

// A port whose connects neither succeed nor fail: the listener never accepts and its queue is
// full, so the handshake is never answered.
class StalledPort {
 public:
  StalledPort();
  ~StalledPort();
  StalledPort(const StalledPort&) = delete;
  StalledPort& operator=(const StalledPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
  std::uint16_t port_ = 0;
};

}  // namespace postern::testing
