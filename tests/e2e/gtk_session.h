#pragma once
// GTK in the test process, on a private X server that lives as long as the process: every test
// of the front end in one binary shares it, since GTK opens its display only once.
#include <chrono>
#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace postern::testing {

class GtkSession {
 public:
  // Starts the X server and GTK on first use; false when either cannot start.
  static bool ready();
  static const std::string& display();

  // Lets GTK handle everything pending and hand its requests to the X server.
  static void settle();
  // Runs the main loop until `done` holds (true) or `limit` has passed (false).
  static bool run_until(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Runs the main loop for `duration`.
  static void run_for(std::chrono::milliseconds duration);

  // Where the point (`inside_x`, `inside_y`) of a shown widget lies on the root window.
  static bool point_on_screen(GtkWidget* widget, int inside_x, int inside_y, int& x, int& y);
  // The centre of a shown widget on the root window, where a player's click would land.
  static bool centre_on_screen(GtkWidget* widget, int& x, int& y);
  // The centre of the row at `path` ("0:1": the second child of the first row) of a shown tree
  // view on the root window; false when the row is not shown.
  static bool tree_row_on_screen(GtkWidget* tree, const char* path, int& x, int& y);
};

}  // namespace postern::testing
