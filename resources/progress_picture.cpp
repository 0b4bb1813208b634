// postern-progress-picture OUTPUT.bmp
// Draws the picture that a loader-path launch writes as Data/progress.bmp in the game folder: 550
// x 100 pixels, 24-bit BMP, 165,256 bytes (the rows padded to four bytes, the file to a multiple
// of four). The launcher's own colours: a night-blue ground with a glow at the top left, a gold
// hairline frame, the launcher's name in gold block letters and an empty progress track.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

constexpr int kWidth = 550;
constexpr int kHeight = 100;
constexpr int kRowBytes = (kWidth * 3 + 3) / 4 * 4;
constexpr int kHeaderBytes = 14 + 40;
constexpr int kFileBytes = 165'256;
static_assert(kHeaderBytes + kRowBytes * kHeight <= kFileBytes &&
              kFileBytes - (kHeaderBytes + kRowBytes * kHeight) < 4);

struct Colour {
  double r, g, b;
};

// The skin's palette (resources/skin/skin.css).
constexpr Colour kNight{0x0b, 0x0e, 0x15};
constexpr Colour kGlow{0x1b, 0x23, 0x36};
constexpr Colour kPanel{0x17, 0x1d, 0x2a};
constexpr Colour kPanelEdge{0x2a, 0x32, 0x46};
constexpr Colour kGold{0xd6, 0xaa, 0x4c};
constexpr Colour kGoldLight{0xf3, 0xcf, 0x7a};
constexpr Colour kGoldDeep{0x9c, 0x74, 0x28};

Colour mix(Colour a, Colour b, double t) {
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Block letters, 5 x 7, one string a row ('#' set).
struct Glyph {
  char letter;
  std::array<std::string_view, 7> rows;
};
constexpr Glyph kGlyphs[] = {
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
};

const Glyph* glyph(char letter) {
  for (const Glyph& g : kGlyphs) {
    if (g.letter == letter) return &g;
  }
  return nullptr;
}

class Picture {
 public:
  Picture() : pixels_(static_cast<std::size_t>(kWidth * kHeight), kNight) {}

  Colour& at(int x, int y) { return pixels_[static_cast<std::size_t>(y * kWidth + x)]; }

  void fill(int left, int top, int right, int bottom, Colour colour) {
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) at(x, y) = colour;
    }
  }

  void frame(int left, int top, int right, int bottom, Colour colour) {
    for (int x = left; x < right; ++x) at(x, top) = at(x, bottom - 1) = colour;
    for (int y = top; y < bottom; ++y) at(left, y) = at(right - 1, y) = colour;
  }

  // Text in block letters `scale` pixels a dot, centred on the width, its top at `top`; the
  // letters shade from light gold at the top to deep gold at the bottom, over a dark shadow.
  void title(std::string_view text, int top, int scale) {
    const int advance = 6 * scale;
    const int width = static_cast<int>(text.size()) * advance - scale;
    const int left = (kWidth - width) / 2;
    for (int pass = 0; pass < 2; ++pass) {
      const int shift = pass == 0 ? 2 : 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        const Glyph* g = glyph(text[i]);
        if (g == nullptr) continue;
        for (int row = 0; row < 7; ++row) {
          for (int column = 0; column < 5; ++column) {
            if (g->rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] != '#')
              continue;
            for (int dy = 0; dy < scale; ++dy) {
              for (int dx = 0; dx < scale; ++dx) {
                const int x = left + static_cast<int>(i) * advance + column * scale + dx + shift;
                const int y = top + row * scale + dy + shift;
                const double t = static_cast<double>(row * scale + dy) / (7 * scale - 1);
                at(x, y) = pass == 0 ? Colour{0x05, 0x06, 0x0a}
                                     : (t < 0.5 ? mix(kGoldLight, kGold, t * 2)
                                                : mix(kGold, kGoldDeep, t * 2 - 1));
              }
            }
          }
        }
      }
    }
  }

  void draw() {
    // The ground: night blue, lit from the top left as the main window is.
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double dx = (x - kWidth * 0.3) / kWidth;
        const double dy = static_cast<double>(y) / kHeight;
        at(x, y) = mix(kGlow, kNight, std::sqrt(dx * dx * 1.6 + dy * dy) / 0.9);
      }
    }
    frame(0, 0, kWidth, kHeight, kGoldDeep);
    frame(2, 2, kWidth - 2, kHeight - 2, kPanelEdge);
    title("POSTERN", 14, 4);
    // The track the loader's progress runs along.
    fill(40, 66, kWidth - 40, 80, kPanel);
    frame(40, 66, kWidth - 40, 80, kPanelEdge);
    for (int x = 41; x < kWidth - 41; ++x) at(x, 67) = mix(kPanel, kGoldDeep, 0.35);
  }

  std::vector<std::uint8_t> bmp() const {
    std::vector<std::uint8_t> out;
    auto u16 = [&out](unsigned v) {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&u16](unsigned v) {
      u16(v & 0xFFFF);
      u16(v >> 16);
    };
    const unsigned image_bytes = kRowBytes * kHeight;
    out.push_back('B');
    out.push_back('M');
    u32(kFileBytes);
    u32(0);
    u32(kHeaderBytes);
    u32(40);
    u32(kWidth);
    u32(kHeight);  // positive: the bottom row first
    u16(1);
    u16(24);
    u32(0);  // no compression
    u32(image_bytes);
    u32(2835);  // 72 dots an inch
    u32(2835);
    u32(0);
    u32(0);
    for (int y = kHeight - 1; y >= 0; --y) {
      for (int x = 0; x < kWidth; ++x) {
        const Colour& c = pixels_[static_cast<std::size_t>(y * kWidth + x)];
        out.push_back(static_cast<std::uint8_t>(std::lround(c.b)));
        out.push_back(static_cast<std::uint8_t>(std::lround(c.g)));
        out.push_back(static_cast<std::uint8_t>(std::lround(c.r)));
      }
      for (int pad = kWidth * 3; pad < kRowBytes; ++pad) out.push_back(0);
    }
    out.resize(kFileBytes, 0);
    return out;
  }

 private:
  std::vector<Colour> pixels_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: postern-progress-picture OUTPUT.bmp\n", stderr);
    return 2;
  }
  Picture picture;
  picture.draw();
  const std::vector<std::uint8_t> bytes = picture.bmp();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "postern-progress-picture: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
