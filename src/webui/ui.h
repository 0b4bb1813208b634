#pragma once
// What the core asks of the front end: windows, dialogs and the UI thread. The GTK front end
// implements it (gui/gtk); tests drive the core with a recording fake.
#include <filesystem>
#include <functional>

#include "base/bytes.h"

namespace postern {

enum class MessageIcon { information, warning, error };

class Ui {
 public:
  Ui() = default;
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;
  virtual ~Ui() = default;

  // A modal message box; returns when the user has closed it. UI thread only.
  virtual void show_message(GbkView title, GbkView text, MessageIcon icon) = 0;

  // Creates the main window, hidden. UI thread only.
  virtual void create_main_window() = 0;
  virtual void set_caption(GbkView caption) = 0;
  virtual void show_main_window() = 0;
  // Restores the main window if minimised and brings it to the front.
  virtual void present_main_window() = 0;
  // Attaches the launcher's skin (a CSS theme on GTK) to every window.
  virtual void attach_skin(const std::filesystem::path& skin_file) = 0;

  // Runs `task` on the UI thread. Callable from any thread; the one way results reach the UI.
  virtual void post(std::function<void()> task) = 0;
  // Runs the main loop until the main window is closed.
  virtual void run() = 0;
};

}  // namespace postern
