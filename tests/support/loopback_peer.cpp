#include "support/loopback_peer.h"

#include <algorithm>
#include <optional>

#include "serverlist/server_list.h"
#include "support/polled_socket.h"

namespace postern::testing {

LoopbackPeer::Connection::Connection() = default;
LoopbackPeer::Connection::Connection(std::unique_ptr<PolledSocket> accepted)
    : socket(std::move(accepted)) {}
LoopbackPeer::Connection::Connection(Connection&&) noexcept = default;
LoopbackPeer::Connection& LoopbackPeer::Connection::operator=(Connection&&) noexcept = default;
LoopbackPeer::Connection::~Connection() = default;

LoopbackPeer::LoopbackPeer(Mode mode)
    : mode_(mode), listener_(std::make_unique<PolledListener>(16)) {
  port_ = listener_->port();
  // With port 0 there is no listener, so no thread starts and accepted() stays 0.
  if (port_ != 0) acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackPeer::~LoopbackPeer() {
  // Set first: each polled wait sees it within a few milliseconds, so the joins below end even
  // while clients keep their connections open.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& thread : threads_) thread.join();
  // The sockets go before the listener whose context they were accepted on.
  connections_.clear();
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
    if (connection.open) connection.socket->write(bytes.data(), bytes.size(), stopping_);
  }
}

void LoopbackPeer::close_all() {
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) {
    if (connection.open) {
      connection.closed_here = true;
      connection.socket->shutdown();
    }
  }
}

void LoopbackPeer::accept_loop() {
  while (auto accepted = listener_->accept(stopping_)) {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::close_at_once) {
      asio::error_code ignored;
      accepted->close(ignored);
      // This record has no socket and open false, so received() still lists it with nothing
      // received, and send_to_all and close_all pass over it.
      connections_.emplace_back();
    } else {
      connections_.emplace_back(std::make_unique<PolledSocket>(std::move(*accepted)));
      connections_.back().open = true;
      const std::size_t index = connections_.size() - 1;
      threads_.emplace_back([this, index] { serve(index); });
    }
    ++accepted_;
  }
}

void LoopbackPeer::serve(std::size_t index) {
  PolledSocket* socket = nullptr;
  {
    std::lock_guard lock(mutex_);
    // The PolledSocket lives on the heap behind a unique_ptr, so this pointer stays valid when the
    // acceptor later grows connections_; the record itself is reached by index under the lock each
    // time.
    socket = connections_[index].socket.get();
  }
  std::uint8_t buffer[4096];
  while (true) {
    const std::ptrdiff_t got = socket->read(buffer, sizeof buffer, stopping_);
    if (got <= 0) {
      std::lock_guard lock(mutex_);
      // A read of -1 (stopping) is never counted, and neither is a 0 that follows close_all's
      // shutdown from this side.
      if (got == 0 && !connections_[index].closed_here) ++closed_by_client_;
      break;
    }
    ByteView chunk(buffer, static_cast<std::size_t>(got));
    std::optional<Answer> reply;
    {
      std::lock_guard lock(mutex_);
      Connection& connection = connections_[index];
      if (mode_ == Mode::list_server) {
        // The key is the whole text received so far, so a path that arrives over several reads is
        // answered once its last part is in; answered limits each connection to one answer.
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
    // The answer is written outside the lock, so its delay and pauses do not hold up other
    // connections or the test's calls.
    if (reply) {
      write_answer(*socket, *reply);
      if (reply->close_after) break;
    }
  }
  std::lock_guard lock(mutex_);
  connections_[index].open = false;
  asio::error_code ignored;
  // Closed under the lock after open is cleared, so send_to_all and close_all, which check open
  // under the same lock, never reach this socket afterwards.
  socket->socket().close(ignored);
}

void LoopbackPeer::write_answer(PolledSocket& socket, const Answer& reply) {
  std::this_thread::sleep_for(reply.delay);
  // For 10 bytes in chunks of 4 the loop writes 4, 4 and 2 bytes, pausing only after the first two
  // writes.
  const std::size_t chunk = reply.chunk == 0 ? reply.bytes.size() : reply.chunk;
  for (std::size_t at = 0; at < reply.bytes.size() && !stopping_; at += chunk) {
    socket.write(reply.bytes.data() + at, std::min(chunk, reply.bytes.size() - at), stopping_);
    if (at + chunk < reply.bytes.size()) std::this_thread::sleep_for(reply.chunk_pause);
  }
}

}  // namespace postern::testing
