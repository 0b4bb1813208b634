#include "support/loopback_ports.h"

#include <asio.hpp>

namespace postern::testing {
namespace {

using asio::ip::tcp;

// A listening socket on 127.0.0.1 with a port the system picks; closed when none can be made.
void listen_on_loopback(tcp::acceptor& acceptor, int backlog, std::uint16_t& port) {
  asio::error_code error;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor.open(tcp::v4(), error);
  if (!error) acceptor.bind(loopback, error);
  if (!error) acceptor.listen(backlog, error);
  if (!error) port = acceptor.local_endpoint(error).port();
  if (error) {
    acceptor.close(error);
    port = 0;
  }
}

}  // namespace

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
  std::uint16_t port = 0;
  listen_on_loopback(acceptor, 1, port);
  return port;  // the acceptor closes here, and nobody listens on the port any more
}

SilentListener::SilentListener() : sockets_(std::make_unique<Sockets>()) {
  listen_on_loopback(sockets_->acceptor, 16, port_);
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
  listen_on_loopback(sockets_->acceptor, 0, port_);
  if (port_ == 0) return;
  asio::error_code ignored;
  sockets_->filler.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ignored);
}

StalledPort::~StalledPort() = default;

}  // namespace postern::testing
