// The update window as a player sees it: the launcher's update flow with the GTK front end and
// the real download engine (direct ways, no aria2) against a loopback HTTP server that sends its
// files slowly, so the window is looked at while it moves. With POSTERN_SCREENSHOTS=DIR set, a
// picture of the window over the main window mid-download is saved as DIR/update-window.png.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/update_setup.h"
#include "base/md5.h"
#include "base/text_codecs.h"
#include "e2e/gtk_session.h"
#include "e2e/xwin.h"
#include "gui/gtk/gtk_ui.h"
#include "gui/gtk/main_window_view.h"
#include "gui/gtk/update_window.h"
#include "support/fake_platform.h"
#include "support/sandbox.h"
#include "update/download_engine.h"
#include "update/update_texts.h"

namespace postern::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes that differ at every position, so a piece in the wrong place shows.
std::string file_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

std::string zip_bytes(const fs::path& work, const std::map<std::string, std::string>& files) {
  const fs::path path = work / "made.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return {};
  for (const auto& [name, data] : files) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    // Stored, not deflated: the archive is as large as what it holds, so its download takes a
    // while at the server's pace.
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
  const Bytes read = read_file(path);
  fs::remove(path);
  return std::string(read.begin(), read.end());
}

// Serves fixed files over loopback HTTP, `piece` bytes every `pause`.
class SlowFileServer {
 public:
  SlowFileServer(std::map<std::string, std::string> files, std::size_t piece,
                 std::chrono::milliseconds pause)
      : files_(std::move(files)) {
    server_.Get(R"(/files/(.+))",
                [this, piece, pause](const httplib::Request& request, httplib::Response& response) {
                  const auto found = files_.find(request.matches[1].str());
                  if (found == files_.end()) {
                    response.status = 404;
                    return;
                  }
                  const std::string* body = &found->second;
                  response.set_content_provider(
                      body->size(), "application/octet-stream",
                      [this, body, piece, pause](std::size_t offset, std::size_t length,
                                                 httplib::DataSink& sink) {
                        if (stopping_) return false;
                        std::this_thread::sleep_for(pause);
                        return sink.write(body->data() + offset, std::min(piece, length));
                      });
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~SlowFileServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/files/" + name;
  }

 private:
  std::map<std::string, std::string> files_;
  httplib::Server server_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};

// What the window showed, read from its widgets on each tick of a timer.
struct Sample {
  std::string status;
  std::string counter;
  std::string percent;
  int file_bar = 0;
  int overall_bar = 0;
};

class UpdateWindowOverMainWindow : public Sandbox {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GtkSession::ready()) << "no display for GTK";
    Sandbox::SetUp();
    // The launcher's own skin, as a player's copy has it beside the launcher.
    ui.attach_skin(fs::path(POSTERN_SOURCE_DIR) / "resources" / "skin" / "skin.css");
    ui.set_caption("Postern");
    ui.show_main_window();
    ASSERT_NE(ui.widgets(), nullptr);
    GtkSession::run_until([&] { return gtk_widget_get_mapped(ui.widgets()->window) != 0; }, 10s);
    identity.run_folder = dir() / "run";
    identity.own_file_name = "postern";
    identity.record.install_folder_name = "Postern";
    write("run/postern", "the running launcher");
    fs::create_directories(dir() / "tmp");
    platform.temp = dir() / "tmp";
  }

  gtk::GtkLoopService loop;
  gtk::GtkMainWindowView ui{loop};
  gtk::GtkNoticeView notice{ui};
  gtk::GtkUpdateWindows windows{ui};
  FakePlatform platform;
  LauncherIdentity identity;
  XSession x{GtkSession::display()};
};

UpgradeEntry entry(UpgradeKind kind, const std::string& folder, const std::string& file,
                   const std::string& bytes, std::string url) {
  UpgradeEntry made;
  made.kind = kind;
  made.folder = folder;
  made.file = file;
  made.md5 = md5_hex(as_bytes(bytes));
  made.url = std::move(url);
  made.game = "Game";
  return made;
}

std::string read_text(const fs::path& path) {
  if (!fs::exists(path)) return "(missing)";
  const Bytes read = read_file(path);
  return std::string(read.begin(), read.end());
}

// Opens the GTK windows and keeps a pointer to the one shown, for the test to read.
class KeepingUpdateWindows : public UpdateWindows {
 public:
  explicit KeepingUpdateWindows(gtk::GtkUpdateWindows& windows) : windows_(windows) {}
  gtk::GtkUpdateWindowView* shown = nullptr;

  std::unique_ptr<UpdateWindowView> open_update_window() override {
    auto opened = windows_.open_update_window();
    shown = dynamic_cast<gtk::GtkUpdateWindowView*>(opened.get());
    return opened;
  }

 private:
  gtk::GtkUpdateWindows& windows_;
};

std::string label_text(GtkWidget* label) {
  return gtk_label_get_text(GTK_LABEL(label));
}

TEST_F(UpdateWindowOverMainWindow, FollowsAThrottledDownloadAndClosesWithTheFilesInPlace) {
  const std::string notice_file = file_bytes(160 * 1024, 1);
  const std::string map_one = file_bytes(96 * 1024, 2);
  const std::string map_two = file_bytes(32 * 1024, 3);
  const std::string patch =
      zip_bytes(dir(), {{"DemoMap1.map", map_one}, {"DemoMap2.map", map_two}});
  ASSERT_FALSE(patch.empty());
  // About 160 KB a second: each file takes most of a second, far longer than a tick.
  SlowFileServer server({{"DemoNotice.txt", notice_file}, {"DemoMaps.zip", patch}}, 16 * 1024,
                        100ms);

  DownloadEngineSetup setup;  // no aria2: the direct download, then the plain GET
  setup.private_folder = dir() / "tmp";
  setup.launcher_pid = platform.pid;
  setup.stall_limit = 10s;
  setup.connect_timeout = 5s;
  DownloadEngine engine(platform, setup);
  std::vector<bool> masks;
  UpdateFlowHooks hooks;
  hooks.backdrop_mask = [&masks](bool on) { masks.push_back(on); };
  std::vector<int> ended_with;
  hooks.end_process = [&ended_with](int code) { ended_with.push_back(code); };
  std::vector<std::string> log;
  UpdateRunEnvironment environment;
  environment.log = [&log](const std::string& line) { log.push_back(line); };

  const UpgradeList entries{
      entry(UpgradeKind::game_file, "Data", "DemoNotice.txt", notice_file,
            server.url("DemoNotice.txt")),
      entry(UpgradeKind::patch_archive, "Map", "DemoMaps.zip", patch, server.url("DemoMaps.zip")),
  };

  // The flow's window, kept to be read on each tick; the sampler runs inside the flow's wait.
  KeepingUpdateWindows keeping(windows);
  UpdateFlow flow(platform, loop, keeping, notice, identity, engine, hooks, environment);
  std::vector<Sample> samples;
  bool over_main_window = true;
  const char* screenshots = std::getenv("POSTERN_SCREENSHOTS");
  std::string picture;
  TimerHandle sampler = loop.start_timer(25ms, [&] {
    gtk::GtkUpdateWindowView* view = keeping.shown;
    if (view == nullptr || view->window() == nullptr) return;
    if (gtk_window_get_transient_for(GTK_WINDOW(view->window())) !=
            GTK_WINDOW(ui.widgets()->window) ||
        !gtk_window_get_modal(GTK_WINDOW(view->window()))) {
      over_main_window = false;
    }
    Sample sample{label_text(view->status_label()), label_text(view->counter_label()),
                  label_text(view->percent_label()), view->file_bar_units(),
                  view->overall_bar_units()};
    // Mid-download of the first file: the picture of the window over the main window.
    if (screenshots != nullptr && picture.empty() && sample.counter == "1/2" &&
        sample.file_bar > kUpdateBarFull / 4) {
      GtkSession::settle();
      fs::create_directories(screenshots);
      picture = (fs::path(screenshots) / "update-window.png").string();
      const std::string command =
          "import -display '" + GtkSession::display() + "' -window root '" + picture + "'";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    samples.push_back(std::move(sample));
  });

  const auto result = flow.run(entries, "Game", 0);
  sampler.reset();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->end, UpdateEnd::done);
  EXPECT_TRUE(ended_with.empty());
  EXPECT_EQ(masks, (std::vector<bool>{true, false}));
  EXPECT_TRUE(over_main_window);
  for (const std::string& line : log) ADD_FAILURE() << "the run logged: " << line;

  // The counter went 1/2 then 2/2; the first file's bar was seen part-way, and the window's
  // status named each file.
  ASSERT_FALSE(samples.empty());
  std::vector<std::string> counters;
  std::vector<std::string> statuses;
  for (const Sample& sample : samples) {
    if (statuses.empty() || statuses.back() != sample.status) statuses.push_back(sample.status);
    // Before the first entry the counter is still empty.
    if (sample.counter.empty()) continue;
    if (counters.empty() || counters.back() != sample.counter) counters.push_back(sample.counter);
  }
  EXPECT_EQ(counters, (std::vector<std::string>{"1/2", "2/2"}));
  const auto part_way = [](const Sample& sample) {
    return sample.counter == "1/2" && sample.file_bar > 0 && sample.file_bar < kUpdateBarFull;
  };
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), part_way))
      << "the first file's bar was never seen between empty and full";
  // The file, then the patch and its unpacking.
  const auto utf8 = [](const char* gbk_text) { return gbk_to_utf8_text(GbkView(gbk_text)); };
  // The patch's entry names its file first, replaced by the patch's own status at once: a tick
  // may or may not fall between the two.
  std::erase(statuses, std::string());
  std::erase(statuses, utf8(kUpdatingPrefix) + "DemoMaps.zip");
  EXPECT_EQ(statuses, (std::vector<std::string>{utf8(kUpdatingPrefix) + "DemoNotice.txt",
                                                utf8(kUpdatingPatchStatus),
                                                utf8(kUnpackingPrefix) + "DemoMaps.zip"}));
  // The bars never go back within an entry, and the whole run's bar never goes back.
  for (std::size_t i = 1; i < samples.size(); ++i) {
    EXPECT_GE(samples[i].overall_bar, samples[i - 1].overall_bar) << "sample " << i;
    if (samples[i].counter == samples[i - 1].counter &&
        samples[i].status == samples[i - 1].status) {
      EXPECT_GE(samples[i].file_bar, samples[i - 1].file_bar) << "sample " << i;
    }
  }
  EXPECT_EQ(samples.back().counter, "2/2");

  // The window has gone, and the files are in place byte for byte.
  GtkSession::run_until([&] { return x.windows_titled("更新").empty(); }, 5s);
  EXPECT_TRUE(x.windows_titled("更新").empty());
  const fs::path game = identity.run_folder / "Game";
  EXPECT_EQ(read_text(game / "Data" / "DemoNotice.txt"), notice_file);
  EXPECT_EQ(read_text(game / "Map" / "DemoMap1.map"), map_one);
  EXPECT_EQ(read_text(game / "Map" / "DemoMap2.map"), map_two);
  if (screenshots != nullptr) {
    EXPECT_FALSE(picture.empty()) << "no picture was taken mid-download";
  }
}

}  // namespace
}  // namespace postern::testing
