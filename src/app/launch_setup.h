#pragma once
// The launch as the main window reaches it: the start button, the direct start of a game chosen in
// the page, the window-mode toggle and the resolution list. UI thread, all of it.
#include <functional>
#include <memory>

#include "app/launcher_state.h"
#include "app/update_setup.h"
#include "gamelib/game_library.h"
#include "launch/launch_sequence.h"
#include "platform/platform.h"
#include "ui/loop_service.h"
#include "ui/main_window_view.h"
#include "window/main_window_model.h"

namespace postern {

// What the launch is given by the parts wired elsewhere; an empty one is left out.
struct LaunchLinks {
  // The update window (none without a downloader: the launch then opens no window).
  std::shared_ptr<UpdateFlow> update_flow;
  // Closes the connection to the picked server's login server.
  std::function<void()> drop_login_connection;
  // Ends the process (the update window's own; empty: std::exit).
  std::function<void(int exit_code)> end_process;
  // The game's interface library shared with the account windows; null: the launch loads its own
  // on its first interface-library launch.
  std::shared_ptr<GameInterfaceLibrary> interface_library;
};

// Fills the main window's hooks start_game, launch_direct, window_mode_clicked,
// resolution_chosen and show_display_settings (each unless it is filled already) with the launch
// and the display settings kept in `state`, and returns the launch, which lives as long as the
// hooks or the pointer, whichever goes last.
std::shared_ptr<LaunchSequence> connect_launch(MainWindowHooks& hooks, Platform& platform,
                                               LoopService& loop, MainWindowView& view,
                                               LauncherState& state, LaunchLinks links);

// The update window's support page: the catalogue's, else the current server list's.
std::function<void()> support_page_opener(Platform& platform, const LauncherState& state);

}  // namespace postern
