#pragma once
// The main window as the core sees it: what the core shows in it (MainWindowView) and what the
// player does in it (MainWindowEvents). Every call either way comes on the UI thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace postern {

enum class PageTab { all_games, favourites, recent };

// One item of the server tree, in display order: a group (top level) followed by its servers
// (its children). The colours follow the tree list: `key_a` the text colour, `key_b` the
// background of an item in its normal state, each a palette index below 256 or a 0x00BBGGRR
// value, -1 for the default; with `key_a` -1 the item keeps the default colours.
struct ServerTreeItem {
  GbkString text;
  bool group = false;
  bool expanded = false;  // groups only
  int key_a = -1;
  int key_b = -1;
  bool operator==(const ServerTreeItem&) const = default;
};

// The status picture under the server tree. The numbers are the images' own numbers, which the
// pictures a skin may bring are named by.
enum class StatusPicture {
  online = 1,
  offline = 2,
  closed_by_server = 3,
  checking = 4,
  list_loaded = 5,
  first_group_pick = 6,  // a group picked the first time
  game_chosen = 7,
  nothing_chosen = 8,  // as the window starts
};

// A navigation of the web view, as the view knows it: where it goes and what started it.
struct Navigation {
  Utf8String url;
  // The page itself, not one of its frames.
  bool main_frame = true;
  // The player clicked a link: a real click, not a script's.
  bool user_click = false;
  // The server redirected a navigation that was already allowed.
  bool redirect = false;
  bool operator==(const Navigation&) const = default;
};

// What the player does in the main window, told to the core. Every call comes on the UI thread.
class MainWindowEvents {
 public:
  virtual ~MainWindowEvents() = default;
  // A page called WebCmd(...): its six arguments as GBK text; a script undefined or null reads
  // as "undefined" or "null", a missing argument as "undefined".
  virtual void on_web_cmd(const std::array<GbkString, 6>& arguments) = 0;
  // Any navigation of the web view; true lets it go on, false cancels it. A load the front end
  // started for Ui::load_url reports the URL exactly as it was given there.
  virtual bool on_navigation(const Navigation& navigation) = 0;
  // The page's document has been parsed (its DOM is ready; pictures and scripts it asked for
  // may still be on their way); once for each load that the core allowed.
  virtual void on_document_ready() = 0;
  virtual void on_tab(PageTab tab) = 0;
  // The search box's text: empty when it is empty or shows its placeholder.
  virtual void on_search(GbkView text) = 0;
  virtual void on_refresh() = 0;
  virtual void on_back_to_default() = 0;
  virtual void on_favourite_toggle() = 0;
  // The logo was clicked; the operator's branding may give it a link to open.
  virtual void on_logo_link() = 0;
  // The server tree's selection changed: the selected item's place in the items last given to
  // MainWindowView::set_server_tree, -1 when nothing is selected.
  virtual void on_server_selected(int index) = 0;
  // The repair button: throw the current game's folder away so that the next launch fetches it
  // again.
  virtual void on_repair() = 0;
  // The start button ("开始游戏").
  virtual void on_start_game() = 0;
  // The window-mode toggle was clicked (the view does not flip it itself: the core answers with
  // set_window_mode).
  virtual void on_window_mode_clicked() = 0;
  // The player chose the resolution list's item at `index` (its place in the items last given).
  virtual void on_resolution_chosen(int index) = 0;
  // The three account buttons: registration, password change, password recovery.
  virtual void on_open_registration() = 0;
  virtual void on_open_password_change() = 0;
  virtual void on_open_password_recovery() = 0;
  // The customer-service control: the operator's support page in the user's browser.
  virtual void on_customer_service() = 0;
  // The minimise control. (A press on the caption area moves the window: the view does that
  // itself, it is the window system's.)
  virtual void on_minimise() = 0;
};

class MainWindowView {
 public:
  MainWindowView() = default;
  MainWindowView(const MainWindowView&) = delete;
  MainWindowView& operator=(const MainWindowView&) = delete;
  virtual ~MainWindowView() = default;

  // Creates the main window, hidden. The other operations create it first if need be.
  virtual void create_main_window() = 0;
  virtual void set_caption(GbkView caption) = 0;
  virtual void show_main_window() = 0;
  // Restores the main window if minimised and brings it to the front.
  virtual void present_main_window() = 0;
  // Attaches the launcher's skin (a CSS theme on GTK) to every window.
  virtual void attach_skin(const std::filesystem::path& skin_file) = 0;
  // Where the main window's events go; nullptr: nowhere.
  virtual void set_events(MainWindowEvents* events) = 0;

  // --- Web view ----------------------------------------------------------------------------
  // Starts loading a URL (UTF-8). "file:///html/NAME" (slash or backslash before NAME) opens
  // the run folder's html/NAME, with relative pictures resolved in that folder; such a page
  // reaches no file outside that folder. Every load, the launcher's own included, is put to
  // MainWindowEvents::on_navigation before it goes ahead; a page that fails to load leaves the
  // previous one shown and reports no document ready.
  virtual void load_url(Utf8View url) = 0;
  virtual void repaint_web_view() = 0;
  virtual void set_web_loading(bool shown) = 0;

  // --- Controls ----------------------------------------------------------------------------
  virtual void set_game_name(GbkView name) = 0;
  // The operator's logo: operator ids 1 to 6 have their own pictures; any other id keeps the
  // window's default.
  virtual void set_logo(int operator_id) = 0;
  virtual void set_selected_tab(PageTab tab) = 0;
  // Empties the search box, which then shows its placeholder "输入版本名称查找".
  virtual void clear_search() = 0;
  virtual void set_refresh_busy(bool busy) = 0;
  virtual void set_back_to_default_enabled(bool enabled) = 0;
  virtual void set_favourite(bool favourite) = 0;
  // The scrolling notice line: the label's text and width, starting at the strip's right edge.
  virtual void set_notice_line(GbkView text, int width) = 0;
  // One step of the notice line: moves it 1 pixel left, wrapping as the window says.
  virtual void move_notice_line() = 0;
  // The server tree, replaced as a whole; the tree is scrolled to its top, nothing is selected,
  // and exactly the groups marked `expanded` are open. When the tree gets the focus it selects
  // item 0.
  virtual void set_server_tree(const std::vector<ServerTreeItem>& items) = 0;
  // Selects the item at `index` (its place in the items last given), which reports the selection
  // through MainWindowEvents::on_server_selected; out of range: nothing. A server of a closed
  // group opens its group; selecting a group leaves it as it is.
  virtual void select_server_item(int index) = 0;
  virtual void set_status_picture(StatusPicture picture) = 0;
  // The four action buttons, together: start and the three account buttons.
  virtual void set_action_buttons_enabled(bool enabled) = 0;
  // The first of them (start) alone, and the keyboard focus on it.
  virtual void enable_first_action_button() = 0;
  virtual void focus_first_action_button() = 0;
  // The loading panel over the server tree.
  virtual void set_loading_panel(bool shown) = 0;
  // The repair button (enabled as the window starts).
  virtual void set_repair_enabled(bool enabled) = 0;

  // --- Client display settings and the launch ----------------------------------------------
  // The window-mode toggle: one of its two pictures, on (the client runs in a window) or off.
  virtual void set_window_mode(bool on) = 0;
  // The resolution list's items ("800 X 600" ...), replacing any earlier ones; nothing selected.
  virtual void set_resolution_items(const std::vector<GbkString>& items) = 0;
  // Selects the resolution list's item at `index`; out of range: nothing is selected. Reports
  // nothing back.
  virtual void select_resolution(int index) = 0;
  // The unpack progress bar: shown with `percent` (0 to 100) filled and the label "p/100", or
  // hidden with nullopt.
  virtual void set_unpack_progress(std::optional<int> percent) = 0;
  // Minimises the main window (present_main_window brings it back).
  virtual void minimise_main_window() = 0;
  // The main window's handle as the system knows it (the X11 window id on Linux), handed to the
  // game client and its libraries; 0 when it has none.
  virtual std::uint64_t native_window_handle() = 0;
};

}  // namespace postern
