#include "net/tcp_client.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <asio.hpp>

namespace postern {
namespace {

using asio::ip::tcp;

// A reset or an abort is the peer ending the connection just as an orderly close is; the
// launcher treats them alike.
SocketOperation operation_of(SocketOperation during, const asio::error_code& error) {
  if (error == asio::error::eof || error == asio::error::connection_reset ||
      error == asio::error::connection_aborted || error == asio::error::broken_pipe) {
    return SocketOperation::close;
  }
  return during;
}

// One name lookup, shared by the connect that waits for it and the detached thread that runs
// it. Whichever gives up last frees it; nothing else of the client is reachable from the thread.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool done = false;
  bool abandoned = false;  // the connect has stopped waiting: the answer is dropped
  std::vector<std::string> addresses;

  void abandon() {
    {
      std::lock_guard lock(mutex);
      abandoned = true;
    }
    changed.notify_all();
  }
};

std::atomic<int> lookups_running{0};

// False when no thread could be had, or too many abandoned lookups are still running.
bool launch_lookup(const std::shared_ptr<PendingLookup>& pending, std::string host,
                   NameLookup lookup) {
  if (lookups_running.fetch_add(1) >= kMostNameLookupsAtOnce) {
    lookups_running.fetch_sub(1);
    return false;
  }
  try {
    std::thread([pending, host = std::move(host), lookup = std::move(lookup)] {
      std::vector<std::string> found;
      try {
        found = lookup(host);
      } catch (...) {
        // A lookup that failed found nothing.
      }
      {
        std::lock_guard lock(pending->mutex);
        if (!pending->abandoned) pending->addresses = std::move(found);
        pending->done = true;
      }
      pending->changed.notify_all();
      lookups_running.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    lookups_running.fetch_sub(1);
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> system_name_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* first = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &first) != 0) return {};
  std::vector<std::string> found;
  for (const addrinfo* at = first; at != nullptr; at = at->ai_next) {
    if (at->ai_family == AF_INET && at->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in{};
      std::memcpy(&in, at->ai_addr, sizeof in);
      asio::ip::address_v4::bytes_type bytes{};
      std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
      found.push_back(asio::ip::address_v4(bytes).to_string());
    } else if (at->ai_family == AF_INET6 && at->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, at->ai_addr, sizeof in6);
      asio::ip::address_v6::bytes_type bytes{};
      std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
      found.push_back(asio::ip::address_v6(bytes, in6.sin6_scope_id).to_string());
    }
  }
  ::freeaddrinfo(first);
  return found;
}

// Everything the worker thread touches. The worker holds it by a shared pointer, so a client
// destroyed from inside one of its own handlers leaves it alive until the worker has ended.
// Handlers queued on the context refer to it by a plain pointer: they only ever run inside
// `context.run()`, and whoever runs the context keeps the Impl alive.
struct TcpClientWrapper::Impl {
  // Declared first so that it goes last: the socket and the timer belong to it. No Asio resolver:
  // its lookups run on a thread that the context's destructor joins, however long they take.
  asio::io_context context{1};
  tcp::socket socket{context};
  asio::steady_timer timer{context};

  ReceiveHandler on_receive;
  CloseHandler on_close;
  NameLookup name_lookup = &system_name_lookup;
  int buffer_size = 0;

  // Under the client's thread mutex.
  bool started = false;
  std::shared_ptr<PendingLookup> lookup;
  std::atomic<bool> stopping{false};
  std::atomic<bool> connected{false};

  // Context only.
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::deque<Bytes> outgoing;
  bool ended = false;

  void read_next() {
    socket.async_read_some(asio::buffer(buffer),
                           [this](const asio::error_code& error, std::size_t length) {
                             if (error) {
                               end(operation_of(SocketOperation::receive, error), error);
                               return;
                             }
                             if (on_receive) {
                               try {
                                 on_receive(ByteView(buffer.data(), length));
                               } catch (...) {
                                 // A handler that could not keep what it got loses that chunk;
                                 // the connection goes on.
                               }
                             }
                             read_next();
                           });
  }

  void write_next() {
    asio::async_write(socket, asio::buffer(outgoing.front()),
                      [this](const asio::error_code& error, std::size_t) {
                        // The buffer stays queued until its write has completed, even when the
                        // connection ended meanwhile.
                        if (ended) return;
                        if (error) {
                          end(operation_of(SocketOperation::send, error), error);
                          return;
                        }
                        outgoing.pop_front();
                        if (!outgoing.empty()) write_next();
                      });
  }

  // The connection is over: tell the close handler once, unless this side ended it.
  void end(SocketOperation operation, const asio::error_code& error) {
    if (ended) return;
    ended = true;
    connected = false;
    asio::error_code ignored;
    socket.close(ignored);
    if (stopping || error == asio::error::operation_aborted || !on_close) return;
    try {
      on_close(operation, error == asio::error::eof ? 0 : error.value());
    } catch (...) {
      // Nothing is left to tell.
    }
  }
};

TcpClientWrapper::TcpClientWrapper() : impl_(std::make_shared<Impl>()) {}

std::unique_ptr<TcpClientWrapper> TcpClientWrapper::create() {
  try {
    return std::unique_ptr<TcpClientWrapper>(new TcpClientWrapper());
  } catch (const std::exception&) {
    return nullptr;
  }
}

TcpClientWrapper::~TcpClientWrapper() {
  stop();
}

void TcpClientWrapper::set_socket_buffer_size(int bytes) {
  impl_->buffer_size = bytes;
}

void TcpClientWrapper::set_receive_handler(ReceiveHandler handler) {
  std::lock_guard lock(thread_mutex_);
  if (!impl_->started) impl_->on_receive = std::move(handler);
}

void TcpClientWrapper::set_close_handler(CloseHandler handler) {
  std::lock_guard lock(thread_mutex_);
  if (!impl_->started) impl_->on_close = std::move(handler);
}

void TcpClientWrapper::set_name_lookup(NameLookup lookup) {
  std::lock_guard lock(thread_mutex_);
  if (!impl_->started && lookup) impl_->name_lookup = std::move(lookup);
}

std::optional<std::vector<std::string>> TcpClientWrapper::look_up(
    const std::string& host, std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  auto pending = std::make_shared<PendingLookup>();
  NameLookup lookup;
  {
    std::lock_guard lock(thread_mutex_);
    if (impl_->stopping) return std::nullopt;
    impl_->lookup = pending;
    lookup = impl_->name_lookup;
  }
  if (!launch_lookup(pending, host, std::move(lookup))) return std::nullopt;
  std::unique_lock lock(pending->mutex);
  pending->changed.wait_until(lock, stop, deadline,
                              [&] { return pending->done || pending->abandoned; });
  if (!pending->done || pending->abandoned) {
    pending->abandoned = true;
    return std::nullopt;
  }
  return std::move(pending->addresses);
}

bool TcpClientWrapper::start(GbkView host, int port, std::chrono::milliseconds timeout,
                      std::stop_token stop) {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(thread_mutex_);
    if (impl.started || impl.stopping) return false;
    impl.started = true;
  }
  if (host.empty() || port <= 0 || port > 65535) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto port_number = static_cast<std::uint16_t>(port);

  std::vector<tcp::endpoint> endpoints;
  const std::string host_text(host);
  asio::error_code not_literal;
  const asio::ip::address literal = asio::ip::make_address(host_text, not_literal);
  if (!not_literal) {
    endpoints.emplace_back(literal, port_number);
  } else {
    std::optional<std::vector<std::string>> found = look_up(host_text, deadline, stop);
    if (!found) return false;
    for (const std::string& text : *found) {
      asio::error_code unreadable;
      const asio::ip::address address = asio::ip::make_address(text, unreadable);
      if (!unreadable) endpoints.emplace_back(address, port_number);
    }
    if (endpoints.empty()) return false;
  }

  // The connect runs on this thread: the context is not running anywhere else yet. The time-out
  // counts from the start, lookup included.
  struct Outcome {
    bool done = false;
    asio::error_code error = asio::error::operation_aborted;
  };
  auto outcome = std::make_shared<Outcome>();
  auto finish = [&impl, outcome](const asio::error_code& error) {
    if (outcome->done) return;
    outcome->done = true;
    outcome->error = error;
    impl.timer.cancel();
    if (error) {
      asio::error_code ignored;
      impl.socket.close(ignored);
      impl.context.stop();
    }
  };

  try {
    impl.timer.expires_at(deadline);
    impl.timer.async_wait([finish](const asio::error_code& error) {
      if (!error) finish(asio::error::timed_out);
    });
    asio::async_connect(impl.socket, endpoints,
                        [finish](const asio::error_code& connect_error, const tcp::endpoint&) {
                          finish(connect_error);
                        });
    {
      std::stop_callback on_stop(stop, [&impl] { impl.context.stop(); });
      if (!impl.stopping) impl.context.run();
    }
  } catch (const std::exception&) {
    outcome->done = false;
  }
  if (!outcome->done || outcome->error || stop.stop_requested()) {
    asio::error_code ignored;
    impl.socket.close(ignored);
    return false;
  }

  asio::error_code ignored;
  if (impl.buffer_size > 0) {
    impl.socket.set_option(asio::socket_base::receive_buffer_size(impl.buffer_size), ignored);
    impl.socket.set_option(asio::socket_base::send_buffer_size(impl.buffer_size), ignored);
  }
  impl.socket.set_option(tcp::no_delay(true), ignored);

  std::lock_guard lock(thread_mutex_);
  if (impl.stopping) {
    impl.socket.close(ignored);
    return false;
  }
  try {
    impl.context.restart();
    impl.connected = true;
    impl.read_next();
    worker_ = std::thread([keep = impl_] {
      try {
        keep->context.run();
      } catch (...) {
        // Handlers do not throw; an event loop that fails anyway ends the connection.
      }
      keep->connected = false;
      asio::error_code closed;
      keep->socket.close(closed);
    });
  } catch (const std::exception&) {
    impl.connected = false;
    impl.socket.close(ignored);
    return false;
  }
  return true;
}

bool TcpClientWrapper::send(ByteView bytes) {
  if (!impl_->connected) return false;
  Impl* impl = impl_.get();
  try {
    asio::post(impl->context, [impl, data = Bytes(bytes.begin(), bytes.end())]() mutable {
      if (impl->ended) return;
      impl->outgoing.push_back(std::move(data));
      if (impl->outgoing.size() == 1) impl->write_next();
    });
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool TcpClientWrapper::is_connected() const {
  return impl_->connected;
}

void TcpClientWrapper::stop() {
  std::thread worker;
  {
    std::lock_guard lock(thread_mutex_);
    impl_->stopping = true;
    impl_->context.stop();
    if (impl_->lookup) impl_->lookup->abandon();
    worker = std::move(worker_);
  }
  if (!worker.joinable()) return;
  if (worker.get_id() == std::this_thread::get_id()) {
    // Called from a handler: the worker ends when the handler returns, and it keeps what it
    // needs alive until then.
    worker.detach();
  } else {
    worker.join();
  }
  impl_->connected = false;
}

}  // namespace postern
