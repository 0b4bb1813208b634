// Client.dat on Windows: the loader stub's start there. Its arguments come from the wide command
// line, and the console's events (Ctrl+C, Ctrl+Break, the console closed, the user logging off,
// the system shutting down) ask the client to end, as the signals do on Linux (main_posix.cpp).
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "loader.h"
#include "platform/windows/windows_platform.h"

namespace {

std::atomic<bool> stop_requested{false};
// Set once the stub has collected its client (or never started one).
std::atomic<bool> finished{false};

// How long a console event that ends the stub once its handler returns (the console closed, a
// log-off, a shutdown) holds the stub for its client's end; Windows itself allows about 5 s.
constexpr DWORD kEndingHold = 4500;
constexpr DWORD kHoldStep = 50;

BOOL WINAPI request_stop(DWORD event) {
  stop_requested.store(true);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Windows ends the stub as soon as this returns: it waits here while the stub ends its client.
  for (DWORD held = 0; !finished.load() && held < kEndingHold; held += kHoldStep) {
    Sleep(kHoldStep);
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetConsoleCtrlHandler(request_stop, TRUE);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(postern::utf8_from_path(std::filesystem::path(argv[i])));
  }
  postern::WindowsPlatform platform;
  const int code = postern::run_loader(arguments, platform, std::cerr, stop_requested);
  finished.store(true);
  return code;
}
