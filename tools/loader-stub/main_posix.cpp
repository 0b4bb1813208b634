// Client.dat: the loader stub that the launch writes into a game folder and starts with the
// loader token. It reads Client.lib beside itself, starts the game client that the file names as
// its own child with the file's parameters, and ends with the client's exit code. The Linux
// start: the signals that end a program ask the client to end (main_windows.cpp: the console's
// events).
#include <signal.h>

#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include "loader.h"
#include "platform/linux/linux_platform.h"

namespace {

std::atomic<bool> stop_requested{false};

extern "C" void request_stop(int) {
  stop_requested.store(true);
}

}  // namespace

int main(int argc, char** argv) {
  // A handler, not SIG_IGN: the client does not inherit it, and the stub passes the request on.
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  postern::LinuxPlatform platform;
  return postern::run_loader(arguments, platform, std::cerr, stop_requested);
}
