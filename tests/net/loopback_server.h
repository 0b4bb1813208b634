#pragma once
// A scripted HTTP server on 127.0.0.1 for the network tests. It records every request exactly
// as the bytes arrived (so header blocks, cookie lines and bodies can be compared byte for byte)
// and answers each with raw bytes from a responder: any status line, headers in any order, no
// Content-Length, a delay before the answer, a stall or a close in the middle of the body.
// It can also trickle a reply or send one without end. A connection layer (TLS, in
// net/loopback_tls.h) may stand between the connection and HTTP.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace postern::testing {

struct RecordedRequest {
  std::string raw;     // the bytes as received: head and body
  std::string method;  // empty when no request line arrived
  std::string target;
  // The header lines between the request line and the empty line, CR LF separated.
  std::string header_block;
  std::string body;
  // The first line of the header block named `name` (any letter case), empty when none.
  std::string header(std::string_view name) const;
};

struct ScriptedReply {
  std::string bytes;                   // written as they are
  std::chrono::milliseconds delay{0};  // before the first byte
  // Write only this many bytes, wait `stall`, then close (a stall or a mid-body close).
  std::size_t cut_after = std::string::npos;
  std::chrono::milliseconds stall{0};
  bool close = false;  // close the connection after the reply
  // Then, when not empty, these bytes again and again, `drip_interval` apart, until the client
  // hangs up or the server stops: a peer that trickles, or a body without end.
  std::string drip{};
  std::chrono::milliseconds drip_interval{0};
};

using Responder = std::function<ScriptedReply(const RecordedRequest&)>;

// "HTTP/1.1 <status>\r\n" + each header line + CR LF, Content-Length unless told not to, then the
// body.
std::string http_reply(std::string_view status, const std::vector<std::string>& headers,
                       std::string_view body, bool content_length = true);

class PolledListener;
class PolledSocket;

// One connection's byte stream as the server reads and writes it.
class ServerChannel {
 public:
  virtual ~ServerChannel() = default;
  // Waits up to `idle` for data: >0 bytes read; 0 closed, failed or idle; -1 the server stops.
  virtual std::ptrdiff_t read(char* buffer, std::size_t size, std::chrono::milliseconds idle,
                              const std::atomic<bool>& stopping) = 0;
  // All of it; false when the connection failed or the server stops.
  virtual bool write(std::string_view data, const std::atomic<bool>& stopping) = 0;
};

// What a server puts between an accepted connection and HTTP.
class ConnectionLayer {
 public:
  virtual ~ConnectionLayer() = default;
  // The channel over `socket`, or nullptr when the client refused the layer's handshake.
  virtual std::unique_ptr<ServerChannel> open(PolledSocket& socket) const = 0;
};

class LoopbackServer {
 public:
  // With a layer (TLS) the server's URLs are https ones.
  explicit LoopbackServer(Responder responder, const ConnectionLayer* layer = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (https for a TLS server).
  std::string url(std::string_view path = "/") const;
  std::string host_port() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(PolledSocket& socket);
  bool wait_or_stop(std::chrono::milliseconds duration);

  Responder responder_;
  const ConnectionLayer* layer_;
  std::unique_ptr<PolledListener> listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<RecordedRequest> requests_;
  std::vector<PolledSocket*> open_sockets_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace postern::testing
