// postern-xwin: the X11 helper of the end-to-end tests, for scripts and by hand.
//   postern-xwin list                      top-level windows: id, viewable, title
//   postern-xwin wait TITLE [SECONDS]      until a viewable window has this title (exit 1: timeout)
//   postern-xwin close TITLE               WM_DELETE_WINDOW to every window with this title
//   postern-xwin key TITLE                 press Return in the first window with this title
//   postern-xwin click TITLE X Y           click at (X, Y) inside the first window with this title
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/xwin.h"
#include "support/wait.h"

int main(int argc, char** argv) {
  using postern::testing::XSession;
  const std::string command = argc > 1 ? argv[1] : "";
  XSession x;
  if (!x.ok()) {
    std::fputs("postern-xwin: cannot open the display\n", stderr);
    return 2;
  }
  if (command == "list" && argc == 2) {
    for (const auto& window : x.windows()) {
      std::printf("0x%lx\t%s\t%s\n", window.id, window.viewable ? "viewable" : "hidden",
                  window.title.c_str());
    }
    return 0;
  }
  if (command == "wait" && (argc == 3 || argc == 4)) {
    const long seconds = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 30;
    const bool shown = postern::testing::wait_until(
        [&] { return !x.windows_titled(argv[2]).empty(); }, std::chrono::seconds(seconds),
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    return shown ? 0 : 1;
  }
  if ((command == "close" || command == "key") && argc == 3) {
    auto windows = x.windows_titled(argv[2]);
    if (windows.empty()) return 1;
    if (command == "key") return x.press_return(windows.front().id) ? 0 : 1;
    for (const auto& window : windows) x.close(window.id);
    return 0;
  }
  if (command == "click" && argc == 5) {
    auto windows = x.windows_titled(argv[2]);
    int left = 0, top = 0;
    if (windows.empty() || !x.origin(windows.front().id, left, top)) return 1;
    const int dx = static_cast<int>(std::strtol(argv[3], nullptr, 10));
    const int dy = static_cast<int>(std::strtol(argv[4], nullptr, 10));
    return x.click(left + dx, top + dy) ? 0 : 1;
  }
  std::fputs(
      "usage: postern-xwin list | wait TITLE [SECONDS] | close TITLE | key TITLE"
      " | click TITLE X Y\n",
      stderr);
  return 2;
}
