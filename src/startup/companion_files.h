#pragma once
// The files the launcher writes next to itself at start, and the hand-over files outside.
#include <filesystem>

#include "base/files.h"
#include "base/launcher_files.h"
#include "platform/platform.h"
#include "startup/launcher_identity.h"

namespace postern {

// True when the web view runtime file (or its older name) is next to the launcher: the launcher
// has run from this folder before.
bool webview_runtime_present(Platform& platform, const std::filesystem::path& run_folder);
// Writes the web view runtime file and removes the older one.
void write_webview_runtime(Platform& platform, const std::filesystem::path& run_folder);

// Always rewritten, so a launcher update brings its new skin.
void write_skin(const std::filesystem::path& run_folder);
// Written only when missing, so the player's favourites survive updates.
void write_local_database_if_missing(const std::filesystem::path& run_folder);

// The skin file next to the launcher if there is one; otherwise empty (Linux has no system-wide
// skin to fall back on).
std::filesystem::path find_skin_path(const std::filesystem::path& run_folder);

// (Re)creates the desktop shortcut named after the install folder when it is missing or points
// elsewhere.
void ensure_desktop_shortcut(Platform& platform, const LauncherIdentity& state);

}  // namespace postern
