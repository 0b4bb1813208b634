/*
 * Gives each test a new folder under the system's temporary directory, named with a random suffix,
 * and removes it with everything in it afterwards. write creates any missing folders and stores
 * bytes in binary mode, and read_file reads them back the same way.
 */
#include "support/sandbox.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

namespace postern::testing {

std::string random_suffix() {
  std::random_device seed;
  // Two 32-bit draws from random_device are joined into one 64-bit seed.
  std::mt19937_64 random(static_cast<std::uint64_t>(seed()) << 32 ^ seed());
  char text[16];
  std::snprintf(text, sizeof text, "%012llx",
                static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
  return text;
}

void Sandbox::SetUp() {
  // A new folder of a random name: create_directory is false when the name is taken.
  const auto temp = std::filesystem::temp_directory_path();
  // Up to 32 names are tried before giving up.
  for (int attempt = 0; attempt < 32 && dir_.empty(); ++attempt) {
    const auto candidate = temp / ("postern-test-" + random_suffix());
    if (std::filesystem::create_directory(candidate)) dir_ = candidate;
  }
  // A failed assertion in SetUp ends the test before its body runs.
  ASSERT_FALSE(dir_.empty()) << "no temporary folder in " << temp;
}

void Sandbox::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path Sandbox::write(const std::filesystem::path& relative, ByteView contents) {
  auto file = dir_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(contents.data()),
            static_cast<std::streamsize>(contents.size()));
  return file;
}

Bytes read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace postern::testing
