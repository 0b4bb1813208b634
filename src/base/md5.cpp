/*
 * Computes MD5 digests as lower-case hex through Md5Engine. md5_hex hashes a buffer in one update.
 * md5_file_hex streams a file in 1 MiB pieces and checks the stop token before each one.
 * finish_hex turns the engine's 16-byte digest into 32 hex digits.
 */
#include "base/md5.h"

#include <fstream>
#include <vector>

#include "base/md5_engine.h"

namespace postern {
namespace {

std::optional<std::string> finish_hex(detail::Md5Engine& md5) {
  auto digest = md5.finish();
  if (!digest) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest->size() * 2);
  for (std::uint8_t byte : *digest) {
    // High nibble first: 0xA5 gives "a5".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

}  // namespace

std::string md5_hex(ByteView data) {
  detail::Md5Engine md5;
  md5.update(data.data(), data.size());
  // An engine failure gives an empty string here, not nullopt.
  return finish_hex(md5).value_or(std::string{});
}

std::optional<std::string> md5_file_hex(const std::filesystem::path& file, std::stop_token stop) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  detail::Md5Engine md5;
  std::vector<char> buffer(1 << 20);
  while (in) {
    // A stop request is seen before each piece, so it takes effect within one 1 MiB read.
    if (stop.stop_requested()) return std::nullopt;
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The final short read passes only gcount bytes; an empty file hashes no data.
    md5.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return finish_hex(md5);
}

}  // namespace postern
