/*
 * Runs the update window modally. run_list marks the flow busy, masks the main window, opens the
 * window and its model, describes the launcher's own files, and wires the run's reports into the
 * model. It then starts an UpdateRun and spins the main loop until the run has ended and the
 * window has closed. After the view and mask are gone, act_on turns the result into a process end
 * where the run asks for one. connect_update_window keeps a downloader and a flow together in one
 * shared object, held both by the main window's hook and by the returned pointer.
 */
#include "app/update_setup.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "base/launcher_files.h"
#include "base/text_codecs.h"
#include "postern/profile.h"
#include "update/signature.h"
#include "update/update_window_model.h"

namespace postern {
namespace {

// How long each turn of the modal wait lets the main loop run before the flow looks again.
constexpr std::chrono::milliseconds kWaitStep{20};

}  // namespace

UpdateFlow::UpdateFlow(Platform& platform, LoopService& loop, UpdateWindows& windows,
                       NoticeView& notice, const LauncherIdentity& identity, Downloader& downloader,
                       UpdateFlowHooks hooks, UpdateRunEnvironment environment)
    : platform_(platform),
      loop_(loop),
      windows_(windows),
      notice_(notice),
      identity_(identity),
      downloader_(downloader),
      hooks_(std::move(hooks)),
      environment_(std::move(environment)) {}

UpdateFlow::~UpdateFlow() {
  // running_ is non-null only while run_list waits, so this reaches a run only when the flow is
  // destroyed from inside that wait.
  stop();
}

void UpdateFlow::stop() {
  if (running_ != nullptr) running_->stop();
}

std::optional<UpdateRunResult> UpdateFlow::run(UpgradeList entries, GbkView game_folder,
                                               int account_mode) {
  return run_list(UpdateRunList{GbkString(game_folder), account_mode, std::move(entries)});
}

std::optional<UpdateRunResult> UpdateFlow::run(UpgradeList& list, const CurrentGame& game) {
  UpdateRunList taken = take_upgrade_list(list, game.folder, game.account_mode);
  // The copy is kept because `taken` moves into the run; the copy alone decides what leaves the
  // list afterwards.
  const UpgradeList entries = taken.entries;
  auto result = run_list(std::move(taken));
  // Nullopt means another window was open and this call ran nothing, so nothing is erased here.
  if (!result) return result;
  // The worker empties the list when it is done: the entries it took, each once.
  for (const UpgradeEntry& entry : entries) {
    // Only the first equal entry goes for each taken one, so a duplicate added meanwhile stays:
    // taken {A}, list now {A, A, B}, leaves {A, B}.
    if (auto found = std::find(list.begin(), list.end(), entry); found != list.end()) {
      list.erase(found);
    }
  }
  return result;
}

std::optional<UpdateRunResult> UpdateFlow::run_list(UpdateRunList list) {
  // A second window while one is open (a button pressed during the wait) does nothing.
  if (busy()) return std::nullopt;
  // busy_ covers the mask and view set-up before running_ is set and the teardown after it is
  // cleared, so a call made from the loop's events at any point returns nullopt.
  busy_ = true;
  if (hooks_.backdrop_mask) hooks_.backdrop_mask(true);
  std::unique_ptr<UpdateWindowView> view = windows_.open_update_window();
  UpdateWindowModel model(*view, environment_.clock);
  model.opened();

  LauncherFiles launcher;
  launcher.run_folder = identity_.run_folder;
  launcher.executable = identity_.executable();
  // The shortcut name is the record's GBK install folder name, converted to UTF-8.
  launcher.shortcut_name = gbk_to_utf8_text(identity_.record.install_folder_name);
  launcher.delete_marker = platform_.private_temp_folder() / kDelDat;
  launcher.signing_key = ed25519_key_from_hex(profile::kUpdatePublicKey);

  bool ended = false;
  UpdateRunResult result;
  UpdateRunReports reports;
  // These handlers capture the model and locals by reference, so they are only valid inside this
  // call; the wait below does not end before `ended` is set.
  reports.entry_started = [&model](std::size_t index, std::size_t count, GbkView file) {
    model.entry_started(index, count, file);
  };
  reports.status = [&model](GbkView text) { model.status(text); };
  reports.download_progress = [&model](const DownloadProgress& progress) {
    model.download_progress(progress);
  };
  reports.entry_done = [&model](std::size_t index, std::size_t count) {
    model.entry_done(index, count);
  };
  reports.notice = [this](GbkView text) { notice_.show_notice(text); };
  // Only this handler sets `ended`; the wait also needs the window closed, so either may come
  // first.
  reports.ended = [&](const UpdateRunResult& end) {
    result = end;
    ended = true;
    model.finish();
  };
  {
    // The run posts its tasks onto the main loop, and it lives only in this block, so it is
    // destroyed before the view is reset.
    UpdateRun update([this](std::function<void()> task) { loop_.post(std::move(task)); }, platform_,
                     downloader_, std::move(launcher), std::move(list), reports, environment_);
    running_ = &update;
    // The main loop runs in 20 ms turns until both the end is reported and the window has closed.
    update.start();
    while (!ended || !model.closed()) loop_.wait_processing_events(kWaitStep);
    running_ = nullptr;
  }
  // Teardown comes before act_on because act_on may end the process and not return.
  view.reset();
  if (hooks_.backdrop_mask) hooks_.backdrop_mask(false);
  busy_ = false;
  // For restart and download_message this call does not return unless the end_process hook does.
  act_on(result);
  return result;
}

void UpdateFlow::act_on(const UpdateRunResult& result) {
  switch (result.end) {
    case UpdateEnd::restart:
      end_process(0);
      break;
    case UpdateEnd::download_message:
      // The hook's text when it is set, otherwise the download engine's own numbered text.
      loop_.show_message(utf8_to_gbk(Utf8View(profile::kBoxTitle)),
                         hooks_.download_message_text ? hooks_.download_message_text(result.message)
                                                      : download_message_text(result.message),
                         MessageIcon::information);
      if (hooks_.open_support_page) hooks_.open_support_page();
      end_process(0);
      break;
    case UpdateEnd::done:
    case UpdateEnd::stopped:
      break;
  }
}

// A hook lets the caller run its own shutdown instead of exiting here.
void UpdateFlow::end_process(int exit_code) {
  if (hooks_.end_process) {
    hooks_.end_process(exit_code);
  } else {
    std::exit(exit_code);
  }
}

std::shared_ptr<UpdateFlow> connect_update_window(
    MainWindowHooks& hooks, Platform& platform, LoopService& loop, UpdateWindows& windows,
    NoticeView& notice, const LauncherIdentity& identity, UpgradeList& upgrade_list,
    const CurrentGame& current_game, UpdateSetUp set_up) {
  // A hook filled already, or no downloader, connects nothing and yields nullptr.
  if (hooks.open_update_window || !set_up.downloader) return nullptr;
  // The downloader lives as long as the flow that uses it, and both as long as the hook.
  struct Held {
    Held(UpdateSetUp set_up, Platform& platform, LoopService& loop, UpdateWindows& windows,
         NoticeView& notice, const LauncherIdentity& identity)
        : downloader(std::move(set_up.downloader)),
          flow(platform, loop, windows, notice, identity, *downloader, std::move(set_up.hooks),
               std::move(set_up.environment)) {}
    // Declared before `flow`, so the downloader is built first (flow takes *downloader) and
    // destroyed last.
    std::shared_ptr<Downloader> downloader;
    UpdateFlow flow;
  };
  auto held = std::make_shared<Held>(std::move(set_up), platform, loop, windows, notice, identity);
  // The self-update's window: a launcher that could not be replaced goes on running.
  hooks.open_update_window = [held, &upgrade_list, &current_game] {
    // The result is dropped; `upgrade_list` and `current_game` are held by reference and must
    // outlive the hook.
    held->flow.run(upgrade_list, current_game);
  };
  // An aliasing pointer: it points at the flow but shares ownership of the whole Held, downloader
  // included.
  return {held, &held->flow};
}

}  // namespace postern
