/*
 * Holds the resolution list and moves the display settings between the client's settings file, the
 * launcher's DisplaySettings and the main window view. Loading reads two keys from [Settings] and
 * turns ScreenMode into a valid list index. Writing merges the given values into whatever the file
 * already holds, then replaces the file in one step.
 */
#include "launch/client_settings.h"

#include <system_error>

#include "base/files.h"
#include "base/ini_reader.h"

namespace postern {

namespace fs = std::filesystem;

std::vector<GbkString> resolution_items() {
  return {kResolutionItems.begin(), kResolutionItems.end()};
}

GbkView resolution_text(int screen_mode) {
  // The cast is safe only after the negative check. Any index of 19 or more gives the empty view.
  if (screen_mode < 0 || static_cast<std::size_t>(screen_mode) >= kResolutionItems.size()) {
    return {};
  }
  return kResolutionItems[static_cast<std::size_t>(screen_mode)];
}

GbkView window_mode_value(bool on) {
  return on ? "1" : "0";
}

namespace {

// A ScreenMode value as the list's index: its integer value when that is an item's index, else 0.
int screen_mode_index(GbkView value) {
  const int index = read_profile_integer(value);
  // An integer with no list item falls back to 0. For example, "25" gives 0 and "5" gives 5.
  return resolution_text(index).empty() ? 0 : index;
}

}  // namespace

bool load_client_settings(const fs::path& ini, DisplaySettings& settings) {
  std::error_code error;
  // The error_code overload keeps a missing path or a failing check from throwing. A directory
  // also counts as no file.
  if (!fs::is_regular_file(ini, error)) return false;
  const auto bytes = read_file(ini);
  if (!bytes) return false;
  const GbkString text(bytes->begin(), bytes->end());
  const std::vector<GbkView> keys = {kWindowModeKey, kScreenModeKey};
  const IniSection section = read_ini_section(text, kClientSettingsSection, &keys);
  settings.window_mode = section.text(kWindowModeKey, "1") == "1";
  settings.screen_mode = screen_mode_index(section.text(kScreenModeKey, "2"));
  return true;
}

bool write_client_settings(const fs::path& file, const std::vector<IniValue>& values) {
  GbkString text;
  std::error_code error;
  // A failed existence check is treated like an existing file. The read then fails and returns
  // false, so a file in an unknown state is never overwritten. A missing file starts from empty
  // text.
  if (fs::exists(file, error) || error) {
    const auto bytes = read_file(file);
    if (!bytes) return false;
    text.assign(bytes->begin(), bytes->end());
  }
  const GbkString written = write_ini_values(text, kClientSettingsSection, values);
  return write_file_atomically(file, as_bytes(written));
}

void show_resolution_items(MainWindowView& view) {
  view.set_resolution_items(resolution_items());
}

void show_display_settings(MainWindowView& view, const DisplaySettings& settings) {
  view.set_window_mode(settings.window_mode);
  view.select_resolution(settings.screen_mode);
}

}  // namespace postern
