#pragma once
// The server tree's colour palette and the rule that turns a tree-list colour into a colour value.
#include <array>
#include <cstdint>
#include <optional>

namespace postern {

// Windows colour values, 0x00BBGGRR.
using ColourRef = std::uint32_t;

// The 256 entries, built once on first use.
const std::array<ColourRef, 256>& server_tree_palette();

// An entry by index; an index outside 0 to 255 reads entry 0.
ColourRef palette_colour(int index);

// The background of the selected item while the tree has the focus.
inline constexpr int kSelectedFocusedPaletteIndex = 152;

// A `key_a`/`key_b` value: -1 keeps the default (nullopt), a value below 256 is a palette index,
// anything else is a colour value itself.
std::optional<ColourRef> tree_colour(int key);

}  // namespace postern
