#pragma once
// Writing files so that a reader never sees half of one.
#include <filesystem>

#include "base/bytes.h"

namespace postern {

// Writes `contents` to `file` through a temporary file in the same folder, so a reader never
// sees half a file. False when it could not be written.
bool write_file_atomically(const std::filesystem::path& file, ByteView contents);

}  // namespace postern
