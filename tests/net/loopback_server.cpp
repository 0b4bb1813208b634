#include "net/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace postern::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A connection's byte stream, plain or TLS.
class Channel {
 public:
  Channel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Channel() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }

  // Waits up to `idle` for data; >0 bytes read, 0 closed or idle, -1 stop.
  long read(char* buffer, std::size_t size, std::chrono::milliseconds idle,
            const std::atomic<bool>& stopping) {
    auto deadline = std::chrono::steady_clock::now() + idle;
    while (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      if (stopping) return -1;
      if (std::chrono::steady_clock::now() >= deadline) return 0;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, 20);
      if (ready > 0) break;
      if (ready < 0) return 0;
    }
    if (ssl_ != nullptr) {
      int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      return n > 0 ? n : 0;
    }
    ssize_t n = ::recv(fd_, buffer, size, 0);
    return n > 0 ? n : 0;
  }

  bool write(std::string_view data) {
    while (!data.empty()) {
      long n = 0;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      } else {
        n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Splits a complete head into request line fields and header block.
void parse_head(RecordedRequest& request, std::string_view head) {
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t space = line.find(' ');
  std::size_t second = line.find(' ', space == std::string_view::npos ? 0 : space + 1);
  if (space != std::string_view::npos && second != std::string_view::npos) {
    request.method = std::string(line.substr(0, space));
    request.target = std::string(line.substr(space + 1, second - space - 1));
  }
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

std::size_t announced_length(const RecordedRequest& request) {
  std::string value = request.header("Content-Length");
  if (value.empty()) return 0;
  return static_cast<std::size_t>(std::stoull(value));
}

}  // namespace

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

std::string http_reply(std::string_view status, const std::vector<std::string>& headers,
                       std::string_view body, bool content_length) {
  std::string reply = "HTTP/1.1 " + std::string(status) + "\r\n";
  for (const std::string& line : headers) reply += line + "\r\n";
  if (content_length) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  reply += "\r\n";
  reply += body;
  return reply;
}

TlsIdentity::TlsIdentity() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  bool fine = key != nullptr && certificate != nullptr && context != nullptr;
  if (fine) {
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      fine = fine && extension != nullptr && X509_add_ext(certificate, extension, -1) == 1;
      X509_EXTENSION_free(extension);
    }
    fine = fine && X509_sign(certificate, key, EVP_sha256()) > 0;
    fine = fine && SSL_CTX_use_certificate(context, certificate) == 1 &&
           SSL_CTX_use_PrivateKey(context, key) == 1;
    BIO* pem = BIO_new(BIO_s_mem());
    if (fine && pem != nullptr && PEM_write_bio_X509(pem, certificate) == 1) {
      char* data = nullptr;
      long size = BIO_get_mem_data(pem, &data);
      certificate_pem_.assign(data, static_cast<std::size_t>(size));
    }
    BIO_free(pem);
    BIO* key_pem = BIO_new(BIO_s_mem());
    if (fine && key_pem != nullptr &&
        PEM_write_bio_PrivateKey(key_pem, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
      char* data = nullptr;
      long size = BIO_get_mem_data(key_pem, &data);
      private_key_pem_.assign(data, static_cast<std::size_t>(size));
    }
    BIO_free(key_pem);
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  if (fine && !certificate_pem_.empty()) {
    context_ = context;
  } else {
    SSL_CTX_free(context);
  }
}

TlsIdentity::~TlsIdentity() {
  SSL_CTX_free(context_);
}

LoopbackServer::LoopbackServer(Responder responder, const TlsIdentity* tls)
    : responder_(std::move(responder)), tls_(tls) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes workers blocked in a TLS handshake or a write.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string LoopbackServer::host_port() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackServer::url(std::string_view path) const {
  return std::string(tls_ != nullptr ? "https://" : "http://") + host_port() + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackServer::wait_or_stop(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  SSL* ssl = nullptr;
  bool ready = true;
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_->context());
    SSL_set_fd(ssl, fd);
    // A client that refuses the certificate ends the handshake here.
    if (SSL_accept(ssl) != 1) {
      ready = false;
      SSL_free(ssl);
      ssl = nullptr;
      ERR_clear_error();
    }
  }
  {
    Channel channel(fd, ssl);
    std::string pending;
    char buffer[64 * 1024];
    while (ready && !stopping_) {
      // Read one request: the head up to the empty line, then the announced body. A client that
      // sends no complete head within the idle time (a SOCKS greeting, say) is answered with
      // what it sent.
      RecordedRequest request;
      std::size_t head_end = std::string::npos;
      bool closed = false;
      while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        long n = channel.read(buffer, sizeof buffer, std::chrono::milliseconds(1500), stopping_);
        if (n <= 0) {
          closed = true;
          break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      if (closed && pending.empty()) break;
      if (head_end != std::string::npos) {
        parse_head(request, std::string_view(pending).substr(0, head_end + 4));
        std::size_t body_size = 0;
        try {
          body_size = announced_length(request);
        } catch (const std::exception&) {
          body_size = 0;
        }
        std::size_t total = head_end + 4 + body_size;
        while (pending.size() < total) {
          long n = channel.read(buffer, sizeof buffer, std::chrono::milliseconds(1500), stopping_);
          if (n <= 0) break;
          pending.append(buffer, static_cast<std::size_t>(n));
        }
        total = std::min(total, pending.size());
        request.raw = pending.substr(0, total);
        request.body = request.raw.substr(head_end + 4);
        pending.erase(0, total);
      } else {
        request.raw = std::move(pending);
        pending.clear();
        closed = true;
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      ScriptedReply reply = responder_ ? responder_(request) : ScriptedReply{};
      if (reply.delay.count() > 0 && !wait_or_stop(reply.delay)) break;
      std::string_view bytes = reply.bytes;
      bool cut = reply.cut_after < bytes.size();
      if (cut) bytes = bytes.substr(0, reply.cut_after);
      if (!channel.write(bytes)) break;
      if (cut) {
        wait_or_stop(reply.stall);
        break;
      }
      if (!reply.drip.empty()) {
        while (wait_or_stop(reply.drip_interval) && channel.write(reply.drip)) {
        }
        break;
      }
      if (reply.close || closed) break;
    }
  }
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace postern::testing
