// Top-level windows by title, on the X11 display the launcher runs on.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/posix_support.h"

namespace postern {
namespace {

// The display whose errors the handler below swallows: windows come and go while they are
// listed, and a vanished one is simply skipped. Set only while a walk runs, under the lock.
std::mutex quiet_mutex;
Display* quiet_display = nullptr;
int (*other_handler)(Display*, XErrorEvent*) = nullptr;

int skip_errors_of_quiet_display(Display* display, XErrorEvent* error) {
  if (display == quiet_display) return 0;
  return other_handler != nullptr ? other_handler(display, error) : 0;
}

// Xlib's error handler is the process's, and GTK has its own: ours stands in only while the
// walk runs, and passes on what belongs to any other connection.
class QuietErrors {
 public:
  explicit QuietErrors(Display* display) : lock_(quiet_mutex) {
    quiet_display = display;
    other_handler = XSetErrorHandler(skip_errors_of_quiet_display);
  }
  ~QuietErrors() {
    // Errors of the walk arrive with its replies; none may reach the handler restored below.
    XSync(quiet_display, False);
    XSetErrorHandler(other_handler);
    quiet_display = nullptr;
    other_handler = nullptr;
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

std::vector<Window> children_of(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
    out.assign(children, children + count);
  }
  if (children != nullptr) XFree(children);
  return out;
}

bool has_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType,
                                        &type, &format, &count, &remaining, &data) == Success &&
                     type != None;
  if (data != nullptr) XFree(data);
  return found;
}

// The first window at or below `window` (depth first, in stacking order) that carries
// WM_STATE; 0 when none does.
Window client_below(Display* display, Window window, Atom wm_state) {
  if (has_property(display, window, wm_state)) return window;
  for (Window child : children_of(display, window)) {
    if (const Window client = client_below(display, child, wm_state)) return client;
  }
  return 0;
}

// A property's text as UTF-8: UTF8_STRING as it is, STRING (Latin-1) and COMPOUND_TEXT through
// Xlib's conversion.
std::optional<std::string> text_property(Display* display, Window window, Atom property) {
  XTextProperty text{};
  if (XGetTextProperty(display, window, &text, property) == 0) return std::nullopt;
  std::optional<std::string> result;
  if (text.value != nullptr && text.format == 8) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (text.encoding == utf8) {
      result.emplace(reinterpret_cast<const char*>(text.value), text.nitems);
    } else {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success &&
          list != nullptr) {
        result.emplace(count > 0 && list[0] != nullptr ? list[0] : "");
      }
      if (list != nullptr) XFreeStringList(list);
    }
  }
  if (text.value != nullptr) XFree(text.value);
  return result;
}

// The title as the window's owner set it: _NET_WM_NAME, else WM_NAME; a window without either
// has an empty title.
std::string title_of(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  if (auto title = text_property(display, window, net_wm_name)) return *title;
  if (auto title = text_property(display, window, XA_WM_NAME)) return *title;
  return {};
}

}  // namespace

class LinuxPlatform::WindowTitles {
 public:
  WindowTitles() {
    // Without $DISPLAY (a Wayland session without Xwayland, a console) there is no X11 display.
    if (posix::environment("DISPLAY")) display_ = XOpenDisplay(nullptr);
  }
  ~WindowTitles() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  WindowTitles(const WindowTitles&) = delete;
  WindowTitles& operator=(const WindowTitles&) = delete;

  bool open() const { return display_ != nullptr; }

  int count(GbkView title) {
    const QuietErrors quiet(display_);
    const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
    int count = 0;
    for (Window top : children_of(display_, DefaultRootWindow(display_))) {
      // Without a window manager the top-level window is the program's own; with one, the
      // program's window sits inside the manager's frame and carries WM_STATE.
      const Window client = client_below(display_, top, wm_state);
      const std::string utf8 = title_of(display_, client != 0 ? client : top);
      if (utf8_to_gbk(Utf8View(utf8)) == title) ++count;
    }
    return count;
  }

 private:
  Display* display_ = nullptr;
};

void LinuxPlatform::WindowTitlesDeleter::operator()(WindowTitles* titles) const {
  delete titles;
}

int LinuxPlatform::count_windows_titled(GbkView title) {
  std::lock_guard guard(windows_mutex_);
  if (!window_titles_ || !window_titles_->open()) {
    window_titles_.reset(new WindowTitles());
    if (!window_titles_->open()) return 0;
  }
  return window_titles_->count(title);
}

}  // namespace postern
