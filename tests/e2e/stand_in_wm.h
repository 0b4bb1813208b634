#pragma once
// A stand-in window manager for the end-to-end tests, on an X connection of its own: it takes the
// root's redirection, so that the programs' requests to map, move and iconify their windows come
// to it, and it carries them out as a manager would. An iconified window is unmapped and shown
// as an icon at the bottom of the screen (its title in a small box) until it is mapped again;
// WM_STATE on the window says which. On request the root is painted in a desktop colour.
//
// In a test process it is driven by handle_events() from the test's own loop; as the program
// postern-stand-in-wm (stand_in_wm_main.cpp) it runs on its own.
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display, kept out of this header

namespace postern::testing {

class StandInWindowManager {
 public:
  // Opens `display` (empty: $DISPLAY) and asks for the root's redirection; ok() is false when
  // the display cannot be opened or another manager has the redirection. With `desktop`, the
  // root is painted in a desktop colour.
  explicit StandInWindowManager(const std::string& display = "", bool desktop = false);
  ~StandInWindowManager();  // gives the redirection back
  StandInWindowManager(const StandInWindowManager&) = delete;
  StandInWindowManager& operator=(const StandInWindowManager&) = delete;

  bool ok() const { return display_ != nullptr; }
  // The connection's descriptor, to wait on with poll().
  int connection() const;

  // Handles what has come.
  void handle_events();

  // The windows whose iconifying was asked for, in order.
  std::vector<unsigned long> iconify_asked;

 private:
  struct Icon {
    unsigned long client = 0;
    unsigned long window = 0;
    std::string title;
  };

  void iconify(unsigned long client);
  void map(unsigned long client);
  void forget_icon(unsigned long client);
  void draw_icon(const Icon& icon);
  void place_icons();
  void set_state(unsigned long client, long state);

  ::_XDisplay* display_ = nullptr;
  std::vector<Icon> icons_;
};

}  // namespace postern::testing
