#pragma once
// The compressed container: magic 0x033E0F0D and the uncompressed length, both 32-bit
// little-endian, then a zlib stream. It carries server list documents, the embedded files,
// Client.lib and the client package.
#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace postern {

inline constexpr std::uint32_t kContainerMagic = 0x033E0F0D;
// Larger claims are refused rather than allocated: nothing the launcher carries comes near it.
inline constexpr std::uint32_t kContainerMaxLength = 1u << 30;

// zlib level -1 is zlib's default.
Bytes pack_container(ByteView plain, int level = -1);
// Empty when the input is shorter than the header, has another magic, claims more than
// kContainerMaxLength, or its stream is damaged or does not hold exactly the length it claims.
Bytes unpack_container(ByteView container);
// The same with a lower cap on the length, for callers that must tell a container that holds
// nothing (an empty result) from one that does not unpack (nullopt).
std::optional<Bytes> unpack_container(ByteView container, std::uint32_t max_length);

// How the launcher carries files inside itself: a container enciphered with RC4 under a
// one-character key. Empty when either step fails.
Bytes unpack_embedded(ByteView stored, char key);
Bytes pack_embedded(ByteView plain, char key);

}  // namespace postern
