// postern-tool sign, run as the operator runs it; the launcher's own check reads what it writes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <cstdio>
#include <memory>

#include "support/sandbox.h"
#include "update/signature.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

class SignTool : public testing::Sandbox {
 protected:
  testing::CommandRun run(const std::string& words) {
    return testing::run_command(std::string(POSTERN_TOOL) + " sign " + words, dir() / "stderr");
  }

  // A fresh Ed25519 private key in PEM, as `openssl genpkey -algorithm ed25519` writes it.
  fs::path private_key() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(context.get()), 1);
    EXPECT_EQ(EVP_PKEY_keygen(context.get(), &key), 1);
    const fs::path file = dir() / "private.pem";
    FILE* out = std::fopen(file.c_str(), "wb");
    EXPECT_EQ(PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    std::fclose(out);
    EVP_PKEY_free(key);
    return file;
  }
};

TEST_F(SignTool, WritesASignatureTheLauncherAccepts) {
  const fs::path key = private_key();
  const fs::path launcher = write("postern", std::string(70'000, 'L'));
  const testing::CommandRun signed_run =
      run("--key '" + key.string() + "' '" + launcher.string() + "'");
  ASSERT_EQ(signed_run.status, 0);

  const std::string marker = "public key ";
  const auto at = signed_run.output.find(marker);
  ASSERT_NE(at, std::string::npos) << signed_run.output;
  const auto public_key = ed25519_key_from_hex(signed_run.output.substr(at + marker.size(), 64));
  ASSERT_TRUE(public_key);
  const Bytes signature = testing::read_file(dir() / "postern.sig");
  EXPECT_EQ(signature.size(), kEd25519SignatureBytes);
  EXPECT_TRUE(ed25519_file_signed(*public_key, launcher, signature));

  write("postern", std::string(70'000, 'M'));
  EXPECT_FALSE(ed25519_file_signed(*public_key, launcher, signature));
}

TEST_F(SignTool, RefusesWhatIsNoEd25519Key) {
  const fs::path launcher = write("postern", "launcher");
  const fs::path not_a_key = write("key.pem", "not a key");
  EXPECT_EQ(run("--key '" + not_a_key.string() + "' '" + launcher.string() + "'").status, 1);
  EXPECT_EQ(run("'" + launcher.string() + "'").status, 2);
  EXPECT_FALSE(fs::exists(dir() / "postern.sig"));
}

}  // namespace
}  // namespace postern
