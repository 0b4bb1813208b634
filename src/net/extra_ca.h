#pragma once
// The profile's extra CA file, trusted besides the system's certificate store, on the terms of
// the TLS library under libcurl: OpenSSL on Linux (extra_ca_openssl.cpp), Schannel on Windows
// (extra_ca_schannel.cpp). A missing or unreadable file adds nothing; certificates are verified
// either way.
#include <curl/curl.h>

#include <string>

namespace postern {

// Sets `curl` up to trust the certificates of the PEM `file` as well; false when libcurl refused
// an option.
bool trust_extra_ca(CURL* curl, const std::string& file);

}  // namespace postern
