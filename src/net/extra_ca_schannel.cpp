// The extra CA file on Schannel. libcurl's Schannel backend verifies against its CA bundle alone
// once one is given, so the bundle it gets holds the system's root certificates (the current
// user's and the machine's "ROOT" stores, as PEM) followed by the file's: the file's CAs are
// trusted besides the system's, as on Linux, and verification stays on.
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "base/bytes.h"
#include "base/text_codecs.h"
#include "net/extra_ca.h"

namespace postern {
namespace {

std::string pem_of(const CERT_CONTEXT& certificate) {
  const ByteView der(certificate.pbCertEncoded, certificate.cbCertEncoded);
  const std::string base64 = base64_encode(der);
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

// The system's trusted roots as one PEM text, read once.
const std::string& system_roots() {
  static std::once_flag once;
  static std::string roots;
  std::call_once(once, [] {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return;
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr);
         certificate != nullptr; certificate = CertEnumCertificatesInStore(store, certificate)) {
      roots += pem_of(*certificate);
    }
    CertCloseStore(store, 0);
  });
  return roots;
}

}  // namespace

bool trust_extra_ca(CURL* curl, const std::string& file) {
  // A missing or unreadable file adds nothing; the system's store still applies.
  std::ifstream in(std::filesystem::path(std::u8string(file.begin(), file.end())),
                   std::ios::binary);
  if (!in) return true;
  std::ostringstream text;
  text << in.rdbuf();
  std::string bundle = system_roots() + text.str();
  curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
  return curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

}  // namespace postern
