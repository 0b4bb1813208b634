/*
 * Builds the launch's three fixed encodings and reads them back: the loader parameter record, the
 * interface library's start record and the 6-bit-encoded hook text. Both records are written
 * through RecordWriter and read through read_integer and read_short_text, with the offset tables
 * in params and box as the only statement of each layout, so a change to a table reaches the
 * writer and the reader alike. The hook text is a joined string, split back at its separator.
 * client_size stands apart and only parses a resolution text.
 */
#include "launch/client_records.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "account/gbk_characters.h"
#include "account/login_codec.h"
#include "base/numbers.h"

namespace postern {
namespace {

// A record under construction or being read, with the little-endian helpers both need.
class RecordWriter {
 public:
  // The buffer starts zero-filled, so every byte no call writes stays zero: the spare bytes at 767
  // and 772, the tail of each short text slot, and the empty slots of the start record.
  explicit RecordWriter(std::size_t size) : bytes_(size, 0) {}

  // Little-endian, low byte first, and only `width` bytes: higher bits are dropped. For example,
  // 8080 (0x1F90) at width 4 writes 90 1F 00 00.
  void integer(std::size_t offset, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  void byte(std::size_t offset, std::uint8_t value) { bytes_[offset] = value; }
  // A short text of `text_width` at `offset`: cut to whole characters within its slot.
  void short_text(std::size_t offset, std::size_t text_width, GbkView text) {
    // The size is at most text_width, and no width here is above 255, so it always fits the length
    // byte and the copy stays inside the slot.
    const std::size_t size = gbk_whole_prefix(text, text_width);
    bytes_[offset] = static_cast<std::uint8_t>(size);
    std::copy_n(text.begin(), size, bytes_.begin() + static_cast<std::ptrdiff_t>(offset + 1));
  }
  // Moves the buffer out, leaving the writer empty, so each writer is taken once after its last
  // write.
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

std::uint32_t read_integer(ByteView record, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{record[offset + i]} << (8 * i);
  return value;
}

GbkString read_short_text(ByteView record, std::size_t offset, std::size_t text_width) {
  // The length byte is capped at the slot's width, so a damaged length never reads into the next
  // value. For example, 200 in the 15-byte local address slot reads 15 bytes.
  const std::size_t size = std::min<std::size_t>(record[offset], text_width);
  return to_string(record.subspan(offset + 1, size));
}

// Offsets of the loader's parameter record.
namespace params {
constexpr std::size_t kWindow = 0;
// Each short text slot is its width plus one length byte, which gives the next offset: 4 + 256 =
// 260, 260 + 101 = 361, 361 + 101 = 462. The 4-byte port then ends at 466, and the fields continue
// the same way up to 773 bytes.
constexpr std::size_t kClientPath = 4, kClientPathWidth = 255;
constexpr std::size_t kServerName = 260, kServerNameWidth = 100;
constexpr std::size_t kAddress = 361, kAddressWidth = 100;
constexpr std::size_t kPort = 462;
constexpr std::size_t kAddress2 = 466, kAddress2Width = 100;
constexpr std::size_t kPort2 = 567;
constexpr std::size_t kLoaderText = 571, kLoaderTextWidth = 170;
constexpr std::size_t kFixedFlag = 742;
constexpr std::size_t kLocalAddress = 743, kLocalAddressWidth = 15;
constexpr std::size_t kLocalPort = 759;
constexpr std::size_t kWidth = 763;
constexpr std::size_t kHeight = 765;
// 767 stays zero.
constexpr std::size_t kWindowMode = 768;
constexpr std::size_t kHardware = 769;
constexpr std::size_t kVSync = 770;
constexpr std::size_t kLoaderNumber = 771;
// 772 stays zero.
}  // namespace params

// Offsets of the start record.
namespace box {
// Slots chain as in params: 0 + 256 = 256, 256 + 256 = 512, 512 + 101 = 613, 613 + 101 = 714, 714
// + 16 = 730. The ports here are 2 bytes wide, and the window mode byte at 755 makes 756.
constexpr std::size_t kEmpty1 = 0, kEmptyWidth = 255;
constexpr std::size_t kEmpty2 = 256;
constexpr std::size_t kGameFolder = 512, kGameFolderWidth = 100;
constexpr std::size_t kGameFolderAgain = 613;
constexpr std::size_t kAddress = 714, kAddressWidth = 15;
constexpr std::size_t kPort = 730;
constexpr std::size_t kFixedFlag = 732;
constexpr std::size_t kAddress2 = 733;
constexpr std::size_t kPort2 = 749;
constexpr std::size_t kWidth = 751;
constexpr std::size_t kHeight = 753;
constexpr std::size_t kWindowMode = 755;
}  // namespace box

constexpr std::string_view kHookSeparator = "||";

// Accepts only a whole decimal int32, with a leading minus allowed. An empty text, a space, a
// trailing character or a value out of range gives nullopt. The empty check covers the case where
// from_chars has nothing to parse.
std::optional<std::int32_t> decimal(std::string_view text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace

Bytes client_params_bytes(const ClientParams& p) {
  using namespace params;
  RecordWriter record(kClientParamsSize);
  record.integer(kWindow, p.window_handle, 4);
  record.short_text(kClientPath, kClientPathWidth, p.client_path);
  record.short_text(kServerName, kServerNameWidth, p.server_name);
  record.short_text(kAddress, kAddressWidth, p.address);
  // A negative port is stored as its two's complement bytes, and read_client_params casts it back,
  // so it reads back unchanged.
  record.integer(kPort, static_cast<std::uint32_t>(p.port), 4);
  record.short_text(kAddress2, kAddress2Width, p.address2);
  record.integer(kPort2, static_cast<std::uint32_t>(p.port2), 4);
  record.short_text(kLoaderText, kLoaderTextWidth, p.loader_text);
  record.byte(kFixedFlag, p.fixed_flag);
  record.short_text(kLocalAddress, kLocalAddressWidth, p.local_address);
  record.integer(kLocalPort, p.local_port, 4);
  record.integer(kWidth, p.width, 2);
  record.integer(kHeight, p.height, 2);
  record.byte(kWindowMode, p.window_mode ? 1 : 0);
  record.byte(kHardware, p.hardware);
  record.byte(kVSync, p.vsync);
  record.byte(kLoaderNumber, p.loader_number);
  return record.take();
}

std::optional<ClientParams> read_client_params(ByteView r) {
  using namespace params;
  // The size check keeps every fixed offset below inside the record.
  if (r.size() != kClientParamsSize) return std::nullopt;
  ClientParams p;
  p.window_handle = read_integer(r, kWindow, 4);
  p.client_path = read_short_text(r, kClientPath, kClientPathWidth);
  p.server_name = read_short_text(r, kServerName, kServerNameWidth);
  p.address = read_short_text(r, kAddress, kAddressWidth);
  p.port = static_cast<std::int32_t>(read_integer(r, kPort, 4));
  p.address2 = read_short_text(r, kAddress2, kAddress2Width);
  p.port2 = static_cast<std::int32_t>(read_integer(r, kPort2, 4));
  p.loader_text = read_short_text(r, kLoaderText, kLoaderTextWidth);
  p.fixed_flag = r[kFixedFlag];
  p.local_address = read_short_text(r, kLocalAddress, kLocalAddressWidth);
  p.local_port = read_integer(r, kLocalPort, 4);
  p.width = static_cast<std::uint16_t>(read_integer(r, kWidth, 2));
  p.height = static_cast<std::uint16_t>(read_integer(r, kHeight, 2));
  p.window_mode = r[kWindowMode] != 0;
  p.hardware = r[kHardware];
  p.vsync = r[kVSync];
  p.loader_number = r[kLoaderNumber];
  return p;
}

std::uint8_t record_byte(GbkView number_text) {
  // Going through unsigned long long makes the narrowing keep the low byte, so 257 becomes 1.
  return static_cast<std::uint8_t>(static_cast<unsigned long long>(leading_integer(number_text)));
}

Bytes box_start_record_bytes(const BoxStartRecord& b) {
  using namespace box;
  RecordWriter record(kBoxStartRecordSize);
  // The two leading slots are written with empty text, which only sets a zero length byte. The
  // reader skips them, and it also skips the second copy of the game folder.
  record.short_text(kEmpty1, kEmptyWidth, {});
  record.short_text(kEmpty2, kEmptyWidth, {});
  record.short_text(kGameFolder, kGameFolderWidth, b.game_folder);
  record.short_text(kGameFolderAgain, kGameFolderWidth, b.game_folder);
  record.short_text(kAddress, kAddressWidth, b.address);
  record.integer(kPort, b.port, 2);
  record.byte(kFixedFlag, b.fixed_flag);
  record.short_text(kAddress2, kAddressWidth, b.address2);
  record.integer(kPort2, b.port2, 2);
  record.integer(kWidth, b.width, 2);
  record.integer(kHeight, b.height, 2);
  record.byte(kWindowMode, b.window_mode ? 1 : 0);
  return record.take();
}

std::optional<BoxStartRecord> read_box_start_record(ByteView r) {
  using namespace box;
  if (r.size() != kBoxStartRecordSize) return std::nullopt;
  BoxStartRecord b;
  b.game_folder = read_short_text(r, kGameFolder, kGameFolderWidth);
  b.address = read_short_text(r, kAddress, kAddressWidth);
  b.port = static_cast<std::uint16_t>(read_integer(r, kPort, 2));
  b.fixed_flag = r[kFixedFlag];
  b.address2 = read_short_text(r, kAddress2, kAddressWidth);
  b.port2 = static_cast<std::uint16_t>(read_integer(r, kPort2, 2));
  b.width = static_cast<std::uint16_t>(read_integer(r, kWidth, 2));
  b.height = static_cast<std::uint16_t>(read_integer(r, kHeight, 2));
  b.window_mode = r[kWindowMode] != 0;
  return b;
}

std::optional<std::string> hook_parameter_text(const HookParams& p) {
  const std::string sep(kHookSeparator);
  const GbkString text = p.game_folder + sep + p.address + sep + std::to_string(p.port) + sep +
                         p.address2 + sep + std::to_string(p.port2) + sep +
                         std::to_string(p.width) + sep + std::to_string(p.height) + sep +
                         (p.window_mode ? "1" : "0");
  // The limit is checked on the plain text before encoding. The seven separators alone take 14
  // bytes of it.
  if (text.size() >= kHookTextLimit) return std::nullopt;
  return encode_6bit(as_bytes(text));
}

std::optional<HookParams> read_hook_parameter_text(std::string_view encoded) {
  const GbkString text = to_string(decode_6bit_groups(encoded));
  std::vector<std::string_view> values;
  std::string_view rest = text;
  // Each separator found ends one value, and the remainder after the last separator is the final
  // value. So an empty text gives one empty value, and a trailing "||" gives an empty last value.
  for (;;) {
    const std::size_t at = rest.find(kHookSeparator);
    values.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + kHookSeparator.size());
  }
  // The values are views into `text`, which is local, so the strings are copied into `p` before
  // the function returns. Empty folders or addresses are accepted as they are.
  if (values.size() != 8) return std::nullopt;
  const auto port = decimal(values[2]), port2 = decimal(values[4]);
  const auto width = decimal(values[5]), height = decimal(values[6]);
  if (!port || !port2 || !width || !height) return std::nullopt;
  if (values[7] != "1" && values[7] != "0") return std::nullopt;
  HookParams p;
  p.game_folder = GbkString(values[0]);
  p.address = GbkString(values[1]);
  p.port = *port;
  p.address2 = GbkString(values[3]);
  p.port2 = *port2;
  p.width = *width;
  p.height = *height;
  p.window_mode = values[7] == "1";
  return p;
}

ClientSize client_size(GbkView resolution_text) {
  constexpr std::string_view kSplit = " X ";
  const std::size_t at = resolution_text.find(kSplit);
  if (at == GbkView::npos) return {};
  const GbkView second = resolution_text.substr(at + kSplit.size());
  if (second.find(kSplit) != GbkView::npos) return {};
  // For "1024 X 768", at is 4 and the second piece is "768", which gives {1024, 768}. "1024x768"
  // has no split and falls back to the default.
  return {leading_int(resolution_text.substr(0, at)), leading_int(second)};
}

}  // namespace postern
