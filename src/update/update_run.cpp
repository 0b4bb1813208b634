#include "update/update_run.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/files.h"
#include "base/md5.h"
#include "base/safe_paths.h"
#include "base/task.h"
#include "base/text_codecs.h"
#include "net/http_client.h"
#include "update/client_package.h"
#include "update/digests_ahead.h"
#include "update/zip_extract.h"

namespace postern {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Game files and patch archives smaller than this are error pages, not files.
constexpr std::int64_t kGameFileMinimumBytes = 101;
// A launcher smaller than this is no launcher.
constexpr std::int64_t kLauncherMinimumBytes = 5001;
constexpr auto kPauseAfterEntry = 100ms;
constexpr char kModulesFolder[] = "Modules";
constexpr char kClientExe[] = "Client.exe";
constexpr char kSignatureSuffix[] = ".sig";
// Why a step ends the run early (the Task's failure reason; the result says the rest).
constexpr char kEndRestart[] = "restart";
constexpr char kEndDownloadMessage[] = "download message";

std::string upper_hex(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = ascii_upper(c);
  return upper;
}

// A received name (GBK) below `folder`: the name is read as UTF-8 first, since a GBK trail byte
// can be "\", which would otherwise split a character. An empty name is the folder itself.
std::optional<fs::path> received_place(FolderNames& names, const fs::path& folder,
                                       GbkView received) {
  if (received.empty()) return folder;
  const auto name = relative_name(gbk_to_utf8_text(received));
  if (!name) return std::nullopt;
  return names.place(folder, *name);
}

// A received file name: like a folder, but it must name something below the folder.
std::optional<fs::path> received_file(FolderNames& names, const fs::path& folder,
                                      GbkView received) {
  const auto name = relative_name(gbk_to_utf8_text(received));
  if (!name || name->folder || name->components.empty()) return std::nullopt;
  return names.place(folder, *name);
}

std::uintmax_t size_or(const fs::path& file, std::uintmax_t missing) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? missing : size;
}

void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// The client package is the game's program. A program runs here only with the permission to,
// which a download never brings (nor a copy from Windows): whoever may read it may run it.
void make_runnable(const fs::path& program) {
  std::error_code error;
  const fs::file_status status = fs::status(program, error);
  if (error || !fs::is_regular_file(status)) return;
  const fs::perms perms = status.permissions();
  fs::perms runnable = fs::perms::owner_exec;
  if ((perms & fs::perms::group_read) != fs::perms::none) runnable |= fs::perms::group_exec;
  if ((perms & fs::perms::others_read) != fs::perms::none) runnable |= fs::perms::others_exec;
  fs::permissions(program, runnable, fs::perm_options::add, error);
}

}  // namespace

UpdateRunList take_upgrade_list(const UpgradeList& list, GbkView game_folder, int account_mode) {
  UpdateRunList taken;
  taken.game_folder = GbkString(game_folder);
  taken.account_mode = account_mode;
  for (const UpgradeEntry& entry : list) {
    if (entry.source == UpgradeSource::server_list && entry.game != game_folder) continue;
    taken.entries.push_back(entry);
  }
  return taken;
}

void claim_server_list_entries(UpgradeList& list, GbkView game_folder) {
  for (UpgradeEntry& entry : list) {
    if (entry.source == UpgradeSource::server_list && entry.game.empty()) {
      entry.game = GbkString(game_folder);
    }
  }
}

// ---- the worker ----

struct UpdateRun::Worker {
  Worker(PostFn post, Platform& platform_in, Downloader& downloader_in, LauncherFiles launcher_in,
         UpdateRunList list_in, UpdateRunReports reports_in, UpdateRunEnvironment environment_in)
      : platform(platform_in),
        downloader(downloader_in),
        launcher(std::move(launcher_in)),
        list(std::move(list_in)),
        reports(std::move(reports_in)),
        environment(std::move(environment_in)),
        events(post),
        digests(list.entries.size(),
                [this](std::size_t index, FolderNames& names) { return target(index, names); }) {
    // The game folder is found once: the entries of games are placed below it.
    FolderNames root(NameCase::match_existing);
    if (const auto name = relative_name(gbk_to_utf8_text(list.game_folder));
        name && !name->folder && !name->components.empty()) {
      game_folder = root.place(launcher.run_folder, *name);
    }
    std::vector<TaskStep> steps;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
      steps.push_back([this, i](const TaskContext& context) { return step(i, context); });
    }
    TaskReports task_reports;
    task_reports.succeeded = [this] { end({}); };
    task_reports.failed = [this](const std::string&) {
      // A step that ends the run says why first; anything else is a stop.
      UpdateRunResult result{UpdateEnd::stopped, DownloadMessage::none};
      {
        std::lock_guard lock(result_mutex);
        if (early_end) result = *early_end;
      }
      end(result);
    };
    task = std::make_unique<Task>(std::move(post), std::move(steps), std::move(task_reports));
  }

  // ---- reports (worker) ----

  void post(std::function<void()> report) const { events.post(std::move(report)); }
  void status(GbkString text) const {
    post([this, text = std::move(text)] {
      if (reports.status) reports.status(text);
    });
  }
  void notice(GbkView text) const {
    post([this, text = GbkString(text)] {
      if (reports.notice) reports.notice(text);
    });
  }
  void log(const std::string& line) const {
    if (environment.log) {
      environment.log(line);
    } else {
      std::fprintf(stderr, "postern: update: %s\n", line.c_str());
    }
  }
  std::string describe(std::size_t index) const {
    const UpgradeEntry& entry = list.entries[index];
    return "entry " + std::to_string(index + 1) + " (kind " +
           std::to_string(upgrade_kind_number(entry.kind)) + ", " + gbk_to_utf8_text(entry.file) +
           ")";
  }

  // UI thread: the last report.
  void end(const UpdateRunResult& result) {
    running = false;
    if (reports.ended) reports.ended(result);
  }

  // ---- places ----

  // The file an entry checks and replaces: kinds 0 and 2 below the game folder, kind 3 in its
  // components folder. nullopt when the entry has none or its names are refused. Any thread,
  // each with its own `names`.
  std::optional<fs::path> target(std::size_t index, FolderNames& names) const {
    const UpgradeEntry& entry = list.entries[index];
    switch (entry.kind) {
      case UpgradeKind::game_file:
      case UpgradeKind::patch_archive: {
        if (!game_folder) return std::nullopt;
        const auto folder = received_place(names, *game_folder, entry.folder);
        if (!folder) return std::nullopt;
        return received_file(names, *folder, entry.file);
      }
      case UpgradeKind::module_component: {
        const auto folder = component_folder(names, entry);
        if (!folder) return std::nullopt;
        return received_file(names, *folder, entry.file);
      }
      default:
        return std::nullopt;
    }
  }

  // A component's folder: the launch names its own (a full path); from anywhere else the folder
  // is a name below the run folder's Modules.
  std::optional<fs::path> component_folder(FolderNames& names, const UpgradeEntry& entry) const {
    if (entry.source == UpgradeSource::launch) {
      fs::path folder = path_from_gbk(entry.folder);
      if (!folder.is_absolute()) return std::nullopt;
      return folder;
    }
    return received_place(names, launcher.run_folder / kModulesFolder, entry.folder);
  }

  bool make_folder(const fs::path& folder) const {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder, error)) {
      log("cannot create the folder " + folder.string());
      return false;
    }
    return true;
  }

  // ---- downloads ----

  // The complete file of `url` in `folder`; nullopt when there is none: the entry is then done
  // (logged), or the run ends, as `early_end` then says.
  std::optional<fs::path> fetch(const std::string& url, const fs::path& folder,
                                std::optional<std::string> md5, const TaskContext& context,
                                bool fatal_allowed = true) {
    DownloadRequest request;
    request.url = url;
    request.folder = folder;
    request.md5 = std::move(md5);
    // Reports of one download reach the UI thread one at a time: a report that arrives while
    // another waits there replaces it, so a fast download never floods the UI thread.
    struct Relay {
      std::mutex mutex;
      DownloadProgress latest;
      bool waiting = false;
    };
    auto relay = std::make_shared<Relay>();
    const DownloadObserver observer = [this, relay](const DownloadProgress& progress) {
      std::lock_guard lock(relay->mutex);
      relay->latest = progress;
      if (relay->waiting) return;
      relay->waiting = true;
      post([this, relay] {
        DownloadProgress latest;
        {
          std::lock_guard hold(relay->mutex);
          latest = relay->latest;
          relay->waiting = false;
        }
        if (reports.download_progress) reports.download_progress(latest);
      });
    };
    DownloadOutcome outcome = downloader.download(request, observer, context.stop());
    if (outcome.file) return outcome.file;
    if (outcome.failure.code == FailureCode::stopped || context.stop().stop_requested()) {
      return std::nullopt;
    }
    log("download of " + url + " failed: " + std::string(failure_code_name(outcome.failure.code)) +
        " " + outcome.failure.detail);
    if (fatal_allowed && outcome.message != DownloadMessage::none) {
      std::lock_guard lock(result_mutex);
      early_end = UpdateRunResult{UpdateEnd::download_message, outcome.message};
    }
    return std::nullopt;
  }

  bool fatal() {
    std::lock_guard lock(result_mutex);
    return early_end.has_value();
  }

  // Renames a downloaded file over `target`; the download is removed when that fails.
  bool put_in_place(const fs::path& downloaded, const fs::path& target) {
    if (replace_file(downloaded, target)) {
      digests.written(target, false);
      return true;
    }
    log("cannot write " + target.string());
    remove_quietly(downloaded);
    return false;
  }

  std::int64_t remote_length(const std::string& url, const TaskContext& context) const {
    if (environment.remote_length) return environment.remote_length(url, context.stop());
    return remote_content_length(url, context.stop());
  }

  // ---- the steps ----

  std::optional<std::string> step(std::size_t index, const TaskContext& context) {
    const std::size_t count = list.entries.size();
    const UpgradeEntry& entry = list.entries[index];
    post([this, index, count, file = entry.file] {
      if (reports.entry_started) reports.entry_started(index + 1, count, file);
    });
    switch (entry.kind) {
      case UpgradeKind::game_file:
        game_file(index, context);
        break;
      case UpgradeKind::launcher:
        if (launcher_update(index, context)) return kEndRestart;
        break;
      case UpgradeKind::patch_archive:
        patch_archive(index, context);
        break;
      case UpgradeKind::module_component:
        module_component(index, context);
        break;
      case UpgradeKind::client_package:
        client_package(index, context);
        break;
      case UpgradeKind::other:
        break;
    }
    if (fatal()) return kEndDownloadMessage;
    post([this, index, count] {
      if (reports.entry_done) reports.entry_done(index + 1, count);
    });
    environment.clock.sleep(kPauseAfterEntry, context.stop());
    return std::nullopt;
  }

  std::optional<fs::path> checked_target(std::size_t index) {
    auto place = target(index, step_names);
    if (place) return place;
    const bool in_game = list.entries[index].kind != UpgradeKind::module_component;
    log(describe(index) + (in_game && !game_folder
                               ? " skipped: no game folder (none chosen, or its name is refused)"
                               : " skipped: its folder or file name is refused"));
    return place;
  }

  void game_file(std::size_t index, const TaskContext& context) {
    const UpgradeEntry& entry = list.entries[index];
    const auto place = checked_target(index);
    if (!place || !make_folder(place->parent_path())) return;
    const auto local = digests.digest(index, *place, context.stop());
    if (local && *local == ascii_lower(entry.md5)) return;
    if (remote_length(entry.url, context) < kGameFileMinimumBytes) {
      log(describe(index) + " skipped: the server's file is too small or has no size");
      return;
    }
    if (auto file = fetch(entry.url, place->parent_path(), entry.md5, context)) {
      put_in_place(*file, *place);
    }
  }

  void patch_archive(std::size_t index, const TaskContext& context) {
    const UpgradeEntry& entry = list.entries[index];
    const auto place = checked_target(index);
    if (!place) return;
    const auto folder = received_place(step_names, *game_folder, entry.folder);
    if (!folder) return;
    const auto local = digests.digest(index, *place, context.stop());
    if (local && *local == ascii_lower(entry.md5)) {
      status(kUnpackingPrefix + list.game_folder + "\\" + entry.file);
    } else {
      if (remote_length(entry.url, context) < kGameFileMinimumBytes) {
        log(describe(index) + " skipped: the server's archive is too small or has no size");
        return;
      }
      if (!make_folder(place->parent_path())) return;
      status(kUpdatingPatchStatus);
      auto file = fetch(entry.url, place->parent_path(), entry.md5, context);
      if (!file || !put_in_place(*file, *place)) return;
      status(kUnpackingPrefix + entry.file);
    }
    if (!extract_zip(*place, *folder, ZipNames::kMatchExistingCase)) {
      log(describe(index) + ": the archive was not extracted whole");
    }
    digests.written(*folder, true);
  }

  void module_component(std::size_t index, const TaskContext& context) {
    const UpgradeEntry& entry = list.entries[index];
    status(kUpdatingComponentBefore + entry.file + kUpdatingComponentAfter);
    const auto place = checked_target(index);
    if (!place) return;
    const auto local = digests.digest(index, *place, context.stop());
    if (local && upper_hex(*local) == entry.md5) return;
    if (!make_folder(place->parent_path())) return;
    if (auto file = fetch(entry.url, place->parent_path(), entry.md5, context)) {
      put_in_place(*file, *place);
    }
  }

  void client_package(std::size_t index, const TaskContext& context) {
    const UpgradeEntry& entry = list.entries[index];
    status(kUpdatingPackageStatus);
    if (!game_folder) {
      log(describe(index) + " skipped: no game folder");
      return;
    }
    const int mode = list.account_mode;
    if (mode > 3) return;
    const fs::path client = step_names.child(*game_folder, kClientExe);
    const std::int64_t remote = remote_length(entry.url, context);
    const std::uintmax_t local = size_or(client, UINTMAX_MAX);
    if (mode == 0) {
      const bool current = remote >= 0 && local == static_cast<std::uintmax_t>(remote) + 12;
      if (!current && !download_package(entry, client, /*marked=*/true, context)) return;
      make_runnable(client);
      parse_package(index, client);
    } else {
      if (remote < 0 || local != static_cast<std::uintmax_t>(remote)) {
        download_package(entry, client, /*marked=*/false, context);
      }
      make_runnable(client);
    }
  }

  bool download_package(const UpgradeEntry& entry, const fs::path& client, bool marked,
                        const TaskContext& context) {
    if (!make_folder(*game_folder)) return false;
    auto file = fetch(entry.url, *game_folder, std::nullopt, context);
    if (!file) return false;
    if (marked) {
      std::ofstream out(*file, std::ios::binary | std::ios::app);
      out.write(reinterpret_cast<const char*>(kPackageMarker.data()),
                static_cast<std::streamsize>(kPackageMarker.size()));
      out.flush();
      if (!out) {
        log("cannot write " + file->string());
        remove_quietly(*file);
        return false;
      }
    }
    return put_in_place(*file, client);
  }

  void parse_package(std::size_t index, const fs::path& client) {
    if (!environment.parse_package) {
      log(describe(index) + ": no package parser; the package is stored only");
      return;
    }
    const bool parsed = environment.parse_package(
        client, *game_folder, [this](GbkView text) { status(GbkString(text)); });
    if (!parsed) log(describe(index) + ": the package holds no configuration");
    digests.written(*game_folder, true);
  }

  // ---- the launcher ----

  // True when a new launcher has started and this process is to end.
  bool launcher_update(std::size_t index, const TaskContext& context) {
    const UpgradeEntry& entry = list.entries[index];
    status(kUpdatingLauncherStatus);
    const bool forced = entry.md5 == kForcedLauncherMd5;
    const std::string md5 = ascii_lower(entry.md5);
    if (!forced) {
      if (md5_file_hex(launcher.executable, context.stop()) == md5) return false;
      if (remote_length(entry.url, context) < kLauncherMinimumBytes) {
        log(describe(index) + " skipped: the server's launcher is too small or has no size");
        return false;
      }
    }
    // The digest is checked here, not by the download: a launcher that does not fit it leaves
    // the running one in place and the run goes on.
    auto file = fetch(entry.url, launcher.run_folder, std::nullopt, context);
    if (!file) return false;
    if (!forced && md5_file_hex(*file, context.stop()) != md5) {
      log(describe(index) + ": the new launcher's digest differs; the launcher stays");
      remove_quietly(*file);
      notice(kLauncherCheckFailedNotice);
      return false;
    }
    const fs::path new_launcher = free_restart_path();
    if (!replace_file(*file, new_launcher)) {
      log("cannot write " + new_launcher.string());
      remove_quietly(*file);
      notice(kLauncherStartFailedNotice);
      return false;
    }
    if (!signed_launcher(entry, new_launcher, context)) {
      remove_quietly(new_launcher);
      if (!context.stop().stop_requested()) notice(kLauncherCheckFailedNotice);
      return false;
    }
    return restart(new_launcher);
  }

  // A name beside the launcher that no file has yet; the last one tried when every one is taken.
  fs::path free_restart_path() const {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<unsigned> numbers(1, 999);
    fs::path path;
    for (int tries = 0; tries < 16; ++tries) {
      const unsigned number =
          environment.restart_number ? environment.restart_number() : numbers(random);
      path = launcher_restart_path(launcher.executable, number);
      std::error_code error;
      if (!fs::exists(fs::symlink_status(path, error))) break;
    }
    return path;
  }

  // With a signing key, the detached signature at the entry's address + ".sig" must fit.
  bool signed_launcher(const UpgradeEntry& entry, const fs::path& new_launcher,
                       const TaskContext& context) {
    if (!launcher.signing_key) return true;
    // The signature's own download ends nothing: without it the update is refused.
    auto file = fetch(entry.url + kSignatureSuffix, launcher.run_folder, std::nullopt, context,
                      /*fatal_allowed=*/false);
    if (!file) {
      log("the new launcher has no signature; the launcher stays");
      return false;
    }
    Bytes signature;
    if (size_or(*file, 0) == kEd25519SignatureBytes) {
      signature.resize(kEd25519SignatureBytes);
      std::ifstream in(*file, std::ios::binary);
      in.read(reinterpret_cast<char*>(signature.data()),
              static_cast<std::streamsize>(signature.size()));
      if (!in) signature.clear();
    }
    remove_quietly(*file);
    if (!ed25519_file_signed(*launcher.signing_key, new_launcher, signature)) {
      log("the new launcher's signature does not fit; the launcher stays");
      return false;
    }
    return true;
  }

  // Starts the new launcher; only once it runs is the old one handed over to it. True when it
  // started.
  bool restart(const fs::path& new_launcher) {
    std::error_code error;
    fs::permissions(new_launcher, fs::perms(0755), error);
    if (error || !platform.start_process(new_launcher, {})) {
      log("the new launcher " + new_launcher.string() + " did not start; the launcher stays");
      remove_quietly(new_launcher);
      notice(kLauncherStartFailedNotice);
      return false;
    }
    // The new launcher makes its own shortcut at its start; one that it may already have made
    // (pointing at itself) stays.
    if (platform.shortcut_target(launcher.shortcut_name) == launcher.executable) {
      platform.remove_shortcut(launcher.shortcut_name);
    }
    if (!write_file_atomically(launcher.delete_marker,
                               as_bytes(gbk_from_path(launcher.executable)))) {
      log("cannot write " + launcher.delete_marker.string());
    }
    std::lock_guard lock(result_mutex);
    early_end = UpdateRunResult{UpdateEnd::restart, DownloadMessage::none};
    return true;
  }

  Platform& platform;
  Downloader& downloader;
  const LauncherFiles launcher;
  const UpdateRunList list;
  const UpdateRunReports reports;
  const UpdateRunEnvironment environment;
  std::optional<fs::path> game_folder;

  PostGate events;
  DigestsAhead digests;
  FolderNames step_names{NameCase::match_existing};  // the steps' own (worker thread)

  std::mutex result_mutex;
  std::optional<UpdateRunResult> early_end;

  bool running = false;  // UI thread
  std::unique_ptr<Task> task;
  WorkerGroup pool;
};

fs::path launcher_restart_path(const fs::path& executable, unsigned number) {
  std::string name = executable.filename().string();
  const bool exe =
      name.size() > 4 && ascii_equal_ignoring_case(name.substr(name.size() - 4), ".exe");
  if (exe) name.resize(name.size() - 4);
  name += std::to_string(number);
  if (exe) name += ".exe";
  return executable.parent_path() / name;
}

UpdateRun::UpdateRun(PostFn post, Platform& platform, Downloader& downloader,
                     LauncherFiles launcher, UpdateRunList list, UpdateRunReports reports,
                     UpdateRunEnvironment environment)
    : worker_(std::make_unique<Worker>(std::move(post), platform, downloader, std::move(launcher),
                                       std::move(list), std::move(reports),
                                       std::move(environment))) {}

UpdateRun::~UpdateRun() {
  worker_->events.close();
  worker_->pool.request_stop_all();
  worker_->task.reset();
  worker_->pool.join_all();
}

bool UpdateRun::start() {
  if (worker_->running || worker_->task->running()) return false;
  worker_->running = true;
  if (!worker_->task->start()) return false;
  const std::size_t digest_entries = worker_->list.entries.size();
  const unsigned threads = static_cast<unsigned>(
      std::min<std::size_t>(worker_->environment.digest_threads, digest_entries));
  for (unsigned i = 0; i < threads; ++i) {
    worker_->pool.start(
        [worker = worker_.get()](std::stop_token stop) { worker->digests.work(std::move(stop)); });
  }
  return true;
}

void UpdateRun::stop() {
  worker_->pool.request_stop_all();
  worker_->task->stop();
}

bool UpdateRun::running() const {
  return worker_->running;
}

}  // namespace postern
