#pragma once
// The main window's model as its tests drive it: a recording fake Ui and platform, a local
// database in a sandbox, the hooks recorded, and the catalogue that the model's work reads fed by
// the test (or, where a test says so, read from the operator's database).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/main_window_setup.h"
#include "base/text_codecs.h"
#include "catalogue/catalogue.h"
#include "catalogue/operator_fixtures.h"
#include "startup/companion_files.h"
#include "support/fake_platform.h"
#include "support/fake_ui.h"
#include "support/sandbox.h"
#include "window/main_window_model.h"

namespace postern {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FakePlatform;

inline GbkString gbk(const char* utf8) {
  return utf8_to_gbk(Utf8View(utf8));
}

// What the hooks were asked to do, in order.
struct SeamLog {
  std::vector<std::string> calls;
  std::vector<CurrentGame> server_lists;
  std::vector<CurrentGame> direct_starts;
  std::vector<fs::path> display_settings;
  // A list fetch that the server-list hooks have under way; leaving the server stops it.
  bool fetching = false;
};

inline MainWindowHooks recording_hooks(SeamLog& log) {
  MainWindowHooks hooks;
  hooks.leave_server = [&log] {
    log.calls.push_back("leave_server");
    return std::exchange(log.fetching, false);
  };
  hooks.end_automatic_refresh = [&log] { log.calls.push_back("end_automatic_refresh"); };
  hooks.disable_action_buttons = [&log] { log.calls.push_back("disable_action_buttons"); };
  hooks.start_server_list = [&log](const CurrentGame& game) {
    log.calls.push_back("start_server_list");
    log.server_lists.push_back(game);
    log.fetching = true;
  };
  hooks.launch_direct = [&log](const CurrentGame& game) {
    log.calls.push_back("launch_direct");
    log.direct_starts.push_back(game);
  };
  hooks.show_display_settings = [&log](const fs::path& ini) {
    log.calls.push_back("show_display_settings");
    log.display_settings.push_back(ini);
  };
  hooks.open_update_window = [&log] { log.calls.push_back("open_update_window"); };
  hooks.enable_first_action_button = [&log] { log.calls.push_back("enable_first_action_button"); };
  hooks.focus_first_action_button = [&log] { log.calls.push_back("focus_first_action_button"); };
  return hooks;
}

inline GameRecord game(const char* id, const char* name, const char* introduce = "",
                       const char* m2 = "0") {
  GameRecord record;
  record.id = id;
  record.gamename = gbk(name);
  record.introduce = gbk(introduce);
  record.serverlist = std::string("http://lists/") + id;
  record.serverlist2 = std::string("http://lists2/") + id;
  record.gamedata = std::string("http://data/") + id;
  record.m2 = m2;
  record.icon = "0";
  record.showname = "0";
  record.bgimage = "0";
  record.isshow = "0";
  return record;
}

inline CurrentGame current(const GameRecord& record) {
  return {record.gamename,    record.id,       record.serverlist,
          record.serverlist2, record.gamedata, account_mode_value(record.m2)};
}

inline std::array<GbkString, 6> row_call(const GameRecord& record) {
  return {record.gamename, record.id, record.serverlist,
          record.gamedata, record.m2, record.serverlist2};
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::size_t rows_in(const fs::path& page) {
  const std::string text = read_text(page);
  std::size_t count = 0;
  for (auto at = text.find("WebCmd('"); at != std::string::npos;
       at = text.find("WebCmd('", at + 1)) {
    ++count;
  }
  return count;
}

// Answers as an operator's web interface would, with a launcher of 60,000 bytes to compare.
inline testing::WebReply operator_answer(const testing::WebRequest& request,
                                         const std::string& base, bool knows_default_game) {
  if (request.path == "/defaultGame" && knows_default_game) {
    return {200, "热血传奇|7|http://sl/7|http://gd/7|2|" + base + "/files/postern|http://sl2/7"};
  }
  if (request.path == "/getconfig/12") {
    return {200, "0||欢迎光临本服务器||http://smrz||http://yhxy||http://yszc||http://kf"};
  }
  if (request.path == "/files/postern") {
    return {200, std::string(60'000, 'L'), "application/octet-stream"};
  }
  return {404, "not found"};
}

// The operator's database as the model's catalogue work reads it, fed by the test. Every load
// answers with what the test gave last (failed until then), on the worker's thread. While the
// loads are held, a load waits, as for a database that does not answer, until the test lets the
// loads go or its worker is asked to stop.
class FedCatalogue {
 public:
  struct Call {
    CatalogueSource source;
    bool with_config = false;
    std::uint64_t last_load_ms = 0;
  };

  CatalogueLoader loader() {
    return [this](const CatalogueSource& source, bool with_config, std::uint64_t last_load_ms,
                  std::uint64_t, std::stop_token stop) {
      std::unique_lock lock(mutex_);
      calls_.push_back({source, with_config, last_load_ms});
      changed_.notify_all();
      changed_.wait(lock, stop, [this] { return !held_; });
      CatalogueLoad load = answer_;
      load.with_config = with_config;
      return load;
    };
  }

  void answer(CatalogueLoad load) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(load);
  }
  // A successful load of `games`, without the configuration.
  void answer_games(std::vector<GameRecord> games) {
    CatalogueLoad load;
    load.status = CatalogueLoadStatus::loaded;
    load.games = std::move(games);
    answer(std::move(load));
  }
  void hold_loads() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void let_loads_go() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits until `count` loads have begun; false after 20 s.
  bool wait_for_loads(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return calls_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  CatalogueLoad answer_;
  bool held_ = false;
  std::vector<Call> calls_;
};

class MainWindowModelTest : public testing::Sandbox {
 protected:
  FakePlatform platform;
  testing::FakeUi ui;
  LauncherState state;
  SeamLog log;
  FedCatalogue catalogue;  // outlives the model and its workers
  CatalogueEnvironment environment;
  std::unique_ptr<MainWindowModel> model;

  void SetUp() override {
    Sandbox::SetUp();
    state.run_folder = dir() / "Mir" / "";
    state.own_file_name = "postern";
    write("Mir/postern", std::string(1'000, 'P'));
    state.record = {"12", "7", "Mir"};
    state.connection.host = "";  // the catalogue is fed, or a test names a database
    state.connection.web_base = "http://127.0.0.1:1";
    platform.temp = dir() / "tmp";
    platform.uptime = 1'000'000;
    platform.start_succeeds = false;
    fs::create_directories(platform.temp);
    write_local_database_if_missing(state.run_folder);
    ASSERT_TRUE(state.local_db.open(utf8_from_path(state.run_folder / kLocalDatabase),
                                    kSqliteOpenReadWrite, true));
    environment.pause = [](milliseconds, std::stop_token stop) { return !stop.stop_requested(); };
    environment.remote_size = [](const std::string&) { return std::int64_t{-1}; };
    environment.load = catalogue.loader();
  }
  void TearDown() override {
    model.reset();
    state.local_db.close_v2();
    Sandbox::TearDown();
  }

  MainWindowModel& make_model() {
    model = std::make_unique<MainWindowModel>(
        platform, ui, ui, ui, state, state, state.upgrade_list, recording_hooks(log), environment);
    return *model;
  }

  // A catalogue held locally (games 5, 7, 9), loaded a moment ago, with 7 as the default game.
  void hold_catalogue() {
    state.game_list = {game("5", "热血传奇", "经典1.76版本"), game("7", "王者归来", "魔法与传奇"),
                       game("9", "沉默", "散人天堂")};
    state.current_game = current(state.game_list[1]);
    state.default_game = state.current_game;
    state.last_catalogue_load = platform.uptime.load();
    state.start_page_url = "file:///html\\games.html";
  }

  // Runs what the workers post until the model has no catalogue work left.
  void finish_catalogue_work() {
    while (model->catalogue_busy()) {
      ASSERT_TRUE(ui.wait_for_post()) << "the catalogue worker never reported back";
      ui.run_posted();
    }
  }
};

}  // namespace postern
