#pragma once
// The launcher's process-wide state: set up once at start and owned by the launcher's entry until
// the process ends. It is made of the parts that the subsystems own; each subsystem is handed only
// its part (a base of this struct), never the whole.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "account/login_state.h"
#include "data/int_dictionary.h"
#include "launch/client_settings.h"
#include "launch/launch_state.h"
#include "serverlist/server_list.h"
#include "startup/launcher_identity.h"
#include "update/client_package.h"
#include "update/upgrade_entry.h"
#include "window/main_window_state.h"

namespace postern {

struct LauncherState : LauncherIdentity, MainWindowState, LoginState, LaunchState {
  UpgradeList upgrade_list;
  // The configuration of the last client package read (account mode 0), for the launch.
  PackageConfig package_config;
  // The window-mode toggle and the resolution list, as the player left them or the chosen
  // game's settings file set them.
  DisplaySettings display_settings;

  std::filesystem::path skin_path;  // empty when no skin is installed
  int code_page = 0;
  std::uint16_t os_version = 0;

  IntDictionary dictionary;

  // Server list. The UI thread owns it, except the waiting-document slot, which the fetch threads
  // fill from theirs (it guards itself; shared so that a fetch thread never holds a reference into
  // the state).
  ServerListState server_list;  // of the last document applied
  std::shared_ptr<WaitingDocument> waiting_document = std::make_shared<WaitingDocument>();
};

}  // namespace postern
