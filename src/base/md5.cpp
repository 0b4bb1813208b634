#include "base/md5.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

namespace postern {
namespace {

struct Md5 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;

  void update(const void* data, std::size_t size) {
    ok = ok && EVP_DigestUpdate(ctx.get(), data, size) == 1;
  }
  std::optional<std::string> finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 0x0F];
    }
    return hex;
  }
};

}  // namespace

std::string md5_hex(ByteView data) {
  Md5 md5;
  md5.update(data.data(), data.size());
  return md5.finish().value_or(std::string{});
}

std::optional<std::string> md5_file_hex(const std::filesystem::path& file, std::stop_token stop) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Md5 md5;
  std::vector<char> buffer(1 << 20);
  while (in) {
    if (stop.stop_requested()) return std::nullopt;
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    md5.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return md5.finish();
}

}  // namespace postern
