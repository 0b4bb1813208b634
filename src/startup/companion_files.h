#pragma once
// The files the launcher writes next to itself at start, and the hand-over files outside.
#include <filesystem>

#include "platform/platform.h"
#include "startup/launcher_state.h"

namespace postern {

inline constexpr char kDemoExe[] = "Demo.exe";
inline constexpr char kParameterDat[] = "Parameter.dat";
inline constexpr char kDelDat[] = "del.dat";
inline constexpr char kSkinFile[] = "skin.css";
inline constexpr char kLocalDatabase[] = "Ziridizidir.db";

// Writes `contents` to `file` through a temporary file in the same folder, so a reader never
// sees half a file. False when it could not be written.
bool write_file_atomically(const std::filesystem::path& file, ByteView contents);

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
void ensure_desktop_shortcut(Platform& platform, const LauncherState& state);

}  // namespace postern
