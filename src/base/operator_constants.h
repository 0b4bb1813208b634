#pragma once
// Values the launcher and the operator's tools must agree on. Each lives here once; the ones
// that must never appear verbatim in a binary are kept masked and built at run time.
#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace postern {

// The bytes between a launcher image and its appended record (85 to 92 bytes).
Bytes record_separator();

// The one-character key under which the embedded files are enciphered.
inline constexpr char kEmbeddedKey = 'P';

// Server list documents. A plain document carries the plain marker somewhere in its bytes; a
// wrapped page carries the hexadecimal container between the start and the end marker.
Bytes server_list_plain_marker();
Bytes server_list_start_marker();
Bytes server_list_end_marker();
// The 8-byte RC4 key of the body of a server list sent over TCP.
Bytes server_list_frame_key();
// Each byte of a "tcp:" list request is XORed with this byte.
inline constexpr std::uint8_t kListRequestKey = 0xA7;

// The loader stub and the launch. The launch starts the stub with the loader token as its only
// argument; the stub reads its parameters from the client parameter file, whose packed bytes are
// each XORed with the key byte and whose parts are split by the separator.
inline constexpr std::string_view kLoaderToken = "PosternLoaderKey";  // 16 characters, '<' to '{'
inline constexpr std::uint8_t kClientLibKey = 0x5C;
inline constexpr std::string_view kClientLibSeparator =
    "\x0C\x4E\x86\x5D\x48\x1E\x56\xA3\xA7\x99\x18\xD8\xC6\x1F\x52\x18\x3C\x44\x59\x70\x14";

}  // namespace postern
