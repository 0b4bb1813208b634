// The stand-in game client, Linux build: records how it was started into started.json in its own
// folder (started_record.h says what the file holds), shows an X11 window with the title the
// launcher expects, and ends when the window is closed, on SIGTERM or SIGINT, after
// POSTERN_DEMO_CLIENT_SECONDS, or when a file named "quit" appears in its folder (the file is
// removed). It ends with POSTERN_DEMO_CLIENT_EXIT_CODE (0 without it).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/text_codecs.h"
#include "launch/client_lib.h"
#include "started_record.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace postern;

std::atomic<bool> stop_requested{false};

extern "C" void request_stop(int) {
  stop_requested.store(true);
}

std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

demo::StartFacts gather(int argc, char** argv) {
  demo::StartFacts facts;
  facts.platform = "linux";
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  facts.program = program.string();
  facts.folder = program.parent_path().string();
  facts.arguments.assign(argv + 1, argv + argc);
  facts.working_folder = fs::current_path(error).string();
  facts.process_id = getpid();
  facts.parent_id = getppid();
  facts.parent_name = first_line("/proc/" + std::to_string(facts.parent_id) + "/comm");
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) {
      facts.environment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  for (const auto& entry : fs::directory_iterator(program.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(error) || !demo::is_settings_file_name(name)) continue;
    if (const auto text = read_file(entry.path()))
      facts.settings_files.push_back({name, to_string(*text)});
  }
  if (const auto lib = env(kClientLibVariable)) {
    facts.client_lib_path = *lib;
    facts.client_lib = read_file(*lib);
  }
  return facts;
}

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 360;

struct ClientWindow {
  Display* display = nullptr;
  ::Window id = 0;
  Atom delete_message = 0;
};

// A plain window with the title as WM_NAME (the GBK title's bytes, as the launcher compares
// them) and as _NET_WM_NAME in UTF-8 for window managers.
// Xlib's default handler ends the program on any protocol error, such as a request for a window
// that another client has just destroyed; the client ends on its own terms instead.
extern "C" int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

std::optional<ClientWindow> open_window(const GbkString& title, std::string& reason) {
  XSetErrorHandler(ignore_x_error);
  ClientWindow window;
  window.display = XOpenDisplay(nullptr);
  if (window.display == nullptr) {
    reason = "no X display";
    return std::nullopt;
  }
  Display* d = window.display;
  const int screen = DefaultScreen(d);
  const int left = std::max(0, (DisplayWidth(d, screen) - kWindowWidth) / 2);
  const int top = std::max(0, (DisplayHeight(d, screen) - kWindowHeight) / 3);
  window.id = XCreateSimpleWindow(d, RootWindow(d, screen), left, top, kWindowWidth, kWindowHeight,
                                  1, BlackPixel(d, screen), 0x20304A);
  XStoreName(d, window.id, title.c_str());
  const std::string utf8 = gbk_to_utf8_text(title);
  XChangeProperty(d, window.id, XInternAtom(d, "_NET_WM_NAME", False),
                  XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()),
                  static_cast<int>(utf8.size()));
  XClassHint hint{const_cast<char*>("postern-demo-client"), const_cast<char*>("PosternDemoClient")};
  XSetClassHint(d, window.id, &hint);
  window.delete_message = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, window.id, &window.delete_message, 1);
  XSelectInput(d, window.id, ExposureMask | StructureNotifyMask);
  XMapWindow(d, window.id);
  // Wait until the server has mapped it, so that the record appears only once the window can be
  // found by its title.
  for (XEvent event;;) {
    XNextEvent(d, &event);
    if (event.type == MapNotify) break;
  }
  return window;
}

// The heading, the title and what the client was started with.
void draw(const ClientWindow& window, const GbkString& title,
          const std::vector<std::string>& summary) {
  Display* d = window.display;
  const int screen = DefaultScreen(d);
  GC gc = DefaultGC(d, screen);
  XSetForeground(d, gc, 0x2C4266);
  XFillRectangle(d, window.id, gc, 0, 0, kWindowWidth, 56);
  XSetForeground(d, gc, 0xD6AA4C);
  XFillRectangle(d, window.id, gc, 0, 56, kWindowWidth, 2);
  XSetForeground(d, gc, WhitePixel(d, screen));
  const std::string heading = "Postern demo client";
  XDrawString(d, window.id, gc, 24, 34, heading.c_str(), static_cast<int>(heading.size()));
  XSetForeground(d, gc, 0xF3CF7A);
  XDrawString(d, window.id, gc, 24, 90, title.c_str(), static_cast<int>(title.size()));
  XSetForeground(d, gc, 0xDDE3EE);
  int y = 130;
  for (const std::string& line : summary) {
    XDrawString(d, window.id, gc, 24, y, line.c_str(), static_cast<int>(line.size()));
    y += 24;
  }
  XSetForeground(d, gc, 0x8C92A4);
  const std::string hint = "Close this window, or put a file named \"quit\" beside it, to end it.";
  XDrawString(d, window.id, gc, 24, kWindowHeight - 24, hint.c_str(),
              static_cast<int>(hint.size()));
}

bool should_end(const fs::path& quit_file,
                const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (stop_requested.load()) return true;
  if (deadline && std::chrono::steady_clock::now() >= *deadline) return true;
  std::error_code error;
  if (fs::exists(quit_file, error)) {
    fs::remove(quit_file, error);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  demo::StartFacts facts = gather(argc, argv);
  const demo::DemoOptions options = demo::read_options(facts.arguments, env);
  facts.title = demo::window_title(options, facts);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.seconds) {
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(*options.seconds));
  }

  std::optional<ClientWindow> window;
  if (options.no_window) {
    facts.window_reason = "asked for none";
  } else {
    window = open_window(facts.title, facts.window_reason);
  }
  const std::vector<std::string> summary = demo::start_summary(facts);
  if (window) draw(*window, facts.title, summary);
  facts.window_opened = window.has_value();
  facts.window_id = window ? window->id : 0;
  const fs::path folder = facts.folder;
  write_file_atomically(
      folder / demo::kRecordFile,
      as_bytes(demo::started_json(facts, [](GbkView text) { return gbk_to_utf8_text(text); })));

  const fs::path quit_file = folder / demo::kQuitFile;
  bool destroyed = false;  // by someone else: a window manager or a test
  while (!should_end(quit_file, deadline)) {
    if (!window) {
      poll(nullptr, 0, 100);
      continue;
    }
    pollfd connection{ConnectionNumber(window->display), POLLIN, 0};
    if (XPending(window->display) == 0) poll(&connection, 1, 100);
    bool closed = false;
    while (XPending(window->display) > 0) {
      XEvent event;
      XNextEvent(window->display, &event);
      if (event.type == Expose && event.xexpose.count == 0) draw(*window, facts.title, summary);
      if (event.type == ClientMessage &&
          static_cast<Atom>(event.xclient.data.l[0]) == window->delete_message) {
        closed = true;
      }
      if (event.type == DestroyNotify) closed = destroyed = true;
    }
    if (closed) break;
  }
  if (window) {
    if (!destroyed) XDestroyWindow(window->display, window->id);
    XCloseDisplay(window->display);
  }
  return options.exit_code;
}
