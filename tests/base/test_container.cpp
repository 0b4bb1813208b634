/*
 * Checks the container format and the cipher and digest code it sits on. pack_container writes
 * four fixed bytes, the plain length as a little-endian 32-bit value and then a packed stream.
 * unpack_container returns the plain bytes, or nothing on damage, and a capped overload returns an
 * optional that tells failure from an empty payload. The embedded form is enciphered with a key
 * and unpacks only with that key.
 */
#include <gtest/gtest.h>

#include "base/container.h"
#include "base/md5.h"
#include "base/rc4.h"
#include "support/sandbox.h"

namespace postern {
namespace {

// Varied but fixed bytes: byte i is (i * 7919) >> 3 cut to 8 bits, so byte 1 is 989 mod 256 = 221.
Bytes sample(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  return data;
}

TEST(Container, RoundTripsAnySizeWithTheDocumentedHeader) {
  for (std::size_t size : {0u, 1u, 100u, 70000u}) {
    Bytes plain = sample(size);
    Bytes packed = pack_container(plain);
    ASSERT_GE(packed.size(), 8u);
    EXPECT_EQ((Bytes{packed.begin(), packed.begin() + 4}), (Bytes{0x0D, 0x0F, 0x3E, 0x03}));
    // Bytes 4 to 7, least significant first, must hold the plain size.
    EXPECT_EQ(packed[4] | packed[5] << 8 | packed[6] << 16 | packed[7] << 24,
              static_cast<int>(size));
    EXPECT_EQ(unpack_container(packed), plain) << size;
  }
}

TEST(Container, DamagedContainersUnpackToNothing) {
  const Bytes good = pack_container(sample(5000));
  auto with = [&](auto change) {
    Bytes copy = good;
    change(copy);
    return copy;
  };
  // Each case changes one thing in a valid container; setting byte 7 to 0x7F claims at least
  // 0x7F000000 bytes.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"shorter than the header", Bytes(good.begin(), good.begin() + 7)},
      {"header only", Bytes(good.begin(), good.begin() + 8)},
      {"other magic", with([](Bytes& b) { b[0] ^= 1; })},
      {"claims more than it holds", with([](Bytes& b) { b[4] += 1; })},
      {"claims less than it holds", with([](Bytes& b) { b[4] -= 1; })},
      {"claims over the cap", with([](Bytes& b) { b[7] = 0x7F; })},
      {"truncated stream", Bytes(good.begin(), good.end() - 10)},
      {"garbage stream", with([](Bytes& b) { std::fill(b.begin() + 8, b.end(), 0xA5); })},
  };
  // The uncapped overload gives an empty result for each failure, the same as for an empty
  // payload.
  for (const auto& [what, bytes] : cases) EXPECT_TRUE(unpack_container(bytes).empty()) << what;
}

TEST(Container, ACapTellsAnEmptyContainerFromOneThatDoesNotUnpack) {
  const Bytes empty = pack_container({});
  ASSERT_TRUE(unpack_container(empty, 100).has_value());
  EXPECT_TRUE(unpack_container(empty, 100)->empty());
  EXPECT_FALSE(unpack_container(Bytes{}, 100).has_value());

  // The length the header claims is judged before anything is inflated.
  const Bytes plain = sample(5000);
  const Bytes packed = pack_container(plain);
  EXPECT_EQ(unpack_container(packed, 5000), plain);
  // A cap equal to the plain size passes and one byte less fails.
  EXPECT_FALSE(unpack_container(packed, 4999).has_value());
  Bytes bomb = pack_container(Bytes(1 << 20, 0));
  // The header claims 1,048,576 bytes against a cap of 65,536, so the container is refused.
  EXPECT_FALSE(unpack_container(bomb, 1 << 16).has_value());
}

TEST(Container, EmbeddedFormIsEncipheredThenUnpackedWithTheSameKey) {
  const Bytes plain = sample(3000);
  const Bytes stored = pack_embedded(plain, 'k');
  EXPECT_NE(Bytes(stored.begin(), stored.begin() + 4), (Bytes{0x0D, 0x0F, 0x3E, 0x03}));
  EXPECT_EQ(unpack_embedded(stored, 'k'), plain);
  // A wrong key gives an empty result rather than wrong bytes.
  EXPECT_TRUE(unpack_embedded(stored, 'j').empty());
}

TEST(Rc4, MatchesPublishedVectors) {
  // RFC 6229 style test vectors (key "Key" / "Wiki").
  auto hex = [](const Bytes& b) {
    std::string out;
    for (auto c : b) out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
    return out;
  };
  EXPECT_EQ(hex(rc4(as_bytes("Key"), as_bytes("Plaintext"))), "BBF316E8D940AF0AD3");
  EXPECT_EQ(hex(rc4(as_bytes("Wiki"), as_bytes("pedia"))), "1021BF0420");
  // RC4 twice with the same key returns the input, since both passes XOR the same keystream.
  EXPECT_EQ(rc4(as_bytes("Key"), rc4(as_bytes("Key"), as_bytes("round trip"))),
            to_bytes("round trip"));
}

class Md5File : public testing::Sandbox {};

TEST_F(Md5File, DigestsAreLowerCaseHexOfTheWholeFile) {
  EXPECT_EQ(md5_hex(as_bytes("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex(as_bytes("The quick brown fox jumps over the lazy dog")),
            "9e107d9d372bb6826bd81d3542a419d6");
  // Larger than the read buffer, so the digest spans several reads.
  Bytes big = sample(3 * 1024 * 1024 + 17);
  EXPECT_EQ(md5_file_hex(write("big.bin", big)), md5_hex(big));
  // A missing file gives no digest at all, not the digest of empty input.
  EXPECT_EQ(md5_file_hex(dir() / "missing.bin"), std::nullopt);
}

}  // namespace
}  // namespace postern
