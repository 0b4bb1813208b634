#pragma once
// Values the launcher and the operator's tools must agree on. Each lives here once; the ones
// that must never appear verbatim in a binary are kept masked and built at run time.
#include "base/bytes.h"

namespace postern {

// The bytes between a launcher image and its appended record (85 to 92 bytes).
Bytes record_separator();

// The one-character key under which the embedded files are enciphered.
inline constexpr char kEmbeddedKey = 'P';

}  // namespace postern
