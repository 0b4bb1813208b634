// The web view of the GTK front end, in this process on a private X server: the launcher's pages
// served from the run folder's html folder, the WebCmd bridge, the navigation questions and
// document ready, with pages clicked as a player clicks them.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text_codecs.h"
#include "e2e/gtk_session.h"
#include "e2e/recording_events.h"
#include "e2e/xwin.h"
#include "gui/gtk/gtk_ui.h"
#include "gui/gtk/main_window_view.h"
#include "gui/gtk/web_view.h"
#include "support/loopback_peer.h"
#include "support/sandbox.h"

namespace postern::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

GbkString gbk(const char* utf8) {
  return utf8_to_gbk(Utf8View(utf8));
}

// --- URLs and page files, without a display ----------------------------------------------------

TEST(PageUrls, TheLaunchersPagesAreServedByItsOwnSchemeAndOtherUrlsPass) {
  struct Case {
    const char* url;
    const char* loaded;
  };
  const Case cases[] = {
      {"file:///html/games.html", "postern://html/games.html"},
      {"file:///html\\collects.html", "postern://html/collects.html"},
      {"file:///html/sub\\pic one.png", "postern://html/sub/pic%20one.png"},
      // A name is a file name: "?" and "#" belong to it.
      {"file:///html/a?b#c.html", "postern://html/a%3Fb%23c.html"},
      {"file:///html/搜索.html", "postern://html/%E6%90%9C%E7%B4%A2.html"},
      {"http://127.0.0.1:8080/gamelist?id=12&names=魔",
       "http://127.0.0.1:8080/gamelist?id=12&names=魔"},
      {"file:///htmlx/games.html", "file:///htmlx/games.html"},
      {"file:///HTML/games.html", "file:///HTML/games.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk::web_view_url(c.url), c.loaded) << c.url;
}

TEST(PageUrls, APagePathNamesAFileInsideTheHtmlFolderOrNothing) {
  const fs::path folder = "/run/html";
  struct Case {
    const char* path;
    std::optional<fs::path> file;
  };
  const Case cases[] = {
      {"/games.html", folder / "games.html"},
      {"/sub/ItemBG.png", folder / "sub" / "ItemBG.png"},
      {"/sub\\ItemBG.png", folder / "sub" / "ItemBG.png"},
      {"/a%20b.png", folder / "a b.png"},
      {"/%E6%90%9C%E7%B4%A2.html", folder / "搜索.html"},
      {"//./games.html", folder / "games.html"},
      {"/../Ziridizidir.db", std::nullopt},
      {"/sub/../../x.png", std::nullopt},
      {"/%2e%2e/x.png", std::nullopt},
      {"/..%5Cx.png", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/sub/", std::nullopt},
      {"/a%00b.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk::html_folder_file(folder, c.path), c.file) << c.path;
}

TEST(PageUrls, PageFilesAreServedWithTheirTypeAndHtmlWithoutACharset) {
  EXPECT_STREQ(gtk::page_file_type("games.html"), "text/html");
  EXPECT_STREQ(gtk::page_file_type("New.GIF"), "image/gif");
  EXPECT_STREQ(gtk::page_file_type("ListBG.png"), "image/png");
  EXPECT_STREQ(gtk::page_file_type("notes"), "application/octet-stream");
}

// --- The web view on a display ------------------------------------------------------------------

// A page as the launcher writes them: GBK bytes that say so in their meta element.
std::string page(const std::string& title, const std::string& head, const std::string& body) {
  return "<!DOCTYPE html><html lang=\"en\" id=\"html\"><head><meta charset=\"gb2312\">"
         "<title>" +
         title + "</title>" + head + "</head><body>" + body + "</body></html>";
}

class WebPages : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ASSERT_TRUE(GtkSession::ready()) << "no display for GTK";
    ui.set_run_folder(dir());
    ui.set_events(&events);
    ui.show_main_window();
    view = ui.widgets();
    ASSERT_NE(view, nullptr);
    GtkSession::run_until([&] { return gtk_widget_get_mapped(view->web_view) != 0; }, 10s);
  }
  void TearDown() override {
    ui.set_events(nullptr);
    Sandbox::TearDown();
  }

  void write_page(const std::string& name, const std::string& utf8) {
    write(fs::path("html") / name, utf8_to_gbk(Utf8View(utf8)));
  }

  // Loads as the core does: this one navigation is allowed.
  void load(const char* url) {
    events.allow_next = true;
    ui.load_url(url);
  }

  bool wait_until_ready(int count) {
    return GtkSession::run_until([&] { return events.documents_ready >= count; });
  }

  WebKitWebView* web() { return WEBKIT_WEB_VIEW(view->web_view); }

  std::string title() {
    const char* text = webkit_web_view_get_title(web());
    return text != nullptr ? text : "";
  }

  bool wait_for_title(const std::string& wanted) {
    return GtkSession::run_until([&] { return title() == wanted; }, 20s);
  }

  void run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(web(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  gtk::GtkLoopService loop;
  gtk::GtkMainWindowView ui{loop};
  gtk::GtkNoticeView notice{ui};
  RecordingEvents events;
  gtk::MainWindowWidgets* view = nullptr;
};

// The row as the page builder writes it: values escaped for a script string in the href, the
// name shown as the operator wrote it. The row fills the view, so a click in the middle lands
// on it.
constexpr char kRowPage[] =
    "<style>body{margin:0;background:#0f0f12;color:#fef3d8;font:14px sans-serif}"
    ".list_row{position:fixed;left:0;top:0;right:0;bottom:0;background:url(ItemBG.png)}"
    "</style><script>function showDetail(row){row.className+=' is_check';}"
    "addEventListener('load', function () { requestAnimationFrame(function () {"
    " requestAnimationFrame(function () { document.title += ' shown'; }); }); });"
    "addEventListener('mousemove', function () {"
    " if (document.title == 'rows shown') document.title += ' hover'; });</script>";
constexpr char kRowBody[] =
    "<div id=\"list_container\"><div class=\"new_list_row\" onclick=\"showDetail(this)\">"
    "<a href=\"javascript:WebCmd('Dragon\\x27s Gate 龙门','42',"
    "'http://127.0.0.1:65530/list\\x25201.txt','http://127.0.0.1:65530/pkg.zip','1',"
    "'http://127.0.0.1:65530/list2.txt')\"><div key=\"848\" class=\"list_row \">"
    "Dragon's Gate 龙门</div></a></div></div>";

TEST_F(WebPages, AClickOnARowCallsWebCmdWithTheRowsSixValuesAsGbk) {
  write_page("games.html", page("rows", kRowPage, kRowBody));
  load("file:///html/games.html");
  ASSERT_TRUE(wait_until_ready(1));
  // The page says when its first frame is on the screen; a player cannot click before that.
  ASSERT_TRUE(wait_for_title("rows shown"));
  // The launcher's own load is told by the address the launcher gave.
  EXPECT_EQ(events.navigations, std::vector<std::string>{"file:///html/games.html"});
  ui.set_web_loading(false);  // as the core does once the page is ready
  GtkSession::settle();       // the overlay is off the screen before the pointer comes

  XSession x(GtkSession::display());
  int at_x = 0, at_y = 0;
  ASSERT_TRUE(GtkSession::centre_on_screen(view->web_view, at_x, at_y));
  // The pointer comes to the row, the page sees it arrive, and a moment later the button goes
  // down and up: this process runs the window, so it must be given that moment.
  ASSERT_TRUE(x.move_pointer(at_x, at_y));
  ASSERT_TRUE(GtkSession::run_until([&] { return title() == "rows shown hover"; }));
  GtkSession::run_for(100ms);
  ASSERT_TRUE(x.click(at_x, at_y));
  ASSERT_TRUE(GtkSession::run_until([&] { return !events.web_cmds.empty(); }, 20s));

  const std::array<GbkString, 6> expected = {
      gbk("Dragon's Gate 龙门"),        "42", "http://127.0.0.1:65530/list%201.txt",
      "http://127.0.0.1:65530/pkg.zip", "1",  "http://127.0.0.1:65530/list2.txt"};
  EXPECT_EQ(events.web_cmds.front(), expected);
  EXPECT_EQ(events.web_cmds.size(), 1u);
  // A javascript: link is no navigation: nothing more was asked.
  EXPECT_EQ(events.navigations.size(), 1u);
}

TEST_F(WebPages, WebCmdReadsEachArgumentAsStringWouldAndMissingOnesAsUndefined) {
  write_page("blank.html", page("blank", "", ""));
  load("file:///html/blank.html");
  ASSERT_TRUE(wait_until_ready(1));
  ASSERT_TRUE(wait_for_title("blank"));
  struct Case {
    const char* call;
    std::array<GbkString, 6> read;
  };
  const std::string u = "undefined";
  const std::vector<Case> cases = {
      {"WebCmd('a','b','c','d','e','f')", {"a", "b", "c", "d", "e", "f"}},
      {"WebCmd()", {u, u, u, u, u, u}},
      {"WebCmd(undefined, null, 0, 3.5, true, {})",
       {"undefined", "null", "0", "3.5", "true", "[object Object]"}},
      {"WebCmd('传奇世界')", {gbk("传奇世界"), u, u, u, u, u}},
      {"WebCmd('1','2','3','4','5','6','7')", {"1", "2", "3", "4", "5", "6"}},
      {"WebCmd('it\\'s', '\"q\"', 'a\\\\b', '', ' ', '%41')",
       {"it's", "\"q\"", "a\\b", "", " ", "%41"}},
  };
  for (const auto& c : cases) {
    const std::size_t before = events.web_cmds.size();
    run_script(c.call);
    ASSERT_TRUE(GtkSession::run_until([&] { return events.web_cmds.size() > before; }, 10s))
        << c.call;
    EXPECT_EQ(events.web_cmds.back(), c.read) << c.call;
  }
  // Only the bridge's own call counts: a message posted by hand is not a WebCmd.
  run_script("window.webkit.messageHandlers.webcmd.postMessage('not a call'); WebCmd('last')");
  ASSERT_TRUE(
      GtkSession::run_until([&] { return events.web_cmds.size() == cases.size() + 1; }, 10s));
  GtkSession::run_for(200ms);
  EXPECT_EQ(events.web_cmds.size(), cases.size() + 1);
  EXPECT_EQ(events.web_cmds.back()[0], "last");
}

TEST_F(WebPages, EveryNavigationIsAskedAndACancelledOneLeavesThePageAsItWas) {
  write_page(
      "links.html",
      page("links", "",
           "<a id=\"home\" href=\"http://127.0.0.1:65530/home\">home</a>"
           "<a id=\"popup\" href=\"http://127.0.0.1:65530/popup\" target=\"_blank\">popup</a>"
           "<a id=\"next\" href=\"second.html\">next</a>"));
  write_page("second.html", page("second", "", "second"));
  load("file:///html/links.html");
  ASSERT_TRUE(wait_until_ready(1));
  ASSERT_TRUE(wait_for_title("links"));

  // Links the core did not start: asked about, cancelled, and the page stays.
  run_script("document.getElementById('home').click()");
  ASSERT_TRUE(GtkSession::run_until([&] { return events.navigations.size() == 2; }, 10s));
  EXPECT_EQ(events.navigations.back(), "http://127.0.0.1:65530/home");
  run_script("document.getElementById('popup').click()");
  ASSERT_TRUE(GtkSession::run_until([&] { return events.navigations.size() == 3; }, 10s));
  EXPECT_EQ(events.navigations.back(), "http://127.0.0.1:65530/popup");
  run_script("location.href = 'http://127.0.0.1:65530/script'");
  ASSERT_TRUE(GtkSession::run_until([&] { return events.navigations.size() == 4; }, 10s));
  EXPECT_EQ(events.navigations.back(), "http://127.0.0.1:65530/script");
  GtkSession::run_for(300ms);
  EXPECT_EQ(title(), "links");
  EXPECT_EQ(events.documents_ready, 1);
  EXPECT_STREQ(webkit_web_view_get_uri(web()), "postern://html/links.html");

  // One the core allows goes ahead and reports ready.
  events.allow_next = true;
  run_script("document.getElementById('next').click()");
  ASSERT_TRUE(wait_until_ready(2));
  EXPECT_EQ(events.navigations.back(), "postern://html/second.html");
  EXPECT_TRUE(wait_for_title("second"));
}

TEST_F(WebPages, PagesSeePicturesOfTheHtmlFolderAndNoOtherFile) {
  // One small picture, inside the html folder (also in a sub-folder) and beside it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
  fs::create_directories(dir() / "html" / "sub");
  for (const fs::path& file :
       {dir() / "html" / "in.png", dir() / "html" / "sub" / "in.png", dir() / "outside.png"}) {
    ASSERT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS);
  }
  cairo_surface_destroy(surface);

  const std::string outside = "file://" + (dir() / "outside.png").string();
  write_page("pictures.html",
             page("waiting",
                  "<script>var marks = {};"
                  "function mark(key, value) { marks[key] = value;"
                  " if (Object.keys(marks).length == 4) document.title = Object.keys(marks)"
                  ".sort().map(function (k) { return k + '=' + marks[k]; }).join(','); }"
                  "</script>",
                  "<img src=\"in.png\" onload=\"mark('in','ok')\" onerror=\"mark('in','no')\">"
                  "<img src=\"sub\\in.png\" onload=\"mark('sub','ok')\" "
                  "onerror=\"mark('sub','no')\">"
                  "<img src=\"../outside.png\" onload=\"mark('up','ok')\" "
                  "onerror=\"mark('up','no')\">"
                  "<img src=\"" +
                      outside + "\" onload=\"mark('file','ok')\" onerror=\"mark('file','no')\">"));
  load("file:///html\\pictures.html");
  EXPECT_TRUE(wait_for_title("file=no,in=ok,sub=ok,up=no")) << title();
}

TEST_F(WebPages, AFailedLoadKeepsThePageShownAndIsNoDocumentReady) {
  write_page("games.html", page("first", "", "first"));
  load("file:///html/games.html");
  ASSERT_TRUE(wait_until_ready(1));
  ASSERT_TRUE(wait_for_title("first"));

  load("file:///html/missing.html");
  ASSERT_TRUE(GtkSession::run_until([&] { return events.navigations.size() == 2; }, 10s));
  GtkSession::run_until([&] { return !webkit_web_view_is_loading(web()); }, 10s);
  GtkSession::run_for(300ms);
  EXPECT_EQ(events.documents_ready, 1);
  EXPECT_EQ(title(), "first");

  // A page written again is read again, not taken from a cache.
  write_page("games.html", page("rebuilt", "", "rebuilt"));
  load("file:///html/games.html");
  ASSERT_TRUE(wait_until_ready(2));
  EXPECT_TRUE(wait_for_title("rebuilt"));
}

// The operator's statistics script comes from a host that may never answer: the page is ready
// once its document is parsed, not when every request has ended.
TEST_F(WebPages, APageIsReadyWhenItsDocumentIsParsedThoughAScriptHostNeverAnswers) {
  LoopbackPeer silent(LoopbackPeer::Mode::hold);
  const std::string statistics =
      "<script>(function () { var um = document.createElement('script');"
      " um.src = 'http://127.0.0.1:" +
      std::to_string(silent.port()) +
      "/z.js?id=1&async=1';"
      " var s = document.getElementsByTagName('script')[0];"
      " s.parentNode.insertBefore(um, s); })();</script>";
  write_page("games.html",
             page("games", "", "rows<span style=\"display:none\">" + statistics + "</span>"));
  load("file:///html/games.html");
  ASSERT_TRUE(GtkSession::run_until([&] { return silent.accepted() > 0; }, 20s))
      << "the statistics script was never asked for";
  EXPECT_TRUE(wait_until_ready(1)) << "no document ready while the script hangs";
  EXPECT_TRUE(webkit_web_view_is_loading(web())) << "the page is meant to be still loading";
  EXPECT_TRUE(wait_for_title("games"));
}

// Ready is told once for each load, and not for a page that never finishes parsing.
TEST_F(WebPages, DocumentReadyComesOncePerLoadAndNeverForADocumentStillBeingParsed) {
  LoopbackPeer silent(LoopbackPeer::Mode::hold);
  // A script in the head that never arrives holds the parser: this document is never ready.
  write_page("stuck.html", page("stuck",
                                "<script src=\"http://127.0.0.1:" + std::to_string(silent.port()) +
                                    "/held.js\"></script>",
                                "never parsed"));
  write_page("plain.html", page("plain", "", "plain"));

  load("file:///html/plain.html");
  ASSERT_TRUE(wait_until_ready(1));
  GtkSession::run_until([&] { return !webkit_web_view_is_loading(web()); }, 10s);
  GtkSession::run_for(300ms);
  EXPECT_EQ(events.documents_ready, 1) << "the end of the load is no second ready";

  load("file:///html/stuck.html");
  ASSERT_TRUE(GtkSession::run_until([&] { return silent.accepted() > 0; }, 20s));
  GtkSession::run_for(500ms);
  EXPECT_EQ(events.documents_ready, 1);

  // The launcher moves on: the next page is ready, once.
  load("file:///html/plain.html");
  ASSERT_TRUE(wait_until_ready(2));
  GtkSession::run_until([&] { return !webkit_web_view_is_loading(web()); }, 10s);
  GtkSession::run_for(300ms);
  EXPECT_EQ(events.documents_ready, 2);
}

// --- The navigation rule of the core in front of the real view ----------------------------------

// Pages on loopback: each path answers its page (or a redirect), and every request is counted.
class PageServer {
 public:
  PageServer() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      ++hits_[request.path];
      const auto redirect = redirects_.find(request.path);
      if (redirect != redirects_.end()) {
        response.set_redirect(redirect->second, 302);
        return;
      }
      const auto found = pages_.find(request.path);
      if (found == pages_.end()) {
        response.status = 404;
        return;
      }
      response.set_content(found->second, "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: requests wait in the queue until the loop takes them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void page(const std::string& path, std::string html) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(html);
  }
  void redirect(const std::string& path, const std::string& to) {
    std::lock_guard lock(mutex_);
    redirects_[path] = to;
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, int> hits_;
};

class RuledPages : public WebPages {
 protected:
  void SetUp() override {
    WebPages::SetUp();
    events.rule = &rule;
    server.page("/target.html", page("target", "", "target"));
    server.page("/other.html", page("other", "", "other"));
  }

  // As the core loads: the address is approved, then loaded.
  void launcher_load(const std::string& url) {
    rule.approve(url);
    ui.load_url(url);
  }

  NavigationRule rule;
  PageServer server;
};

TEST_F(RuledPages, APageThatKeepsNavigatingNeverTakesTheLaunchersApproval) {
  server.page("/loop.html", page("loop",
                                 "<script>var n = 0; setInterval(function () {"
                                 " location.href = '" +
                                     server.url("/elsewhere") + "?' + (n++); }, 1);</script>",
                                 "loop"));
  constexpr int kTries = 20;
  int launcher_won = 0;
  for (int i = 0; i < kTries; ++i) {
    const int ready = events.documents_ready;
    launcher_load(server.url("/loop.html"));
    ASSERT_TRUE(wait_until_ready(ready + 1)) << "try " << i;
    GtkSession::run_for(30ms);  // the loop is running
    const std::string target = server.url("/target.html?try=" + std::to_string(i));
    launcher_load(target);
    // Under heavy load WebKit can still drop the launcher's load when the page navigates at the
    // same instant; the launcher's start-page timer loads its page again until it is ready, so a
    // second load of the same address, as that timer makes, must then win. The page itself never
    // gets anywhere (checked below).
    bool shown = GtkSession::run_until([&] { return title() == "target"; }, 5s);
    if (!shown) {
      launcher_load(target);
      shown = GtkSession::run_until([&] { return title() == "target"; }, 20s);
    }
    if (shown) {
      ++launcher_won;
    } else {
      ADD_FAILURE() << "try " << i << ": " << title() << " " << webkit_web_view_get_uri(web())
                    << " loading " << webkit_web_view_is_loading(web());
    }
  }
  EXPECT_EQ(launcher_won, kTries);
  EXPECT_EQ(server.hits("/elsewhere"), 0);
  EXPECT_TRUE(events.handed_to_browser.empty());
}

TEST_F(RuledPages, TwoLauncherLoadsCloseTogetherShowTheSecond) {
  launcher_load(server.url("/other.html"));
  launcher_load(server.url("/target.html"));
  ASSERT_TRUE(wait_until_ready(1));
  EXPECT_TRUE(wait_for_title("target"));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(web())), server.url("/target.html"));
  EXPECT_TRUE(events.handed_to_browser.empty());
}

TEST_F(RuledPages, ARedirectOfTheLaunchersLoadGoesAheadInTheView) {
  server.redirect("/moved", "/target.html");
  launcher_load(server.url("/moved"));
  ASSERT_TRUE(wait_until_ready(1));
  EXPECT_TRUE(wait_for_title("target"));
  ASSERT_GE(events.asked.size(), 2u);
  EXPECT_TRUE(events.asked.back().redirect);
  EXPECT_TRUE(events.handed_to_browser.empty());
}

TEST_F(RuledPages, FramesAndScriptsThatNavigateWithoutAClickOpenNothing) {
  server.page("/frame.html", page("frame", "", "frame"));
  write_page("busy.html",
             page("busy",
                  "<script>var n = 0; addEventListener('DOMContentLoaded', function () {"
                  " var link = document.getElementById('home');"
                  " setInterval(function () {"
                  "  n++; link.href = '" +
                      server.url("/clicked") +
                      "?' + n; link.click();"
                      "  window.open('" +
                      server.url("/popup") +
                      "?' + n);"
                      "  document.getElementById('frame').src = '" +
                      server.url("/framed") +
                      "?' + n;"
                      "  if (n % 2) location.href = '" +
                      server.url("/script") +
                      "?' + n;"
                      " }, 2); });</script>",
                  "<a id=\"home\" href=\"#\">home</a><iframe id=\"frame\" src=\"" +
                      server.url("/frame.html") + "\"></iframe>"));
  launcher_load("file:///html/busy.html");
  ASSERT_TRUE(wait_until_ready(1));
  ASSERT_TRUE(GtkSession::run_until([&] { return events.asked.size() > 300; }, 20s))
      << events.asked.size();
  GtkSession::run_for(1500ms);
  EXPECT_TRUE(events.handed_to_browser.empty()) << events.handed_to_browser.size();
  for (const char* path : {"/frame.html", "/framed", "/clicked", "/popup", "/script"}) {
    EXPECT_EQ(server.hits(path), 0) << path;
  }
  EXPECT_EQ(title(), "busy");
  EXPECT_EQ(events.documents_ready, 1);
}

TEST_F(RuledPages, APlayersClickOnAWebLinkGoesToTheBrowserOnce) {
  const std::string home = server.url("/home");
  write_page("link.html",
             page("link",
                  "<style>body{margin:0} a{position:fixed;left:0;top:0;right:0;bottom:0}</style>"
                  "<script>addEventListener('load', function () { requestAnimationFrame("
                  "function () { requestAnimationFrame(function () {"
                  " document.title += ' shown'; }); }); });"
                  "addEventListener('mousemove', function () {"
                  " if (document.title == 'link shown') document.title += ' hover'; });</script>",
                  "<a href=\"" + home + "\">home page</a>"));
  launcher_load("file:///html/link.html");
  ASSERT_TRUE(wait_until_ready(1));
  ASSERT_TRUE(wait_for_title("link shown"));
  ui.set_web_loading(false);
  GtkSession::settle();

  XSession x(GtkSession::display());
  int at_x = 0, at_y = 0;
  ASSERT_TRUE(GtkSession::centre_on_screen(view->web_view, at_x, at_y));
  ASSERT_TRUE(x.move_pointer(at_x, at_y));
  ASSERT_TRUE(GtkSession::run_until([&] { return title() == "link shown hover"; }));
  GtkSession::run_for(100ms);
  ASSERT_TRUE(x.click(at_x, at_y));
  ASSERT_TRUE(GtkSession::run_until([&] { return !events.handed_to_browser.empty(); }, 20s));
  GtkSession::run_for(300ms);
  EXPECT_EQ(events.handed_to_browser, std::vector<std::string>{home});
  ASSERT_FALSE(events.asked.empty());
  EXPECT_TRUE(events.asked.back().user_click);
  EXPECT_EQ(server.hits("/home"), 0);
  EXPECT_EQ(title(), "link shown hover");
}

}  // namespace
}  // namespace postern::testing
