// postern-stand-in-wm: the tests' stand-in window manager (stand_in_wm.h) as a program of its
// own, on $DISPLAY, until SIGTERM or SIGINT. It prints "ready" once it has the root's
// redirection; exit code 1 when the display cannot be opened or another manager runs there.
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cstdio>

#include "e2e/stand_in_wm.h"

namespace {

std::atomic<bool> stop_requested{false};

extern "C" void request_stop(int) {
  stop_requested.store(true);
}

// Windows come and go while they are handled: a request for one that has just gone is no fault.
extern "C" int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main() {
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  XSetErrorHandler(ignore_x_error);

  postern::testing::StandInWindowManager manager("", /*desktop=*/true);
  if (!manager.ok()) {
    std::fputs("postern-stand-in-wm: no display, or another window manager runs there\n", stderr);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  while (!stop_requested.load()) {
    manager.handle_events();
    pollfd connection{manager.connection(), POLLIN, 0};
    poll(&connection, 1, 100);
  }
  return 0;
}
