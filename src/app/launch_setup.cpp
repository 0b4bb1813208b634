/*
 * Assembles the launch from the given links and the launcher state, makes the LaunchSequence over
 * the state's run folder, game, server, settings and lists, and fills the main window's launch and
 * display hooks, keeping any already set. The hooks hold the launch by shared pointer but the
 * state, view and loop by reference, so those must outlive them.
 */
#include "app/launch_setup.h"

#include <utility>

#include "catalogue/favourites.h"
#include "launch/client_settings.h"
#include "launch/game_library_interface.h"

namespace postern {

std::shared_ptr<LaunchSequence> connect_launch(MainWindowHooks& hooks, Platform& platform,
                                               LoopService& loop, MainWindowView& view,
                                               LauncherState& state, LaunchLinks links) {
  LaunchServices services;
  // Without an update flow both update services stay empty.
  if (const std::shared_ptr<UpdateFlow> flow = links.update_flow) {
    services.run_update = [flow](UpgradeList entries, GbkView game_folder, int account_mode) {
      return flow->run(std::move(entries), game_folder, account_mode);
    };
    services.run_pending_update = [flow, &state] {
      return flow->run(state.upgrade_list, state.current_game);
    };
  }
  if (std::shared_ptr<GameInterfaceLibrary> shared = std::move(links.interface_library)) {
    // The run folder's library, the only one the launch asks for.
    services.interface_library = [shared](const std::filesystem::path&) {
      return interface_library_over(shared);
    };
  } else {
    // Without a shared library each call loads from `file`, its callbacks posted to the UI loop.
    services.interface_library = [&loop](const std::filesystem::path& file) {
      return load_interface_library(
          file, [&loop](std::function<void()> task) { loop.post(std::move(task)); });
    };
  }
  services.record_recent = [&state](GbkView id) { add_recent(state.local_db, id); };
  services.drop_login_connection = std::move(links.drop_login_connection);
  services.show_not_connected = [&state, &view] {
    // Marks the login connection as absent before disabling the buttons.
    state.login_connection_state = 0;
    view.set_action_buttons_enabled(false);
  };
  services.end_process = std::move(links.end_process);

  auto launch = std::make_shared<LaunchSequence>(
      platform, loop, view, state,
      LaunchInputs{state.run_folder, state.current_game, state.chosen_server,
                   state.server_list.settings, state.config, state.connection.component_base,
                   state.package_config, state.display_settings, state.upgrade_list},
      std::move(services));

  if (!hooks.start_game) hooks.start_game = [launch] { launch->launch_game(); };
  if (!hooks.launch_direct) {
    hooks.launch_direct = [launch](const CurrentGame&) { launch->start_plain_game(); };
  }
  if (!hooks.window_mode_clicked) {
    hooks.window_mode_clicked = [&state, &view] {
      // The state changes first and the view is set from it, so both always agree.
      state.display_settings.window_mode = !state.display_settings.window_mode;
      view.set_window_mode(state.display_settings.window_mode);
    };
  }
  if (!hooks.resolution_chosen) {
    // The list shows the choice already; an index outside it changes nothing.
    hooks.resolution_chosen = [&state](int index) {
      if (!resolution_text(index).empty()) state.display_settings.screen_mode = index;
    };
  }
  if (!hooks.show_display_settings) {
    hooks.show_display_settings = [&state, &view](const std::filesystem::path& ini) {
      // The view is refreshed only when the settings file loads.
      if (load_client_settings(ini, state.display_settings)) {
        show_display_settings(view, state.display_settings);
      }
    };
  }
  return launch;
}

std::function<void()> support_page_opener(Platform& platform, const LauncherState& state) {
  return [&platform, &state] {
    // The config and server list settings are read at each call, so the page follows the list
    // applied last.
    open_support_page(platform, state.config, state.server_list.settings);
  };
}

}  // namespace postern
