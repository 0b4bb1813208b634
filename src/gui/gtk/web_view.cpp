#include "gui/gtk/web_view.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "base/text_codecs.h"
#include "gui/gtk/web_settings.h"

namespace postern::gtk {
namespace {

namespace fs = std::filesystem;

constexpr char kMessageHandler[] = "webcmd";

// WebCmd converts its arguments as String() does, so undefined and null arrive as "undefined" and
// "null", and a missing argument as "undefined". The handler is taken once, before the page's
// own scripts run, so a page cannot redirect it later.
constexpr char kBridgeScript[] =
    "(function () {\n"
    "  var handler = window.webkit.messageHandlers.webcmd;\n"
    "  window.WebCmd = function (a, b, c, d, e, f) {\n"
    "    handler.postMessage([String(a), String(b), String(c), String(d), String(e), "
    "String(f)]);\n"
    "  };\n"
    "})();\n";

// Document ready is the page's DOM being ready, not the end of every request: a statistics script
// whose host never answers must not hold the launcher's page. The script runs in a world of its
// own, where the page's scripts cannot reach its message handler and so cannot claim readiness;
// it tells the address its document was loaded from, which the view checks against the load
// under way.
constexpr char kReadyHandler[] = "documentready";
constexpr char kReadyWorld[] = "postern-ready";
constexpr char kReadyScript[] =
    "(function () {\n"
    "  var href = location.href;\n"
    "  function ready() { window.webkit.messageHandlers.documentready.postMessage(href); }\n"
    "  if (document.readyState === 'loading') {\n"
    "    document.addEventListener('DOMContentLoaded', ready, {once: true});\n"
    "  } else {\n"
    "    ready();\n"
    "  }\n"
    "})();\n";

// Launcher loads whose navigation has not come yet; more means loads WebKit dropped unasked.
constexpr std::size_t kMaxPendingLoads = 8;

// How often one launcher load is started again after a page stopped it (see on_load_failed).
constexpr int kMaxLoadRestarts = 3;

// The launcher's pages are dark; the view is painted the same before a page has drawn.
constexpr GdkRGBA kPageBackground = {0x0f / 255.0, 0x0f / 255.0, 0x12 / 255.0, 1.0};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Utf8String web_view_url(Utf8View url) {
  for (std::string_view prefix : {"file:///html/", "file:///html\\"}) {
    if (!starts_with(url, prefix)) continue;
    std::string name(url.substr(prefix.size()));
    std::replace(name.begin(), name.end(), '\\', '/');
    // A name is a file name, never a query or a fragment: "?" and "#" are escaped with the rest.
    char* escaped = g_uri_escape_string(name.c_str(), "/", FALSE);
    Utf8String out = std::string(kPagePrefix) + escaped;
    g_free(escaped);
    return out;
  }
  return Utf8String(url);
}

std::optional<fs::path> html_folder_file(const fs::path& html_folder, std::string_view url_path) {
  const std::string escaped(url_path);
  char* decoded = g_uri_unescape_string(escaped.c_str(), nullptr);
  if (decoded == nullptr) return std::nullopt;  // a bad escape or an escaped NUL
  std::string path = decoded;
  g_free(decoded);
  std::replace(path.begin(), path.end(), '\\', '/');

  fs::path file = html_folder;
  bool named = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string step = path.substr(start, end - start);
    start = end + 1;
    if (step.empty() || step == ".") continue;
    if (step == "..") return std::nullopt;
    file /= step;
    named = true;
  }
  if (!named || path.back() == '/') return std::nullopt;
  return file;
}

const char* page_file_type(const fs::path& file) {
  struct Type {
    const char* extension;
    const char* mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"}, {".htm", "text/html"},      {".png", "image/png"},
      {".gif", "image/gif"},  {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
      {".bmp", "image/bmp"},  {".ico", "image/x-icon"},   {".svg", "image/svg+xml"},
      {".css", "text/css"},   {".js", "text/javascript"}, {".webp", "image/webp"},
  };
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(g_ascii_tolower(static_cast<char>(c)));
  });
  for (const auto& type : kTypes) {
    if (extension == type.extension) return type.mime;
  }
  return "application/octet-stream";
}

// The run folder, read by the scheme handler. The handler never reaches the view itself, which
// may be gone before WebKit lets go of the handler.
struct WebView::PageFolder {
  fs::path run_folder;
  static void release(gpointer data) { delete static_cast<std::shared_ptr<PageFolder>*>(data); }
};

struct WebView::Handlers {
  // Serves postern://html/NAME from the html folder. The files are small and local, so they are
  // read at once on the UI thread.
  static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    const auto& folder = *static_cast<const std::shared_ptr<PageFolder>*>(data);
    const char* url = webkit_uri_scheme_request_get_uri(request);
    std::optional<fs::path> file;
    if (!folder->run_folder.empty() && url != nullptr && starts_with(url, kPagePrefix)) {
      file = html_folder_file(folder->run_folder / "html",
                              webkit_uri_scheme_request_get_path(request));
    }
    std::vector<char> contents;
    bool read = false;
    if (file) {
      std::error_code error;
      if (fs::is_regular_file(*file, error)) {
        std::ifstream in(*file, std::ios::binary);
        contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        read = !in.bad();
      }
    }
    if (!read) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GBytes* bytes = g_bytes_new(contents.data(), contents.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(contents.size()),
                                     page_file_type(*file));
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A page called WebCmd. The message is handled at once, while WebKit hands it over.
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (self->events_ == nullptr) return;
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    // Only the bridge's array is a call; anything else a page posts by hand is dropped.
    if (message == nullptr || !jsc_value_is_array(message)) return;
    std::array<GbkString, 6> arguments;
    for (guint i = 0; i < arguments.size(); ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(message, i);
      char* text = jsc_value_to_string(item);
      arguments[i] = utf8_to_gbk(Utf8View(text != nullptr ? text : ""));
      g_free(text);
      g_object_unref(item);
    }
    self->events_->on_web_cmd(arguments);
  }

  // A main-frame document's DOM is ready; `href` is the address it was loaded from. Only the
  // document of the load under way counts, once: a message of the page before it (still on its
  // way when the next load began) finds no committed load or another address.
  static void on_ready_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer data) {
    auto* self = static_cast<WebView*>(data);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (message == nullptr || !jsc_value_is_string(message)) return;
    char* href = jsc_value_to_string(message);
    const bool current = self->committed_ && href != nullptr && self->committed_uri_ == href;
    g_free(href);
    if (current) self->tell_ready();
  }

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // What the view cannot show would become a download; the launcher saves nothing a page
      // hands it.
      if (webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = target != nullptr ? target : "";

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !self->approved_url_.empty() &&
        url == self->approved_url_) {
      self->approved_url_.clear();
      webkit_policy_decision_use(decision);
      return TRUE;
    }

    Navigation navigation;
    navigation.url = url;
    // WebKit's navigation policy does not say which frame a navigation is for, so every one is
    // put to the core as the page's own; a frame's loads are then neither the launcher's
    // address nor the player's click on a link, and are cancelled with a page's scripted ones.
    navigation.main_frame = true;
    navigation.redirect = webkit_navigation_action_is_redirect(action) != FALSE;
    // A script's click() on a link is a link click too, but never a user gesture.
    navigation.user_click = webkit_navigation_action_get_navigation_type(action) ==
                                WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                            webkit_navigation_action_is_user_gesture(action) != FALSE;
    bool launchers_load = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !navigation.redirect) {
      // The launcher's own load comes back in WebKit's spelling of its address; the core knows
      // it by the address it asked for.
      const auto pending = std::find_if(self->pending_loads_.begin(), self->pending_loads_.end(),
                                        [&](const PendingLoad& load) { return load.carries(url); });
      if (pending != self->pending_loads_.end()) {
        navigation.url = pending->asked;
        launchers_load = true;
        self->pending_loads_.erase(self->pending_loads_.begin(), pending + 1);
      }
    }

    const bool allowed = self->events_ != nullptr && self->events_->on_navigation(navigation);
    if (allowed && launchers_load) {
      self->launcher_load_ = url;
    } else if (!allowed && !launchers_load && self->restarts_ < kMaxLoadRestarts &&
               (!self->launcher_load_.empty() || !self->pending_loads_.empty())) {
      // The page navigated while the launcher's load was on its way: see on_load_failed.
      self->restart_launcher_load();
    }
    if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // The launcher has one window: what the core lets a page open goes into this view.
      webkit_policy_decision_ignore(decision);
      self->approved_url_ = url;
      webkit_web_view_load_uri(view, url.c_str());
      return TRUE;
    }
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        self->load_failed_ = false;
        self->committed_ = false;
        self->ready_told_ = false;
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
      case WEBKIT_LOAD_COMMITTED: {
        self->launcher_load_.clear();
        const char* uri = webkit_web_view_get_uri(view);
        self->committed_uri_ = uri != nullptr ? uri : "";
        self->committed_ = true;
        break;
      }
      case WEBKIT_LOAD_FINISHED:
        // A document that ran no script of ours (not HTML) is ready when its load ends.
        if (self->committed_ && !self->load_failed_) self->tell_ready();
        break;
    }
  }

  // The failed load shows no error page of WebKit's: the previous page stays, and the core's
  // loading overlay with it, as a page that never becomes ready does.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                 gpointer data) {
    auto* self = static_cast<WebView*>(data);
    self->load_failed_ = true;
    // WebKit stops a frame's load under way when the page in it starts another navigation, before
    // asking about that one: cancelling the page's navigation does not bring the launcher's load
    // back. Unless a newer load of the launcher stopped it, the launcher's load starts again (a few
    // times at most) in a fresh web process, where the old page can no longer reach it.
    const bool stopped = error != nullptr && g_error_matches(error, WEBKIT_NETWORK_ERROR,
                                                             WEBKIT_NETWORK_ERROR_CANCELLED);
    if (stopped && !self->launcher_load_.empty() && self->restarts_ < kMaxLoadRestarts &&
        self->pending_loads_.empty()) {
      self->restart_launcher_load();
    } else if (self->restart_source_ == 0) {
      self->launcher_load_.clear();
    }
    return TRUE;
  }

  static gboolean restart(gpointer data) {
    auto* self = static_cast<WebView*>(data);
    self->restart_source_ = 0;
    auto* view = WEBKIT_WEB_VIEW(self->view_);
    if (!self->pending_loads_.empty()) {
      // The launcher's newest load was never asked about: it goes again and is asked as before.
      // The address it was asked for: read back while the view was still busy with the old
      // page, WebKit's spelling can be the old page's.
      const std::string url = self->pending_loads_.back().target;
      ++self->restarts_;
      webkit_web_view_terminate_web_process(view);
      webkit_web_view_load_uri(view, url.c_str());
    } else if (!self->launcher_load_.empty()) {
      // The core allowed this load already; it is not asked about again.
      const std::string url = self->launcher_load_;
      ++self->restarts_;
      webkit_web_view_terminate_web_process(view);
      self->launcher_load_ = url;
      self->approved_url_ = url;
      webkit_web_view_load_uri(view, url.c_str());
    }
    return G_SOURCE_REMOVE;
  }

  // The pages have no menu of their own; WebKit's would offer reloading and saving.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE;
  }
};

WebView::WebView() {
  // Nothing of a page is kept on disk: no cache, cookies or storage beside the launcher.
  context_ = new_web_context();
  // Web content runs in WebKit's bubblewrap sandbox.
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  folder_ = std::make_shared<PageFolder>();
  webkit_web_context_register_uri_scheme(context_, kPageScheme, &Handlers::serve_page,
                                         new std::shared_ptr<PageFolder>(folder_),
                                         &PageFolder::release);
  // Only the launcher's own pages may show or link the launcher's pages and pictures.
  webkit_security_manager_register_uri_scheme_as_display_isolated(
      webkit_web_context_get_security_manager(context_), kPageScheme);

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content_, kMessageHandler);
  g_signal_connect(content_, "script-message-received::webcmd",
                   G_CALLBACK(&Handlers::on_script_message), this);
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kReadyHandler,
                                                                       kReadyWorld);
  g_signal_connect(content_, "script-message-received::documentready",
                   G_CALLBACK(&Handlers::on_ready_message), this);
  WebKitUserScript* ready = webkit_user_script_new_for_world(
      kReadyScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kReadyWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, ready);
  webkit_user_script_unref(ready);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-developer-extras", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "allow-top-navigation-to-data-urls", FALSE, "javascript-can-open-windows-automatically",
      FALSE, "javascript-can-access-clipboard", FALSE, "enable-write-console-messages-to-stdout",
      FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
  apply_web_settings(settings);
  view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                  "user-content-manager", content_, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);
  gtk_widget_set_name(view_, "postern-web-view");
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &kPageBackground);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Handlers::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Handlers::on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&Handlers::on_load_failed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&Handlers::on_context_menu), this);
}

WebView::~WebView() {
  if (restart_source_ != 0) g_source_remove(restart_source_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(view_));
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void WebView::set_run_folder(const fs::path& run_folder) {
  folder_->run_folder = run_folder;
}

void WebView::load(Utf8View url) {
  const Utf8String target = web_view_url(url);
  restarts_ = 0;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), target.c_str());
  // The view takes the address at once, in the spelling its navigation will carry.
  const char* seen = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
  if (pending_loads_.size() == kMaxPendingLoads) pending_loads_.erase(pending_loads_.begin());
  pending_loads_.push_back(PendingLoad{Utf8String(url), target, seen != nullptr ? seen : target});
}

void WebView::restart_launcher_load() {
  // Out of WebKit's signal: the web process is not ended while it is asking.
  if (restart_source_ == 0) restart_source_ = g_idle_add(&Handlers::restart, this);
}

void WebView::tell_ready() {
  if (ready_told_) return;
  ready_told_ = true;
  if (events_ != nullptr) events_->on_document_ready();
}

void WebView::repaint() {
  gtk_widget_queue_draw(view_);
}

}  // namespace postern::gtk
