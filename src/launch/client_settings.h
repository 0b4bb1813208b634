#pragma once
// The game client's display settings: the settings file in the game folder (ZevoZuRez.ini, or on
// the loader path the name the client package gives), the main window's window-mode toggle and
// its resolution list.
//
// The file belongs to the client and its tools as much as to the launcher: it is written with the
// INI writer's rules (base/ini_writer.h), so every key, comment and line the launcher does not
// write stays as it was, and atomically, so a crash never leaves half a file.
//
// UI thread, all of it.
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/ini_writer.h"
#include "ui/main_window_view.h"

namespace postern {

inline constexpr std::string_view kClientSettingsFile = "ZevoZuRez.ini";
inline constexpr std::string_view kClientSettingsSection = "Settings";
inline constexpr std::string_view kWindowModeKey = "WindowMode";
inline constexpr std::string_view kScreenModeKey = "ScreenMode";
inline constexpr std::string_view kBitCountKey = "BitCount";
inline constexpr std::string_view kHardwareKey = "Hardware";
inline constexpr std::string_view kVSyncKey = "VSync";
inline constexpr std::string_view kCaptionKey = "Caption";
// "兼容模式" (GBK)
inline constexpr std::string_view kCompatibilityKey = "\xBC\xE6\xC8\xDD\xC4\xA3\xCA\xBD";

// The resolution list's items in order; an item's index is the client's ScreenMode.
inline constexpr std::array<std::string_view, 19> kResolutionItems = {
    "800 X 600",   "900 X 600",  "1024 X 768",  "1152 X 864",  "1184 X 666",
    "1280 X 600",  "1280 X 720", "1280 X 768",  "1280 X 800",  "1280 X 960",
    "1280 X 1024", "1360 X 768", "1366 X 768",  "1400 X 1050", "1440 X 900",
    "1600 X 900",  "1680 X 900", "1776 X 1000", "1920 X 1080",
};
std::vector<GbkString> resolution_items();
// The item's text; empty for an index outside the list.
GbkView resolution_text(int screen_mode);

// The toggle and the list as the player left them (or as the last settings file loaded set them).
// The launcher state keeps them; the view shows them.
struct DisplaySettings {
  bool window_mode = true;  // the toggle's "1"
  int screen_mode = 2;      // the list's selected index

  bool operator==(const DisplaySettings&) const = default;
};

// The toggle's value as the client reads it: "1" or "0".
GbkView window_mode_value(bool on);

// Reads "WindowMode" and "ScreenMode" from the [Settings] of the settings file `ini`: the toggle
// is on only for a WindowMode of exactly "1" (default "1"); ScreenMode (default "2") becomes the
// list's index, 0 when it is no number or no index of the list. False, with `settings` as they
// were, when the file is missing or cannot be read: a game without the file keeps the previous
// game's choices.
bool load_client_settings(const std::filesystem::path& ini, DisplaySettings& settings);

// Writes `values` into the [Settings] of the settings file `file` (created when missing), keeping
// everything else in it. False when an existing file could not be read (it is then left alone) or
// the new one could not be written.
bool write_client_settings(const std::filesystem::path& file, const std::vector<IniValue>& values);

// The view's side: the 19 items at set-up, then the toggle and the selection.
void show_resolution_items(MainWindowView& view);
void show_display_settings(MainWindowView& view, const DisplaySettings& settings);

}  // namespace postern
