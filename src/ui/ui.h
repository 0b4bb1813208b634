#pragma once
// What the core asks of the front end: windows, dialogs and the UI thread. The GTK front end
// implements it (gui/gtk); tests drive the core with a recording fake.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/bytes.h"

namespace postern {

enum class MessageIcon { information, warning, error };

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

// The main window's timers; each repeats until stopped.
enum class TimerId {
  start_page,        // 2,000 ms until the first page is ready
  periodic_refresh,  // every 15 minutes
  notice_tick,       // 20 ms: moves the scrolling notice line
  short_tick,        // 10 ms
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
class UiEvents {
 public:
  virtual ~UiEvents() = default;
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
  virtual void on_timer(TimerId timer) = 0;
  // The logo was clicked; the operator's branding may give it a link to open. The default does
  // nothing, as for an operator without one.
  virtual void on_logo_link() {}
  // The server tree's selection changed: the selected item's place in the items last given to
  // Ui::set_server_tree, -1 when nothing is selected.
  virtual void on_server_selected(int index) { (void)index; }
};

class Ui {
 public:
  Ui() = default;
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;
  virtual ~Ui() = default;

  // A modal message box; returns when the user has closed it. UI thread only.
  virtual void show_message(GbkView title, GbkView text, MessageIcon icon) = 0;

  // Creates the main window, hidden. UI thread only.
  virtual void create_main_window() = 0;
  virtual void set_caption(GbkView caption) = 0;
  virtual void show_main_window() = 0;
  // Restores the main window if minimised and brings it to the front.
  virtual void present_main_window() = 0;
  // Attaches the launcher's skin (a CSS theme on GTK) to every window.
  virtual void attach_skin(const std::filesystem::path& skin_file) = 0;

  // Where the main window's events go; set before the main loop runs.
  virtual void set_events(UiEvents* events) = 0;

  // --- Web view (UI thread) ----------------------------------------------------------------
  // Starts loading a URL (UTF-8). "file:///html/NAME" (slash or backslash before NAME) opens
  // the run folder's html/NAME, with relative pictures resolved in that folder; such a page
  // reaches no file outside that folder. Every load, the launcher's own included, is put to
  // UiEvents::on_navigation before it goes ahead; a page that fails to load leaves the previous
  // one shown and reports no document ready.
  virtual void load_url(Utf8View url) = 0;
  virtual void repaint_web_view() = 0;
  virtual void set_web_loading(bool shown) = 0;

  // --- Main window controls (UI thread) ----------------------------------------------------
  virtual void set_game_name(GbkView name) = 0;
  // The operator's logo: operator ids 1 to 6 have their own pictures; any other id keeps the
  // window's default. The default implementation keeps it too.
  virtual void set_logo(int operator_id) { (void)operator_id; }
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
  // The server tree, replaced as a whole; the tree is scrolled to its top and nothing is
  // selected. When the tree gets the focus it selects item 0.
  virtual void set_server_tree(const std::vector<ServerTreeItem>& items) { (void)items; }
  // Selects the item at `index` (its place in the items last given), which reports the selection
  // through UiEvents::on_server_selected; out of range: nothing.
  virtual void select_server_item(int index) { (void)index; }
  // The status picture's image: 1 online, 2 offline, 3 closed by the server, 4 checking, 5 list
  // loaded, 6 a group chosen the first time, 7 game chosen, 8 nothing chosen yet.
  virtual void set_status_picture(int image) { (void)image; }
  // The four action buttons, together.
  virtual void set_action_buttons_enabled(bool enabled) { (void)enabled; }
  // The first of them (start) alone, and the keyboard focus on it.
  virtual void enable_first_action_button() {}
  virtual void focus_first_action_button() {}
  // The loading panel over the server tree.
  virtual void set_loading_panel(bool shown) { (void)shown; }
  // The notice window: the one place where outcomes are told to the player.
  virtual void show_notice(GbkView text) = 0;
  virtual void start_timer(TimerId timer, std::chrono::milliseconds interval) = 0;
  virtual void stop_timer(TimerId timer) = 0;
  // Waits while the main loop goes on handling events (the launcher's pauses on its UI thread).
  virtual void wait_processing_events(std::chrono::milliseconds duration) = 0;

  // Runs `task` on the UI thread. Callable from any thread; the one way results reach the UI.
  virtual void post(std::function<void()> task) = 0;
  // Runs the main loop until the main window is closed.
  virtual void run() = 0;
};

}  // namespace postern
