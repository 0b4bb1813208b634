#pragma once
// Recording fakes of the front end for tests that drive the core without a window: a loop
// service, the main window and the notice window, each on its own, and FakeUi that is all three.
// Every call is recorded; texts stay as the core passed them (GBK, URLs in UTF-8). post() may come
// from any thread: tasks wait in a queue until the test, which plays the UI thread, runs them.
// Timers never tick by themselves: the test fires them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/workers.h"
#include "support/fake_account_views.h"
#include "support/fake_password_views.h"
#include "support/wait.h"
#include "ui/front_end.h"

namespace postern::testing {

class FakeLoopService : public LoopService {
 public:
  struct Message {
    std::string title;
    std::string text;
    MessageIcon icon;
  };
  struct Timer {
    std::chrono::milliseconds interval;
    std::shared_ptr<std::function<void()>> tick;
  };

  std::vector<Message> messages;
  // The running timers by id; a stopped timer is removed, and its interval kept here.
  std::map<std::uint64_t, Timer> timers;
  std::vector<std::chrono::milliseconds> stopped_timers;
  std::vector<std::chrono::milliseconds> waits;
  int loops_run = 0;

  ~FakeLoopService() override { retire_timer_handles(); }

  void show_message(GbkView title, GbkView text, MessageIcon icon) override {
    messages.push_back({std::string(title), std::string(text), icon});
  }
  void wait_processing_events(std::chrono::milliseconds duration) override {
    waits.push_back(duration);
  }
  void run() override { ++loops_run; }

  // The intervals of the running timers.
  std::multiset<std::chrono::milliseconds> running_timers() const {
    std::multiset<std::chrono::milliseconds> intervals;
    for (const auto& [id, timer] : timers) intervals.insert(timer.interval);
    return intervals;
  }
  bool timer_running(std::chrono::milliseconds interval) const {
    return running_timers().count(interval) > 0;
  }
  // One tick of every timer running with `interval`, as the loop would give it; a tick may stop
  // or start timers. Returns how many ticked.
  int fire_timer(std::chrono::milliseconds interval) {
    std::vector<std::uint64_t> due;
    for (const auto& [id, timer] : timers) {
      if (timer.interval == interval) due.push_back(id);
    }
    int fired = 0;
    for (std::uint64_t id : due) {
      const auto running = timers.find(id);
      if (running == timers.end()) continue;   // stopped by an earlier tick
      const auto tick = running->second.tick;  // the tick may stop its own timer
      (*tick)();
      ++fired;
    }
    return fired;
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
      ++total_posts_;
    }
    arrived_.notify_all();
  }

  // The poster of the core's workers: this fake's post.
  PostFn poster() {
    return [this](std::function<void()> task) { post(std::move(task)); };
  }

  std::size_t pending_posts() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

  // Every task posted so far, run or not.
  std::size_t total_posts() const {
    std::lock_guard lock(mutex_);
    return total_posts_;
  }

  // Waits until at least one task has been posted, or `limit` has passed; true when one has.
  bool wait_for_post(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [this] { return !posted_.empty(); });
  }

  // Runs the queued tasks on the calling thread, in order; tasks they post run too. Returns how
  // many ran.
  std::size_t run_posted() {
    std::size_t ran = 0;
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return ran;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
      ++ran;
    }
  }

 protected:
  std::uint64_t add_timer(std::chrono::milliseconds interval, std::function<void()> tick) override {
    const std::uint64_t id = ++last_timer_;
    timers[id] = {interval, std::make_shared<std::function<void()>>(std::move(tick))};
    return id;
  }
  void remove_timer(std::uint64_t id) override {
    const auto running = timers.find(id);
    if (running == timers.end()) return;
    stopped_timers.push_back(running->second.interval);
    timers.erase(running);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> posted_;
  std::size_t total_posts_ = 0;
  std::uint64_t last_timer_ = 0;
};

// Plays the UI thread: runs what was posted to `ui` until `until` holds (true) or `limit` has
// passed (false).
inline bool pump_until(FakeLoopService& ui, const std::function<bool()>& until,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return wait_until(
      [&] {
        ui.run_posted();
        return until();
      },
      limit, [&] { ui.wait_for_post(std::chrono::milliseconds(20)); });
}

class FakeMainWindowView : public MainWindowView {
 public:
  int windows_created = 0;
  std::string caption;
  bool shown = false;
  int presented = 0;
  std::filesystem::path skin;
  MainWindowEvents* events = nullptr;

  std::vector<std::string> loaded_urls;
  int repaints = 0;
  std::optional<bool> web_loading;
  std::string game_name;
  int logo = -1;
  std::vector<PageTab> selected_tabs;
  int search_clears = 0;
  std::optional<bool> refresh_busy;
  std::optional<bool> back_to_default_enabled;
  std::optional<bool> favourite;
  std::string notice_line;
  int notice_line_width = -1;
  int notice_line_moves = 0;
  // The server tree as last given, the selections asked for, and the status pictures shown.
  std::vector<ServerTreeItem> server_tree;
  int server_trees_set = 0;
  std::vector<int> selected_server_items;
  std::vector<StatusPicture> status_pictures;
  std::optional<bool> action_buttons_enabled;
  std::optional<bool> loading_panel;
  std::vector<bool> repair_enabled;  // every change, in order
  int first_action_button_enables = 0;
  int first_action_button_focuses = 0;
  // With it, select_server_item reports the selection to `events` as the window does.
  bool report_selection = true;
  // Display settings and the launch.
  std::optional<bool> window_mode;
  std::vector<GbkString> resolution_items;
  std::vector<int> selected_resolutions;
  std::vector<std::optional<int>> unpack_progress;  // every change, in order
  int minimised = 0;
  std::uint64_t window_handle = 0x5a00001;

  void create_main_window() override { ++windows_created; }
  void set_caption(GbkView text) override { caption = text; }
  void show_main_window() override { shown = true; }
  void present_main_window() override { ++presented; }
  void attach_skin(const std::filesystem::path& file) override { skin = file; }
  void set_events(MainWindowEvents* value) override { events = value; }

  void load_url(Utf8View url) override { loaded_urls.emplace_back(url); }
  void repaint_web_view() override { ++repaints; }
  void set_web_loading(bool value) override { web_loading = value; }

  void set_game_name(GbkView name) override { game_name = name; }
  void set_logo(int operator_id) override { logo = operator_id; }
  void set_selected_tab(PageTab tab) override { selected_tabs.push_back(tab); }
  void clear_search() override { ++search_clears; }
  void set_refresh_busy(bool value) override { refresh_busy = value; }
  void set_back_to_default_enabled(bool value) override { back_to_default_enabled = value; }
  void set_favourite(bool value) override { favourite = value; }
  void set_notice_line(GbkView text, int width) override {
    notice_line = text;
    notice_line_width = width;
  }
  void move_notice_line() override { ++notice_line_moves; }

  void set_server_tree(const std::vector<ServerTreeItem>& items) override {
    server_tree = items;
    ++server_trees_set;
  }
  void select_server_item(int index) override {
    selected_server_items.push_back(index);
    const bool in_range = index >= 0 && static_cast<std::size_t>(index) < server_tree.size();
    if (report_selection && in_range && events != nullptr) events->on_server_selected(index);
  }
  void set_status_picture(StatusPicture picture) override { status_pictures.push_back(picture); }
  void set_action_buttons_enabled(bool value) override { action_buttons_enabled = value; }
  void set_loading_panel(bool value) override { loading_panel = value; }
  void set_repair_enabled(bool value) override { repair_enabled.push_back(value); }
  void enable_first_action_button() override { ++first_action_button_enables; }
  void focus_first_action_button() override { ++first_action_button_focuses; }

  void set_window_mode(bool on) override { window_mode = on; }
  void set_resolution_items(const std::vector<GbkString>& items) override {
    resolution_items = items;
  }
  void select_resolution(int index) override { selected_resolutions.push_back(index); }
  void set_unpack_progress(std::optional<int> percent) override {
    unpack_progress.push_back(percent);
  }
  void minimise_main_window() override { ++minimised; }
  std::uint64_t native_window_handle() override { return window_handle; }
};

class FakeNoticeView : public NoticeView {
 public:
  std::vector<std::string> notices;
  NoticeEvents* notice_events = nullptr;
  bool notice_shown = false;

  void show_notice(GbkView text) override {
    notices.emplace_back(text);
    notice_shown = true;
  }
  void set_notice_events(NoticeEvents* events) override { notice_events = events; }
  // The player closes the notice.
  void close_notice() {
    notice_shown = false;
    if (notice_events != nullptr) notice_events->on_notice_closed();
  }
};

// The mask: whether it shows, and every show and removal in order ("show", "remove").
class FakeBackdropMaskView : public BackdropMaskView {
 public:
  bool shown = false;
  std::vector<std::string> calls;

  void show_backdrop_mask() override {
    shown = true;
    calls.emplace_back("show");
  }
  void remove_backdrop_masks() override {
    shown = false;
    calls.emplace_back("remove");
  }
};

// One update window: everything it was told, in order, with the latest value of each control.
class FakeUpdateWindowView : public UpdateWindowView {
 public:
  struct Record {
    std::vector<std::string> statuses;
    std::vector<std::string> percent_texts;
    std::vector<int> file_bars;
    std::vector<int> overall_bars;
    std::vector<std::string> counters;
    std::vector<std::string> transfers;
    bool closed = false;
  };

  explicit FakeUpdateWindowView(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  void set_status(GbkView text) override { record_->statuses.emplace_back(text); }
  void set_percent_text(GbkView text) override { record_->percent_texts.emplace_back(text); }
  void set_file_bar(int units) override { record_->file_bars.push_back(units); }
  void set_overall_bar(int units) override { record_->overall_bars.push_back(units); }
  void set_counter(GbkView text) override { record_->counters.emplace_back(text); }
  void set_transfer(GbkView text) override { record_->transfers.emplace_back(text); }
  void close() override { record_->closed = true; }

 private:
  std::shared_ptr<Record> record_;
};

// Opens fake update windows; the record of each outlives its view, so a test reads it after the
// window has gone.
class FakeUpdateWindows : public UpdateWindows {
 public:
  std::vector<std::shared_ptr<FakeUpdateWindowView::Record>> windows;

  std::unique_ptr<UpdateWindowView> open_update_window() override {
    windows.push_back(std::make_shared<FakeUpdateWindowView::Record>());
    return std::make_unique<FakeUpdateWindowView>(windows.back());
  }
  // The last window opened; nullptr before any.
  FakeUpdateWindowView::Record* last() { return windows.empty() ? nullptr : windows.back().get(); }
};

// The whole front end in one object, for tests of the wiring; the mask and the account windows
// are members of it.
class FakeUi : public FakeLoopService,
               public FakeMainWindowView,
               public FakeNoticeView,
               public FakeUpdateWindows {
 public:
  FakeBackdropMaskView mask;
  FakeRegistrationView registration;
  FakePasswordChangeView password_change;
  FakePasswordRecoveryView recovery;
  FakeVerificationView verification;

  FrontEnd front_end() {
    return {*this, *this, *this, *this, mask,
            {registration, password_change, recovery, verification}};
  }
};

}  // namespace postern::testing
