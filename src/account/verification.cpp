/*
 * Reads and writes a verification picture's data: an image, then its clickable regions as four
 * little-endian 32-bit values each (left, top, right, bottom), then the region count at the very
 * end. read_verification_data works backwards from that trailing count, and verification_data
 * writes the same layout forwards. VerificationSelection keeps 1-based region numbers in click
 * order, so chosen_regions and chosen_corners return them in that order. verification_layout sizes
 * the window around the picture.
 */
#include "account/verification.h"

#include <algorithm>

namespace postern {
namespace {

// Little-endian: bytes 01 00 00 00 read as 1, and FF FF FF FF read as -1. The caller must ensure
// four bytes exist from at.
std::int32_t read_int32(ByteView bytes, std::size_t at) {
  const std::uint32_t value = static_cast<std::uint32_t>(bytes[at]) |
                              static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                              static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                              static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  return static_cast<std::int32_t>(value);
}

void put_int32(Bytes& bytes, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
}

}  // namespace

std::optional<VerificationPicture> read_verification_data(ByteView data) {
  if (data.size() < kVerificationCountSize) return std::nullopt;
  // The count sits in the last kVerificationCountSize bytes, the regions just before it, and the
  // image before them.
  const std::size_t count_at = data.size() - kVerificationCountSize;
  const std::int32_t count = read_int32(data, count_at);
  // Compared by division, so that no count can overflow the product.
  if (count < 0 || static_cast<std::size_t>(count) > count_at / kVerificationRegionSize) {
    return std::nullopt;
  }
  const std::size_t regions_at =
      count_at - static_cast<std::size_t>(count) * kVerificationRegionSize;
  VerificationPicture picture;
  // Everything before the regions is the image, which is empty when the regions fill the data.
  picture.image.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(regions_at));
  picture.regions.reserve(static_cast<std::size_t>(count));
  for (std::size_t at = regions_at; at < count_at; at += kVerificationRegionSize) {
    picture.regions.push_back({read_int32(data, at), read_int32(data, at + 4),
                               read_int32(data, at + 8), read_int32(data, at + 12)});
  }
  return picture;
}

Bytes verification_data(ByteView image, const std::vector<VerificationRegion>& regions) {
  // For example, a 10-byte image with one region gives 10 + 16 + 4 = 30 bytes.
  Bytes data(image.begin(), image.end());
  for (const VerificationRegion& region : regions) {
    put_int32(data, region.left);
    put_int32(data, region.top);
    put_int32(data, region.right);
    put_int32(data, region.bottom);
  }
  put_int32(data, static_cast<std::int32_t>(regions.size()));
  return data;
}

bool region_contains(const VerificationRegion& region, int x, int y) {
  // Edges are excluded: for a region from 10,10 to 20,20, the point 10,15 is outside and 11,15 is
  // inside.
  return region.left < x && x < region.right && region.top < y && y < region.bottom;
}

bool VerificationSelection::choose(int x, int y) {
  // Where regions overlap, the first one in order wins.
  const auto found = std::find_if(regions_.begin(), regions_.end(), [&](const auto& region) {
    return region_contains(region, x, y);
  });
  if (found == regions_.end()) return false;
  const int number = static_cast<int>(found - regions_.begin()) + 1;
  // A click in a region already chosen keeps its place and still returns true.
  if (std::find(chosen_.begin(), chosen_.end(), number) == chosen_.end()) chosen_.push_back(number);
  return true;
}

void VerificationSelection::unchoose(int x, int y) {
  // Removes every chosen region that contains the point, which can be several where regions
  // overlap. A point in no chosen region changes nothing.
  std::erase_if(chosen_, [&](int number) {
    return region_contains(regions_[static_cast<std::size_t>(number - 1)], x, y);
  });
}

std::vector<VerificationRegion> VerificationSelection::chosen_regions() const {
  std::vector<VerificationRegion> chosen;
  chosen.reserve(chosen_.size());
  // Numbers are 1-based, so number - 1 indexes regions_.
  for (int number : chosen_) chosen.push_back(regions_[static_cast<std::size_t>(number - 1)]);
  return chosen;
}

std::vector<RegionCorner> VerificationSelection::chosen_corners() const {
  std::vector<RegionCorner> corners;
  corners.reserve(chosen_.size());
  for (const VerificationRegion& region : chosen_regions()) {
    // Each corner is the region's left and top.
    corners.push_back({region.left, region.top});
  }
  return corners;
}

VerificationLayout verification_layout(PictureSize picture) {
  VerificationLayout layout;
  layout.picture = picture;
  // The window is never narrower than kVerificationWindowWidth, and the picture is centred in it.
  // For example, a 200 by 100 picture in a window that ends up 320 wide sits at left 60, the
  // window is 185 high, and the controls start at 131.
  layout.window_width = std::max(kVerificationWindowWidth, picture.width);
  layout.window_height = picture.height + 85;
  layout.picture_left = (layout.window_width - picture.width) / 2;
  layout.picture_top = 0;
  layout.controls_top = layout.window_height - 54;
  return layout;
}

}  // namespace postern
