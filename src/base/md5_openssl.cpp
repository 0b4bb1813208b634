// MD5 through OpenSSL's digest interface.
#include <openssl/evp.h>

#include <algorithm>

#include "base/md5_engine.h"

namespace postern::detail {

struct Md5Engine::State {
  // The context is freed with EVP_MD_CTX_free when the engine goes.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  // Members initialise in order, so ctx exists before this test; ok is false when allocation or
  // initialisation failed.
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
};

Md5Engine::Md5Engine() : state_(std::make_unique<State>()) {}
Md5Engine::~Md5Engine() = default;

void Md5Engine::update(const void* data, std::size_t size) {
  // Once ok is false, no further data is passed to OpenSSL.
  state_->ok = state_->ok && EVP_DigestUpdate(state_->ctx.get(), data, size) == 1;
}

std::optional<std::array<std::uint8_t, 16>> Md5Engine::finish() {
  // The buffer fits any digest; only a 16-byte result is copied out.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length) != 1 ||
      length != 16) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> out{};
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

}  // namespace postern::detail
