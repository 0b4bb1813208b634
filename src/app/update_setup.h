#pragma once
// The update window as the launcher opens it: the mask over the main window, the window itself,
// the run behind it and the modal wait; then what the run's end asks for (the restart into a new
// launcher, a numbered download message). The main window's self-update opens it with the
// process-wide upgrade list; the launch opens it with the entries it lists itself:
//
//   flow.run(entries, game.folder, game.account_mode);
//
// UI thread, all of it.
#include <functional>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "catalogue/game_record.h"
#include "platform/platform.h"
#include "startup/launcher_identity.h"
#include "ui/loop_service.h"
#include "ui/notice_view.h"
#include "ui/update_window_view.h"
#include "update/client_package.h"
#include "update/downloader.h"
#include "update/update_run.h"
#include "window/main_window_model.h"

namespace postern {

// What other parts of the launcher do for the update window. Each is filled by the part that
// owns the work; an empty one does nothing (end_process: see UpdateFlow).
struct UpdateFlowHooks {
  // Puts the backdrop mask over the main window (true) or takes it away (false). (Mask.)
  std::function<void(bool on)> backdrop_mask;
  // The text of a numbered download message; empty: the download engine's own.
  std::function<GbkString(DownloadMessage message)> download_message_text;
  // Opens the operator's support page. (Launch.)
  std::function<void()> open_support_page;
  // Ends the process with `exit_code`. Empty: std::exit. (The launcher's entry.)
  std::function<void(int exit_code)> end_process;
};

class UpdateFlow {
 public:
  // Every reference must outlive the flow.
  UpdateFlow(Platform& platform, LoopService& loop, UpdateWindows& windows, NoticeView& notice,
             const LauncherIdentity& identity, Downloader& downloader, UpdateFlowHooks hooks = {},
             UpdateRunEnvironment environment = {});
  // Ends a run that is still under way (the window's wait then returns).
  ~UpdateFlow();
  UpdateFlow(const UpdateFlow&) = delete;
  UpdateFlow& operator=(const UpdateFlow&) = delete;

  // Shows the update window over the masked main window, works through `entries` for the game
  // in `game_folder` (its folder name under the run folder; `account_mode` its account mode)
  // and returns once the window has gone, the main loop running meanwhile. A new launcher that
  // has started ends the process with exit code 0; a download that failed every way shows its
  // numbered message, opens the support page and ends the process with exit code 0. While a
  // window is open, another call does nothing and returns nullopt.
  std::optional<UpdateRunResult> run(UpgradeList entries, GbkView game_folder, int account_mode);
  // The same with the process-wide list's entries for `game` (the server lists' entries of
  // other games stay out). What the run took leaves the list afterwards; entries added to the
  // list meanwhile (a server list's refresh) stay for the next window.
  std::optional<UpdateRunResult> run(UpgradeList& list, const CurrentGame& game);

  bool busy() const { return running_ != nullptr || busy_; }
  // Asks the run under way to stop; its window then closes.
  void stop();

 private:
  std::optional<UpdateRunResult> run_list(UpdateRunList list);
  void act_on(const UpdateRunResult& result);
  void end_process(int exit_code);

  Platform& platform_;
  LoopService& loop_;
  UpdateWindows& windows_;
  NoticeView& notice_;
  const LauncherIdentity& identity_;
  Downloader& downloader_;
  UpdateFlowHooks hooks_;
  UpdateRunEnvironment environment_;
  bool busy_ = false;
  UpdateRun* running_ = nullptr;
};

// What the launcher's update window needs besides the front end and the state; with no
// downloader there is no update window, and the main window offers no self-update.
// on_main_window_created gives it the download engine (aria2 and the direct ways) when it has
// none.
struct UpdateSetUp {
  std::shared_ptr<Downloader> downloader;
  UpdateFlowHooks hooks;
  UpdateRunEnvironment environment;  // parse_package: the client package's parser
};

// The client package's parser for the run: the real parse on the run's worker, and a
// configuration it read handed to `config` on the UI thread through `loop` (before the run's end
// is reported there, so the launch that follows reads it). A package without one leaves `config`
// as it was. `config` must outlive the loop's tasks.
PackageParser keep_package_config(LoopService& loop, PackageConfig& config);

// Fills the main window's open_update_window hook (unless it is filled already) with an update
// flow over the process-wide upgrade list and the current game, and returns that flow for the
// other parts that open the window (the launch); nullptr when no hook was filled. The flow lives
// as long as the hook or the pointer, whichever goes last. UI thread.
std::shared_ptr<UpdateFlow> connect_update_window(
    MainWindowHooks& hooks, Platform& platform, LoopService& loop, UpdateWindows& windows,
    NoticeView& notice, const LauncherIdentity& identity, UpgradeList& upgrade_list,
    const CurrentGame& current_game, UpdateSetUp set_up);

}  // namespace postern
