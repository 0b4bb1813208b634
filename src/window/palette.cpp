#include "window/palette.h"

namespace postern {
namespace {

constexpr ColourRef rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r | (g << 8) | (b << 16);
}

std::array<ColourRef, 256> build_palette() {
  std::array<ColourRef, 256> table{};
  // Entries without a fixed value: a 6 x 6 x 6 colour cube from 8, then a grey ramp. Whatever
  // an operator's list names by index beyond the fixed ones stays readable on a light tree.
  static constexpr std::uint32_t kLevels[6] = {0x00, 0x33, 0x66, 0x99, 0xCC, 0xFF};
  std::size_t i = 8;
  for (std::uint32_t r : kLevels)
    for (std::uint32_t g : kLevels)
      for (std::uint32_t b : kLevels)
        if (i < table.size()) table[i++] = rgb(r, g, b);
  for (std::uint32_t grey = 0x08; i < table.size(); ++i, grey += 0x0A) {
    table[i] = rgb(grey & 0xFF, grey & 0xFF, grey & 0xFF);
  }
  // The entries operators rely on.
  table[0] = 0x000000;
  table[1] = 0x000084;
  table[2] = 0x008200;
  table[3] = 0x008284;
  table[4] = 0x840000;
  table[5] = 0x840084;
  table[6] = 0x848200;
  table[7] = 0xC6C3C6;
  table[152] = 0x5A696B;
  table[249] = 0x0000FF;
  table[250] = 0x00FF00;
  table[251] = 0x00FFFF;
  table[252] = 0xFF0000;
  table[253] = 0xFF00FF;
  table[254] = 0xFFFF00;
  table[255] = 0xFFFFFF;
  return table;
}

}  // namespace

const std::array<ColourRef, 256>& server_tree_palette() {
  static const std::array<ColourRef, 256> table = build_palette();
  return table;
}

ColourRef palette_colour(int index) {
  if (index < 0 || index > 255) index = 0;
  return server_tree_palette()[static_cast<std::size_t>(index)];
}

std::optional<ColourRef> tree_colour(int key) {
  if (key == -1) return std::nullopt;
  if (key < 256) return palette_colour(key);
  return static_cast<ColourRef>(key) & 0x00FFFFFF;
}

}  // namespace postern
