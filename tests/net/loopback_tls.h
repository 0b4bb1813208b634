#pragma once
// TLS for the scripted HTTP server: a self-signed certificate made at start, which the server
// shows to every client (OpenSSL's libssl; the Linux build only).
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "net/loopback_server.h"
#include "support/sandbox.h"

namespace postern::testing {

// A self-signed certificate for 127.0.0.1 (subject alternative name IP:127.0.0.1); as the layer
// of a LoopbackServer, the server speaks TLS with it.
class TlsIdentity : public ConnectionLayer {
 public:
  TlsIdentity();
  ~TlsIdentity() override;
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  bool ok() const { return context_ != nullptr; }
  // PEM text of the certificate, to be trusted as a CA file.
  const std::string& certificate_pem() const { return certificate_pem_; }
  // PEM text of the private key, for a server of another program that shows this certificate.
  const std::string& private_key_pem() const { return private_key_pem_; }
  SSL_CTX* context() const { return context_; }

  std::unique_ptr<ServerChannel> open(PolledSocket& socket) const override;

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

}  // namespace postern::testing
