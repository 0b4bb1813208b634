// MD5 through Windows' own cryptography (BCrypt).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "base/md5_engine.h"

namespace postern::detail {

// Holds the provider and hash handles; ok records whether every step so far succeeded, and once
// false no later step calls BCrypt.
struct Md5Engine::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;

  State() {
    // The hash is created only when the provider opened; handles that were never made stay null,
    // and the destructor skips them.
    ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) &&
         BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  }
  ~State() {
    // The hash object goes before the provider it was created from.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
  // Copying is deleted because two copies would free the same handles.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Md5Engine::Md5Engine() : state_(std::make_unique<State>()) {}
Md5Engine::~Md5Engine() = default;

void Md5Engine::update(const void* data, std::size_t size) {
  // BCryptHashData takes 32-bit lengths: a larger block goes in parts.
  auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
  while (state_->ok && size > 0) {
    // With 64-bit sizes, a 5 GiB block goes in as 4294967295 bytes, then 1073741825.
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
    state_->ok = BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, part, 0));
    bytes += part;
    size -= part;
  }
}

std::optional<std::array<std::uint8_t, 16>> Md5Engine::finish() {
  std::array<std::uint8_t, 16> out{};
  // A failure in any earlier update makes finish fail without calling BCryptFinishHash.
  if (!state_->ok || !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, out.data(),
                                                      static_cast<ULONG>(out.size()), 0))) {
    return std::nullopt;
  }
  return out;
}

}  // namespace postern::detail
