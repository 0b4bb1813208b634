#pragma once
// The Ui interface on GTK 3. Create it on the thread that called gtk_init_check: that thread is
// the UI thread, and every operation except post() belongs to it.
#include <memory>

#include "webui/ui.h"

namespace postern::gtk {

struct MainWindowView;

class GtkUi : public Ui {
 public:
  GtkUi();
  ~GtkUi() override;

  // Works with or without the main window; with it, the box is modal over it.
  void show_message(GbkView title, GbkView text, MessageIcon icon) override;

  void create_main_window() override;
  // The operations on the main window create it first if it does not exist yet.
  void set_caption(GbkView caption) override;
  void show_main_window() override;
  void present_main_window() override;
  void attach_skin(const std::filesystem::path& skin_file) override;

  // Queues `task` for the main loop, from any thread. It always runs later in the loop, never
  // inside post() itself, so a task posted before the loop starts waits for it.
  void post(std::function<void()> task) override;
  // Returns when the main window has been closed (at once if it has been closed already or was
  // never made).
  void run() override;

  // The main window's widgets for the parts that fill them; nullptr before the window exists.
  MainWindowView* main_window_view();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace postern::gtk
