// The character-set conversions through glibc's iconv, and file names in UTF-8.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "base/system_codec.h"
#include "base/text_codecs.h"

namespace postern {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

// iconv descriptors are costly to open, so each thread keeps the ones it has used.
iconv_t converter(const std::string& to, const std::string& from) {
  struct Closer {
    std::map<std::pair<std::string, std::string>, iconv_t> open;
    ~Closer() {
      for (auto& [names, cd] : open) {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
      }
    }
  };
  thread_local Closer cache;
  auto key = std::make_pair(to, from);
  auto found = cache.open.find(key);
  if (found == cache.open.end()) {
    found = cache.open.emplace(key, iconv_open(to.c_str(), from.c_str())).first;
  }
  return found->second;
}

bool valid(iconv_t cd) {
  return cd != reinterpret_cast<iconv_t>(-1);
}

}  // namespace

namespace detail {

std::u16string system_decode(ByteView bytes, const std::string& charset) {
  std::u16string out;
  iconv_t cd = converter("UTF-16LE", charset);
  if (!valid(cd)) return out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char16_t> buffer(bytes.size() + 4);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* out_ptr = reinterpret_cast<char*>(buffer.data());
    std::size_t out_left = buffer.size() * sizeof(char16_t);
    std::size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    out.append(buffer.data(), (buffer.size() * sizeof(char16_t) - out_left) / sizeof(char16_t));
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or a truncated sequence at the end: one replacement, then resynchronise.
      out.push_back(kReplacement);
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string system_encode(std::u16string_view units, const std::string& charset) {
  std::string out;
  iconv_t cd = converter(charset, "UTF-16LE");
  if (!valid(cd)) return out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> buffer(units.size() * 4 + 16);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(units.data()));
  std::size_t in_left = units.size() * sizeof(char16_t);
  while (in_left > 0) {
    char* out_ptr = buffer.data();
    std::size_t out_left = buffer.size();
    std::size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    out.append(buffer.data(), buffer.size() - out_left);
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      out.push_back(kDefaultChar);
      // A character outside the code page may be a surrogate pair: skip both units, so it reads
      // as one "?". A lone high surrogate skips only itself and the unit after it is kept.
      std::size_t skip = sizeof(char16_t);
      if (in_left >= 2 * sizeof(char16_t)) {
        char16_t pair[2] = {0, 0};
        std::copy_n(in, sizeof pair, reinterpret_cast<char*>(pair));
        if (pair[0] >= 0xD800 && pair[0] < 0xDC00 && pair[1] >= 0xDC00 && pair[1] < 0xE000) {
          skip *= 2;
        }
      }
      in += std::min(skip, in_left);
      in_left -= std::min(skip, in_left);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::optional<DecodedCharacter> system_decode_one(ByteView bytes, const std::string& charset) {
  iconv_t cd = converter("UTF-16LE", charset);
  if (!valid(cd) || bytes.empty()) return std::nullopt;
  // Room for exactly one code unit makes iconv stop after one character, and how far the input
  // moved is that character's width.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* start = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  char* in = start;
  std::size_t in_left = bytes.size();
  char16_t unit = 0;
  char* out_ptr = reinterpret_cast<char*>(&unit);
  std::size_t out_left = sizeof unit;
  iconv(cd, &in, &in_left, &out_ptr, &out_left);
  const auto used = static_cast<std::size_t>(in - start);
  if (out_left != 0 || used == 0) return std::nullopt;
  return DecodedCharacter{unit, used};
}

}  // namespace detail

// Names that arrive as GBK become Linux file names in UTF-8.
std::filesystem::path path_from_gbk(GbkView name) {
  return std::filesystem::path(gbk_to_utf8_text(name));
}

GbkString gbk_from_path(const std::filesystem::path& path) {
  return utf8_to_gbk(Utf8View(path.native()));
}

}  // namespace postern
