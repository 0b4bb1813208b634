#pragma once
// The verification picture of account mode 2, without its window: the data the game's interface
// library delivers, the regions a player chooses on it and the window's layout.
//
// The data, little-endian: the picture (an image file's bytes), N regions of 16 bytes each (left,
// top, right, bottom as signed 32-bit values), then N itself as a signed 32-bit value in the last
// 4 bytes. The data comes from the login server through the library, so it is read only when it
// holds those 4 bytes and a count whose regions fit in front of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "gamelib/game_library.h"
#include "ui/password_views.h"

namespace postern {

inline constexpr std::size_t kVerificationRegionSize = 16;
inline constexpr std::size_t kVerificationCountSize = 4;

struct VerificationPicture {
  Bytes image;  // the bytes before the regions
  std::vector<VerificationRegion> regions;
  bool operator==(const VerificationPicture&) const = default;
};

// The picture and its regions; nothing when the data is shorter than 4 bytes or its count is
// negative or more than its bytes hold.
std::optional<VerificationPicture> read_verification_data(ByteView data);

// The inverse, for the tests and the demo: the image, the regions and their count.
Bytes verification_data(ByteView image, const std::vector<VerificationRegion>& regions);

// A region holds a point strictly inside its borders: a press on a border is outside.
bool region_contains(const VerificationRegion& region, int x, int y);

// The regions the player has chosen, by 1-based number in the order chosen.
class VerificationSelection {
 public:
  explicit VerificationSelection(std::vector<VerificationRegion> regions = {})
      : regions_(std::move(regions)) {}

  // Chooses the first region (in list order) that holds the point, unless it is chosen already.
  // True when a region holds the point.
  bool choose(int x, int y);
  // Takes back every chosen region that holds the point.
  void unchoose(int x, int y);

  const std::vector<VerificationRegion>& regions() const { return regions_; }
  const std::vector<int>& chosen() const { return chosen_; }
  // The chosen regions, in the order chosen.
  std::vector<VerificationRegion> chosen_regions() const;
  // Their top left corners, in the order chosen: what RandomCode takes.
  std::vector<RegionCorner> chosen_corners() const;

 private:
  std::vector<VerificationRegion> regions_;
  std::vector<int> chosen_;
};

// The window's layout for a picture of `picture` size: the window is kVerificationWindowWidth
// wide (wider when the picture is) and 85 pixels taller than the picture, the picture centred
// across it at the top, the controls under it 54 pixels above the window's bottom.
inline constexpr int kVerificationWindowWidth = 360;
VerificationLayout verification_layout(PictureSize picture);

}  // namespace postern
