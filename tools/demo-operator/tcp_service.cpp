#include "tcp_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace postern::demo {
namespace {

int bind_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  return ntohs(address.sin_port);
}

// True when `fd` is readable before the stop descriptor fires or the time runs out.
bool wait_readable(int fd, int stop_fd, int timeout_ms) {
  pollfd waits[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  int ready = ::poll(waits, 2, timeout_ms);
  return ready > 0 && waits[1].revents == 0 && waits[0].revents != 0;
}

}  // namespace

std::string TcpConnection::receive(int timeout_ms) {
  if (!wait_readable(socket_, stop_fd_, timeout_ms)) return {};
  char buffer[4096];
  ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
  if (got <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(got));
}

bool TcpConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

TcpService::~TcpService() {
  stop();
}

int TcpService::listen(int port) {
  listen_fd_ = bind_loopback(port);
  if (listen_fd_ < 0 || ::listen(listen_fd_, 16) != 0) return -1;
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) return -1;
  return bound_port(listen_fd_);
}

void TcpService::start(Handler handler) {
  handler_ = std::move(handler);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void TcpService::accept_loop() {
  while (wait_readable(listen_fd_, stop_fd_, -1)) {
    int socket = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, socket] {
      TcpConnection connection(socket, stop_fd_);
      handler_(connection);
      ::close(socket);
    });
  }
}

void TcpService::stop() {
  if (stop_fd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stop_fd_, &one, sizeof one);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
  listen_fd_ = stop_fd_ = -1;
}

int closed_port() {
  int fd = bind_loopback(0);
  if (fd < 0) return 1;
  int port = bound_port(fd);
  ::close(fd);
  return port > 0 ? port : 1;
}

}  // namespace postern::demo
