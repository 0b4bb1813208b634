#include "gui/gtk/gtk_ui.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <optional>
#include <string>

#include "base/text_codecs.h"
#include "gui/gtk/main_window_view.h"

namespace postern::gtk {
namespace {

// The message texts end lines with CR LF; a label would draw the CR as a second break.
std::string display_text(GbkView text) {
  std::string utf8 = gbk_to_utf8_text(text);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out += utf8[i];
  }
  return out;
}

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
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) return gdk_x11_get_server_time(surface);
#endif
  (void)window;
  return GDK_CURRENT_TIME;
}

gboolean run_posted_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

struct GtkUi::Impl {
  std::optional<MainWindowView> view;
  GtkCssProvider* skin = nullptr;
  bool closed = false;   // the main window's close control was used
  bool running = false;  // inside run()

  ~Impl() {
    if (view) gtk_widget_destroy(view->window);
    if (skin != nullptr) {
      if (GdkScreen* screen = gdk_screen_get_default()) {
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(skin));
      }
      g_object_unref(skin);
    }
  }

  MainWindowView& window() {
    if (!view) {
      view = build_main_window_view();
      g_signal_connect(view->window, "delete-event", G_CALLBACK(on_delete), this);
    }
    return *view;
  }

  // The close control ends the launcher: the loop stops and program_entry returns.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->closed = true;
    gtk_widget_hide(widget);
    if (self->running) gtk_main_quit();
    return TRUE;  // the window stays until the Ui goes, so the view never dangles
  }
};

GtkUi::GtkUi() : impl_(std::make_unique<Impl>()) {
  // Widgets the skin does not style still come out dark.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
}

GtkUi::~GtkUi() = default;

void GtkUi::show_message(GbkView title, GbkView text, MessageIcon icon) {
  GtkWindow* parent = impl_->view && gtk_widget_get_visible(impl_->view->window)
                          ? GTK_WINDOW(impl_->view->window)
                          : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(icon), GTK_BUTTONS_OK, "%s", display_text(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), display_text(title).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog),
                          parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(dialog), "message-box");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void GtkUi::create_main_window() {
  impl_->window();
}

void GtkUi::set_caption(GbkView caption) {
  auto& view = impl_->window();
  const std::string text = gbk_to_utf8_text(caption);
  gtk_window_set_title(GTK_WINDOW(view.window), text.c_str());
  gtk_label_set_text(GTK_LABEL(view.caption), text.c_str());
}

void GtkUi::show_main_window() {
  impl_->closed = false;
  gtk_widget_show(impl_->window().window);
}

void GtkUi::present_main_window() {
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

void GtkUi::attach_skin(const std::filesystem::path& skin_file) {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  GError* error = nullptr;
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

void GtkUi::post(std::function<void()> task) {
  // An idle source rather than g_main_context_invoke: invoke runs the task on the calling
  // thread whenever that thread can take the context, which it can before the loop runs or
  // after it ends, and GTK must not be touched from there.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_task, new std::function<void()>(std::move(task)),
                  free_posted_task);
}

void GtkUi::run() {
  if (!impl_->view || impl_->closed) return;
  impl_->running = true;
  gtk_main();
  impl_->running = false;
}

MainWindowView* GtkUi::main_window_view() {
  return impl_->view ? &*impl_->view : nullptr;
}

}  // namespace postern::gtk
