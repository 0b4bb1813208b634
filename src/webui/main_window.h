#pragma once
// The main window's set-up, run once when the front end has created it.
#include "platform/platform.h"
#include "startup/launcher_state.h"
#include "webui/ui.h"

namespace postern {

// The name under which a launcher copy registers as the single instance: its run path and file
// name with every path separator removed.
std::string single_instance_name(const LauncherState& state);

// Returns false when another instance of this copy is running: it has been brought to the
// front, and this process ends with exit code 0.
bool on_main_window_created(Platform& platform, Ui& ui, LauncherState& state);

}  // namespace postern
