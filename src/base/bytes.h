#pragma once
// The encodings of the launcher's texts, named where they cross a boundary.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace postern {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Text in GBK (code page 936): the launcher's own texts, as its documents and peers write them.
using GbkString = std::string;
using GbkView = std::string_view;
// Text in UTF-8: what the web view, web replies, SQLite and Linux file names speak.
using Utf8String = std::string;
using Utf8View = std::string_view;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string to_string(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline Bytes to_bytes(std::string_view text) {
  auto view = as_bytes(text);
  return {view.begin(), view.end()};
}

}  // namespace postern
