#pragma once
// Real TCP peers on 127.0.0.1 for the connection and fetch tests: a login server that accepts
// and holds, one that closes at once, a list server that unscrambles the request path and
// answers with a frame (the ports that misbehave are in loopback_ports.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "support/loopback_ports.h"

namespace postern::testing {

class PolledListener;
class PolledSocket;

class LoopbackPeer {
 public:
  enum class Mode {
    hold,           // accepts, records what arrives, answers only when told
    close_at_once,  // accepts and closes the connection at once
    list_server,    // unscrambles what arrives; a known path gets its answer, then the close
  };
  struct Answer {
    Bytes bytes;
    std::size_t chunk = 0;  // write in chunks of this size (0: all at once)
    std::chrono::milliseconds chunk_pause{0};
    std::chrono::milliseconds delay{0};  // before the first byte
    bool close_after = true;
  };

  explicit LoopbackPeer(Mode mode);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  // A list server's answer to the request path `path` (unscrambled, with its "/").
  void answer(const std::string& path, Answer answer);

  std::uint16_t port() const { return port_; }
  std::size_t accepted() const { return accepted_.load(); }
  // Per connection, in order: the bytes received (unscrambled for a list server).
  std::vector<std::string> received() const;
  // Connections that the other side has closed.
  std::size_t closed_by_client() const { return closed_by_client_.load(); }

  // To every open connection.
  void send_to_all(ByteView bytes);
  // Closes every open connection from this side.
  void close_all();

 private:
  struct Connection {
    Connection();
    explicit Connection(std::unique_ptr<PolledSocket> accepted);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();
    std::unique_ptr<PolledSocket> socket;  // none when closed at once
    bool open = false;
    std::string received;
    bool answered = false;
    bool closed_here = false;
  };
  void accept_loop();
  void serve(std::size_t index);
  void write_answer(PolledSocket& socket, const Answer& answer);

  Mode mode_;
  std::unique_ptr<PolledListener> listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> closed_by_client_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<Connection> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace postern::testing
