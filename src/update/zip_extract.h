#pragma once
#include <filesystem>

namespace postern {

// Extracts every entry of a ZIP archive into `target_folder`, relative paths kept and existing
// files overwritten. Entries that would land outside the folder (absolute paths, "..", drive
// prefixes) are refused and skipped. False when the archive cannot be read or an entry failed.
bool extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target_folder);

}  // namespace postern
