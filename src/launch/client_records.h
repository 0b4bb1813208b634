#pragma once
// The fixed records and texts that carry a launch's values to the game client: the loader's
// parameter record (written into Client.lib for the loader stub), the start record that the
// interface library's StartGame receives, and the parameter text of the login-hook path. Each is
// built from a plain struct and read back into one, so that our loader stub and stand-in
// libraries decode exactly what the launch wrote.
//
// Records are little-endian and zero-filled. A short text of n is one length byte and then the
// text's bytes, in a slot of n + 1 bytes. A text longer than its slot is cut to whole GBK
// characters that fit, and the length byte says how many bytes were written: the text never runs
// on into the next value's slot or past the record's end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace postern {

// ---- the loader's parameter record ----

inline constexpr std::size_t kClientParamsSize = 773;

struct ClientParams {
  std::uint32_t window_handle = 0;
  GbkString client_path;  // the game folder + "/Client.exe", with a forward slash
  GbkString server_name;
  GbkString address;
  std::int32_t port = 0;
  GbkString address2;
  std::int32_t port2 = 0;
  GbkString loader_text;  // the package configuration's loader text (field 10)
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool window_mode = false;        // the window-mode toggle is on
  std::uint8_t hardware = 0;       // field 16
  std::uint8_t vsync = 0;          // field 17
  std::uint8_t loader_number = 0;  // field 11, its low byte

  // What the client's loader expects in the record's fixed places; the builder always writes
  // these, the reader reports what the record held.
  std::uint8_t fixed_flag = 1;
  GbkString local_address = "127.0.0.1";
  std::uint32_t local_port = 41181;

  bool operator==(const ClientParams&) const = default;
};

Bytes client_params_bytes(const ClientParams& params);
// Nullopt when the record is not exactly kClientParamsSize bytes. A length byte larger than its
// slot reads as the whole slot.
std::optional<ClientParams> read_client_params(ByteView record);

// A package number ("3", "257", " 12x") as a record byte: its value truncated to the low byte, as
// the loader takes fields 11, 16 and 17.
std::uint8_t record_byte(GbkView number_text);

// ---- the start record of the interface library ----

inline constexpr std::size_t kBoxStartRecordSize = 756;

struct BoxStartRecord {
  GbkString game_folder;   // the game folder's name, written twice
  GbkString address;       // 15 bytes at most
  std::uint16_t port = 0;  // the low two bytes of the server's port
  GbkString address2;
  std::uint16_t port2 = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool window_mode = false;

  std::uint8_t fixed_flag = 1;  // written as 1 always

  bool operator==(const BoxStartRecord&) const = default;
};

Bytes box_start_record_bytes(const BoxStartRecord& record);
// Nullopt when the record is not exactly kBoxStartRecordSize bytes. The game folder is read from
// its first slot.
std::optional<BoxStartRecord> read_box_start_record(ByteView record);

// ---- the login-hook path's parameter text ----

struct HookParams {
  GbkString game_folder;
  GbkString address;
  std::int32_t port = 0;
  GbkString address2;
  std::int32_t port2 = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool window_mode = false;

  bool operator==(const HookParams&) const = default;
};

// The plain text is limited so that its encoding fits the client's 10000-byte buffer.
inline constexpr std::size_t kHookTextLimit = 7500;

// The eight values joined with "||" (numbers in decimal, the window mode as "1" or "0") and
// encoded with the login codec's 6-bit encoding. Nullopt when the joined text is kHookTextLimit
// bytes or longer.
std::optional<std::string> hook_parameter_text(const HookParams& params);
// The inverse: nullopt unless the decoded text splits into exactly eight values with decimal
// numbers. A game folder or address that itself holds "||" cannot be told apart; game folders
// are plain names and addresses hold none.
std::optional<HookParams> read_hook_parameter_text(std::string_view encoded);

// ---- the client's size ----

struct ClientSize {
  int width = 800;
  int height = 600;

  bool operator==(const ClientSize&) const = default;
};

// "1024 X 768": the text split at " X "; exactly two pieces give their integer values, anything
// else 800 x 600.
ClientSize client_size(GbkView resolution_text);

}  // namespace postern
