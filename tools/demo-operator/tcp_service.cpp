#include "tcp_service.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <list>
#include <thread>

namespace postern::demo {
namespace {

using asio::ip::tcp;

// The protocols' work (an SQLite write, a web answer read from a file) runs here, off the I/O
// thread; two threads keep one slow answer from holding up the rest.
constexpr std::size_t kPoolThreads = 2;
// A paced reply goes out in this many slices a second.
constexpr std::size_t kSlicesPerSecond = 10;

struct Server;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server& server, asio::thread_pool& pool,
          std::chrono::milliseconds idle_timeout)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        server_(server),
        pool_(pool),
        idle_timeout_(idle_timeout) {}

  void begin(std::unique_ptr<Protocol> protocol, std::list<Session*>::iterator place);
  // Waiting for bytes, so closing it loses nothing that was asked.
  bool waiting() const { return waiting_ && !closed_; }
  void close();

 private:
  void apply(Step step);
  void wait_for(Step step);
  void hand_to_pool(bool pause);
  void write(Step step);
  void write_slice(Step step);
  void pause_between_slices(Step step);
  std::chrono::milliseconds bounded(std::chrono::milliseconds wait) const {
    return wait.count() > 0 ? std::min(wait, idle_timeout_) : idle_timeout_;
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  Server& server_;
  asio::thread_pool& pool_;
  std::chrono::milliseconds idle_timeout_;
  std::unique_ptr<Protocol> protocol_;
  std::list<Session*>::iterator place_;
  std::string received_;  // touched by the pool only while no read is pending
  std::string out_;
  std::size_t sent_ = 0;  // of out_
  std::chrono::steady_clock::time_point next_slice_;
  std::array<char, 4096> chunk_{};
  // Each wait (a read racing a timer, or a write racing a timer) has its own number: whichever
  // of the two completes first takes the number, so the other one's completion is ignored.
  std::uint64_t wait_id_ = 0;
  bool waiting_ = false;
  bool closed_ = false;
};

// Everything below runs on the I/O thread, except the protocols' calls on the pool.
struct Server {
  Server(asio::io_context& io, asio::thread_pool& workers, ConnectionLimits given,
         ProtocolFactory make, std::string refusal_text)
      : acceptor(io),
        retry(io),
        pool(workers),
        limits(given),
        factory(std::move(make)),
        refusal(std::move(refusal_text)) {}

  void accept();
  void admit(tcp::socket socket);
  void refuse(tcp::socket socket) const;

  tcp::acceptor acceptor;
  asio::steady_timer retry;
  asio::thread_pool& pool;
  ConnectionLimits limits;
  ProtocolFactory factory;
  std::string refusal;
  // Least recently active first.
  std::list<Session*> sessions;
};

void Session::begin(std::unique_ptr<Protocol> protocol, std::list<Session*>::iterator place) {
  protocol_ = std::move(protocol);
  place_ = place;
  apply(protocol_->first());
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  waiting_ = false;
  ++wait_id_;
  timer_.cancel();
  asio::error_code ignored;
  // A FIN, not a reset: the peer reads whatever was sent, then the end.
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
  server_.sessions.erase(place_);
}

void Session::apply(Step step) {
  if (closed_) return;
  if (!step.reply.empty()) return write(std::move(step));
  if (step.close) return close();
  wait_for(std::move(step));
}

void Session::wait_for(Step step) {
  waiting_ = true;
  const std::uint64_t id = ++wait_id_;
  const bool pause_answers = step.answer_on_pause;
  timer_.expires_after(bounded(step.wait));
  timer_.async_wait([self = shared_from_this(), id, pause_answers](const asio::error_code& error) {
    if (error || id != self->wait_id_) return;
    ++self->wait_id_;
    self->waiting_ = false;
    asio::error_code ignored;
    self->socket_.cancel(ignored);
    if (pause_answers) {
      self->hand_to_pool(true);
    } else {
      self->close();
    }
  });
  socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this(), id](
                                                    const asio::error_code& error, std::size_t n) {
    if (id != self->wait_id_) return;
    ++self->wait_id_;
    self->waiting_ = false;
    self->timer_.cancel();
    if (error) return self->close();
    self->received_.append(self->chunk_.data(), n);
    auto& list = self->server_.sessions;
    list.splice(list.end(), list, self->place_);
    self->hand_to_pool(false);
  });
}

void Session::hand_to_pool(bool pause) {
  asio::post(pool_, [self = shared_from_this(), pause]() mutable {
    Step step = pause ? self->protocol_->on_pause(self->received_)
                      : self->protocol_->on_bytes(self->received_);
    // The pool keeps no reference: the session ends on the I/O thread.
    auto executor = self->socket_.get_executor();
    asio::post(executor, [self = std::move(self), step = std::move(step)]() mutable {
      self->apply(std::move(step));
    });
  });
}

void Session::write(Step step) {
  out_ = std::move(step.reply);
  step.reply.clear();
  sent_ = 0;
  next_slice_ = std::chrono::steady_clock::now();
  write_slice(std::move(step));
}

void Session::write_slice(Step step) {
  const std::size_t rest = out_.size() - sent_;
  const std::size_t size =
      step.pace > 0 ? std::min(rest, std::max<std::size_t>(step.pace / kSlicesPerSecond, 1)) : rest;
  const std::uint64_t id = ++wait_id_;
  timer_.expires_after(idle_timeout_);
  timer_.async_wait([self = shared_from_this(), id](const asio::error_code& error) {
    if (!error && id == self->wait_id_) self->close();
  });
  asio::async_write(socket_, asio::buffer(out_.data() + sent_, size),
                    [self = shared_from_this(), id, step = std::move(step)](
                        const asio::error_code& error, std::size_t written) mutable {
                      if (id != self->wait_id_) return;
                      ++self->wait_id_;
                      self->timer_.cancel();
                      if (error) return self->close();
                      self->sent_ += written;
                      if (self->sent_ < self->out_.size())
                        return self->pause_between_slices(std::move(step));
                      self->out_.clear();
                      if (step.close) return self->close();
                      self->wait_for(std::move(step));
                    });
}

void Session::pause_between_slices(Step step) {
  // Slices are due at fixed steps from the first, so the time spent writing counts.
  next_slice_ += std::chrono::milliseconds(1000 / kSlicesPerSecond);
  const std::uint64_t id = ++wait_id_;
  timer_.expires_at(next_slice_);
  timer_.async_wait([self = shared_from_this(), id,
                     step = std::move(step)](const asio::error_code& error) mutable {
    if (error || id != self->wait_id_) return;
    ++self->wait_id_;
    self->write_slice(std::move(step));
  });
}

void Server::accept() {
  acceptor.async_accept([this](const asio::error_code& error, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (error) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](const asio::error_code& waited) {
        if (!waited) accept();
      });
      return;
    }
    admit(std::move(socket));
    accept();
  });
}

void Server::admit(tcp::socket socket) {
  if (sessions.size() >= limits.max_connections) {
    auto idle = std::find_if(sessions.begin(), sessions.end(),
                             [](const Session* session) { return session->waiting(); });
    if (idle == sessions.end()) return refuse(std::move(socket));
    (*idle)->close();
  }
  auto session = std::make_shared<Session>(std::move(socket), *this, pool, limits.idle_timeout);
  auto place = sessions.insert(sessions.end(), session.get());
  session->begin(factory(), place);
}

void Server::refuse(tcp::socket socket) const {
  asio::error_code ignored;
  if (!refusal.empty()) {
    // A few bytes into a fresh socket's empty send buffer: this never waits.
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(refusal), ignored);
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace

struct ServerHost::State {
  explicit State(ConnectionLimits given) : limits(given) {}

  ConnectionLimits limits;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  // Declared after the I/O context, so it is destroyed first: a task it still holds owns a
  // session whose socket belongs to the context.
  asio::thread_pool pool{kPoolThreads};
  std::list<Server> servers;
  std::thread io_thread;
  bool stopped = false;
};

ServerHost::ServerHost(ConnectionLimits limits) : state_(std::make_unique<State>(limits)) {
  state_->limits.max_connections = std::max<std::size_t>(state_->limits.max_connections, 1);
}

ServerHost::~ServerHost() {
  stop();
}

int ServerHost::listen(int port, ProtocolFactory factory, std::string refusal) {
  Server& server = state_->servers.emplace_back(state_->io, state_->pool, state_->limits,
                                                std::move(factory), std::move(refusal));
  asio::error_code error;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port));
  server.acceptor.open(endpoint.protocol(), error);
  if (!error) server.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) server.acceptor.bind(endpoint, error);
  if (!error) server.acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    server.acceptor.close(error);
    state_->servers.pop_back();
    return -1;
  }
  return server.acceptor.local_endpoint().port();
}

void ServerHost::start() {
  for (Server& server : state_->servers) server.accept();
  state_->io_thread = std::thread([this] { state_->io.run(); });
}

void ServerHost::stop() {
  if (state_->stopped) return;
  state_->stopped = true;
  state_->io.stop();
  if (state_->io_thread.joinable()) state_->io_thread.join();
  state_->pool.join();
  // The sessions still open end with the handlers that own them.
  for (Server& server : state_->servers) {
    asio::error_code ignored;
    server.acceptor.close(ignored);
    server.sessions.clear();
  }
}

int closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  asio::error_code error;
  acceptor.open(tcp::v4(), error);
  if (!error) acceptor.bind({asio::ip::address_v4::loopback(), 0}, error);
  if (error) return 1;
  int port = acceptor.local_endpoint(error).port();
  return !error && port > 0 ? port : 1;
}

}  // namespace postern::demo
