#pragma once
// The main window's set-up, run once when the front end has created it, and the model that
// holds the window's logic from then on.
#include <optional>
#include <vector>

#include "app/account_setup.h"
#include "app/launcher_state.h"
#include "app/update_setup.h"
#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "serverlist/server_list.h"
#include "ui/front_end.h"
#include "window/main_window_model.h"

namespace postern {

// The server tree's items for the tree list of the last document: each record's name, its
// colours, and for a group whether `[expand]` opens it.
std::vector<ServerTreeItem> server_tree_items(const ServerListState& list);

// The catalogue's connection values of the build profile.
ConnectionValues profile_connection_values();

// The hooks of the main window's model that the server list fills. UI thread. (The set-up adds
// those of the update window, the launch and the display settings.)
//
// The server list's hooks share one login connection and one list fetcher, made here and ended
// with the last hook that holds them, that is with the model: on the UI thread, before the
// front end and the state go (release_main_window). A fetched document fills the tree, shows the
// list-loaded picture, hides the loading panel, selects item 0 (which checks it) and disables the
// action buttons; picking a server checks its login server.
MainWindowHooks main_window_hooks(Platform& platform, LoopService& loop, MainWindowView& view,
                                  LauncherState& state);

// What the set-up may be given instead of the build's own values (tests, tools).
struct MainWindowSetUp {
  std::optional<ConnectionValues> connection;  // nullopt: profile_connection_values()
  std::optional<MainWindowHooks> hooks;        // nullopt: main_window_hooks()
  CatalogueEnvironment environment;
  UpdateSetUp update;  // the update window; none without a downloader
  // The account windows (made only with the server list's own hooks, whose login connection
  // they use).
  AccountSetUp accounts;
};

// Returns false when another instance of this copy is running: it has been brought to the
// front, and this process ends with exit code 0. Otherwise the window's model is installed as the
// main window's events and the catalogue work has started on its worker. UI thread.
bool on_main_window_created(Platform& platform, const FrontEnd& front_end, LauncherState& state);
bool on_main_window_created(Platform& platform, const FrontEnd& front_end, LauncherState& state,
                            MainWindowSetUp set_up);

// The model of the window set up last; nullptr before the set-up and after the release.
MainWindowModel* main_window_model();
// The backdrop mask's rules of that window (who holds the mask); nullptr likewise.
BackdropMask* backdrop_mask_rules();

// Takes the model off the main window and ends it (the account windows, the mask's rules and the
// notice's with it): its catalogue workers are asked to stop and
// are waited for (every wait of theirs is bounded). Call on the UI thread once the main loop has
// ended and before the front end and the launcher state go; without it the model ends with the
// process, and a worker still running then must not post to a loop service that has gone.
void release_main_window(MainWindowView& main_window);

}  // namespace postern
