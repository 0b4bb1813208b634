#pragma once
// Names that arrive from outside (update entries' folders and files, archive entries, plug-in,
// data-file and settings-file names) turned into places below the folder they belong to. Such a
// name is relative; "/" and "\" both separate its folders, as in the documents written for
// Windows clients. A name that would leave its folder (an absolute path, a drive prefix, "..")
// has no place at all.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace postern {

// A received name below some folder.
struct RelativeName {
  std::vector<std::string> components;  // never "", "." or ".."; none for the folder itself
  bool folder = false;                  // the name ended with a separator
};

// The components of `received`, or nothing when it would leave its folder.
std::optional<RelativeName> relative_name(std::string_view received);

// How the folders and files of a received name meet what already exists.
enum class NameCase {
  // Used as they are ("New.gif" and "new.gif" are two files).
  exact,
  // Inside a game folder: a folder or file that already exists in another letter case ("Data"
  // for "data") is the one used, as the Windows client and Wine expect, so an update replaces it
  // instead of adding a twin.
  match_existing,
};

// Finds the names that components take in existing folders. With NameCase::match_existing an
// existing name in another letter case wins; each folder's listing is read once and kept up to
// date with the names handed out, so a run that creates files sees its own names. One run of
// work, one thread.
class FolderNames {
 public:
  explicit FolderNames(NameCase names) : names_(names) {}

  // `folder` / `name`, in the case that an existing entry of `folder` gives it.
  std::filesystem::path child(const std::filesystem::path& folder, const std::string& name);
  // `folder` / every component of `name`.
  std::filesystem::path place(const std::filesystem::path& folder, const RelativeName& name);

 private:
  std::unordered_map<std::string, std::string>& listing_of(const std::filesystem::path& folder);

  NameCase names_;
  std::map<std::filesystem::path, std::unordered_map<std::string, std::string>> listings_;
};

// Where `received` lands below `folder` (nothing when it would leave it), in the case of what
// exists there. Creates nothing.
std::optional<std::filesystem::path> place_below(const std::filesystem::path& folder,
                                                 std::string_view received,
                                                 NameCase names = NameCase::match_existing);

// True when `path` is strictly below `folder` (never `folder` itself) after both are made
// absolute and "." and ".." are resolved, and no existing component of `path` below `folder` is
// a symbolic link. What a command may delete wholesale must pass this.
bool strictly_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace postern
