#pragma once
// The system's calls behind AtomicFileWriter and replace_file (files.cpp): POSIX descriptors on
// Linux (files_posix.cpp), the C runtime's descriptors and MoveFileExW on Windows
// (files_windows.cpp).
#include <cstdio>
#include <filesystem>

#include "base/bytes.h"

namespace postern::detail {

// A new file beside `file` under a name nothing else uses, open for writing; its descriptor and
// name, or -1 when none could be made.
int create_temporary_beside(const std::filesystem::path& file, std::filesystem::path& temporary);
bool write_all(int descriptor, ByteView bytes);
// Flushes the file's bytes to the disk and closes it; false when either failed (it is closed).
bool flush_and_close(int descriptor);
void close_descriptor(int descriptor);
// Flushes the bytes of the closed file `file` to the disk.
bool flush_file(const std::filesystem::path& file);
// Renames `from` over `to`, and returns once the rename is on the disk as far as the system
// allows (the folder's entry flushed).
bool rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace postern::detail
