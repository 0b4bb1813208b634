#include "update/zip_extract.h"

#include <zip.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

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

struct EntryPath {
  std::vector<std::string> components;  // never "..", "." or ""; none for the folder itself
  bool folder = false;
};

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The entry's place below the target folder, or nothing when the name would leave it.
std::optional<EntryPath> entry_path(const std::string& name) {
  if (name.empty() || is_separator(name.front())) return std::nullopt;  // absolute, or UNC
  const bool drive_prefix =
      name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive_prefix) return std::nullopt;
  EntryPath path;
  path.folder = is_separator(name.back());
  std::string component;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !is_separator(name[i])) {
      component += name[i];
      continue;
    }
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") path.components.push_back(component);
    component.clear();
  }
  return path;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Finds the name each entry's folders and file take below the target folder. With
// ZipNames::kMatchExistingCase an existing name in another letter case wins; the listing of each
// folder is read once and kept up to date with what the extraction adds.
class PlaceFinder {
 public:
  explicit PlaceFinder(ZipNames names) : names_(names) {}

  fs::path child(const fs::path& folder, const std::string& name) {
    fs::path exact = folder / name;
    if (names_ == ZipNames::kExact) return exact;
    std::error_code error;
    if (fs::exists(fs::symlink_status(exact, error))) return exact;
    auto& listing = listing_of(folder);
    const std::string key = ascii_lower(name);
    if (auto found = listing.find(key); found != listing.end()) return folder / found->second;
    listing.emplace(key, name);
    return exact;
  }

 private:
  std::unordered_map<std::string, std::string>& listing_of(const fs::path& folder) {
    auto [entry, added] = listings_.try_emplace(folder);
    if (added) {
      std::error_code error;
      for (fs::directory_iterator it(folder, error), end; !error && it != end;
           it.increment(error)) {
        const std::string name = it->path().filename().string();
        entry->second.emplace(ascii_lower(name), name);
      }
    }
    return entry->second;
  }

  ZipNames names_;
  std::map<fs::path, std::unordered_map<std::string, std::string>> listings_;
};

bool make_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directory(folder, error);
  return fs::is_directory(folder, error);
}

// The entry's bytes go to a file beside the destination first: a damaged entry (a failed read or
// a wrong checksum, which libzip reports on the last read) never replaces a good file.
bool write_entry(zip_t* archive, zip_uint64_t index, const fs::path& destination,
                 std::vector<char>& buffer) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return false;
  fs::path partial = destination;
  partial += ".unzip-part";
  bool ok = true;
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    ok = static_cast<bool>(out);
    while (ok) {
      const zip_int64_t read = zip_fread(file, buffer.data(), buffer.size());
      if (read < 0) ok = false;
      if (read <= 0) break;
      out.write(buffer.data(), static_cast<std::streamsize>(read));
      ok = static_cast<bool>(out);
    }
    out.flush();
    ok = ok && static_cast<bool>(out);
  }
  if (zip_fclose(file) != 0) ok = false;
  std::error_code error;
  if (ok) fs::rename(partial, destination, error);
  if (!ok || error) {
    fs::remove(partial, error);
    return false;
  }
  return true;
}

}  // namespace

bool extract_zip(const fs::path& archive_path, const fs::path& target_folder) {
  return extract_zip(archive_path, target_folder, ZipNames::kExact);
}

bool extract_zip(const fs::path& archive_path, const fs::path& target_folder, ZipNames names) {
  // libzip takes an empty file for an empty archive; for us it is an archive that did not arrive.
  std::error_code size_error;
  if (fs::file_size(archive_path, size_error) == 0 || size_error) return false;
  int open_error = 0;
  Archive archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &open_error));
  if (!archive) return false;
  std::error_code error;
  fs::create_directories(target_folder, error);
  if (!fs::is_directory(target_folder, error)) return false;

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return false;
  PlaceFinder places(names);
  std::vector<char> buffer(1 << 16);
  bool all_written = true;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const auto path = entry_path(entry_name_utf8(archive.get(), index));
    if (!path) {
      all_written = false;
      continue;
    }
    if (path->components.empty()) continue;  // "./": the target folder itself
    const std::size_t folder_depth = path->components.size() - (path->folder ? 0 : 1);
    fs::path place = target_folder;
    bool ok = true;
    for (std::size_t i = 0; ok && i < folder_depth; ++i) {
      place = places.child(place, path->components[i]);
      ok = make_folder(place);
    }
    if (ok && !path->folder) {
      place = places.child(place, path->components.back());
      ok = write_entry(archive.get(), index, place, buffer);
    }
    all_written = all_written && ok;
  }
  return all_written;
}

}  // namespace postern
