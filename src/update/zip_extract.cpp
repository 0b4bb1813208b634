#include "update/zip_extract.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/safe_paths.h"
#include "base/text_codecs.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
  // Opened read-only: nothing to write back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Windows tools write entry names in the system's code page (GBK here) without saying so; other
// tools write UTF-8. libzip keeps a name as it is when it is flagged as, or is valid, UTF-8, and
// otherwise reads it as CP437; a name that it changes is therefore not UTF-8, and is read as GBK.
// The conversion comes before any look at separators: a GBK trail byte can be 0x5C, "\".
std::string entry_name_utf8(zip_t* archive, zip_uint64_t index) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  const char* guessed = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
  if (raw == nullptr || guessed == nullptr) return {};
  const std::string raw_name = raw;
  if (raw_name == guessed) return raw_name;
  return gbk_to_utf8_text(raw_name);
}

// What one archive has put on disk so far: its part files waiting to be renamed into place and
// the folders it created, so that a refused archive can take everything back.
class Staging {
 public:
  // Every name the archive's entries use, in lower case: no part file may take one, or writing
  // the part would replace a file of that name before the archive has passed, and renaming the
  // parts could replace one entry's part with another's.
  explicit Staging(std::set<std::string> entry_names) : entry_names_(std::move(entry_names)) {}

  // Where `destination`'s bytes are written first: beside it, under a name that neither exists
  // there nor belongs to an entry. A later entry of the same place gets the same part.
  fs::path part_for(const fs::path& destination) {
    if (auto found = part_of_.find(destination); found != part_of_.end()) return found->second;
    const std::string base = destination.filename().string() + ".unzip-part";
    for (unsigned n = 0;; ++n) {
      fs::path part = destination;
      part.replace_filename(n == 0 ? base : base + std::to_string(n));
      std::error_code error;
      if (entry_names_.contains(ascii_lower(part.filename().string())) ||
          fs::exists(fs::symlink_status(part, error))) {
        continue;
      }
      part_of_.emplace(destination, part);
      return part;
    }
  }
  // Creates `folder` when missing; true when it is a folder afterwards.
  bool make_folder(const fs::path& folder) {
    std::error_code error;
    if (fs::create_directory(folder, error)) created_.push_back(folder);
    return fs::is_directory(folder, error);
  }
  void stage(fs::path part, fs::path destination) {
    // A later entry of the same name has already rewritten the part; it is renamed once.
    if (places_.insert(destination).second) parts_.emplace_back(std::move(part), destination);
  }
  // Renames every part into place; false when one could not be.
  bool commit() {
    bool ok = true;
    for (const auto& [part, destination] : parts_) {
      std::error_code error;
      fs::rename(part, destination, error);
      if (error) {
        fs::remove(part, error);
        ok = false;
      }
    }
    parts_.clear();
    return ok;
  }
  // Removes every part and every folder this archive created, deepest first. A created folder
  // holds nothing but what the archive put there, so it is empty once the parts are gone.
  void discard() {
    std::error_code error;
    for (const auto& [part, destination] : parts_) fs::remove(part, error);
    parts_.clear();
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) fs::remove(*it, error);
    created_.clear();
  }

 private:
  std::set<std::string> entry_names_;
  std::map<fs::path, fs::path> part_of_;
  std::vector<std::pair<fs::path, fs::path>> parts_;
  std::set<fs::path> places_;
  std::vector<fs::path> created_;
};

enum class EntryWrite { written, failed, over_limit };

// The entry's bytes go to `part`, beside the destination: a damaged entry (a failed read or a
// wrong checksum, which libzip reports on the last read) never replaces a good file. More than
// `allowed` bytes means the entry inflates past what its header declared or past a limit.
EntryWrite write_part(zip_t* archive, zip_uint64_t index, const fs::path& part,
                      std::uint64_t allowed, std::vector<char>& buffer, std::uint64_t& written) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return EntryWrite::failed;
  EntryWrite outcome = EntryWrite::written;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) outcome = EntryWrite::failed;
    while (outcome == EntryWrite::written) {
      const zip_int64_t read = zip_fread(file, buffer.data(), buffer.size());
      if (read < 0) outcome = EntryWrite::failed;
      if (read <= 0) break;
      if (static_cast<std::uint64_t>(read) > allowed - written) {
        outcome = EntryWrite::over_limit;
        break;
      }
      written += static_cast<std::uint64_t>(read);
      out.write(buffer.data(), static_cast<std::streamsize>(read));
      if (!out) outcome = EntryWrite::failed;
    }
    out.flush();
    if (outcome == EntryWrite::written && !out) outcome = EntryWrite::failed;
  }
  if (zip_fclose(file) != 0 && outcome == EntryWrite::written) outcome = EntryWrite::failed;
  if (outcome != EntryWrite::written) {
    std::error_code error;
    fs::remove(part, error);
  }
  return outcome;
}

// Whether `bytes` can be written below `folder` (which may not exist yet) and still leave
// `keep_free` bytes. A file system whose free space cannot be read does not stop the extraction:
// the writes themselves then fail where space runs out.
bool fits_free_space(fs::path folder, std::uint64_t bytes, std::uint64_t keep_free) {
  std::error_code error;
  folder = fs::absolute(folder, error);
  while (!fs::exists(folder, error) && folder.has_parent_path() && folder != folder.parent_path()) {
    folder = folder.parent_path();
  }
  const fs::space_info space = fs::space(folder, error);
  if (error) return true;
  return space.available >= keep_free && space.available - keep_free >= bytes;
}

struct PlannedEntry {
  zip_uint64_t index = 0;
  RelativeName path;
  std::uint64_t size = 0;  // declared
};

}  // namespace

bool extract_zip(const fs::path& archive_path, const fs::path& target_folder) {
  return extract_zip(archive_path, target_folder, ZipNames::kExact);
}

bool extract_zip(const fs::path& archive_path, const fs::path& target_folder, ZipNames names,
                 const ZipLimits& limits) {
  // libzip takes an empty file for an empty archive; for us it is an archive that did not arrive.
  std::error_code size_error;
  if (fs::file_size(archive_path, size_error) == 0 || size_error) return false;
  int open_error = 0;
  // libzip takes names as UTF-8 on Windows too.
  Archive archive(zip_open(utf8_from_path(archive_path).c_str(), ZIP_RDONLY, &open_error));
  if (!archive) return false;

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) return false;
  // The declared sizes are judged before anything is written.
  std::vector<PlannedEntry> plan;
  std::uint64_t declared_total = 0;
  bool all_written = true;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    auto path = relative_name(entry_name_utf8(archive.get(), index));
    if (!path) {
      all_written = false;
      continue;
    }
    if (path->components.empty()) continue;  // "./": the target folder itself
    PlannedEntry entry{index, std::move(*path), 0};
    if (!entry.path.folder) {
      zip_stat_t stat;
      zip_stat_init(&stat);
      if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        return false;
      }
      entry.size = stat.size;
      if (entry.size > limits.max_entry_bytes) return false;
      if (entry.size > limits.max_total_bytes - declared_total) return false;
      declared_total += entry.size;
    }
    plan.push_back(std::move(entry));
  }
  if (!fits_free_space(target_folder, declared_total, limits.keep_free_bytes)) return false;

  std::error_code error;
  const bool target_existed = fs::exists(target_folder, error);
  fs::create_directories(target_folder, error);
  if (!fs::is_directory(target_folder, error)) return false;

  std::set<std::string> entry_names;
  for (const PlannedEntry& entry : plan) {
    for (const std::string& component : entry.path.components) {
      entry_names.insert(ascii_lower(component));
    }
  }
  FolderNames places(names == ZipNames::kExact ? NameCase::exact : NameCase::match_existing);
  Staging staging(std::move(entry_names));
  std::vector<char> buffer(1 << 16);
  std::uint64_t total_written = 0;
  for (const PlannedEntry& entry : plan) {
    const RelativeName& path = entry.path;
    const std::size_t folder_depth = path.components.size() - (path.folder ? 0 : 1);
    fs::path place = target_folder;
    bool ok = true;
    for (std::size_t i = 0; ok && i < folder_depth; ++i) {
      place = places.child(place, path.components[i]);
      ok = staging.make_folder(place);
    }
    if (ok && !path.folder) {
      place = places.child(place, path.components.back());
      fs::path part = staging.part_for(place);
      // The header's own size is the first limit: an entry may not inflate past what it declared.
      const std::uint64_t allowed =
          total_written + std::min(entry.size, limits.max_total_bytes - total_written);
      switch (write_part(archive.get(), entry.index, part, allowed, buffer, total_written)) {
        case EntryWrite::written:
          staging.stage(std::move(part), place);
          break;
        case EntryWrite::failed:
          ok = false;
          break;
        case EntryWrite::over_limit:
          staging.discard();
          if (!target_existed) fs::remove(target_folder, error);
          return false;
      }
    }
    all_written = all_written && ok;
  }
  return staging.commit() && all_written;
}

}  // namespace postern
