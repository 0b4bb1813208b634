#pragma once
// The front end on GTK 3 and WebKitGTK: the loop service, the main window's view and the notice
// window's view. Create them on the thread that called gtk_init_check: that thread is the UI
// thread, and every operation except GtkLoopService::post belongs to it. Every MainWindowEvents
// call comes on that thread too, from the main loop (or a nested wait).
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "ui/loop_service.h"
#include "ui/main_window_view.h"
#include "ui/notice_view.h"

namespace postern::gtk {

struct MainWindowWidgets;
class NoticeWindow;
class WebView;

class GtkLoopService : public LoopService {
 public:
  GtkLoopService();
  ~GtkLoopService() override;

  // Queues `task` for the main loop, from any thread. It always runs later in the loop, never
  // inside post() itself, so a task posted before the loop starts waits for it.
  void post(std::function<void()> task) override;
  // Runs the main loop for `duration`, then returns; events (and timers) are handled meanwhile.
  void wait_processing_events(std::chrono::milliseconds duration) override;
  // Returns when the main window has been closed (at once if it has been closed already or was
  // never made).
  void run() override;
  // Works with or without the main window; with it shown, the box is modal over it.
  void show_message(GbkView title, GbkView text, MessageIcon icon) override;

  // What the main window's view tells the loop: its window (nullptr when it goes), and whether
  // it is open; closing it ends run().
  void set_main_window(GtkWidget* window);
  void set_main_window_open(bool open);

 protected:
  std::uint64_t add_timer(std::chrono::milliseconds interval, std::function<void()> tick) override;
  void remove_timer(std::uint64_t id) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class GtkMainWindowView : public MainWindowView {
 public:
  // `loop` must outlive the view.
  explicit GtkMainWindowView(GtkLoopService& loop);
  ~GtkMainWindowView() override;

  void create_main_window() override;
  // The operations on the main window create it first if it does not exist yet.
  void set_caption(GbkView caption) override;
  void show_main_window() override;
  void present_main_window() override;
  void attach_skin(const std::filesystem::path& skin_file) override;
  void set_events(MainWindowEvents* events) override;

  // The folder whose html/ holds the launcher's pages (file:///html/NAME). Set it before the
  // first such load; until then those pages do not load.
  void set_run_folder(const std::filesystem::path& run_folder);

  void load_url(Utf8View url) override;
  void repaint_web_view() override;
  void set_web_loading(bool shown) override;

  void set_game_name(GbkView name) override;
  void set_logo(int operator_id) override;
  void set_selected_tab(PageTab tab) override;
  void clear_search() override;
  void set_refresh_busy(bool busy) override;
  void set_back_to_default_enabled(bool enabled) override;
  void set_favourite(bool favourite) override;
  // The label is as wide as the core says, whatever its text needs; it starts at the strip's
  // right edge and, moved past its own width beyond the left edge, comes back 10 pixels to the
  // right of the strip.
  void set_notice_line(GbkView text, int width) override;
  void move_notice_line() override;
  void set_server_tree(const std::vector<ServerTreeItem>& items) override;
  void select_server_item(int index) override;
  void set_status_picture(StatusPicture picture) override;
  void set_action_buttons_enabled(bool enabled) override;
  void enable_first_action_button() override;
  void focus_first_action_button() override;
  void set_loading_panel(bool shown) override;
  void set_repair_enabled(bool enabled) override;

  // The toggle and the list say nothing to the core when the core sets them.
  void set_window_mode(bool on) override;
  void set_resolution_items(const std::vector<GbkString>& items) override;
  void select_resolution(int index) override;
  // In the place of the window-mode toggle and the resolution list while it shows.
  void set_unpack_progress(std::optional<int> percent) override;
  // Asks the window manager to iconify the window (without one, nothing changes); the
  // present_main_window call brings it back either way.
  void minimise_main_window() override;
  // The X11 window id (the window is realised for it); 0 on another windowing system.
  std::uint64_t native_window_handle() override;

  // The main window's widgets for the parts that fill them; nullptr before the window exists.
  MainWindowWidgets* widgets();
  // The notice window (created with the main window, owned by it) and the web view; nullptr
  // before it.
  NoticeWindow* notice_window();
  WebView* web_view();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The notice window over the main window; `main_window` must outlive it, and the view must
// outlive the main window's notice window or go before a notice closes.
class GtkNoticeView : public NoticeView {
 public:
  explicit GtkNoticeView(GtkMainWindowView& main_window) : main_window_(main_window) {}

  // Creates the main window first if it does not exist yet.
  void show_notice(GbkView text) override;
  // Told when a notice it showed closes.
  void set_notice_events(NoticeEvents* events) override;

 private:
  GtkMainWindowView& main_window_;
  NoticeEvents* events_ = nullptr;
};

}  // namespace postern::gtk
