#pragma once
// The start button's work (launch_game) and the direct start of a game that carries its own
// program (start_plain_game): bring the launcher's module components and the game client up to
// date through the update window, write the client's settings and the files its loader reads,
// start the client and watch it.
//
// Four paths, chosen by the game's account mode: 0 the loader (our loader program, Client.dat,
// reads its parameters from Client.lib), 1 the login hook (Client.exe with one encoded parameter
// text), 2 the interface library (the client started by the game's library), 3 plain (Client.exe
// alone). A launch that fails with a code is tried again, up to three times; the fourth try shows
// the final message with the code and opens the support page.
//
// Threads: UI thread, all of it. The waits (the update window, the pauses that keep the window
// alive, the unpack) run the main loop, so the player's other actions come in between: a start
// press or a direct start while a launch runs is ignored, and the tries follow one another in a
// loop, never nested. Network reads and digests of large files run on a worker thread while the
// UI thread waits in the loop.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/bytes.h"
#include "catalogue/game_record.h"
#include "launch/client_settings.h"
#include "launch/interface_library.h"
#include "launch/launch_state.h"
#include "launch/supervision.h"
#include "platform/platform.h"
#include "serverlist/server_list.h"
#include "ui/loop_service.h"
#include "ui/main_window_view.h"
#include "update/client_package.h"
#include "update/update_run.h"
#include "update/upgrade_entry.h"

namespace postern {

// The failure codes that are tried again and then shown in the final message.
namespace launch_code {
inline constexpr std::string_view kBadGame = "0001";  // no game id above 0, or a refused folder
inline constexpr std::string_view kLoaderClientMissing = "0002";
inline constexpr std::string_view kLoaderModuleMissing = "0003";
inline constexpr std::string_view kHookModuleMissing = "0004";
inline constexpr std::string_view kHookClientMissing = "0005";
inline constexpr std::string_view kLibraryMissing = "0006";
inline constexpr std::string_view kLibraryDataMissing = "0007";
inline constexpr std::string_view kNoComponentList = "0009";
inline constexpr std::string_view kComponentListIncomplete = "0010";
}  // namespace launch_code

// The files the launcher carries for the loader path, written into the game folder.
struct LoaderFiles {
  Bytes client_dat;    // our loader program
  Bytes d3dx_dll;      // D3DX81ab.dll
  Bytes progress_bmp;  // Data/progress.bmp
};
// The launcher's own copies (embedded in it); nullopt when this build carries none.
std::optional<LoaderFiles> embedded_loader_files();

// Where the launch reads the launcher's state. Every reference must outlive the sequence; the
// UI thread owns them all.
struct LaunchInputs {
  const std::filesystem::path& run_folder;
  // The chosen game; a direct start sets its id to "0".
  CurrentGame& current_game;
  // The server picked last.
  const ServerEntry& chosen_server;
  // The [Setup] values of the game's server list.
  const ServerListSettings& setup;
  // The catalogue's configuration (its support page).
  const CatalogueConfig& catalogue_config;
  // The base address of the component list.
  const GbkString& component_base_url;
  // The configuration of the client package last read (the loader path).
  PackageConfig& package_config;
  // The toggle and the list.
  const DisplaySettings& display;
  // The process-wide upgrade list, emptied by every try.
  UpgradeList& upgrade_list;
};

// What the launch asks of the rest of the launcher. An empty one does nothing (see each).
struct LaunchServices {
  // Opens the update window over `entries` for the game in `game_folder` and returns when the
  // window has gone (UpdateFlow::run); nullopt when no window opened. UI thread. Empty: no window,
  // as if nothing had to be updated.
  std::function<std::optional<UpdateRunResult>(UpgradeList entries, GbkView game_folder,
                                               int account_mode)>
      run_update;
  // The same over the process-wide upgrade list, for the current game (the direct start).
  std::function<std::optional<UpdateRunResult>()> run_pending_update;
  // The text of files.json at `url`; nullopt when none held "updatetime". On a worker thread.
  // Empty: fetch_component_list.
  std::function<std::optional<GbkString>(const std::string& url, std::stop_token stop)>
      fetch_component_list;
  // The size a HEAD of `url` announces (remote_content_length). On a worker thread. Empty: the
  // HTTP client's.
  std::function<std::int64_t(const std::string& url, std::stop_token stop)> remote_length;
  // The game's interface library (account mode 2) at its absolute path in the modules folder.
  // The sequence keeps the last one it was given, so that its game reports keep arriving, and
  // asks again only for another path. Empty, or none given: every call fails as a library that
  // does not load.
  std::function<std::shared_ptr<InterfaceLibrary>(const std::filesystem::path& library)>
      interface_library;
  // The loader path's files. Empty: embedded_loader_files.
  std::function<std::optional<LoaderFiles>()> loader_files;
  // Records the game as recently played. UI thread.
  std::function<void(GbkView id)> record_recent;
  // Closes the connection to the login server. UI thread.
  std::function<void()> drop_login_connection;
  // Shows the not-connected state on the account buttons. UI thread.
  std::function<void()> show_not_connected;
  // Ends the process with `exit_code`. Empty: std::exit.
  std::function<void(int exit_code)> end_process;
};

// The operator's support page: the catalogue's `kfurl` unless it is empty or "NULL" (any letter
// case), else the server list's customer-service page; opened in the user's browser only when it
// is an http or https address.
void open_support_page(Platform& platform, const CatalogueConfig& catalogue,
                       const ServerListSettings& setup);

// How long the launch waits for the interface library's unpack before it gives up.
inline constexpr std::chrono::minutes kUnpackWaitLimit{10};

class LaunchSequence {
 public:
  // Every reference must outlive the sequence.
  LaunchSequence(Platform& platform, LoopService& loop, MainWindowView& view, LaunchState& state,
                 LaunchInputs inputs, LaunchServices services);
  LaunchSequence(const LaunchSequence&) = delete;
  LaunchSequence& operator=(const LaunchSequence&) = delete;

  // The start button. Returns when the launch has ended (its waits run the main loop).
  void launch_game();
  // A game of account mode 3 or more chosen in the page.
  void start_plain_game();
  // The catalogue's support page, else the server list's customer-service page; only http and
  // https addresses are opened.
  void open_support_page();

  ClientSupervision& supervision() { return supervision_; }

 private:
  struct Attempt;
  // One try; the code when it failed with one.
  std::optional<std::string_view> attempt(const Attempt& launch);
  std::optional<std::string_view> loader_path(const Attempt& launch);
  std::optional<std::string_view> login_hook_path(const Attempt& launch);
  std::optional<std::string_view> library_path(const Attempt& launch);
  std::optional<std::string_view> plain_path(const Attempt& launch);
  void final_failure();

  // The update window over the launch's entries; false when the launch is to end here.
  bool update(const Attempt& launch, UpgradeList entries);
  // A component entry when the module's digest differs from the listed one.
  void check_component(const Attempt& launch, std::string_view file, UpgradeList& entries);
  bool write_launch_settings(const Attempt& launch, const std::filesystem::path& file, bool loader);
  // Starts `start`: on success the handle is kept for the supervision; on failure the main window
  // comes back and the player is told.
  bool start(const ProcessStart& start);
  void tell(std::string_view text);
  void game_reported();
  void minimise_and_leave_server();

  // Runs `work` on a worker thread while the UI thread waits in the main loop.
  template <typename Result>
  Result wait_for_worker(std::function<Result(std::stop_token)> work);

  Platform& platform_;
  LoopService& loop_;
  MainWindowView& view_;
  LaunchState& state_;
  LaunchInputs inputs_;
  LaunchServices services_;
  std::filesystem::path library_path_;
  std::shared_ptr<InterfaceLibrary> library_;
  ClientSupervision supervision_;
};

}  // namespace postern
