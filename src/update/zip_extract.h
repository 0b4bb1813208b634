#pragma once
#include <filesystem>

namespace postern {

// How the folders and files of an archive meet what is already in the target folder.
enum class ZipNames {
  // Entry names are used as they are (the page pictures: "New.gif" and "new.gif" are two files).
  kExact,
  // Inside a game folder: a folder or file that already exists in another letter case ("Data"
  // for "data") is the one used, as the Windows client and Wine expect, so a patch replaces it
  // instead of adding a twin.
  kMatchExistingCase,
};

// Extracts every entry of a ZIP archive into `target_folder` (created when missing), relative
// paths kept, folders created as needed and existing files overwritten. Entry names are read as
// UTF-8 when they are valid UTF-8 and as GBK otherwise; "\" separates folders like "/". Entries
// that would land outside the folder (absolute paths, "..", drive prefixes) are refused and
// skipped. Each file is written beside its place and renamed into it, so a damaged entry leaves
// the old file as it was. False when the archive cannot be read or an entry was refused or could
// not be written; the other entries are extracted all the same.
bool extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target_folder);
bool extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target_folder,
                 ZipNames names);

}  // namespace postern
