// launch_bench: how long a player waits from the start button to the game client's process, with
// everything already current, on each of the four launch paths; what the launch's fixed pauses
// take of it; and the downloads and extractions such a launch does (none should be needed).
//
// The launcher as its entry wires it (main window, update window, launch, the real download
// engine) runs in this process against the running demo: bench/launch_time.sh starts it under
// scripts/demo, whose Xvfb, catalogue database and demo operator it uses.
//   launch_bench WEB_BASE DB_PORT [RUNS]
// Each path is launched once to bring its files (not timed), then RUNS times with nothing to
// bring; the stand-in client is asked to quit after each start and the next press waits until
// the launcher is back.
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window_setup.h"
#include "app/start_routine.h"
#include "base/text_codecs.h"
#include "gui/gtk/gtk_ui.h"
#include "gui/gtk/update_window.h"
#include "gui/gtk/web_settings.h"
#include "platform/linux/linux_platform.h"
#include "update/client_package.h"
#include "update/download_engine.h"
#include "update/update_texts.h"

namespace postern::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The launch's waits that keep the window alive: the 500 ms and 2000 ms pauses and the unpack
// wait's 500 ms steps (the shorter waits are the turns of the loop while a worker works).
struct Pause {
  Clock::time_point start;
  std::chrono::milliseconds length;
};

class TimedLoop : public gtk::GtkLoopService {
 public:
  void wait_processing_events(std::chrono::milliseconds duration) override {
    if (duration >= 500ms) pauses.push_back({Clock::now(), duration});
    gtk::GtkLoopService::wait_processing_events(duration);
  }
  void show_message(GbkView title, GbkView text, MessageIcon icon) override {
    messages.push_back(gbk_to_utf8_text(text));
    std::fprintf(stderr, "launch_bench: a message box: %s\n", messages.back().c_str());
    gtk::GtkLoopService::show_message(title, text, icon);
  }
  std::vector<Pause> pauses;
  std::vector<std::string> messages;
};

class TimedView : public gtk::GtkMainWindowView {
 public:
  using gtk::GtkMainWindowView::GtkMainWindowView;
  void minimise_main_window() override {
    minimised_at = Clock::now();
    gtk::GtkMainWindowView::minimise_main_window();
  }
  void present_main_window() override {
    ++presented;
    gtk::GtkMainWindowView::present_main_window();
  }
  void set_server_tree(const std::vector<ServerTreeItem>& items) override {
    ++trees;
    tree = items;
    gtk::GtkMainWindowView::set_server_tree(items);
  }
  std::optional<Clock::time_point> minimised_at;
  int presented = 0;
  int trees = 0;
  std::vector<ServerTreeItem> tree;
};

class TimedPlatform : public LinuxPlatform {
 public:
  ClientStart start_client(const ProcessStart& start) override {
    ClientStart started = LinuxPlatform::start_client(start);
    started_at = Clock::now();
    return started;
  }
  // Nothing reaches the desktop or the browser of the person running the bench.
  bool open_with_default_handler(const std::string&) override { return true; }
  std::optional<fs::path> shortcut_target(const std::string&) override { return std::nullopt; }
  bool create_shortcut(const std::string&, const fs::path&) override { return true; }
  bool remove_shortcut(const std::string&) override { return false; }
  bool remove_shortcut_to(const fs::path&) override { return false; }
  std::optional<Clock::time_point> started_at;
};

class CountingDownloader : public Downloader {
 public:
  explicit CountingDownloader(std::shared_ptr<Downloader> engine) : engine_(std::move(engine)) {}
  DownloadOutcome download(const DownloadRequest& request, const DownloadObserver& observer,
                           std::stop_token stop) override {
    ++downloads;
    return engine_->download(request, observer, std::move(stop));
  }
  std::atomic<int> downloads{0};

 private:
  std::shared_ptr<Downloader> engine_;
};

// The update window's view, passed through, with the statuses that announce an extraction and
// the entries it worked through counted.
class CountingView : public UpdateWindowView {
 public:
  CountingView(std::unique_ptr<UpdateWindowView> view, int& extractions, int& entries)
      : view_(std::move(view)), extractions_(extractions), entries_(entries) {}
  void set_status(GbkView text) override {
    if (text == kBuiltInPatchStatus || text.starts_with(kUnpackingPrefix)) ++extractions_;
    view_->set_status(text);
  }
  void set_percent_text(GbkView text) override { view_->set_percent_text(text); }
  void set_file_bar(int units) override { view_->set_file_bar(units); }
  void set_overall_bar(int units) override { view_->set_overall_bar(units); }
  void set_counter(GbkView text) override {
    // "i/n": the last one seen tells how many entries the window had.
    entries_ = std::atoi(std::string(text.substr(text.find('/') + 1)).c_str());
    view_->set_counter(text);
  }
  void set_transfer(GbkView text) override { view_->set_transfer(text); }
  void close() override { view_->close(); }

 private:
  std::unique_ptr<UpdateWindowView> view_;
  int& extractions_;
  int& entries_;
};

class CountingWindows : public UpdateWindows {
 public:
  explicit CountingWindows(gtk::GtkUpdateWindows& windows) : windows_(windows) {}
  std::unique_ptr<UpdateWindowView> open_update_window() override {
    ++opened;
    return std::make_unique<CountingView>(windows_.open_update_window(), extractions, entries);
  }
  int opened = 0;
  int extractions = 0;
  int entries = 0;

 private:
  gtk::GtkUpdateWindows& windows_;
};

bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(2000);
  }
  return true;
}

struct PathCase {
  const char* name;
  const char* game_id;
  const char* what_starts;
};
// The demo's games: 5 (loader), 2 (login hook), 7 (interface library), 4 (plain; the bench's
// launcher copy has it as its default game, since a plain game chosen in the page starts at once).
const PathCase kPaths[] = {
    {"loader", "5", "the loader Client.dat"},
    {"login hook", "2", "Client.exe"},
    {"interface library", "7", "Client.exe (reported by the library)"},
    {"plain", "4", "Client.exe"},
};
constexpr char kDefaultGame[] = "4";

struct Run {
  double to_start = 0;       // press to the client's process
  double pauses_before = 0;  // of it, the launch's own pauses
  double pauses_after = 0;   // after the start, before the press returned
  double press = 0;          // the press's whole handling
  int downloads = 0;
  int extractions = 0;
  int windows = 0;
  int entries = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

class Bench {
 public:
  Bench(std::string web_base, unsigned db_port) : web_base_(std::move(web_base)) {
    connection_.host = "127.0.0.1";
    connection_.port = db_port;
    connection_.user = "postern_demo";
    connection_.password = "postern-demo";
    connection_.database = "postern_demo";
    connection_.web_base = web_base_;
    connection_.component_base = web_base_ + "/files/";
  }
  ~Bench() {
    release_main_window(view_);
    release_globals(state_);
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  bool start() {
    std::string pattern = (fs::temp_directory_path() / "postern-launch-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    folder_ = pattern;
    state_.run_folder = folder_ / "PosternBench" / "";
    state_.own_file_name = "postern";
    fs::create_directories(state_.run_folder);
    std::ofstream(state_.executable()) << "the launcher's own file";
    state_.record = {"1", kDefaultGame, "PosternBench"};
    init_code_page(state_, platform_);
    view_.set_run_folder(state_.run_folder);
    view_.create_main_window();
    MainWindowSetUp set_up;
    set_up.connection = connection_;
    set_up.update.downloader = downloader_ = std::make_shared<CountingDownloader>(
        std::make_shared<DownloadEngine>(platform_, download_engine_setup(platform_)));
    if (!on_main_window_created(platform_, {loop_, view_, notice_, windows_}, state_,
                                std::move(set_up))) {
      return false;
    }
    return run_until([&] { return state_.page_ready; }, 120s);
  }

  // The path's game becomes current with its server list, and its first server is picked.
  bool choose(const PathCase& path) {
    MainWindowModel* model = main_window_model();
    const int trees = view_.trees;
    if (path.game_id == std::string(kDefaultGame)) {
      model->on_back_to_default();
    } else {
      const auto game = std::find_if(state_.game_list.begin(), state_.game_list.end(),
                                     [&](const GameRecord& g) { return g.id == path.game_id; });
      if (game == state_.game_list.end()) return false;
      model->on_web_cmd({game->gamename, game->id, game->serverlist, game->gamedata, game->m2,
                         game->serverlist2});
    }
    if (!run_until([&] { return view_.trees > trees; }, 60s)) return false;
    for (std::size_t i = 0; i < view_.tree.size(); ++i) {
      if (view_.tree[i].group) continue;
      model->on_server_selected(static_cast<int>(i));
      return run_until([&] { return !state_.chosen_server.address.empty(); }, 30s);
    }
    return false;
  }

  // One press of the start button, the client's start and its end.
  std::optional<Run> launch(const PathCase& path) {
    const fs::path game = state_.run_folder / gbk_to_utf8_text(state_.current_game.folder);
    std::error_code ignored;
    fs::remove(game / "started.json", ignored);
    const int presented = view_.presented;
    platform_.started_at.reset();
    view_.minimised_at.reset();
    loop_.pauses.clear();
    downloader_->downloads = 0;
    windows_.opened = windows_.extractions = windows_.entries = 0;

    const auto pressed = Clock::now();
    main_window_model()->on_start_game();
    const auto returned = Clock::now();
    if (!run_until([&] { return fs::exists(game / "started.json"); }, 120s)) {
      std::fprintf(stderr, "launch_bench: %s: no client started\n", path.name);
      return std::nullopt;
    }
    const bool by_library = std::string(path.game_id) == "7";
    const auto started = by_library ? view_.minimised_at : platform_.started_at;
    if (!started) return std::nullopt;
    Run run;
    run.to_start = ms_between(pressed, *started);
    run.press = ms_between(pressed, returned);
    for (const Pause& pause : loop_.pauses) {
      (pause.start < *started ? run.pauses_before : run.pauses_after) +=
          static_cast<double>(pause.length.count());
    }
    run.downloads = downloader_->downloads;
    run.extractions = windows_.extractions;
    run.windows = windows_.opened;
    run.entries = windows_.entries;

    std::ofstream(game / "quit").flush();
    if (!run_until([&] { return view_.presented > presented; }, 60s)) {
      std::fprintf(stderr, "launch_bench: %s: the launcher did not come back\n", path.name);
      return std::nullopt;
    }
    return run;
  }

  const std::vector<std::string>& messages() const { return loop_.messages; }

 private:
  std::string web_base_;
  ConnectionValues connection_;
  fs::path folder_;
  TimedLoop loop_;
  TimedView view_{loop_};
  gtk::GtkNoticeView notice_{view_};
  gtk::GtkUpdateWindows gtk_windows_{view_};
  CountingWindows windows_{gtk_windows_};
  TimedPlatform platform_;
  std::shared_ptr<CountingDownloader> downloader_;
  LauncherState state_;
};

int run(const std::string& web_base, unsigned db_port, int runs) {
  Bench bench(web_base, db_port);
  if (!bench.start()) {
    std::fputs("launch_bench: the launcher's window did not come up\n", stderr);
    return 1;
  }
  for (const PathCase& path : kPaths) {
    if (!bench.choose(path)) {
      std::fprintf(stderr, "launch_bench: %s: the game or its server could not be chosen\n",
                   path.name);
      return 1;
    }
    const auto first = bench.launch(path);
    if (!first) return 1;
    std::printf("%s path, first launch (brings its files): %d download(s), %d extraction(s)\n",
                path.name, first->downloads, first->extractions);
    std::vector<Run> timed;
    for (int i = 0; i < runs; ++i) {
      const auto again = bench.launch(path);
      if (!again) return 1;
      timed.push_back(*again);
    }
    std::vector<double> to_start, press;
    int downloads = 0, extractions = 0, windows = 0, entries = 0;
    double before = 0, after = 0;
    for (const Run& r : timed) {
      to_start.push_back(r.to_start);
      press.push_back(r.press);
      downloads += r.downloads;
      extractions += r.extractions;
      windows += r.windows;
      entries = std::max(entries, r.entries);
      before = r.pauses_before;
      after = r.pauses_after;
    }
    std::printf(
        "%s path, everything current (%d runs): press to %s started: median %.0f ms "
        "(min %.0f, max %.0f)\n",
        path.name, runs, path.what_starts, median(to_start),
        *std::min_element(to_start.begin(), to_start.end()),
        *std::max_element(to_start.begin(), to_start.end()));
    std::printf(
        "  of it the launch's own waits (the 500 ms pause, the unpack wait's 500 ms steps): "
        "%.0f ms; the update window's %d entr%s: %d x 100 ms; the rest %.0f ms\n",
        before, entries, entries == 1 ? "y" : "ies", entries,
        median(to_start) - before - 100.0 * entries);
    std::printf(
        "  pauses after the start, before the press returns: %.0f ms (press handled in "
        "%.0f ms)\n",
        after, median(press));
    // The loader path installs the package's payloads at every launch: its built-in patch is
    // extracted again even when it has not changed.
    std::printf("  over the %d runs: %d update window(s), %d download(s), %d extraction(s)\n", runs,
                windows, downloads, extractions);
  }
  if (!bench.messages().empty()) {
    std::printf("message boxes shown: %zu\n", bench.messages().size());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace postern::bench

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: launch_bench WEB_BASE DB_PORT [RUNS]\n", stderr);
    return 2;
  }
  postern::gtk::prepare_web_environment();
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("launch_bench: no display\n", stderr);
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  return postern::bench::run(argv[1], static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)),
                             runs);
}
