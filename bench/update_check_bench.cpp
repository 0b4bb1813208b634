// Checking a current game: an update run over FILES game-file entries whose local files are
// all current (SIZE_MIB in all), against md5sum over the same files, both on a warm page cache.
// The pause after each entry is left out (a clock whose sleeps return at once): what is measured
// is the check itself. usage: update_check_bench [FILES=2000] [SIZE_MIB=2048] [FOLDER=/tmp]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/md5.h"
#include "update/update_run.h"

namespace {

namespace fs = std::filesystem;

// Returns the seconds elapsed on the steady clock since start.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The UI thread's queue, played by main.
class Queue {
 public:
  // Queues the task under the lock and wakes a waiter after the lock is released, so the woken
  // thread does not block on it again.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }
  // Blocks until a task is queued, then runs it outside the lock, so a task may post further tasks
  // without deadlock.
  void run_one() {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// Counts every download request and returns a default outcome. With every file current, any call
// means a check judged a current file stale.
class NoDownloads : public postern::Downloader {
 public:
  int calls = 0;
  postern::DownloadOutcome download(const postern::DownloadRequest&,
                                    const postern::DownloadObserver&, std::stop_token) override {
    ++calls;
    return {};
  }
};

// Only the platform's file facts are used by a check; nothing here is called.
class NoPlatform : public postern::Platform {
 public:
  fs::path executable_path() override { return {}; }
  std::vector<fs::path> install_roots() override { return {}; }
  std::optional<std::int64_t> free_space_kib(const fs::path&) override { return {}; }
  fs::path system_root() override { return {}; }
  fs::path private_temp_folder() override { return {}; }
  bool start_process(const fs::path&, const std::vector<std::string>&) override { return false; }
  std::unique_ptr<postern::ChildProcess> start_child(const postern::ProcessStart&) override {
    return nullptr;
  }
  std::optional<fs::path> shortcut_target(const std::string&) override { return {}; }
  bool create_shortcut(const std::string&, const fs::path&) override { return false; }
  bool remove_shortcut(const std::string&) override { return false; }
  bool open_with_default_handler(const std::string&) override { return false; }
  std::uint64_t uptime_ms() override { return 0; }
  std::int64_t process_id() override { return 0; }
  void set_compatibility_flag(const fs::path&) override {}
  std::uint16_t os_version() override { return 0; }
  WebViewRuntime webview_runtime() override { return {}; }
  bool signal_running_instance(const std::string&) override { return false; }
  bool register_instance(const std::string&, std::function<void()>) override { return false; }
};

// Runs one update over entries until its ended report arrives and returns the wall seconds taken.
// downloads receives the number of download calls.
double check(const fs::path& run_folder, const postern::UpgradeList& entries, unsigned threads,
             int& downloads) {
  Queue queue;
  NoDownloads downloader;
  NoPlatform platform;
  postern::ManualClock clock;
  postern::UpdateRunEnvironment environment;
  environment.clock = clock.clock();
  // main passes 2 for the pool run and 0 for the run whose output says digests are done in the
  // steps.
  environment.digest_threads = threads;
  // Every remote length query answers 0 at once, with no network.
  environment.remote_length = [](const std::string&, std::stop_token) { return std::int64_t{0}; };
  bool ended = false;
  postern::UpdateRunReports reports;
  // ended is set only by this report. The loop after start runs queued tasks on this thread, in
  // the UI thread's place, until then.
  reports.ended = [&ended](const postern::UpdateRunResult&) { ended = true; };
  const auto start = std::chrono::steady_clock::now();
  {
    // Every task the run posts goes through the queue above. The run is destroyed at the closing
    // brace, before the time is read, so its teardown is timed too.
    postern::UpdateRun run([&queue](std::function<void()> task) { queue.post(std::move(task)); },
                           platform, downloader, {run_folder, run_folder / "postern", "", {}, {}},
                           {"Game", 0, entries}, reports, environment);
    // start must come before the queue is pumped, or run_one would wait for a task forever.
    run.start();
    while (!ended) queue.run_one();
  }
  // Read after the run is destroyed, when no further call can come.
  downloads = downloader.calls;
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 2000;
  const long mib = argc > 2 ? std::atol(argv[2]) : 2048;
  const fs::path run_folder = fs::path(argc > 3 ? argv[3] : "/tmp") / "postern-update-bench";
  const fs::path game = run_folder / "Game";
  fs::remove_all(run_folder);
  fs::create_directories(game / "Data");

  // Integer division: 2048 × 1,048,576 / 2000 gives 1,073,741 bytes a file, so the total is
  // slightly under SIZE_MIB.
  const std::size_t file_bytes =
      static_cast<std::size_t>(mib) * (1 << 20) / static_cast<std::size_t>(files);
  postern::UpgradeList entries;
  std::vector<char> block(file_bytes);
  for (long i = 0; i < files; ++i) {
    // Only every 4096th byte is set, to the low 8 bits of i + k, so each file differs from the
    // others in those bytes while the remaining bytes stay zero.
    for (std::size_t k = 0; k < block.size(); k += 4096)
      block[k] = static_cast<char>(static_cast<std::size_t>(i) + k);
    const std::string name = "file" + std::to_string(i) + ".wzl";
    std::ofstream(game / "Data" / name, std::ios::binary)
        .write(block.data(), static_cast<std::streamsize>(block.size()));
    postern::UpgradeEntry entry;
    entry.kind = postern::UpgradeKind::game_file;
    entry.folder = "Data";
    entry.file = name;
    // The digest comes from the same block just written, so each entry matches its file on disk
    // and the check should find nothing to download.
    entry.md5 = postern::md5_hex(
        postern::ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
    entry.url = "http://files/" + name;
    entries.push_back(std::move(entry));
  }
  // find and xargs pass the names separated by NUL bytes. The cd makes every path relative to
  // Data.
  const std::string md5sum = "cd '" + (game / "Data").string() +
                             "' && find . -type f -print0 | xargs -0 md5sum > /dev/null";
  // Warm the page cache for both alike.
  if (std::system(md5sum.c_str()) != 0) return 1;

  double pool_best = 1e9;
  double single_best = 1e9;
  double theirs_best = 1e9;
  int downloads = 0;
  for (int round = 0; round < 3; ++round) {
    // A download would mean a current file was fetched again, which would spoil what is measured,
    // so the bench stops.
    pool_best = std::min(pool_best, check(run_folder, entries, 2, downloads));
    if (downloads != 0) {
      std::fprintf(stderr, "a current file was downloaded\n");
      return 1;
    }
    // The same check with no digest threads.
    single_best = std::min(single_best, check(run_folder, entries, 0, downloads));
    const auto start = std::chrono::steady_clock::now();
    if (std::system(md5sum.c_str()) != 0) return 1;
    theirs_best = std::min(theirs_best, seconds_since(start));
  }
  fs::remove_all(run_folder);
  std::printf("game: %ld files, %ld MiB\n", files, mib);
  std::printf("update check, digests on 2 threads: %.3f s (best of 3)\n", pool_best);
  std::printf("update check, digests in the steps: %.3f s (best of 3)\n", single_best);
  std::printf("md5sum over the same files:         %.3f s (best of 3)\n", theirs_best);
  // Check time over md5sum time: 3.3 s against 3.0 s gives 1.10.
  std::printf(
      "time ratio (check / md5sum): %.2f with the pool, %.2f without (goal: at most 1.10)\n",
      pool_best / theirs_best, single_best / theirs_best);
  return 0;
}
