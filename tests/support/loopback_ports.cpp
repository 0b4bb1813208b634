#include "support/loopback_ports.h"

#include <asio.hpp>

#include "support/polled_socket.h"

namespace postern::testing {

using asio::ip::tcp;

struct SilentListener::Sockets {
  asio::io_context context;
  tcp::acceptor acceptor{context};
};

struct StalledPort::Sockets {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  tcp::socket filler{context};
};

std::uint16_t closed_port() {
  asio::io_context context;
  tcp::acceptor acceptor(context);
  return listen_on_loopback(acceptor, 1);  // the acceptor closes here: nobody listens any more
}

SilentListener::SilentListener() : sockets_(std::make_unique<Sockets>()) {
  port_ = listen_on_loopback(sockets_->acceptor, 16);
}

SilentListener::~SilentListener() {
  close();
}

void SilentListener::close() {
  asio::error_code ignored;
  sockets_->acceptor.close(ignored);
}

StalledPort::StalledPort() : sockets_(std::make_unique<Sockets>()) {
  // A backlog of 0 queues one connection; with that one in, the next handshakes go unanswered.
  port_ = listen_on_loopback(sockets_->acceptor, 0);
  if (port_ == 0) return;
  asio::error_code ignored;
  sockets_->filler.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ignored);
}

StalledPort::~StalledPort() = default;

}  // namespace postern::testing
