// The verification picture's data and the rules of choosing its regions, without a window.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "account/verification.h"

namespace postern {
namespace {

Bytes little_endian(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(VerificationData, ThePictureTheRegionsAndTheirCountComeApart) {
  const Bytes image = to_bytes("\x89PNG-not-really");
  const std::vector<VerificationRegion> regions{{10, 20, 60, 70}, {-5, 0, 300, 2'000'000'000}};
  const Bytes data = verification_data(image, regions);
  // The layout on the wire: image, 16 bytes a region, the count last.
  EXPECT_EQ(data, concat({image, little_endian(10), little_endian(20), little_endian(60),
                          little_endian(70), little_endian(-5), little_endian(0),
                          little_endian(300), little_endian(2'000'000'000), little_endian(2)}));
  const auto read = read_verification_data(data);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->image, image);
  EXPECT_EQ(read->regions, regions);
}

// Region data is read only when the count is there and its regions fit in front of it; the data
// comes from the login server, so anything else is dropped whole.
TEST(VerificationData, ACountThatDoesNotFitIsDropped) {
  const Bytes region =
      concat({little_endian(1), little_endian(2), little_endian(3), little_endian(4)});
  struct Case {
    const char* what;
    Bytes data;
    std::optional<std::size_t> regions;  // how many regions are read; nothing: dropped
    std::size_t image_size = 0;
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"three bytes", {1, 0, 0}, std::nullopt},
      {"a count of 0 and nothing else", little_endian(0), 0, 0},
      {"a count of 0 after a picture", concat({to_bytes("GIF89a"), little_endian(0)}), 0, 6},
      {"one region and no picture", concat({region, little_endian(1)}), 1, 0},
      {"one region after a picture", concat({to_bytes("pic"), region, little_endian(1)}), 1, 3},
      {"a count of 2 with one region", concat({region, little_endian(2)}), std::nullopt},
      {"a count of 1 with 15 bytes before it", concat({Bytes(15, 7), little_endian(1)}),
       std::nullopt},
      {"a negative count", concat({region, little_endian(-1)}), std::nullopt},
      {"the smallest count",
       concat({region, little_endian(std::numeric_limits<std::int32_t>::min())}), std::nullopt},
      {"the largest count",
       concat({region, little_endian(std::numeric_limits<std::int32_t>::max())}), std::nullopt},
      // 0x10000001 regions of 16 bytes would wrap a 32-bit product to 16.
      {"a count whose size wraps", concat({region, little_endian(0x10000001)}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_verification_data(c.data);
    ASSERT_EQ(read.has_value(), c.regions.has_value());
    if (!read) continue;
    EXPECT_EQ(read->regions.size(), *c.regions);
    EXPECT_EQ(read->image.size(), c.image_size);
  }
}

TEST(VerificationRegions, APointIsInsideOnlyStrictlyWithinTheBorders) {
  const VerificationRegion region{10, 20, 30, 40};
  struct Case {
    int x, y;
    bool inside;
  };
  const Case cases[] = {
      {11, 21, true},  {29, 39, true},  {20, 30, true}, {10, 30, false}, {30, 30, false},
      {20, 20, false}, {20, 40, false}, {9, 30, false}, {20, 41, false}, {10, 20, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(region_contains(region, c.x, c.y), c.inside) << c.x << "," << c.y;
  }
}

// Two regions side by side and a third lying over both.
class VerificationSelectionTest : public ::testing::Test {
 protected:
  const VerificationRegion first{0, 0, 50, 50};
  const VerificationRegion second{100, 0, 150, 50};
  const VerificationRegion across{40, 40, 110, 60};
  VerificationSelection selection{{first, second, across}};
};

TEST_F(VerificationSelectionTest, ChoicesKeepTheirOrderAndAreNeverRepeated) {
  EXPECT_TRUE(selection.choose(120, 20));  // second
  EXPECT_TRUE(selection.choose(20, 20));   // first
  EXPECT_TRUE(selection.choose(125, 25));  // second again: already chosen
  EXPECT_EQ(selection.chosen(), (std::vector<int>{2, 1}));
  EXPECT_EQ(selection.chosen_regions(), (std::vector<VerificationRegion>{second, first}));
  const std::vector<RegionCorner> corners = selection.chosen_corners();
  ASSERT_EQ(corners.size(), 2u);
  EXPECT_EQ(corners[0].left, 100);
  EXPECT_EQ(corners[0].top, 0);
  EXPECT_EQ(corners[1].left, 0);
  EXPECT_EQ(corners[1].top, 0);

  selection.unchoose(130, 10);  // inside the second
  EXPECT_EQ(selection.chosen(), (std::vector<int>{1}));
}

TEST_F(VerificationSelectionTest, APressOnABorderChoosesAndTakesBackNothing) {
  EXPECT_FALSE(selection.choose(50, 20));   // the first's right border
  EXPECT_FALSE(selection.choose(100, 20));  // the second's left border
  EXPECT_FALSE(selection.choose(75, 10));   // between them
  EXPECT_TRUE(selection.chosen().empty());

  selection.choose(20, 20);
  selection.unchoose(0, 20);  // the first's left border
  EXPECT_EQ(selection.chosen(), (std::vector<int>{1}));
}

TEST_F(VerificationSelectionTest, OverlappingRegionsChooseTheFirstAndTakeBackEvery) {
  // (45, 45) is inside the first and the third: choosing takes the first in list order.
  EXPECT_TRUE(selection.choose(45, 45));
  EXPECT_EQ(selection.chosen(), (std::vector<int>{1}));
  selection.choose(80, 50);  // only the third
  EXPECT_EQ(selection.chosen(), (std::vector<int>{1, 3}));
  // Taking back at a point inside both removes both.
  selection.unchoose(45, 45);
  EXPECT_TRUE(selection.chosen().empty());
}

TEST(VerificationLayout, TheWindowIs85PixelsTallerThanThePictureWithTheControls54AboveItsBottom) {
  const VerificationLayout small = verification_layout({200, 80});
  EXPECT_EQ(small.window_height, 165);
  EXPECT_EQ(small.controls_top, 111);
  EXPECT_EQ(small.window_width, kVerificationWindowWidth);
  EXPECT_EQ(small.picture_left, (kVerificationWindowWidth - 200) / 2);
  EXPECT_EQ(small.picture, (PictureSize{200, 80}));

  // A picture wider than the window widens it; an unreadable one leaves the control empty.
  const VerificationLayout wide = verification_layout({kVerificationWindowWidth + 40, 100});
  EXPECT_EQ(wide.window_width, kVerificationWindowWidth + 40);
  EXPECT_EQ(wide.picture_left, 0);
  const VerificationLayout none = verification_layout({0, 0});
  EXPECT_EQ(none.window_height, 85);
  EXPECT_EQ(none.controls_top, 31);
}

}  // namespace
}  // namespace postern
