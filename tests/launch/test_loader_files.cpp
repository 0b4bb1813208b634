// The files the launcher carries for a loader-path launch, as it reads them from itself.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/files.h"
#include "launch/launch_sequence.h"

namespace postern {
namespace {

std::uint32_t little_endian(const Bytes& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes.at(at + i);
  return value;
}

TEST(LoaderFiles, TheLauncherCarriesTheLoaderProgramItsPictureAndTheLibraryPlaceholder) {
  const auto files = embedded_loader_files();
  ASSERT_TRUE(files.has_value());

  // The loader program is the one built beside the launcher, byte for byte.
  const auto built = read_file(POSTERN_LOADER_STUB);
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(files->client_dat == *built);

  // A 550 x 100, 24-bit, uncompressed BMP of 165,256 bytes whose pixels start after the header.
  const Bytes& picture = files->progress_bmp;
  ASSERT_EQ(picture.size(), 165'256u);
  EXPECT_EQ(picture[0], 'B');
  EXPECT_EQ(picture[1], 'M');
  EXPECT_EQ(little_endian(picture, 2, 4), 165'256u);
  EXPECT_EQ(little_endian(picture, 10, 4), 54u);
  EXPECT_EQ(little_endian(picture, 14, 4), 40u);
  EXPECT_EQ(little_endian(picture, 18, 4), 550u);
  EXPECT_EQ(little_endian(picture, 22, 4), 100u);
  EXPECT_EQ(little_endian(picture, 28, 2), 24u);
  EXPECT_EQ(little_endian(picture, 30, 4), 0u);
  EXPECT_LE(54u + 1652u * 100u, picture.size());

  EXPECT_FALSE(files->d3dx_dll.empty());
}

}  // namespace
}  // namespace postern
