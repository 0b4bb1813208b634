#pragma once
// Just enough X11 to drive the launcher from outside, as a user would: find its windows by
// title, close them through the window manager's protocol, press keys in them.
#include <chrono>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display, kept out of this header

namespace postern::testing {

struct TopWindow {
  unsigned long id = 0;
  std::string title;  // _NET_WM_NAME, else WM_NAME
  bool viewable = false;
};

class XSession {
 public:
  // Opens `display` (empty: $DISPLAY).
  explicit XSession(const std::string& display = "");
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession();

  bool ok() const { return display_ != nullptr; }

  // The top-level windows that carry a title: children of the root, or the first titled child
  // of a window manager's frame.
  std::vector<TopWindow> windows();
  // The viewable top-level windows with exactly this title.
  std::vector<TopWindow> windows_titled(const std::string& title);
  // Waits until exactly `count` viewable windows carry `title`; false on timeout.
  bool wait_for_count(const std::string& title, std::size_t count,
                      std::chrono::milliseconds timeout);

  // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  bool close(unsigned long window);
  // Gives the window the input focus and presses and releases Return in it (XTest).
  bool press_return(unsigned long window);
  // The same with any key, named by its X keysym (XK_space, XK_Return, ...).
  bool press_key(unsigned long window, unsigned long keysym);
  // Moves the pointer to (x, y) on the root window and clicks the first button there (XTest),
  // as a player's mouse would. A program in this very process must have handled the pointer's
  // arrival first (move_pointer, then its main loop) or it may take the press for part of it.
  bool click(int x, int y);
  // The same with another button: 1 primary, 2 middle, 3 secondary.
  bool click_button(int x, int y, unsigned button);
  bool move_pointer(int x, int y);
  // Presses (true) or releases (false) the first button where the pointer is (XTest): a drag is
  // a press, pointer moves and a release.
  bool set_button(bool pressed);
  // Where the window's top-left corner is on the root window; false if it is gone.
  bool origin(unsigned long window, int& x, int& y);

  // Gives the window the input focus and types `utf8` into it key by key (XTest). A character
  // the keyboard has no key for (a Chinese one, say) goes through a spare key mapped to it for
  // the press, as an input method's commit would arrive.
  bool type_text(unsigned long window, const std::string& utf8);

  // The window that has the input focus, or 0; and a way to take it away.
  unsigned long focus();
  void focus_root();
  // True when `inner` is `outer` or lies inside it.
  bool contains(unsigned long outer, unsigned long inner);

 private:
  bool has_xtest();

  ::_XDisplay* display_ = nullptr;
};

}  // namespace postern::testing
