/*
 * Deletes the current game's folder for the resource repair after checking that it lies strictly
 * inside the run folder. Deletion walks the tree depth first without following links, and a stop
 * request is checked before each entry.
 */
#include "update/repair.h"

#include <system_error>
#include <vector>

#include "base/safe_paths.h"
#include "base/text_codecs.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// Deletes `path` and, when it is a folder (not a link to one), everything in it first.
bool remove_tree(const fs::path& path, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::error_code error;
  // symlink_status reports a link as a link, so a link to a folder is removed itself and never
  // descended into.
  const auto status = fs::symlink_status(path, error);
  if (error) return false;
  if (fs::is_directory(status)) {
    std::vector<fs::path> children;
    // The children are collected first, so deleting them does not disturb the directory iteration.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      children.push_back(it->path());
    }
    if (error) return false;
    bool removed = true;
    // Every child is attempted even after one fails, which deletes as much as possible; the folder
    // itself is kept whenever any child remains.
    for (const fs::path& child : children) removed = remove_tree(child, stop) && removed;
    if (!removed) return false;
  }
  return fs::remove(path, error) && !error;
}

}  // namespace

RepairOutcome delete_game_folder(const fs::path& run_folder, GbkView game_folder,
                                 std::stop_token stop) {
  const auto folder = place_below(run_folder, gbk_to_utf8_text(game_folder));
  if (!folder || !strictly_inside(run_folder, *folder)) return RepairOutcome::refused;
  std::error_code error;
  // A folder that is already absent counts as repaired.
  if (!fs::exists(fs::symlink_status(*folder, error))) return RepairOutcome::repaired;
  return remove_tree(*folder, stop) ? RepairOutcome::repaired : RepairOutcome::failed;
}

}  // namespace postern
