#pragma once
// The update window: a modal window over the main window while the launcher brings a game or
// itself up to date. A status line, the current file's bar with its percentage, the whole run's
// bar with the counter "i/n", and a line with the file's bytes, speed and time left. The player
// cannot close it: it goes when the run is over. UI thread.
#include <gtk/gtk.h>

#include <memory>

#include "ui/update_window_view.h"

namespace postern::gtk {

class GtkMainWindowView;

inline constexpr int kUpdateWindowWidth = 480;
inline constexpr int kUpdateWindowHeight = 190;

class GtkUpdateWindowView : public UpdateWindowView {
 public:
  // Shown at once, centred over `owner` (nullptr: centred on the screen).
  explicit GtkUpdateWindowView(GtkWindow* owner);
  ~GtkUpdateWindowView() override;

  void set_status(GbkView text) override;
  void set_percent_text(GbkView text) override;
  void set_file_bar(int units) override;
  void set_overall_bar(int units) override;
  void set_counter(GbkView text) override;
  void set_transfer(GbkView text) override;
  void close() override;

  // For tests that look at the widgets.
  GtkWidget* window() const;
  GtkWidget* status_label() const;
  GtkWidget* percent_label() const;
  GtkWidget* counter_label() const;
  GtkWidget* transfer_label() const;
  int file_bar_units() const;
  int overall_bar_units() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Opens update windows over the launcher's main window; `main_window` must outlive it.
class GtkUpdateWindows : public UpdateWindows {
 public:
  explicit GtkUpdateWindows(GtkMainWindowView& main_window) : main_window_(main_window) {}

  std::unique_ptr<UpdateWindowView> open_update_window() override;

 private:
  GtkMainWindowView& main_window_;
};

}  // namespace postern::gtk
