/*
 * Checks launcher files against detached Ed25519 signatures with OpenSSL: a 64-digit hex key
 * becomes 32 raw bytes, the whole file is read into memory, and a one-shot EVP_DigestVerify
 * decides whether the signature fits.
 */
#include "update/signature.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace postern {
namespace {

// Gives a digit's value 0 to 15, or -1 for any other character, which makes the caller refuse the
// key.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Ed25519PublicKey> ed25519_key_from_hex(std::string_view hex) {
  Ed25519PublicKey key{};
  // Two digits per byte, high first: "aF" gives 10 * 16 + 15 = 175.
  if (hex.size() != key.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

bool ed25519_file_signed(const Ed25519PublicKey& key, const std::filesystem::path& file,
                         ByteView signature) {
  if (signature.size() != kEd25519SignatureBytes) return false;
  // Ed25519 signs the message as a whole (no streaming form); a launcher is a few megabytes.
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const Bytes message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file is normal; only a real read error refuses.
  if (in.bad()) return false;

  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      &EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (!public_key || !context) return false;
  // No digest is named, since Ed25519 hashes the message itself.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) {
    return false;
  }
  // Only 1 means the signature fits; 0 and any error value give false.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace postern
