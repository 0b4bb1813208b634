/*
 * Drives an X display through one Xlib connection: it lists titled top-level windows, sends the
 * window manager's close message, and fakes focus, keys, text and pointer input through XTest.
 * Every public call first checks that the connection opened, and the input calls also check that
 * the server offers XTest. Calls that change the server's state end with XSync, and fixed sleeps
 * give toolkits time to take the focus or notice the pointer. A process-wide error handler turns
 * errors about vanished windows into failed calls, so listings just come out shorter.
 */
#include "e2e/xwin.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace postern::testing {
namespace {

// Windows come and go while they are listed; a vanished one is simply skipped.
int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

// Uses the UTF-8 _NET_WM_NAME when it is present, read up to 1024 long units, and falls back to
// WM_NAME only when that yields nothing.
std::string title_of(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                         &remaining, &data) == Success &&
      data != nullptr && type == utf8 && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Only IsViewable counts, so a window mapped inside an unmapped parent reads as hidden, and so
// does one whose query fails.
bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

std::vector<Window> children_of(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  // The children come back bottom of the stack first; a failed query, or a window with no
  // children, gives an empty list.
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

}  // namespace

XSession::XSession(const std::string& display) {
  // This handler is set before opening and holds for the whole process, so a BadWindow error for a
  // window that vanished mid-listing no longer ends the program.
  XSetErrorHandler(ignore_errors);
  // If opening fails, display_ stays null, ok() is false and every other call returns its failure
  // value.
  display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
}

XSession::~XSession() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<TopWindow> XSession::windows() {
  std::vector<TopWindow> out;
  if (!ok()) return out;
  // Waits until this connection's earlier requests are processed, so the tree read below reflects
  // them.
  XSync(display_, False);
  for (Window top : children_of(display_, DefaultRootWindow(display_))) {
    std::string title = title_of(display_, top);
    Window client = top;
    if (title.empty()) {  // a manager's frame: the client is inside
      // Only one level down is searched and the first titled child wins; a frame with no titled
      // child is left out.
      for (Window child : children_of(display_, top)) {
        title = title_of(display_, child);
        if (!title.empty()) {
          client = child;
          break;
        }
      }
    }
    // Viewability is taken from the client window, not from the frame around it.
    if (!title.empty()) out.push_back({client, title, viewable(display_, client)});
  }
  return out;
}

std::vector<TopWindow> XSession::windows_titled(const std::string& title) {
  std::vector<TopWindow> out;
  for (auto& window : windows()) {
    if (window.viewable && window.title == title) out.push_back(window);
  }
  return out;
}

bool XSession::wait_for_count(const std::string& title, std::size_t count,
                              std::chrono::milliseconds timeout) {
  // Polls every 50 ms; a count of 0 waits until every such window is gone or hidden.
  return wait_until([&] { return windows_titled(title).size() == count; }, timeout,
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
}

bool XSession::close(unsigned long window) {
  if (!ok()) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // The event goes straight to the window's owner with no event mask; true only means it went out,
  // not that the window will close.
  const Status sent = XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
  return sent != 0;
}

bool XSession::press_return(unsigned long window) {
  return press_key(window, XK_Return);
}

bool XSession::press_key(unsigned long window, unsigned long keysym) {
  if (!has_xtest()) return false;
  XRaiseWindow(display_, window);
  // The focus is set directly, without a click, so no pointer event reaches the window.
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  // The toolkit needs a moment to take the focus before keys count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const KeyCode key = XKeysymToKeycode(display_, keysym);
  XTestFakeKeyEvent(display_, key, True, CurrentTime);
  XTestFakeKeyEvent(display_, key, False, CurrentTime);
  XSync(display_, False);
  return true;
}

bool XSession::move_pointer(int x, int y) {
  if (!has_xtest()) return false;
  // Screen -1 is the pointer's current screen, so x and y are root coordinates.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
  return true;
}

bool XSession::click(int x, int y) {
  return click_button(x, y, 1);
}

bool XSession::click_button(int x, int y, unsigned button) {
  if (!move_pointer(x, y)) return false;
  // A real pointer arrives before it presses; toolkits track the hover first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
  return true;
}

bool XSession::set_button(bool pressed) {
  if (!ok()) return false;
  // Only button 1 is pressed and the pointer does not move; a press left without its release keeps
  // the button down.
  XTestFakeButtonEvent(display_, 1, pressed ? True : False, CurrentTime);
  XSync(display_, False);
  return true;
}

namespace {

// The code points of a UTF-8 text; a malformed byte stands for itself.
std::vector<unsigned long> code_points(const std::string& utf8) {
  std::vector<unsigned long> points;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte sets the count of extra bytes: 0xF0 and up take 3, 0xE0 take 2, 0xC0 take 1. A
    // stray continuation byte takes none and keeps its own value.
    const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // For é (C3 A9), the mask is 0x3F >> 1 = 0x1F, which gives 0x03; the loop then makes (0x03 <<
    // 6) | 0x29 = 0xE9.
    unsigned long point = extra == 0 ? lead : lead & (0x3Fu >> extra);
    std::size_t taken = 1;
    // A sequence cut off by the end of the text stops early and keeps only the bits it has.
    for (; taken <= extra && i + taken < utf8.size(); ++taken) {
      point = (point << 6) | (static_cast<unsigned char>(utf8[i + taken]) & 0x3Fu);
    }
    points.push_back(point);
    i += taken;
  }
  return points;
}

}  // namespace

bool XSession::type_text(unsigned long window, const std::string& utf8) {
  if (!has_xtest()) return false;
  XRaiseWindow(display_, window);
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display_, &min_code, &max_code);
  for (const unsigned long point : code_points(utf8)) {
    // Latin-1 keysyms are their code points; the others are 0x1000000 + the code point.
    const KeySym symbol = point < 0x100 ? point : 0x01000000ul | point;
    KeyCode code = XKeysymToKeycode(display_, symbol);
    // A key already counts only when its first level gives exactly this symbol; a key that has it
    // only when shifted would type something else.
    if (code == 0 || XkbKeycodeToKeysym(display_, code, 0, 0) != symbol) {
      // A key of its own that stays mapped: a toolkit reads the mapping when it handles the
      // press, which may be after the next character's, so keys are never re-mapped.
      int per_code = 0;
      KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                        max_code - min_code + 1, &per_code);
      code = 0;
      // Scans from the highest keycode down and takes the first one whose every level is NoSymbol.
      for (int candidate = max_code; candidate >= min_code && code == 0; --candidate) {
        bool empty = true;
        for (int level = 0; level < per_code; ++level) {
          if (map[(candidate - min_code) * per_code + level] != NoSymbol) empty = false;
        }
        if (empty) code = static_cast<KeyCode>(candidate);
      }
      XFree(map);
      // With no spare key left, typing stops here, and the characters before this one stay typed.
      if (code == 0) return false;
      KeySym both[2] = {symbol, symbol};
      // Mapped on both levels, so Shift makes no difference. The key is no longer spare, so the
      // next unknown character takes a lower one, while a repeat of this one finds it through
      // XKeysymToKeycode.
      XChangeKeyboardMapping(display_, code, 2, both, 1);
      XSync(display_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool XSession::origin(unsigned long window, int& x, int& y) {
  if (!ok()) return false;
  Window child = 0;
  return XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y,
                               &child) != 0;
}

bool XSession::has_xtest() {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return ok() && XTestQueryExtension(display_, &event_base, &error_base, &major, &minor);
}

unsigned long XSession::focus() {
  if (!ok()) return 0;
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(display_, &focused, &revert);
  // Both PointerRoot and None come back as 0.
  return focused == PointerRoot ? 0 : focused;
}

void XSession::focus_root() {
  if (!ok()) return;
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

bool XSession::contains(unsigned long outer, unsigned long inner) {
  if (!ok() || inner == 0) return false;
  const Window root = DefaultRootWindow(display_);
  // Walks parent links from inner up to the root; the root is never compared, so contains(root, w)
  // is false.
  for (Window at = inner; at != 0 && at != root;) {
    if (at == outer) return true;
    Window found_root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A gone window or a failed query ends the walk with false.
    if (XQueryTree(display_, at, &found_root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    at = parent;
  }
  return false;
}

}  // namespace postern::testing
