#pragma once
// The embedded web view on WebKitGTK. Pages call the launcher through one script function,
// WebCmd(a, b, c, d, e, f), bound in every page and frame before any of its own scripts run; every
// navigation is put to the core (MainWindowEvents::on_navigation) before it goes ahead. Document
// ready is told when the main frame's document has been parsed (DOMContentLoaded), once for each
// load.
//
// The launcher's own pages live in the run folder's html folder. They are not opened as file:
// URLs, which could reach any file on the disk as a picture or a script: "file:///html/NAME" is
// served through the launcher's own scheme (postern://html/NAME) from that folder alone, so
// relative pictures resolve there and nothing outside it can be named.
//
// Threads: everything here runs on the UI thread; WebKit calls its handlers there too.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "ui/main_window_view.h"

namespace postern::gtk {

// The scheme that serves the html folder, and the URL prefix of its pages.
inline constexpr char kPageScheme[] = "postern";
inline constexpr char kPagePrefix[] = "postern://html/";

// The URL the web view loads for a URL the core asks for: "file:///html/NAME" or
// "file:///html\NAME" becomes kPagePrefix + NAME (backslashes read as separators, the rest
// percent-escaped); any other URL is kept as it is.
Utf8String web_view_url(Utf8View url);

// The file in `html_folder` that the path of a page URL names (percent-escaped, as WebKit hands
// it over; backslashes read as separators), or nullopt when the path cannot name a file there:
// empty, ending in a separator, a ".." step, an escaped NUL or a bad escape.
std::optional<std::filesystem::path> html_folder_file(const std::filesystem::path& html_folder,
                                                      std::string_view url_path);

// The MIME type the launcher serves a page file with, by its extension; HTML carries no charset,
// so a page's own meta element decides (the launcher's pages are GBK).
const char* page_file_type(const std::filesystem::path& file);

class WebView {
 public:
  WebView();
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The WebKitWebView; the window it is put in owns it, this object keeps a reference.
  GtkWidget* widget() const { return view_; }

  // Where WebCmd, the navigation questions and document ready go; nullptr: nowhere, and every
  // navigation is cancelled.
  void set_events(MainWindowEvents* events) { events_ = events; }
  // The folder whose html/ the launcher's pages come from.
  void set_run_folder(const std::filesystem::path& run_folder);

  void load(Utf8View url);
  void repaint();

 private:
  struct Handlers;
  struct PageFolder;
  // A load the launcher started: the address as the core gave it, and as WebKit spells it.
  struct PendingLoad {
    Utf8String asked;    // the core's address
    std::string target;  // what the view was asked to load
    std::string seen;    // WebKit's spelling of it, read back at once
    bool carries(const std::string& url) const { return url == seen || url == target; }
  };

  void tell_ready();
  void restart_launcher_load();

  GtkWidget* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // Shared with the context's scheme handler, which may outlive this object by a little while
  // WebKit winds its processes down.
  std::shared_ptr<PageFolder> folder_;
  MainWindowEvents* events_ = nullptr;
  bool load_failed_ = false;  // the current load failed: its end is no document ready
  bool committed_ = false;    // the current load has its document
  bool ready_told_ = false;   // ... and its document ready has been told
  std::string committed_uri_;
  std::vector<PendingLoad> pending_loads_;
  // The launcher's load that the core allowed, in WebKit's spelling, until it has its document.
  std::string launcher_load_;
  // ... and how often it was started again: the old page may still be winding down when the
  // first restart begins, so a few are allowed, never an endless chase.
  int restarts_ = 0;
  guint restart_source_ = 0;
  // A page's request for a new window that the core allowed opens in this view; that one load
  // is not asked about twice.
  std::string approved_url_;
};

}  // namespace postern::gtk
