/*
 * Decides which root a launcher copy should be installed under, and moves the running copy there.
 * choose_install_folder gathers each platform root with its free space, choose_install_root picks
 * one, and install_folder appends the folder name. relocate then creates the target, moves
 * Parameter.dat, writes del.dat naming the old executable, and copies and starts the new copy,
 * withdrawing del.dat when that fails.
 */
#include "startup/relocation.h"

#include <algorithm>
#include <cctype>

#include "base/ascii.h"
#include "base/text_codecs.h"
#include "startup/companion_files.h"

namespace postern {
namespace {

// The folder's UTF-8 name with "/" between its parts, whichever separator the system writes.
std::string folder_key(const std::filesystem::path& folder) {
  const std::u8string generic = folder.lexically_normal().generic_u8string();
  std::string text(generic.begin(), generic.end());
  // The trailing slash makes "C:/games" and "C:/games/" give the same key, "c:/games/", so they
  // compare as one folder.
  if (text.empty() || text.back() != '/') text += '/';
  return ascii_lower(text);
}

bool move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (!error) return true;
  // Across file systems a rename cannot work: copy, then remove.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  std::filesystem::remove(from, error);
  return true;
}

}  // namespace

std::filesystem::path choose_install_root(const std::vector<RootSpace>& roots,
                                          const std::filesystem::path& system_root) {
  std::filesystem::path chosen;
  std::int64_t best = 0;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    if (same_folder(it->root, system_root)) continue;
    // A root whose free space is unreadable or 0 is never chosen. For example, with A 500, B 500
    // and C unreadable, the walk skips C, takes B (500 > 0), and keeps B over A (500 is not >
    // 500).
    if (it->free_kib && *it->free_kib > best) {
      best = *it->free_kib;
      chosen = it->root;
    }
  }
  return chosen.empty() ? system_root : chosen;
}

std::filesystem::path install_folder(const std::filesystem::path& root,
                                     GbkView install_folder_name) {
  // The empty last part adds a trailing separator, so "D:/" and "Game" give "D:/Game/".
  return root / path_from_gbk(install_folder_name) / "";
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return folder_key(a) == folder_key(b);
}

std::filesystem::path choose_install_folder(Platform& platform, GbkView install_folder_name) {
  std::vector<RootSpace> roots;
  for (auto& root : platform.install_roots())
    roots.push_back({root, platform.free_space_kib(root)});
  return install_folder(choose_install_root(roots, platform.system_root()), install_folder_name);
}

bool relocate(Platform& platform, const LauncherIdentity& state,
              const std::filesystem::path& target_folder) {
  std::error_code error;
  std::filesystem::create_directories(target_folder, error);

  const auto parameters = state.run_folder / kParameterDat;
  if (std::filesystem::exists(parameters, error))
    move_file(parameters, target_folder / kParameterDat);

  const auto del_dat = platform.private_temp_folder() / kDelDat;
  const GbkString old_copy = gbk_from_path(state.executable());
  // del.dat is written before the new copy starts, so that it is already there when the new copy
  // runs.
  write_file_atomically(del_dat, as_bytes(old_copy));

  const auto new_copy = target_folder / state.own_file_name;
  const bool copied = std::filesystem::copy_file(
      state.executable(), new_copy, std::filesystem::copy_options::overwrite_existing, error);
  if (copied && platform.start_process(new_copy, {})) return true;

  // Without a running new copy the old one must stay: del.dat would have it deleted.
  std::filesystem::remove(del_dat, error);
  return false;
}

}  // namespace postern
