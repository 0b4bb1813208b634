// Any bytes as the verification picture's data that the interface library delivers from the login
// server: the reader never reads outside them, takes them only when their count and regions fit,
// and then gives back exactly what was there. The data's own values then serve as presses on the
// picture, which must keep the chosen regions unique, in range and each holding a press.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "account/verification.h"

namespace {

using namespace postern;

void check(bool condition) {
  if (!condition) std::abort();
}

std::int32_t int_at(ByteView bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
    value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  }
  return static_cast<std::int32_t>(value);
}

void check_presses(const VerificationPicture& picture, ByteView presses) {
  VerificationSelection selection(picture.regions);
  for (std::size_t at = 0; at + 9 <= presses.size(); at += 9) {
    const int x = int_at(presses, at);
    const int y = int_at(presses, at + 4);
    if (presses[at + 8] & 1) {
      const bool inside = selection.choose(x, y);
      const bool any =
          std::any_of(picture.regions.begin(), picture.regions.end(),
                      [&](const auto& region) { return region_contains(region, x, y); });
      check(inside == any);
    } else {
      selection.unchoose(x, y);
      for (const VerificationRegion& region : selection.chosen_regions()) {
        check(!region_contains(region, x, y));
      }
    }
    const auto& chosen = selection.chosen();
    check(std::set<int>(chosen.begin(), chosen.end()).size() == chosen.size());
    for (int number : chosen) {
      check(number >= 1 && static_cast<std::size_t>(number) <= picture.regions.size());
    }
    check(selection.chosen_corners().size() == chosen.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  const auto picture = read_verification_data(input);
  if (!picture) {
    // Dropped: too short, a negative count, or more regions than the bytes hold.
    const bool fits = size >= 4 && int_at(input, size - 4) >= 0 &&
                      static_cast<std::size_t>(int_at(input, size - 4)) <= (size - 4) / 16;
    check(!fits);
    return 0;
  }
  check(picture->image.size() + picture->regions.size() * kVerificationRegionSize +
            kVerificationCountSize ==
        size);
  check(verification_data(picture->image, picture->regions) == Bytes(input.begin(), input.end()));
  check_presses(*picture, input);
  return 0;
}
