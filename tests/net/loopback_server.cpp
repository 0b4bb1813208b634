/*
 * Runs the scripted loopback server: the constructor opens a listener and, when it got a port, an
 * acceptor thread that gives each accepted connection its own worker running serve. A worker wraps
 * the socket in a plain or layered channel, reads one request at a time, records it under mutex_,
 * then writes the responder's reply with its delay, cut, drip or close. stopping_, requests_,
 * open_sockets_ and workers_ are shared between threads; the destructor raises stopping_, shuts
 * open sockets, wakes waiting workers and joins every thread.
 */
#include "net/loopback_server.h"

#include <algorithm>
#include <cctype>

#include "support/polled_socket.h"

namespace postern::testing {
namespace {

// Casting to unsigned char keeps std::tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Only spaces and tabs go: "  text/html\t" becomes "text/html".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A connection's bytes as they travel, without a layer.
class PlainChannel : public ServerChannel {
 public:
  // Keeps a reference: in serve the socket outlives the channel, held by the worker's shared_ptr
  // while the channel dies at the end of the inner block.
  explicit PlainChannel(PolledSocket& socket) : socket_(socket) {}

  std::ptrdiff_t read(char* buffer, std::size_t size, std::chrono::milliseconds idle,
                      const std::atomic<bool>& stopping) override {
    return socket_.read(buffer, size, stopping, idle);
  }

  bool write(std::string_view data, const std::atomic<bool>& stopping) override {
    return socket_.write(data.data(), data.size(), stopping);
  }

 private:
  PolledSocket& socket_;
};

// Splits a complete head into request line fields and header block.
void parse_head(RecordedRequest& request, std::string_view head) {
  // Without any CR LF the whole head counts as the request line and header_block stays empty.
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t space = line.find(' ');
  // The second space is searched after the first; a line with fewer than two spaces leaves method
  // and target empty.
  std::size_t second = line.find(' ', space == std::string_view::npos ? 0 : space + 1);
  if (space != std::string_view::npos && second != std::string_view::npos) {
    request.method = std::string(line.substr(0, space));
    request.target = std::string(line.substr(space + 1, second - space - 1));
  }
  // For "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" this gives method GET, target /a, and rest "Host:
  // x\r\n\r\n", cut to "Host: x".
  if (line_end != std::string_view::npos) {
    std::string_view rest = head.substr(line_end + 2);
    // The head ends in CR LF CR LF: drop the final empty line and the last line's CR LF.
    if (rest.size() >= 4)
      rest.remove_suffix(4);
    else
      rest = {};
    request.header_block = std::string(rest);
  }
}

// A missing header means no body; a non-numeric value makes std::stoull throw, which serve catches
// and treats as no body.
std::size_t announced_length(const RecordedRequest& request) {
  std::string value = request.header("Content-Length");
  if (value.empty()) return 0;
  return static_cast<std::size_t>(std::stoull(value));
}

}  // namespace

// Walks CR LF separated lines, skipping any without a colon, and returns the first match with
// spaces and tabs trimmed from its value; the last line needs no CR LF.
std::string RecordedRequest::header(std::string_view name) const {
  std::string_view block = header_block;
  while (!block.empty()) {
    std::size_t end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), name)) {
      return std::string(trim(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 2);
  }
  return {};
}

// ("200 OK", {"X: y"}, "hi") gives "HTTP/1.1 200 OK\r\nX: y\r\nContent-Length: 2\r\n\r\nhi".
std::string http_reply(std::string_view status, const std::vector<std::string>& headers,
                       std::string_view body, bool content_length) {
  std::string reply = "HTTP/1.1 " + std::string(status) + "\r\n";
  for (const std::string& line : headers) reply += line + "\r\n";
  if (content_length) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  reply += "\r\n";
  reply += body;
  return reply;
}

LoopbackServer::LoopbackServer(Responder responder, const ConnectionLayer* layer)
    : responder_(std::move(responder)),
      layer_(layer),
      listener_(std::make_unique<PolledListener>(64)) {
  port_ = listener_->port();
  // When the listener reports port 0 no acceptor starts, so the server accepts nothing.
  if (port_ != 0) acceptor_ = std::thread([this] { accept_loop(); });
}

// stopping_ is set under the same mutex that accept_loop checks before adding a worker, so no
// worker starts after this block; the acceptor is joined before the workers so workers_ no longer
// grows while it is walked.
LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes workers blocked in a layer's handshake or a write.
    for (PolledSocket* socket : open_sockets_) socket->shutdown();
  }
  stopped_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
}

std::string LoopbackServer::host_port() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackServer::url(std::string_view path) const {
  return std::string(layer_ != nullptr ? "https://" : "http://") + host_port() + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// True when the full duration passed, false as soon as the server stops.
bool LoopbackServer::wait_or_stop(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void LoopbackServer::accept_loop() {
  while (auto accepted = listener_->accept(stopping_)) {
    // Counted before the stop check, so a connection accepted while stopping is counted too.
    ++connections_;
    std::lock_guard lock(mutex_);
    if (stopping_) break;
    auto socket = std::make_shared<PolledSocket>(std::move(*accepted));
    open_sockets_.push_back(socket.get());
    // The worker's copy of the shared_ptr keeps the socket alive for all of serve; its raw pointer
    // in open_sockets_ is removed at serve's end.
    workers_.emplace_back([this, socket] { serve(*socket); });
  }
}

void LoopbackServer::serve(PolledSocket& socket) {
  {
    std::unique_ptr<ServerChannel> channel;
    if (layer_ != nullptr) {
      channel = layer_->open(socket);  // none when the client refused the handshake
    } else {
      channel = std::make_unique<PlainChannel>(socket);
    }
    const bool ready = channel != nullptr;
    std::string pending;
    char buffer[64 * 1024];
    // A refused layer handshake makes ready false and goes straight to deregistering the socket.
    while (ready && !stopping_) {
      // Read one request: the head up to the empty line, then the announced body. A client that
      // sends no complete head within the idle time (a SOCKS greeting, say) is answered with
      // what it sent.
      RecordedRequest request;
      std::size_t head_end = std::string::npos;
      bool closed = false;
      while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        // A read that finds the connection closed, failed, idle for 1500 ms or stopping ends the
        // head search.
        std::ptrdiff_t n =
            channel->read(buffer, sizeof buffer, std::chrono::milliseconds(1500), stopping_);
        if (n <= 0) {
          closed = true;
          break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      // The connection ended between requests: nothing is recorded or answered.
      if (closed && pending.empty()) break;
      if (head_end != std::string::npos) {
        parse_head(request, std::string_view(pending).substr(0, head_end + 4));
        std::size_t body_size = 0;
        try {
          body_size = announced_length(request);
        } catch (const std::exception&) {
          body_size = 0;
        }
        // With the empty line found at 20 and Content-Length 5, total is 20 + 4 + 5 = 29.
        std::size_t total = head_end + 4 + body_size;
        while (pending.size() < total) {
          std::ptrdiff_t n =
              channel->read(buffer, sizeof buffer, std::chrono::milliseconds(1500), stopping_);
          if (n <= 0) break;
          pending.append(buffer, static_cast<std::size_t>(n));
        }
        // If the connection ends before the whole body arrives, the request keeps only what came.
        total = std::min(total, pending.size());
        request.raw = pending.substr(0, total);
        request.body = request.raw.substr(head_end + 4);
        pending.erase(0, total);
      } else {
        // An incomplete head is recorded as raw bytes with no method, answered, and then the
        // connection ends.
        request.raw = std::move(pending);
        pending.clear();
        closed = true;
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      // Without a responder the reply is empty: nothing is written and the connection stays open
      // unless it had closed.
      ScriptedReply reply = responder_ ? responder_(request) : ScriptedReply{};
      if (reply.delay.count() > 0 && !wait_or_stop(reply.delay)) break;
      std::string_view bytes = reply.bytes;
      // cut_after 10 on a 30-byte reply writes bytes 0 to 9, waits `stall`, and closes.
      bool cut = reply.cut_after < bytes.size();
      if (cut) bytes = bytes.substr(0, reply.cut_after);
      if (!channel->write(bytes, stopping_)) break;
      if (cut) {
        wait_or_stop(reply.stall);
        break;
      }
      if (!reply.drip.empty()) {
        // Ends when the server stops or a write fails, then the connection closes.
        while (wait_or_stop(reply.drip_interval) && channel->write(reply.drip, stopping_)) {
        }
        break;
      }
      if (reply.close || closed) break;
    }
  }
  // Runs after the channel is gone, so the destructor no longer shuts this socket down.
  std::lock_guard lock(mutex_);
  open_sockets_.erase(std::remove(open_sockets_.begin(), open_sockets_.end(), &socket),
                      open_sockets_.end());
}

}  // namespace postern::testing
