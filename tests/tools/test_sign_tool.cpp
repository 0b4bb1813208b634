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

// Runs postern-tool sign in the sandbox with the words after "sign".
class SignTool : public testing::Sandbox {
 protected:
  testing::CommandRun run(const std::string& words) {
    return testing::run_command(testing::shell_word(POSTERN_TOOL) + " sign " + words,
                                dir() / "stderr");
  }

  // A fresh Ed25519 private key in PEM, as `openssl genpkey -algorithm ed25519` writes it.
  fs::path private_key() {
    // The key context is freed by its unique_ptr; the key itself is freed by hand once its PEM
    // text is in the memory BIO.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(context.get()), 1);
    EXPECT_EQ(EVP_PKEY_keygen(context.get(), &key), 1);
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
    // No cipher and no passphrase, so the PEM is unencrypted.
    EXPECT_EQ(PEM_write_bio_PrivateKey(pem.get(), key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    EVP_PKEY_free(key);
    char* text = nullptr;
    // The BIO's buffer has no terminating NUL, so its length bounds the text, which is written to
    // disk before the BIO is freed.
    const long length = BIO_get_mem_data(pem.get(), &text);
    return write("private.pem", std::string_view(text, static_cast<std::size_t>(length)));
  }
};

TEST_F(SignTool, WritesASignatureTheLauncherAccepts) {
  const fs::path key = private_key();
  const fs::path launcher = write("postern", std::string(70'000, 'L'));
  const testing::CommandRun signed_run =
      run("--key " + testing::shell_word(key) + " " + testing::shell_word(launcher));
  ASSERT_EQ(signed_run.status, 0);

  const std::string marker = "public key ";
  const auto at = signed_run.output.find(marker);
  ASSERT_NE(at, std::string::npos) << signed_run.output;
  // The public key is the 64 hex characters after "public key " in the output.
  const auto public_key = ed25519_key_from_hex(signed_run.output.substr(at + marker.size(), 64));
  ASSERT_TRUE(public_key);
  // The signature lies beside the signed file, under its name with ".sig" added.
  const Bytes signature = testing::read_file(dir() / "postern.sig");
  EXPECT_EQ(signature.size(), kEd25519SignatureBytes);
  EXPECT_TRUE(ed25519_file_signed(*public_key, launcher, signature));

  // Same size, other bytes: the signature no longer matches.
  write("postern", std::string(70'000, 'M'));
  EXPECT_FALSE(ed25519_file_signed(*public_key, launcher, signature));
}

TEST_F(SignTool, RefusesWhatIsNoEd25519Key) {
  const fs::path launcher = write("postern", "launcher");
  const fs::path not_a_key = write("key.pem", "not a key");
  EXPECT_EQ(
      run("--key " + testing::shell_word(not_a_key) + " " + testing::shell_word(launcher)).status,
      1);
  // Without --key the command line is refused with status 2; neither run leaves a signature.
  EXPECT_EQ(run(testing::shell_word(launcher)).status, 2);
  EXPECT_FALSE(fs::exists(dir() / "postern.sig"));
}

}  // namespace
}  // namespace postern
