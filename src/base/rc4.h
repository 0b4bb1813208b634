#pragma once
#include "base/bytes.h"

namespace postern {

// RC4, the published stream cipher. Enciphering and deciphering are the same operation.
Bytes rc4(ByteView key, ByteView data);

}  // namespace postern
