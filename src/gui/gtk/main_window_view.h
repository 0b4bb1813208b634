#pragma once
// The main window's widgets. The layout is fixed, like the window it stands in for: 1280 x 720
// client pixels, the web view on the left and the server panel on the right, with the loading
// panel exactly over the server tree (347 x 446 at 920, 118).
//
// Widgets that later parts of the launcher fill are created here, empty, and named, so they can
// be reached without searching the widget tree: the web view goes into `web_area` in place of
// `page_placeholder`; the server tree's model is `server_store`; the four action buttons start
// disabled, as they stay until a server answers.
#include <gtk/gtk.h>

#include <array>

namespace postern::gtk {

inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;

// Columns of `server_store`: the text shown, then the index of the entry in the core's tree
// list.
enum ServerColumn { kServerText, kServerEntry, kServerColumns };

enum ActionButton { kStartButton, kRegisterButton, kChangePasswordButton, kRecoverButton };

struct MainWindowView {
  GtkWidget* window = nullptr;
  GtkWidget* caption = nullptr;       // the install folder's name, in the header
  GtkWidget* logo = nullptr;          // drawing area: the default emblem until a brand is set
  GtkWidget* header_tools = nullptr;  // box at the header's right: page tabs, search, refresh
  GtkWidget* notice_strip = nullptr;  // GtkLayout the scrolling notice label moves in
  GtkWidget* web_area = nullptr;      // GtkOverlay holding the page and its loading overlay
  GtkWidget* page_placeholder = nullptr;
  GtkWidget* web_loading = nullptr;  // the web view's loading overlay
  GtkWidget* game_name = nullptr;    // the current game's name above the server tree
  GtkWidget* server_tree = nullptr;  // GtkTreeView over `server_store`
  GtkTreeStore* server_store = nullptr;
  GtkWidget* loading_panel = nullptr;  // over the server tree while a list is fetched
  GtkWidget* status_line = nullptr;    // box for the status picture
  std::array<GtkWidget*, 4> action_buttons{};
};

// Builds the window, hidden. The window owns every widget; destroying it frees them.
MainWindowView build_main_window_view();

}  // namespace postern::gtk
