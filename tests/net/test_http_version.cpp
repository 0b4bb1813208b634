// The operations speak HTTP/1.1 even to a server that offers HTTP/2 over TLS: their callers read
// a status line with a reason phrase and header names as the server wrote them, which HTTP/2
// has neither of. The server here is nghttpx (Debian's nghttp2-proxy, installed by the
// bootstrap), which offers both protocols and passes requests to a recording loopback server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "net/http_client.h"
#include "net/loopback_tls.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace postern {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
namespace fs = std::filesystem;

// Asks the kernel for a free loopback port by binding with port zero and reading back the one
// assigned. It returns 0 if bind or getsockname fails. The socket is closed before returning, so
// the port is only free, not reserved, when nghttpx later binds it.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Probes the port with one TCP connect to 127.0.0.1. It counts as up only if the connect succeeds,
// and the probe connection is closed at once.
bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Returns the first of the two paths that is executable, or an empty string if neither is. The
// constructor takes the empty string to mean the program is missing.
std::string find_nghttpx() {
  for (const char* candidate : {"/usr/sbin/nghttpx", "/usr/bin/nghttpx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// nghttpx on 127.0.0.1 with TLS (HTTP/2 and HTTP/1.1 offered by ALPN) in front of `backend`.
class Nghttpx {
 public:
  // Every failure path sets problem_ and returns, leaving the object usable but reporting why. The
  // port is chosen in the initializer list, before the process starts.
  Nghttpx(const fs::path& folder, const testing::TlsIdentity& identity,
          const LoopbackServer& backend)
      : port_(free_port()), log_(folder / "nghttpx.log") {
    const std::string program = find_nghttpx();
    if (program.empty()) {
      problem_ = "nghttpx is missing: scripts/bootstrap installs nghttp2-proxy";
      return;
    }
    // The identity is written into the sandbox folder because nghttpx takes the key and
    // certificate as file paths, passed as its last two arguments.
    const fs::path key = folder / "key.pem";
    const fs::path certificate = folder / "certificate.pem";
    write(key, identity.private_key_pem());
    write(certificate, identity.certificate_pem());
    testing::ChildOptions options;
    options.output = log_;  // its start-up notices, not into the test's output
    if (!process_.start(
            {program, "--conf=/dev/null", "--frontend=127.0.0.1," + std::to_string(port_),
             "--backend=" + backend.host_port().replace(backend.host_port().find(':'), 1, ","),
             "--workers=1", "--no-ocsp", "--no-via", "--errorlog-file=" + log_.string(),
             "--accesslog-file=/dev/null", key.string(), certificate.string()},
            options)) {
      problem_ = "nghttpx could not be started";
      return;
    }
    // The wait ends early if the process dies, so a bad start does not cost the full 20 s.
    testing::wait_until([&] { return accepts_connections(port_) || !process_.running(); }, 20s);
    // Whether the process is running is checked first, so a server that exited reports its error
    // log rather than a timeout.
    if (!process_.running()) {
      problem_ = "nghttpx ended at start: " + to_string(testing::read_file(log_));
    } else if (!accepts_connections(port_)) {
      problem_ = "nghttpx did not listen within 20 s";
    }
  }

  // Its worker process ends with it.
  ~Nghttpx() { process_.terminate(std::chrono::seconds(30)); }

  Nghttpx(const Nghttpx&) = delete;
  Nghttpx& operator=(const Nghttpx&) = delete;

  // Empty when the server is up.
  const std::string& problem() const { return problem_; }
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  // If the file cannot be opened it returns silently, and the failure only shows when nghttpx
  // starts.
  static void write(const fs::path& file, const std::string& text) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }

  std::uint16_t port_;
  fs::path log_;
  testing::ChildProcess process_;
  std::string problem_;
};

// The fixture supplies the sandbox folder through dir(), the TLS identity the server presents, and
// the CA file the clients verify it with.
class HttpVersion : public testing::TlsSandbox {};

TEST_F(HttpVersion, OperationsThatReportStatusOrHeadersSpeakHttp11ToAnHttp2Server) {
  // Each request gets the same reply: status 200, two headers and the 7-byte body "through".
  LoopbackServer backend([](const RecordedRequest&) {
    return ScriptedReply{testing::http_reply(
        "200 OK", {"X-Custom-Header: yes", "Set-Cookie: sid=7; path=/"}, "through")};
  });
  Nghttpx server(dir(), identity_, backend);
  // ASSERT stops the test here, since no request can succeed without the server.
  ASSERT_EQ(server.problem(), "");

  HttpRequestOptions wininet;
  wininet.url = server.url("/w");
  wininet.ca_file = ca_file_;
  const HttpRequestResult w = http_request(wininet);
  EXPECT_EQ(to_string(w.body), "through");
  // The status line must carry "HTTP/1.1" and the reason phrase "OK", which the server can send
  // only if HTTP/1.1 was negotiated.
  EXPECT_TRUE(w.returned_headers.starts_with("HTTP/1.1 200 OK\r\n")) << w.returned_headers;
  EXPECT_NE(w.returned_headers.find("\r\nX-Custom-Header: yes\r\n"), std::string::npos)
      << w.returned_headers;
  // Only the cookie's name and value are expected; the "path=/" attribute is not part of
  // returned_cookies.
  EXPECT_EQ(w.returned_cookies, "sid=7");

  WinhttpRequestOptions winhttp;
  winhttp.url = server.url("/h");
  winhttp.ca_file = ca_file_;
  const WinhttpResult h = winhttp_request(winhttp);
  EXPECT_EQ(h.message, "200 OK");
  EXPECT_EQ(h.text, "through");
  EXPECT_NE(h.returned_headers.find("\r\nX-Custom-Header: yes\r\n"), std::string::npos)
      << h.returned_headers;

  ComHttpRequestOptions com;
  com.url = server.url("/c");
  com.ca_file = ca_file_;
  const ComHttpResult c = com_http_request(com);
  EXPECT_EQ(c.status, 200);
  EXPECT_NE(c.returned_headers.find("X-Custom-Header: yes\r\n"), std::string::npos)
      << c.returned_headers;

  EXPECT_EQ(to_string(plain_http_get(server.url("/p"), {}, {}, ca_file_).body), "through");
  // 7 is the length of "through", the body every request receives.
  EXPECT_EQ(remote_content_length(server.url("/r"), {}, {}, false, ca_file_), 7);
  // Five requests were made, one per operation (/w, /h, /c, /p, /r), and each must have reached
  // the backend through nghttpx.
  EXPECT_EQ(backend.requests().size(), 5u);
}

}  // namespace
}  // namespace postern
