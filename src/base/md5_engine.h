#pragma once
// The MD5 computation of the system's cryptography, behind md5.h: OpenSSL on Linux
// (md5_openssl.cpp), BCrypt on Windows (md5_bcrypt.cpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace postern::detail {

class Md5Engine {
 public:
  Md5Engine();
  ~Md5Engine();
  Md5Engine(const Md5Engine&) = delete;
  Md5Engine& operator=(const Md5Engine&) = delete;

  void update(const void* data, std::size_t size);
  // The digest, or nothing when any step failed.
  std::optional<std::array<std::uint8_t, 16>> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace postern::detail
