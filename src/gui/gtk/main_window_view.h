#pragma once
// The main window's widgets. The layout is fixed, like the window it stands in for: 1280 x 720
// client pixels, the web view on the left and the server panel on the right, with the loading
// panel exactly over the server tree (347 x 446 at 920, 118). Under the tree: the status line,
// the client's display settings (the window-mode toggle and the resolution list, where the
// unpack bar shows while a game unpacks) and the four action buttons.
//
// Widgets that later parts of the launcher fill are created here, empty, and named, so they can
// be reached without searching the widget tree: the server tree's model is `server_store`; the
// four action buttons start disabled, as they stay until a server answers.
#include <gtk/gtk.h>

#include <array>
#include <optional>

#include "ui/main_window_view.h"

namespace postern::gtk {

inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;

// Columns of `server_store`: the text shown, the index of the entry in the core's tree list, and
// its text and background colours as the list gives them (-1: default).
enum ServerColumn { kServerText, kServerEntry, kServerKeyA, kServerKeyB, kServerColumns };

enum ActionButton { kStartButton, kRegisterButton, kChangePasswordButton, kRecoverButton };

// The page tabs, in the order of PageTab: all games, favourites, recent games.
inline constexpr int kPageTabs = 3;

struct MainWindowWidgets {
  GtkWidget* window = nullptr;
  // The client area: a stack of the window's controls ("live") and the backdrop mask ("mask"),
  // which stands in their place while a secondary window is over the main window.
  GtkWidget* body = nullptr;
  GtkWidget* live = nullptr;  // the fixed layout of every control below
  GtkWidget* mask = nullptr;  // drawing area: the blurred, darkened picture of `live`
  GtkWidget* header = nullptr;        // the caption area: a press there moves the window
  GtkWidget* caption = nullptr;       // the install folder's name, in the header
  GtkWidget* logo_link = nullptr;     // event box around the logo: its link control
  GtkWidget* logo = nullptr;          // drawing area: the default emblem until a brand is set
  GtkWidget* header_tools = nullptr;  // box at the header's right: page tabs, search, refresh
  std::array<GtkWidget*, kPageTabs> page_tabs{};
  GtkWidget* search_entry = nullptr;  // placeholder "输入版本名称查找"
  GtkWidget* search_button = nullptr;
  GtkWidget* refresh_button = nullptr;
  GtkWidget* refresh_images = nullptr;  // stack: "idle" picture, "busy" spinner
  GtkWidget* customer_service_button = nullptr;  // the operator's support page
  GtkWidget* minimise_button = nullptr;
  GtkWidget* notice_strip = nullptr;    // GtkLayout the scrolling notice label moves in
  GtkWidget* notice_label = nullptr;
  int notice_strip_width = 0;
  int notice_strip_height = 0;
  int notice_x = 0;                  // the label's left edge in the strip
  int notice_width = 0;              // the label's width as the core set it
  GtkWidget* web_area = nullptr;     // GtkOverlay holding the page and its loading overlay
  GtkWidget* web_view = nullptr;     // the page, in `web_area`
  GtkWidget* web_loading = nullptr;  // the web view's loading overlay
  GtkWidget* game_name = nullptr;    // the current game's name above the server tree
  GtkWidget* favourite_button = nullptr;
  GtkWidget* favourite_picture = nullptr;
  GtkWidget* back_to_default_button = nullptr;
  GtkWidget* repair_button = nullptr;  // throws the current game's folder away
  GtkWidget* server_tree = nullptr;    // GtkTreeView over `server_store`
  GtkTreeStore* server_store = nullptr;
  GtkWidget* loading_panel = nullptr;   // over the server tree while a list is fetched
  GtkWidget* status_line = nullptr;     // box for the status picture
  GtkWidget* status_picture = nullptr;  // drawing area: one of the StatusPicture images
  GtkWidget* status_text = nullptr;     // what the picture means, beside it
  std::array<GtkWidget*, 4> action_buttons{};
  // Between the status line and the action buttons: the client's display settings, or the unpack
  // bar while a game unpacks.
  GtkWidget* settings_row = nullptr;         // stack: "settings" or "unpack"
  GtkWidget* window_mode_toggle = nullptr;   // button: its picture and "窗口模式"
  GtkWidget* window_mode_picture = nullptr;  // drawing area: on or off
  GtkWidget* resolution_list = nullptr;      // GtkComboBoxText
  GtkWidget* unpack_bar = nullptr;           // drawing area: the filled part
  GtkWidget* unpack_label = nullptr;         // "p/100"
};

// Builds the window, hidden, with `page` (the web view) as the page area. The window owns every
// widget; destroying it frees them.
MainWindowWidgets build_main_window_widgets(GtkWidget* page);

// The operator id whose logo `logo` draws; 0 (as at first): the default emblem.
void set_logo_brand(GtkWidget* logo, int brand);
int logo_brand(GtkWidget* logo);

// The window-mode toggle's picture: on (the client runs in a window) or off (full screen); off
// at first.
void set_window_mode_picture(MainWindowWidgets& view, bool on);
bool window_mode_picture_on(const MainWindowWidgets& view);

// The unpack bar in the settings row's place with `percent` (0 to 100) filled and the label
// "percent/100", or the settings row back with nullopt.
void set_unpack_bar(MainWindowWidgets& view, std::optional<int> percent);
// The filled part of a bar `bar_width` pixels wide at `percent`: (bar width / 100 x percent) - 2
// pixels, the bar's frame being one pixel on each side; never below 0.
int unpack_fill_width(int bar_width, int percent);

// The status picture's image (nothing chosen at first); the text beside it follows.
void set_status_image(MainWindowWidgets& view, StatusPicture picture);
StatusPicture status_image(const MainWindowWidgets& view);

}  // namespace postern::gtk
