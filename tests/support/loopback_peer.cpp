#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "serverlist/server_list.h"

namespace postern::testing {
namespace {

// A listening socket on 127.0.0.1 with a port the kernel picks; -1 when none can be made.
int loopback_listener(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

void send_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

}  // namespace

LoopbackPeer::LoopbackPeer(Mode mode) : mode_(mode) {
  listener_ = loopback_listener(16, port_);
  if (listener_ >= 0) acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackPeer::~LoopbackPeer() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) ::close(listener_);
  {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) {
      if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    }
  }
  for (auto& thread : threads_) thread.join();
}

void LoopbackPeer::answer(const std::string& path, Answer reply) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(reply);
}

std::vector<std::string> LoopbackPeer::received() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& connection : connections_) out.push_back(connection.received);
  return out;
}

void LoopbackPeer::send_to_all(ByteView bytes) {
  std::lock_guard lock(mutex_);
  for (const auto& connection : connections_) {
    if (connection.fd >= 0) send_all(connection.fd, bytes.data(), bytes.size());
  }
}

void LoopbackPeer::close_all() {
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) {
    if (connection.fd >= 0) {
      connection.closed_here = true;
      ::shutdown(connection.fd, SHUT_RDWR);
    }
  }
}

void LoopbackPeer::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::close_at_once) {
      ::close(fd);
      connections_.push_back({});
    } else {
      connections_.push_back({fd, {}, false, false});
      const std::size_t index = connections_.size() - 1;
      threads_.emplace_back([this, index] { serve(index); });
    }
    ++accepted_;
  }
}

void LoopbackPeer::serve(std::size_t index) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    fd = connections_[index].fd;
  }
  std::uint8_t buffer[4096];
  while (true) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      std::lock_guard lock(mutex_);
      if (!connections_[index].closed_here && !stopping_) ++closed_by_client_;
      break;
    }
    ByteView chunk(buffer, static_cast<std::size_t>(got));
    std::optional<Answer> reply;
    {
      std::lock_guard lock(mutex_);
      Connection& connection = connections_[index];
      if (mode_ == Mode::list_server) {
        connection.received += to_string(scramble_request(chunk));
        auto found = answers_.find(connection.received);
        if (!connection.answered && found != answers_.end()) {
          connection.answered = true;
          reply = found->second;
        }
      } else {
        connection.received += to_string(chunk);
      }
    }
    if (reply) {
      write_answer(fd, *reply);
      if (reply->close_after) break;
    }
  }
  std::lock_guard lock(mutex_);
  connections_[index].fd = -1;
  ::close(fd);
}

void LoopbackPeer::write_answer(int fd, const Answer& reply) {
  std::this_thread::sleep_for(reply.delay);
  const std::size_t chunk = reply.chunk == 0 ? reply.bytes.size() : reply.chunk;
  for (std::size_t at = 0; at < reply.bytes.size() && !stopping_; at += chunk) {
    send_all(fd, reply.bytes.data() + at, std::min(chunk, reply.bytes.size() - at));
    if (at + chunk < reply.bytes.size()) std::this_thread::sleep_for(reply.chunk_pause);
  }
}

}  // namespace postern::testing
