#pragma once
// Writing files so that a reader never sees half of one.
#include <filesystem>

#include "base/bytes.h"

namespace postern {

// Writes `contents` to `file` through a temporary file in the same folder, so a reader never
// sees half a file. False when it could not be written.
bool write_file_atomically(const std::filesystem::path& file, ByteView contents);

// Puts a finished file in place of `target` (same file system, usually the same folder): its
// data reach the disk first, then it is renamed over `target` in one step, so an interrupted
// update leaves either the old file or the new one, never a truncated one. On failure `written`
// stays where it was and `target` is unchanged.
bool replace_file(const std::filesystem::path& written, const std::filesystem::path& target);

// Asks the system to write a file's (or a folder's) data to the disk. False when it could not.
// The one system call of this folder: files_posix.cpp.
bool flush_to_disk(const std::filesystem::path& path);

}  // namespace postern
