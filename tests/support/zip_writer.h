#pragma once
// ZIP archives the tests write as their inputs, with libzip (the library the launcher reads them
// with), in the test's own process: no zip(1) and no shell, so the same on every system.
#include <filesystem>
#include <string>
#include <vector>

namespace postern::testing {

struct ZipEntry {
  std::string name;  // UTF-8, "/" between folders; a folder's own entry ends in "/"
  std::string data;  // a file's bytes (deflated in the archive as zip(1) would)
};

// Writes `entries`, in order, as a new archive at `archive` (replacing a file there). The archive
// is closed when this returns, so that a program started next may open it (Windows refuses one
// still open for writing).
void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

// What "zip -r archive ." run inside `folder` holds: an entry for each folder below it (its name
// ending in "/") and one for each file, names relative to `folder`, in name order.
void zip_folder(const std::filesystem::path& folder, const std::filesystem::path& archive);

}  // namespace postern::testing
