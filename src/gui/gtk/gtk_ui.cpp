/*
 * Puts the launcher's loop service, main window and notice view on GTK. The loop service wraps the
 * default GLib context: posted tasks and timers are heap copies of std::function owned by their
 * GLib sources and freed by free_task, and run() only enters gtk_main while a main window is set
 * and open, leaving when set_main_window_open(false) quits it. The main window's widgets are built
 * on first use through Impl::window(), which nearly every setter calls. Their signals go to static
 * handlers that forward to MainWindowEvents only while events are set. The flags filling_tree and
 * setting_resolution keep the core's own changes from being reported back to it.
 */
#include "gui/gtk/gtk_ui.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/text_codecs.h"
#include "gui/gtk/backdrop_mask.h"
#include "gui/gtk/main_window_view.h"
#include "gui/gtk/notice_window.h"
#include "gui/gtk/pictures.h"
#include "gui/gtk/trace.h"
#include "gui/gtk/web_view.h"

namespace postern::gtk {
namespace {

// The message texts end lines with CR LF; a label would draw the CR as a second break.
std::string display_text(GbkView text) {
  // Only a CR directly followed by LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR stays.
  std::string utf8 = gbk_to_utf8_text(text);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out += utf8[i];
  }
  return out;
}

// Information, and any value not listed, shows as an information box.
GtkMessageType message_type(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::warning:
      return GTK_MESSAGE_WARNING;
    case MessageIcon::error:
      return GTK_MESSAGE_ERROR;
    case MessageIcon::information:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// The time stamp a window manager wants before it lets a window take the focus. A request
// from another process carries no event, so the X server's own clock stands in for one.
guint32 present_time(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  // The server time is used only once the window is realized and on the X11 backend; otherwise GDK
  // takes the current time.
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) return gdk_x11_get_server_time(surface);
#endif
  (void)window;
  return GDK_CURRENT_TIME;
}

// Runs once; GLib then frees the task through free_task, its destroy notify.
gboolean run_posted_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

gboolean run_timer_tick(gpointer data) {
  // The tick may stop or restart this very timer; GLib keeps its data alive until this call
  // returns, and a stopped source is not run again whatever it returns.
  (*static_cast<std::function<void()>*>(data))();
  // Keeps the timer going until remove_timer or the destructor removes its source.
  return G_SOURCE_CONTINUE;
}

// The destroy notify of both posted tasks and timers, called when their source goes.
void free_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// Negative durations become 0 and those beyond guint's range become its maximum: -5 ms gives 0.
guint milliseconds(std::chrono::milliseconds duration) {
  const auto count = std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0,
                                                                std::numeric_limits<guint>::max());
  return static_cast<guint>(count);
}

void set_class(GtkWidget* widget, const char* style_class, bool set) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  if (set) {
    gtk_style_context_add_class(style, style_class);
  } else {
    gtk_style_context_remove_class(style, style_class);
  }
}

// Object data key under which each page tab button keeps its index in page_tabs.
constexpr char kTabKey[] = "postern-tab";

}  // namespace

// ---- the loop service ----

struct GtkLoopService::Impl {
  // Lets remove_timer and the destructor find a timer's source; ids come from ++last_timer, so the
  // first is 1 and none repeats within one service.
  std::map<std::uint64_t, guint> timers;  // id: its GLib source
  std::uint64_t last_timer = 0;
  GtkWidget* main_window = nullptr;
  bool open = false;     // the main window is open: run() lasts until it closes
  bool running = false;  // inside run()
};

// Set once on the default settings, before any window is made by this service.
GtkLoopService::GtkLoopService() : impl_(std::make_unique<Impl>()) {
  // Widgets the skin does not style still come out dark, message boxes included.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
}

GtkLoopService::~GtkLoopService() {
  retire_timer_handles();
  // No tick reaches the core from here on.
  for (const auto& [id, source] : impl_->timers) g_source_remove(source);
}

void GtkLoopService::post(std::function<void()> task) {
  // An idle source rather than g_main_context_invoke: invoke runs the task on the calling
  // thread whenever that thread can take the context, which it can before the loop runs or
  // after it ends, and GTK must not be touched from there.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_task, new std::function<void()>(std::move(task)),
                  free_task);
}

std::uint64_t GtkLoopService::add_timer(std::chrono::milliseconds interval,
                                        std::function<void()> tick) {
  // A zero interval would spin the loop; the shortest timer ticks every millisecond.
  const guint every = std::max(milliseconds(interval), 1u);
  // Pre-increment, so 0 is never handed out as an id.
  const std::uint64_t id = ++impl_->last_timer;
  impl_->timers[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, every, run_timer_tick,
                                         new std::function<void()>(std::move(tick)), free_task);
  return id;
}

void GtkLoopService::remove_timer(std::uint64_t id) {
  const auto running = impl_->timers.find(id);
  // An unknown or already removed id does nothing.
  if (running == impl_->timers.end()) return;
  const guint source = running->second;
  // The entry goes first, so the map no longer names the source by the time GLib frees its tick.
  impl_->timers.erase(running);
  g_source_remove(source);
}

// Blocks while dispatching every event of the default context, posted tasks and timer ticks
// included, until the one-shot timeout sets `done`; a zero duration fires on the next iteration.
// The source removes itself when it fires, so it never touches the stack flag after this returns.
void GtkLoopService::wait_processing_events(std::chrono::milliseconds duration) {
  bool done = false;
  g_timeout_add(
      milliseconds(duration),
      +[](gpointer data) {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

void GtkLoopService::run() {
  // Without a main window, or while it is closed, there is no loop to run and this returns at
  // once.
  if (impl_->main_window == nullptr || !impl_->open) return;
  // Tells set_main_window_open whether a gtk_main_quit is due.
  impl_->running = true;
  gtk_main();
  impl_->running = false;
}

void GtkLoopService::show_message(GbkView title, GbkView text, MessageIcon icon) {
  // Parented only while the main window shows; otherwise the box stands alone and is centred on
  // the screen.
  GtkWindow* parent = impl_->main_window != nullptr && gtk_widget_get_visible(impl_->main_window)
                          ? GTK_WINDOW(impl_->main_window)
                          : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(icon), GTK_BUTTONS_OK, "%s", display_text(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), display_text(title).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog),
                          parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(dialog), "message-box");
  // A nested loop runs until the box is answered or closed; the box is then destroyed here.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void GtkLoopService::set_main_window(GtkWidget* window) {
  impl_->main_window = window;
  // Clearing the window also marks it closed, which quits a running loop.
  if (window == nullptr) set_main_window_open(false);
}

void GtkLoopService::set_main_window_open(bool open) {
  impl_->open = open;
  if (!open && impl_->running) gtk_main_quit();
}

// ---- the main window ----

struct GtkMainWindowView::Impl {
  // The view's state; every signal handler receives this object as its data.
  explicit Impl(GtkLoopService& service) : loop(service) {}

  GtkLoopService& loop;
  // May be null, before set_events or while the view is torn down; every handler checks it.
  MainWindowEvents* events = nullptr;
  std::filesystem::path run_folder;
  std::unique_ptr<WebView> web;
  std::optional<MainWindowWidgets> view;
  std::unique_ptr<NoticeWindow> notice;
  GtkCssProvider* skin = nullptr;
  // Set by on_delete and cleared by show_main_window; while set, present_main_window does nothing.
  bool closed = false;  // the main window's close control was used
  // While the tree is rebuilt its selection changes say nothing to the core.
  bool filling_tree = false;
  // Nor do the resolution list's changes while the core fills or selects it.
  bool setting_resolution = false;

  // The order matters: the core is cut off first so the destruction below reaches nothing; the
  // notice window goes before the main window it was made over; the loop hears that the window is
  // gone, which quits a running gtk_main, before the widgets are destroyed; the web view goes
  // after them.
  ~Impl() {
    // Nothing reaches the core from here on: no page notification, no control.
    events = nullptr;
    if (web) web->set_events(nullptr);
    notice.reset();
    if (view) {
      loop.set_main_window(nullptr);
      gtk_widget_destroy(view->window);
    }
    web.reset();
    if (skin != nullptr) {
      if (GdkScreen* screen = gdk_screen_get_default()) {
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(skin));
      }
      g_object_unref(skin);
    }
  }

  // Builds the whole window, hidden, on the first call. The web view comes first because its
  // widget is placed in the window; the events and run folder stored by earlier setters are handed
  // to it here.
  MainWindowWidgets& window() {
    if (!view) {
      web = std::make_unique<WebView>();
      web->set_events(events);
      web->set_run_folder(run_folder);
      view = build_main_window_widgets(web->widget());
      connect_controls(*view);
      notice = std::make_unique<NoticeWindow>(GTK_WINDOW(view->window));
      loop.set_main_window(view->window);
    }
    return *view;
  }

  // Each handler gets this Impl as its data, which holds because ~Impl destroys the window, and
  // with it every connection, before the Impl goes.
  void connect_controls(MainWindowWidgets& built) {
    g_signal_connect(built.window, "delete-event", G_CALLBACK(on_delete), this);
    for (std::size_t i = 0; i < built.page_tabs.size(); ++i) {
      // The tab's index rides on the button, so one handler serves all tabs.
      g_object_set_data(G_OBJECT(built.page_tabs[i]), kTabKey,
                        GINT_TO_POINTER(static_cast<int>(i)));
      g_signal_connect(built.page_tabs[i], "clicked", G_CALLBACK(on_tab), this);
    }
    g_signal_connect(built.search_entry, "activate", G_CALLBACK(on_search_entry), this);
    g_signal_connect(built.search_button, "clicked", G_CALLBACK(on_search_button), this);
    g_signal_connect(built.refresh_button, "clicked", G_CALLBACK(on_refresh), this);
    g_signal_connect(built.back_to_default_button, "clicked", G_CALLBACK(on_back_to_default), this);
    g_signal_connect(built.favourite_button, "clicked", G_CALLBACK(on_favourite), this);
    g_signal_connect(built.repair_button, "clicked", G_CALLBACK(on_repair), this);
    g_signal_connect(built.logo_link, "button-press-event", G_CALLBACK(on_logo), this);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(built.server_tree)), "changed",
                     G_CALLBACK(on_server_selection), this);
    g_signal_connect(built.server_tree, "button-press-event", G_CALLBACK(on_server_click), this);
    g_signal_connect(built.action_buttons[static_cast<std::size_t>(kStartButton)], "clicked",
                     G_CALLBACK(on_start), this);
    g_signal_connect(built.action_buttons[static_cast<std::size_t>(kRegisterButton)], "clicked",
                     G_CALLBACK(on_register), this);
    g_signal_connect(built.action_buttons[static_cast<std::size_t>(kChangePasswordButton)],
                     "clicked", G_CALLBACK(on_change_password), this);
    g_signal_connect(built.action_buttons[static_cast<std::size_t>(kRecoverButton)], "clicked",
                     G_CALLBACK(on_recover), this);
    g_signal_connect(built.customer_service_button, "clicked", G_CALLBACK(on_customer_service),
                     this);
    g_signal_connect(built.minimise_button, "clicked", G_CALLBACK(on_minimise), this);
    g_signal_connect(built.window, "button-press-event", G_CALLBACK(on_window_press), this);
    g_signal_connect(built.window_mode_toggle, "clicked", G_CALLBACK(on_window_mode), this);
    g_signal_connect(built.resolution_list, "changed", G_CALLBACK(on_resolution), this);
  }

  // These forwarders all follow one pattern: pass the click to the core only while events are set.
  static void on_start(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events != nullptr) self->events->on_start_game();
  }
  static void on_register(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events != nullptr) self->events->on_open_registration();
  }
  static void on_change_password(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events != nullptr) self->events->on_open_password_change();
  }
  static void on_recover(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events != nullptr) self->events->on_open_password_recovery();
  }
  static void on_customer_service(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events != nullptr) self->events->on_customer_service();
  }
  static void on_minimise(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events != nullptr) self->events->on_minimise();
  }
  // A press of the first button on the caption area (the header, where no control of its own
  // took the press) moves the window, as a press on a title bar does.
  static gboolean on_window_press(GtkWidget* window, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY || !self->view) {
      return FALSE;
    }
    GtkWidget* header = self->view->header;
    // Not drawable while the mask covers the controls, so the header's area then moves nothing.
    if (!gtk_widget_is_drawable(header)) return FALSE;  // under the mask
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &origin_x, &origin_y);
    GtkAllocation area{};
    gtk_widget_get_allocation(header, &area);
    // Root coordinates less the window's origin: origin (100, 200) and a press at (150, 210) give
    // (50, 10), compared with the header's allocation.
    const int x = static_cast<int>(event->x_root) - origin_x;
    const int y = static_cast<int>(event->y_root) - origin_y;
    // A press outside the header passes on to the other handlers.
    if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height) {
      return FALSE;
    }
    gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
    // TRUE ends the press here, since the window manager takes over the drag.
    return TRUE;
  }
  static void on_window_mode(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events != nullptr) self->events->on_window_mode_clicked();
  }
  static void on_resolution(GtkComboBox* list, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const int index = gtk_combo_box_get_active(list);
    // The list reports -1 when it is emptied or nothing is chosen; that is not passed on.
    if (self->setting_resolution || self->events == nullptr || index < 0) return;
    self->events->on_resolution_chosen(index);
  }

  static void on_server_selection(GtkTreeSelection* selection, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->filling_tree || self->events == nullptr) return;
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    int index = -1;
    // An empty selection is reported as -1.
    if (gtk_tree_selection_get_selected(selection, &model, &iter)) {
      // The kServerEntry column holds the item's index in the list given to set_server_tree.
      gtk_tree_model_get(model, &iter, kServerEntry, &index, -1);
    }
    self->events->on_server_selected(index);
  }

  // A click on the item that is selected already changes no selection, yet the player has
  // picked it again (to check its server once more after a launch has left it, or after its
  // login server closed the connection): it is reported as a pick of another item would be.
  static gboolean on_server_click(GtkWidget* tree, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY ||
        self->filling_tree || self->events == nullptr ||
        event->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(tree))) {
      return FALSE;
    }
    GtkTreePath* path = nullptr;
    if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(tree), static_cast<gint>(event->x),
                                       static_cast<gint>(event->y), &path, nullptr, nullptr,
                                       nullptr)) {
      return FALSE;
    }
    int index = -1;
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree));
    GtkTreeIter iter;
    // The index is read only when the row was already selected; a press on another row is reported
    // by on_server_selection when the selection changes.
    if (gtk_tree_selection_path_is_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)),
                                            path) &&
        gtk_tree_model_get_iter(model, &iter, path)) {
      gtk_tree_model_get(model, &iter, kServerEntry, &index, -1);
    }
    gtk_tree_path_free(path);
    if (index >= 0) self->events->on_server_selected(index);
    // FALSE lets the tree handle the press itself, selection and expanding included.
    return FALSE;
  }

  // The close control ends the launcher: the loop stops and program_entry returns.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Closes the notice and takes the mask away before hiding, then tells the loop, which quits
    // gtk_main.
    self->closed = true;
    if (self->notice) self->notice->close();
    if (self->view) remove_mask(*self->view);
    gtk_widget_hide(widget);
    self->loop.set_main_window_open(false);
    return TRUE;  // the window stays until the view goes, so the widgets never dangle
  }

  static void on_tab(GtkButton* button, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The index stored on the button by connect_controls.
    const int tab = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), kTabKey));
    if (self->events != nullptr) self->events->on_tab(static_cast<PageTab>(tab));
  }

  void search() {
    // Reached only from the search widgets' signals, so the view is built by then.
    if (events == nullptr) return;
    // GTK draws the placeholder itself, so the box's text is only ever what the player typed.
    const GbkString text = utf8_to_gbk(Utf8View(gtk_entry_get_text(GTK_ENTRY(view->search_entry))));
    events->on_search(text);
  }
  static void on_search_entry(GtkEntry*, gpointer data) { static_cast<Impl*>(data)->search(); }
  static void on_search_button(GtkButton*, gpointer data) { static_cast<Impl*>(data)->search(); }

  static void on_refresh(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events != nullptr) self->events->on_refresh();
  }
  static void on_back_to_default(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events != nullptr) self->events->on_back_to_default();
  }
  static void on_repair(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events != nullptr) self->events->on_repair();
  }
  static void on_favourite(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events != nullptr) self->events->on_favourite_toggle();
  }
  static gboolean on_logo(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (self->events != nullptr) self->events->on_logo_link();
    return TRUE;
  }
};

// The window is not built here; the first call that needs it builds it.
GtkMainWindowView::GtkMainWindowView(GtkLoopService& loop) : impl_(std::make_unique<Impl>(loop)) {}

GtkMainWindowView::~GtkMainWindowView() = default;

void GtkMainWindowView::create_main_window() {
  impl_->window();
}

void GtkMainWindowView::set_caption(GbkView caption) {
  auto& view = impl_->window();
  const std::string text = gbk_to_utf8_text(caption);
  gtk_window_set_title(GTK_WINDOW(view.window), text.c_str());
  gtk_label_set_text(GTK_LABEL(view.caption), text.c_str());
}

void GtkMainWindowView::show_main_window() {
  // closed is cleared and the loop told the window is open before it shows, so a later run()
  // enters the loop.
  GtkWidget* window = impl_->window().window;
  impl_->closed = false;
  impl_->loop.set_main_window_open(true);
  gtk_widget_show(window);
}

void GtkMainWindowView::present_main_window() {
  if (impl_->closed) return;  // closing has begun; nothing is to come back
  GtkWidget* window = impl_->window().window;
  gtk_widget_show(window);
  gtk_window_deiconify(GTK_WINDOW(window));
  // Above everything for a moment, which brings it forward where a manager refuses a plain
  // raise.
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(window), FALSE);
  gtk_window_present_with_time(GTK_WINDOW(window), present_time(window));
}

void GtkMainWindowView::attach_skin(const std::filesystem::path& skin_file) {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  GError* error = nullptr;
  // The new provider is loaded before the old one is touched, so a failed load keeps any skin
  // already attached.
  if (!gtk_css_provider_load_from_path(provider, skin_file.c_str(), &error)) {
    // A broken skin leaves the windows in the plain theme; nothing else depends on it.
    g_clear_error(&error);
    g_object_unref(provider);
    return;
  }
  if (impl_->skin != nullptr) {
    gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(impl_->skin));
    g_object_unref(impl_->skin);
  }
  impl_->skin = provider;
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void GtkMainWindowView::set_events(MainWindowEvents* events) {
  impl_->events = events;
  // Before the window is built there is no web view; window() hands it the events then.
  if (impl_->web) impl_->web->set_events(events);
}

void GtkMainWindowView::set_run_folder(const std::filesystem::path& run_folder) {
  impl_->run_folder = run_folder;
  if (impl_->web) impl_->web->set_run_folder(run_folder);
}

void GtkMainWindowView::load_url(Utf8View url) {
  // Builds the window first, since the web view comes with it.
  impl_->window();
  trace("load", url);
  impl_->web->load(url);
}

void GtkMainWindowView::repaint_web_view() {
  impl_->window();
  impl_->web->repaint();
}

void GtkMainWindowView::set_web_loading(bool shown) {
  gtk_widget_set_visible(impl_->window().web_loading, shown);
  // The overlay goes when the page is ready: what a player waits for.
  if (!shown) trace("document ready");
}

void GtkMainWindowView::set_game_name(GbkView name) {
  gtk_label_set_text(GTK_LABEL(impl_->window().game_name), gbk_to_utf8_text(name).c_str());
}

void GtkMainWindowView::set_logo(int operator_id) {
  // An id outside the brand range shows logo 0.
  const bool branded = operator_id >= kFirstBrand && operator_id <= kLastBrand;
  set_logo_brand(impl_->window().logo, branded ? operator_id : 0);
}

void GtkMainWindowView::set_selected_tab(PageTab tab) {
  auto& view = impl_->window();
  for (std::size_t i = 0; i < view.page_tabs.size(); ++i) {
    set_class(view.page_tabs[i], "selected", i == static_cast<std::size_t>(tab));
  }
}

void GtkMainWindowView::clear_search() {
  gtk_entry_set_text(GTK_ENTRY(impl_->window().search_entry), "");
}

void GtkMainWindowView::set_refresh_busy(bool busy) {
  gtk_stack_set_visible_child_name(GTK_STACK(impl_->window().refresh_images),
                                   busy ? "busy" : "idle");
}

void GtkMainWindowView::set_back_to_default_enabled(bool enabled) {
  gtk_widget_set_sensitive(impl_->window().back_to_default_button, enabled);
}

void GtkMainWindowView::set_favourite(bool favourite) {
  auto& view = impl_->window();
  set_picture(view.favourite_picture, favourite ? Picture::favourite_on : Picture::favourite_off);
  set_class(view.favourite_button, "favourite", favourite);
}

void GtkMainWindowView::set_notice_line(GbkView text, int width) {
  auto& view = impl_->window();
  gtk_label_set_text(GTK_LABEL(view.notice_label), gbk_to_utf8_text(text).c_str());
  // The label is sized to the given width, a negative one asked for as 0, and starts just beyond
  // the strip's right edge; move_notice_line moves it from there.
  view.notice_width = width;
  gtk_widget_set_size_request(view.notice_label, std::max(width, 0), view.notice_strip_height);
  view.notice_x = view.notice_strip_width;
  gtk_layout_move(GTK_LAYOUT(view.notice_strip), view.notice_label, view.notice_x, 0);
}

void GtkMainWindowView::move_notice_line() {
  auto& view = impl_->window();
  // One pixel left per call; once the label is wholly past the left edge it restarts 10 pixels
  // beyond the right edge: strip 300 wide, text 120 wide, it runs from 300 to -120, then jumps to
  // 310.
  view.notice_x -= 1;
  if (view.notice_x <= -view.notice_width) view.notice_x = view.notice_strip_width + 10;
  gtk_layout_move(GTK_LAYOUT(view.notice_strip), view.notice_label, view.notice_x, 0);
}

MainWindowWidgets* GtkMainWindowView::widgets() {
  // Null until the window has been built; this does not build it.
  return impl_->view ? &*impl_->view : nullptr;
}

NoticeWindow* GtkMainWindowView::notice_window() {
  return impl_->notice.get();
}

WebView* GtkMainWindowView::web_view() {
  return impl_->web.get();
}

// ---- the notice window ----

void GtkNoticeView::show_notice(GbkView text) {
  // Built first, since the notice window is made with the main window.
  main_window_.create_main_window();
  NoticeWindow* window = main_window_.notice_window();
  // Each show replaces the closing callback, so only the latest stays connected.
  window->set_on_closed([this] {
    if (events_ != nullptr) events_->on_notice_closed();
  });
  window->show(display_text(text));
}

void GtkNoticeView::set_notice_events(NoticeEvents* events) {
  events_ = events;
}

}  // namespace postern::gtk

namespace postern::gtk {

void GtkMainWindowView::set_server_tree(const std::vector<ServerTreeItem>& items) {
  auto& view = impl_->window();
  // Unselecting and clearing fire "changed"; the flag keeps that from reaching the core.
  impl_->filling_tree = true;
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(view.server_tree)));
  gtk_tree_store_clear(view.server_store);
  GtkTreeIter group;
  bool have_group = false;
  std::vector<GtkTreePath*> expand;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ServerTreeItem& item = items[i];
    GtkTreeIter row;
    // A server before any group (never in a parsed list) stands at the top level.
    gtk_tree_store_append(view.server_store, &row, item.group || !have_group ? nullptr : &group);
    // Each row keeps its item's index, the number select_server_item and the selection handlers
    // use.
    gtk_tree_store_set(view.server_store, &row, kServerText, gbk_to_utf8_text(item.text).c_str(),
                       kServerEntry, static_cast<gint>(i), kServerKeyA, item.key_a, kServerKeyB,
                       item.key_b, -1);
    if (item.group) {
      group = row;
      have_group = true;
      if (item.expanded) {
        // Expanding waits until all rows are in, as the group's servers are appended later.
        expand.push_back(gtk_tree_model_get_path(GTK_TREE_MODEL(view.server_store), &row));
      }
    }
  }
  // A group is expanded once its servers are in.
  for (GtkTreePath* path : expand) {
    gtk_tree_view_expand_row(GTK_TREE_VIEW(view.server_tree), path, FALSE);
    gtk_tree_path_free(path);
  }
  if (GtkTreePath* top = gtk_tree_path_new_first(); top != nullptr) {
    if (!items.empty()) {
      // Back to the first row whenever the list has items.
      gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view.server_tree), top, nullptr, FALSE, 0, 0);
    }
    gtk_tree_path_free(top);
  }
  impl_->filling_tree = false;
}

// Searches every row for the one whose kServerEntry equals `index`; an index with no row does
// nothing. The selection below is not guarded, so a change it makes is reported to the core
// through on_server_selection.
void GtkMainWindowView::select_server_item(int index) {
  auto& view = impl_->window();
  GtkTreeModel* model = GTK_TREE_MODEL(view.server_store);
  // Items are numbered in display order, each row's own column says where it is.
  struct Search {
    int index;
    GtkTreePath* path = nullptr;
  } search{index, nullptr};
  gtk_tree_model_foreach(
      model,
      [](GtkTreeModel* tree, GtkTreePath* path, GtkTreeIter* iter, gpointer data) -> gboolean {
        auto* wanted = static_cast<Search*>(data);
        gint entry = -1;
        gtk_tree_model_get(tree, iter, kServerEntry, &entry, -1);
        if (entry != wanted->index) return FALSE;
        wanted->path = gtk_tree_path_copy(path);
        return TRUE;
      },
      &search);
  if (search.path == nullptr) return;
  // A server's group opens to show it; a group itself stays as `[expand]` left it, since every
  // list load selects item 0, which is a group.
  if (gtk_tree_path_get_depth(search.path) > 1) {
    GtkTreePath* group = gtk_tree_path_copy(search.path);
    gtk_tree_path_up(group);
    gtk_tree_view_expand_to_path(GTK_TREE_VIEW(view.server_tree), group);
    gtk_tree_path_free(group);
  }
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(view.server_tree)),
                                 search.path);
  gtk_tree_path_free(search.path);
}

void GtkMainWindowView::set_status_picture(StatusPicture picture) {
  set_status_image(impl_->window(), picture);
}

void GtkMainWindowView::set_action_buttons_enabled(bool enabled) {
  for (GtkWidget* button : impl_->window().action_buttons) {
    // Every action button together.
    gtk_widget_set_sensitive(button, enabled ? TRUE : FALSE);
  }
}

void GtkMainWindowView::set_repair_enabled(bool enabled) {
  gtk_widget_set_sensitive(impl_->window().repair_button, enabled);
}

void GtkMainWindowView::enable_first_action_button() {
  gtk_widget_set_sensitive(impl_->window().action_buttons[static_cast<std::size_t>(kStartButton)],
                           TRUE);
}

void GtkMainWindowView::focus_first_action_button() {
  gtk_widget_grab_focus(impl_->window().action_buttons[static_cast<std::size_t>(kStartButton)]);
}

void GtkMainWindowView::set_window_mode(bool on) {
  set_window_mode_picture(impl_->window(), on);
}

void GtkMainWindowView::set_resolution_items(const std::vector<GbkString>& items) {
  auto* list = GTK_COMBO_BOX_TEXT(impl_->window().resolution_list);
  // The flag keeps the removal and refill from being reported; the list ends with nothing chosen.
  impl_->setting_resolution = true;
  gtk_combo_box_text_remove_all(list);
  for (const GbkString& item : items) {
    gtk_combo_box_text_append_text(list, gbk_to_utf8_text(item).c_str());
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(list), -1);
  impl_->setting_resolution = false;
}

void GtkMainWindowView::select_resolution(int index) {
  GtkWidget* list = impl_->window().resolution_list;
  const gint count =
      gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(list)), nullptr);
  impl_->setting_resolution = true;
  // An index outside the list clears the choice; the flag keeps either from being reported.
  gtk_combo_box_set_active(GTK_COMBO_BOX(list), index >= 0 && index < count ? index : -1);
  impl_->setting_resolution = false;
}

void GtkMainWindowView::set_unpack_progress(std::optional<int> percent) {
  set_unpack_bar(impl_->window(), percent);
}

void GtkMainWindowView::minimise_main_window() {
  gtk_window_iconify(GTK_WINDOW(impl_->window().window));
}

std::uint64_t GtkMainWindowView::native_window_handle() {
  GtkWidget* window = impl_->window().window;
#ifdef GDK_WINDOWING_X11
  // Realizing makes the X window exist even before the main window first shows; other backends
  // give 0.
  gtk_widget_realize(window);
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(surface));
  }
#endif
  (void)window;
  return 0;
}

void GtkMainWindowView::set_loading_panel(bool shown) {
  GtkWidget* panel = impl_->window().loading_panel;
  if (shown) {
    gtk_widget_show(panel);
  } else {
    gtk_widget_hide(panel);
  }
}

}  // namespace postern::gtk
