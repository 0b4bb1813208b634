#pragma once
// A scripted HTTP server on 127.0.0.1 for the network tests. It records every request exactly
// as the bytes arrived (so header blocks, cookie lines and bodies can be compared byte for byte)
// and answers each with raw bytes from a responder: any status line, headers in any order, no
// Content-Length, a delay before the answer, a stall or a close in the middle of the body.
// Optionally it speaks TLS with a self-signed certificate made at start. It can also trickle a
// reply or send one without end.
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"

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

// A self-signed certificate for 127.0.0.1 (subject alternative name IP:127.0.0.1).
class TlsIdentity {
 public:
  TlsIdentity();
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  bool ok() const { return context_ != nullptr; }
  // PEM text of the certificate, to be trusted as a CA file.
  const std::string& certificate_pem() const { return certificate_pem_; }
  // PEM text of the private key, for a server of another program that shows this certificate.
  const std::string& private_key_pem() const { return private_key_pem_; }
  SSL_CTX* context() const { return context_; }

 private:
  SSL_CTX* context_ = nullptr;
  std::string certificate_pem_;
  std::string private_key_pem_;
};

// A test in a sandbox folder with a TLS identity, whose certificate is trusted through the CA
// file `ca_file_` (as an operator's build profile would name it).
class TlsSandbox : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ASSERT_TRUE(identity_.ok());
    ca_file_ = write("ca.pem", identity_.certificate_pem()).string();
  }
  TlsIdentity identity_;
  std::string ca_file_;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(Responder responder, const TlsIdentity* tls = nullptr);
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
  void serve(int fd);
  bool wait_or_stop(std::chrono::milliseconds duration);

  Responder responder_;
  const TlsIdentity* tls_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace postern::testing
