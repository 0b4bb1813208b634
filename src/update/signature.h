#pragma once
// Detached Ed25519 signatures of launcher files: an operator signs a new launcher with its private
// key (postern-tool sign), and a launcher built with the matching public key in its profile
// starts a self-update only when the signature fits.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/bytes.h"

namespace postern {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// A public key written as 64 hexadecimal digits (either case); nullopt for anything else.
std::optional<Ed25519PublicKey> ed25519_key_from_hex(std::string_view hex);

// True when `signature` (64 bytes) is the key's signature of the file's whole content. False when
// the file cannot be read or the signature does not fit.
bool ed25519_file_signed(const Ed25519PublicKey& key, const std::filesystem::path& file,
                         ByteView signature);

}  // namespace postern
