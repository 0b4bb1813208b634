// The extra CA file added to OpenSSL's certificate store of each connection.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "net/extra_ca.h"

namespace postern {
namespace {

CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  const auto* file = static_cast<const std::string*>(user);
  // A missing or unreadable file adds nothing; the system's store still applies.
  X509_STORE_load_file(store, file->c_str());
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace

bool trust_extra_ca(CURL* curl, const std::string& file) {
  // `file` outlives the transfer: it belongs to the caller's request.
  return curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, static_cast<const void*>(&file)) == CURLE_OK;
}

}  // namespace postern
