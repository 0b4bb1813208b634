/*
 * Sets the launcher up once its main window exists: it stops when another copy with the same
 * path-derived name is running, otherwise shows the window, skin and local database and registers
 * as the single instance.
 */
#include "webui/main_window.h"

#include <algorithm>

#include "startup/companion_files.h"

namespace postern {

std::string single_instance_name(const LauncherState& state) {
  std::string name = state.executable().string();
  // "C:\Games\launcher.exe" becomes "C:Gameslauncher.exe".
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; }),
             name.end());
  return name;
}

bool on_main_window_created(Platform& platform, Ui& ui, LauncherState& state) {
  state.startup_state = true;

  const std::string instance = single_instance_name(state);
  // Checked before anything is shown or written, so a second copy leaves no trace.
  if (platform.signal_running_instance(instance)) return false;

  ui.set_caption(state.record.install_folder_name);
  ui.show_main_window();
  state.page_ready = false;

  write_skin(state.run_folder);
  state.skin_path = find_skin_path(state.run_folder);
  if (!state.skin_path.empty()) ui.attach_skin(state.skin_path);
  write_local_database_if_missing(state.run_folder);
  state.local_db.open((state.run_folder / kLocalDatabase).string(), SQLITE_OPEN_READWRITE,
                      /*utf8=*/true);
  platform.set_compatibility_flag(state.executable());
  ensure_desktop_shortcut(platform, state);

  // Until the catalogue arrives, the instance registers as soon as its window is up.
  platform.register_instance(instance, [&ui] { ui.post([&ui] { ui.present_main_window(); }); });
  return true;
}

}  // namespace postern
