#pragma once
#include <cstdint>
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

// How much one archive may write. A few megabytes of deflated zeros declare and inflate to
// gigabytes, and archives will come from the network. The largest file of a game client is a few
// hundred megabytes and a whole client package a few gigabytes, so the defaults leave ample room
// for real archives. An archive over a limit is refused as a whole.
struct ZipLimits {
  std::uint64_t max_entry_bytes = std::uint64_t{2} << 30;  // 2 GiB for one file
  std::uint64_t max_total_bytes = std::uint64_t{8} << 30;  // 8 GiB for all files together
  std::uint64_t max_entries = 100'000;
  // What must stay free on the target's file system after the declared sizes are written, so that
  // an archive that fits its limits still cannot fill the disk the player's system runs from.
  std::uint64_t keep_free_bytes = std::uint64_t{256} << 20;
};

// Extracts every entry of a ZIP archive into `target_folder` (created when missing), relative
// paths kept, folders created as needed and existing files overwritten. Entry names are read as
// UTF-8 when they are valid UTF-8 and as GBK otherwise; "\" separates folders like "/". Entries
// that would land outside the folder (absolute paths, "..", drive prefixes) are refused and
// skipped. Each file is written beside its place and renamed into it, so a damaged entry leaves
// the old file as it was. False when the archive cannot be read or an entry was refused or could
// not be written; the other entries are extracted all the same.
//
// An archive that passes `limits` is refused before anything is written when its declared sizes
// say so (or when they do not fit in the free space of the target's file system), and while it is
// written when an entry inflates past its declared size or a limit (a lying header). Every entry
// is written beside its place first and renamed in only once the whole archive has passed, so a
// refused archive leaves no file of its own and changes no existing one; folders it created are
// removed again.
bool extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target_folder);
bool extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target_folder,
                 ZipNames names, const ZipLimits& limits = {});

}  // namespace postern
