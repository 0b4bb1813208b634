#pragma once
// The update run: the work behind the update window. It takes its own copy of the upgrade list
// when the window opens and works through it from first to last on a worker thread (a Task of one
// step per entry): game files, patch archives, module components and the client package are
// checked, downloaded through the Downloader into their own folder and renamed into place; a new
// launcher is checked and started, and the run then ends so that this process can end.
//
// Threads: the run is made, started, stopped and ended on the UI thread; its steps run on one
// worker, the local digests on a small pool of their own; every report reaches the UI thread
// through the poster, in the order the worker made it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/workers.h"
#include "platform/platform.h"
#include "update/downloader.h"
#include "update/signature.h"
#include "update/update_texts.h"
#include "update/upgrade_entry.h"

namespace postern {

// The MD5 text of a launcher entry that replaces the launcher whatever its digest.
inline constexpr char kForcedLauncherMd5[] = "111";

// ---- what a run works on ----

// The copy of the upgrade list that one update window works through, with the game it is for.
struct UpdateRunList {
  GbkString game_folder;  // the current game's folder name when the window opened; may be empty
  int account_mode = 0;   // the current game's account mode then
  UpgradeList entries;
};

// The entries of the process-wide list that an update for the game in `game_folder` works on:
// every entry, except the server lists' entries of another game (they wait for their own game).
UpdateRunList take_upgrade_list(const UpgradeList& list, GbkView game_folder, int account_mode);

// Where a new launcher is written: beside `executable`, its name without a 4-character ".exe"
// (any letter case) + `number` + ".exe" where the name had it ("Launcher.exe" gives
// "Launcher417.exe", "postern" gives "postern417").
std::filesystem::path launcher_restart_path(const std::filesystem::path& executable,
                                            unsigned number);

// A server list's entries just applied belong to the game whose list it was: those that no game
// claims yet become `game_folder`'s.
void claim_server_list_entries(UpgradeList& list, GbkView game_folder);

// The launcher that a launcher entry replaces.
struct LauncherFiles {
  std::filesystem::path run_folder;
  std::filesystem::path executable;             // the running launcher's own file
  std::string shortcut_name;                    // its desktop shortcut (UTF-8)
  std::filesystem::path delete_marker;          // del.dat in the private temporary folder
  std::optional<Ed25519PublicKey> signing_key;  // set: a new launcher must be signed with it
};

// The size of the file at a URL, as remote_content_length gives it (negative: not known).
using RemoteLength = std::function<std::int64_t(const std::string& url, std::stop_token stop)>;

// The client package's parse (account mode 0), on the run's worker: `package` is the game
// folder's Client.exe, which may end in the 12-byte marker; its payloads go into `game_folder`;
// `status` sets the update window's status line. True when the package held a trailer.
using PackageParser = std::function<bool(const std::filesystem::path& package,
                                         const std::filesystem::path& game_folder,
                                         const std::function<void(GbkView status)>& status)>;

struct UpdateRunEnvironment {
  Clock clock;                  // the pause after each entry
  RemoteLength remote_length;   // empty: remote_content_length
  PackageParser parse_package;  // empty: a package is stored but not parsed (logged)
  // Where the run says what it skipped or could not do (UTF-8 lines); empty: standard error.
  // Called on the run's threads.
  std::function<void(const std::string& line)> log;
  // A number from 1 to 999 for the new launcher's name; empty: a random one.
  std::function<unsigned()> restart_number;
  // Threads that compute local digests ahead of the entries; 0 computes them in the steps.
  unsigned digest_threads = 2;
};

// ---- the run ----

enum class UpdateEnd {
  done,              // every entry handled
  restart,           // a new launcher has started: this process ends with exit code 0
  download_message,  // a download failed every way: its numbered message, then the process ends
  stopped,           // asked to stop
};

struct UpdateRunResult {
  UpdateEnd end = UpdateEnd::done;
  DownloadMessage message = DownloadMessage::none;  // with download_message
};

// What the run tells the update window. Each runs on the UI thread, only while the run exists;
// an empty one is not called.
struct UpdateRunReports {
  // Entry `index` (1-based) of `count` begins: counter, empty file bar, "正在更新:" + `file`.
  std::function<void(std::size_t index, std::size_t count, GbkView file)> entry_started;
  std::function<void(GbkView text)> status;
  // The current download; reports come no faster than the UI thread takes them (later ones
  // replace one that waits), the last one of each download always.
  std::function<void(const DownloadProgress& progress)> download_progress;
  // Entry `index` of `count` is done: the overall bar and a full file bar.
  std::function<void(std::size_t index, std::size_t count)> entry_done;
  // Something the player must be told (notice window).
  std::function<void(GbkView text)> notice;
  // Last of all, exactly once for a started run.
  std::function<void(const UpdateRunResult& result)> ended;
};

class UpdateRun {
 public:
  // `platform` and `downloader` must outlive the run; the worker uses them.
  UpdateRun(PostFn post, Platform& platform, Downloader& downloader, LauncherFiles launcher,
            UpdateRunList list, UpdateRunReports reports, UpdateRunEnvironment environment = {});
  // Stops the worker and the digest pool and waits for them; nothing is reported after that.
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // Starts the worker; false when it was started before or no thread can be had (then `ended`
  // has reported stopped).
  bool start();
  // Ends the run after the step under way; the download under way is asked to stop.
  void stop();
  // True from start() until `ended` has been reported.
  bool running() const;

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace postern
