#include "net/tcp_client.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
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

}  // namespace

// Everything the worker thread touches. The worker holds it by a shared pointer, so a client
// destroyed from inside one of its own handlers leaves it alive until the worker has ended.
// Handlers queued on the context refer to it by a plain pointer: they only ever run inside
// `context.run()`, and whoever runs the context keeps the Impl alive.
struct TcpClientWrapper::Impl {
  // Declared first so that it goes last: the socket, the timer and the resolver belong to it.
  asio::io_context context{1};
  tcp::socket socket{context};
  asio::steady_timer timer{context};
  tcp::resolver resolver{context};

  ReceiveHandler on_receive;
  CloseHandler on_close;
  int buffer_size = 0;

  bool started = false;  // under the wrapper's thread mutex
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

bool TcpClientWrapper::start(GbkView host, int port, std::chrono::milliseconds timeout,
                             std::stop_token stop) {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(thread_mutex_);
    if (impl.started || impl.stopping) return false;
    impl.started = true;
  }
  if (host.empty() || port <= 0 || port > 65535) return false;

  // The connect runs on this thread: the context is not running anywhere else yet. A failure
  // or an abort stops the context at once, so a name lookup that the system cannot cut short
  // does not hold this thread past the time-out.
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
      impl.resolver.cancel();
      asio::error_code ignored;
      impl.socket.close(ignored);
      impl.context.stop();
    }
  };

  try {
    impl.timer.expires_after(timeout);
    impl.timer.async_wait([finish](const asio::error_code& error) {
      if (!error) finish(asio::error::timed_out);
    });
    const std::string host_text(host);
    asio::error_code not_literal;
    const asio::ip::address literal = asio::ip::make_address(host_text, not_literal);
    if (!not_literal) {
      impl.socket.async_connect(tcp::endpoint(literal, static_cast<std::uint16_t>(port)), finish);
    } else {
      impl.resolver.async_resolve(
          host_text, std::to_string(port), tcp::resolver::numeric_service,
          [&impl, finish](const asio::error_code& error, const tcp::resolver::results_type& found) {
            if (error) {
              finish(error);
              return;
            }
            asio::async_connect(impl.socket, found,
                                [finish](const asio::error_code& connect_error,
                                         const tcp::endpoint&) { finish(connect_error); });
          });
    }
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
