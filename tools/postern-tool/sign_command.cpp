// postern-tool sign: the detached Ed25519 signature of a launcher file, which a launcher built
// with the matching public key checks before it starts a self-update.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"

namespace postern::tool {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Returns 2 so callers can write "return usage()".
int usage() {
  std::fputs("usage: postern-tool sign --key PRIVATE.pem FILE\n", stderr);
  return 2;
}

Key read_private_key(const std::string& file) {
  // The Key owns the EVP_PKEY and frees it with EVP_PKEY_free. It comes back null when the file
  // cannot be opened or holds no PEM private key.
  Key key(nullptr, &EVP_PKEY_free);
  FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return key;
  key.reset(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr));
  std::fclose(in);
  return key;
}

}  // namespace

int sign_command(const Args& args) {
  // Only the exact form "--key KEYFILE FILE" is accepted, in that order.
  if (args.size() != 3 || args[0] != "--key") return usage();
  const std::string& file = args[2];
  const Key key = read_private_key(args[1]);
  // A readable PEM key of another type, such as RSA, is refused in the same way as an unreadable
  // one.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    std::fprintf(stderr, "postern-tool: %s holds no Ed25519 private key (PEM)\n", args[1].c_str());
    return 1;
  }
  std::ifstream in(file, std::ios::binary);
  // The whole file is held in memory because Ed25519 under EVP is signed in one EVP_DigestSign
  // call, with no separate digest: the digest argument of EVP_DigestSignInit is null.
  const std::vector<unsigned char> message((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
  // A file that cannot be opened sets failbit without eof and is reported. A normal read to the
  // end sets eof and passes.
  if (!in.eof() && !in) {
    std::fprintf(stderr, "postern-tool: cannot read %s\n", file.c_str());
    return 1;
  }

  // An Ed25519 signature is 64 bytes, and EVP_DigestSign sets length to the bytes it actually
  // wrote.
  std::array<unsigned char, 64> signature{};
  std::size_t length = signature.size();
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
          1) {
    std::fputs("postern-tool: signing failed\n", stderr);
    return 1;
  }
  // The signature is written beside the signed file with ".sig" appended, for example launcher.exe
  // becomes launcher.exe.sig.
  std::ofstream out(file + ".sig", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(signature.data()), static_cast<std::streamsize>(length));
  out.flush();
  if (!out) {
    std::fprintf(stderr, "postern-tool: cannot write %s.sig\n", file.c_str());
    return 1;
  }

  // The public key as the build profile takes it (POSTERN_UPDATE_PUBLIC_KEY).
  std::array<unsigned char, 32> public_key{};
  std::size_t public_length = public_key.size();
  // A 32-byte Ed25519 public key prints as 64 lowercase hex digits. If it cannot be extracted,
  // nothing is printed and the command still returns 0.
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &public_length) == 1) {
    std::string hex;
    for (std::size_t i = 0; i < public_length; ++i) {
      static constexpr char kDigits[] = "0123456789abcdef";
      // The high nibble comes first, so a byte 0x3A prints as "3a".
      hex += kDigits[public_key[i] >> 4];
      hex += kDigits[public_key[i] & 0x0F];
    }
    std::printf("%s.sig written; public key %s\n", file.c_str(), hex.c_str());
  }
  return 0;
}

}  // namespace postern::tool
