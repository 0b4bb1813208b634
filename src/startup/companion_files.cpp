/*
 * Puts the launcher's companion files next to it (the platform's web view runtime, the embedded
 * skin, the local database seed) and keeps the desktop shortcut on the running executable. Errors
 * of checks and removals are ignored, so a failed check reads as a missing file.
 */
#include "startup/companion_files.h"

#include <fstream>

#include "base/text_codecs.h"
#include "resources/embedded.h"

namespace postern {

bool webview_runtime_present(Platform& platform, const std::filesystem::path& run_folder) {
  auto runtime = platform.webview_runtime();
  std::error_code ignored;
  // Either name counts.
  return std::filesystem::exists(run_folder / runtime.file_name, ignored) ||
         (!runtime.older_file_name.empty() &&
          std::filesystem::exists(run_folder / runtime.older_file_name, ignored));
}

void write_webview_runtime(Platform& platform, const std::filesystem::path& run_folder) {
  auto runtime = platform.webview_runtime();
  write_file_atomically(run_folder / runtime.file_name, runtime.contents);
  if (!runtime.older_file_name.empty()) {
    std::error_code ignored;
    // Only the current runtime file remains; a failed removal goes unreported.
    std::filesystem::remove(run_folder / runtime.older_file_name, ignored);
  }
}

void write_skin(const std::filesystem::path& run_folder) {
  write_file_atomically(run_folder / kSkinFile, embedded_file(kSkinFile));
}

void write_local_database_if_missing(const std::filesystem::path& run_folder) {
  std::error_code ignored;
  auto file = run_folder / kLocalDatabase;
  if (std::filesystem::exists(file, ignored)) return;
  Bytes seed = embedded_file(kLocalDatabase);
  // An empty seed writes nothing, so the file stays missing.
  if (!seed.empty()) write_file_atomically(file, seed);
}

std::filesystem::path find_skin_path(const std::filesystem::path& run_folder) {
  std::error_code ignored;
  auto file = run_folder / kSkinFile;
  return std::filesystem::exists(file, ignored) ? file : std::filesystem::path{};
}

void ensure_desktop_shortcut(Platform& platform, const LauncherIdentity& state) {
  const std::string name = gbk_to_utf8_text(state.record.install_folder_name);
  const auto target = state.executable();
  auto current = platform.shortcut_target(name);
  // Created only when none of that name exists or it targets something else.
  if (!current || *current != target) platform.create_shortcut(name, target);
}

}  // namespace postern
