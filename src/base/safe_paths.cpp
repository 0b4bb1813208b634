/*
 * Turns names received from outside into paths below a folder, and checks that a path lies
 * strictly below a folder before it is deleted. `relative_name` splits a name on either separator
 * and refuses it when it could leave its folder. `place_below` then walks the components through a
 * fresh `FolderNames`, whose `child` may swap each component for an existing entry's letter case,
 * taken from a per-folder listing. `strictly_inside` works on lexically normalised absolute paths,
 * then checks the disk for symbolic links on the way down.
 */
#include "base/safe_paths.h"

#include <system_error>

#include "base/ascii.h"
#include "base/text_codecs.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

}  // namespace

std::optional<RelativeName> relative_name(std::string_view received) {
  if (received.empty() || is_separator(received.front())) return std::nullopt;  // absolute, UNC
  if (has_drive_prefix(received)) return std::nullopt;
  RelativeName name;
  name.folder = is_separator(received.back());
  std::string component;
  // The loop runs one past the end, so the last component is flushed at i == size as if a
  // separator followed it; "a\\./b/" gives {"a", "b"} with folder set.
  for (std::size_t i = 0; i <= received.size(); ++i) {
    if (i < received.size() && !is_separator(received[i])) {
      component += received[i];
      continue;
    }
    // Any ".." refuses the whole name, even "a/../b", which would stay inside.
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") name.components.push_back(component);
    component.clear();
  }
  return name;
}

// An entry that already exists under the exact name is used without reading the listing;
// symlink_status makes a dangling link count as existing. With listing {"data" -> "Data"},
// child(f, "DATA") gives f/"Data". A name not found is recorded, so a later "Data" in the same run
// resolves to the first spelling handed out.
fs::path FolderNames::child(const fs::path& folder, const std::string& name) {
  fs::path exact = folder / path_from_utf8(name);
  if (names_ == NameCase::exact) return exact;
  std::error_code error;
  if (fs::exists(fs::symlink_status(exact, error))) return exact;
  auto& listing = listing_of(folder);
  const std::string key = ascii_lower(name);
  if (auto found = listing.find(key); found != listing.end()) {
    return folder / path_from_utf8(found->second);
  }
  listing.emplace(key, name);
  return exact;
}

fs::path FolderNames::place(const fs::path& folder, const RelativeName& name) {
  fs::path place = folder;
  for (const std::string& component : name.components) place = child(place, component);
  return place;
}

std::unordered_map<std::string, std::string>& FolderNames::listing_of(const fs::path& folder) {
  auto [entry, added] = listings_.try_emplace(folder);
  if (added) {
    std::error_code error;
    // A read error ends the listing early, so the folder may be treated as holding fewer names;
    // each folder path is listed only on its first use.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = utf8_from_path(it->path().filename());
      entry->second.emplace(ascii_lower(name), name);
    }
  }
  return entry->second;
}

std::optional<fs::path> place_below(const fs::path& folder, std::string_view received,
                                    NameCase names) {
  const auto name = relative_name(received);
  if (!name) return std::nullopt;
  // A new finder per call, so nothing is cached between calls.
  FolderNames finder(names);
  return finder.place(folder, *name);
}

bool strictly_inside(const fs::path& folder, const fs::path& path) {
  std::error_code error;
  // lexically_normal resolves ".." on the text alone; links are checked on disk below.
  const fs::path base = fs::absolute(folder, error).lexically_normal();
  if (error) return false;
  const fs::path target = fs::absolute(path, error).lexically_normal();
  if (error) return false;
  const fs::path relative = target.lexically_relative(base);
  // An empty result means the two paths share no root, for example another drive.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return false;
  // No link on the way down: deleting through one would reach outside.
  fs::path walked = base;
  for (const fs::path& component : relative) {
    if (component.empty() || component == ".") continue;
    walked /= component;
    // Components that do not exist yet are not links and pass.
    if (fs::is_symlink(fs::symlink_status(walked, error))) return false;
  }
  return true;
}

}  // namespace postern
