#pragma once
// Values the launcher and the operator's tools must agree on. Each lives here once; the ones
// that must never appear verbatim in a binary are kept masked and built at run time.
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

}  // namespace postern
