#include "net/loopback_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>

#include "support/polled_socket.h"

namespace postern::testing {
namespace {

// A connection's bytes through TLS, on the connection's socket in blocking mode (the server
// wakes a blocked handshake or write by shutting the socket down).
class TlsChannel : public ServerChannel {
 public:
  // Owns the SSL session but not the descriptor, which stays with the PolledSocket.
  TlsChannel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~TlsChannel() override {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  std::ptrdiff_t read(char* buffer, std::size_t size, std::chrono::milliseconds idle,
                      const std::atomic<bool>& stopping) override {
    const auto deadline = std::chrono::steady_clock::now() + idle;
    // SSL_pending counts decrypted bytes already buffered; those are read at once, since polling
    // the socket would not see them.
    while (SSL_pending(ssl_) == 0) {
      if (stopping) return -1;
      if (std::chrono::steady_clock::now() >= deadline) return 0;
      pollfd p{fd_, POLLIN, 0};
      // Short polls let the stop flag and the idle deadline be checked every 20 ms.
      const int ready = ::poll(&p, 1, 20);
      if (ready > 0) break;
      if (ready < 0) return 0;
    }
    const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
    // A clean close and any error both become 0, which serve takes as the connection closing.
    return n > 0 ? n : 0;
  }

  bool write(std::string_view data, const std::atomic<bool>& stopping) override {
    while (!data.empty() && !stopping) {
      const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      // The socket is blocking, so a write either progresses or fails once the server shuts the
      // socket down.
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return data.empty();
  }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

// The certificate is X.509 v3 (version value 2), serial 1, valid from an hour ago to a day ahead,
// with subject and issuer the same name, so it signs itself. `fine` turns false at the first
// failed step, and later steps are skipped.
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
  // The key and certificate are freed here; the context took its own references when it was given
  // them.
  X509_free(certificate);
  EVP_PKEY_free(key);
  // context_ is set only when every step succeeded; otherwise it stays null and open refuses every
  // connection.
  if (fine && !certificate_pem_.empty()) {
    context_ = context;
  } else {
    SSL_CTX_free(context);
  }
}

TlsIdentity::~TlsIdentity() {
  SSL_CTX_free(context_);
}

std::unique_ptr<ServerChannel> TlsIdentity::open(PolledSocket& socket) const {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  asio::error_code error;
  // The handshake and TlsChannel's writes call OpenSSL directly on the descriptor, which needs
  // blocking mode; the server's socket shutdown is what wakes them.
  socket.socket().non_blocking(false, error);
  if (error || context_ == nullptr) return nullptr;
  const int fd = socket.socket().native_handle();
  SSL* ssl = SSL_new(context_);
  if (ssl == nullptr) return nullptr;
  SSL_set_fd(ssl, fd);
  // A client that refuses the certificate ends the handshake here.
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    // Clears this thread's OpenSSL error queue so a refused handshake leaves no errors for later
    // calls.
    ERR_clear_error();
    return nullptr;
  }
  return std::make_unique<TlsChannel>(fd, ssl);
}

}  // namespace postern::testing
