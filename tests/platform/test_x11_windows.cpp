// Counting top-level windows by title, with real X11 windows on a private Xvfb: made and titled
// here through Xlib the way programs and window managers do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "e2e/x_server.h"
#include "platform/linux/linux_platform.h"
#include "support/scoped_env.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace postern {
namespace {

using testing::ScopedEnv;

// "热血传奇 - S1" in UTF-8 (as a program sets its title) and in GBK (as the launcher asks for it).
constexpr char kTitleUtf8[] = "\xE7\x83\xAD\xE8\xA1\x80\xE4\xBC\xA0\xE5\xA5\x87 - S1";
constexpr char kTitleGbk[] = "\xC8\xC8\xD1\xAA\xB4\xAB\xC6\xE6 - S1";

class WindowTitles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::XServer;
    if (!server_->start()) return;
    display_ = XOpenDisplay(server_->display().c_str());
  }
  static void TearDownTestSuite() {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(display_, nullptr) << "no private X server";
    display_env_ = std::make_unique<ScopedEnv>("DISPLAY", server_->display());
  }
  void TearDown() override {
    for (auto window = made_.rbegin(); window != made_.rend(); ++window) {
      XDestroyWindow(display_, *window);
    }
    XSync(display_, False);
    display_env_.reset();
  }

  // A window below `parent` (the root: a top-level window), mapped unless told otherwise.
  Window make(Window parent = 0, bool mapped = true) {
    if (parent == 0) parent = DefaultRootWindow(display_);
    const Window window = XCreateSimpleWindow(display_, parent, 10, 10, 200, 100, 0, 0, 0);
    if (mapped) XMapWindow(display_, window);
    made_.push_back(window);
    return window;
  }
  void set_net_wm_name(Window window, const std::string& utf8) {
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
  }
  // WM_NAME as a STRING: Latin-1.
  void set_wm_name(Window window, const std::string& latin1) {
    XChangeProperty(display_, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1.data()),
                    static_cast<int>(latin1.size()));
  }
  // What a window manager puts on the windows it manages.
  void set_wm_state(Window window) {
    const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
    const long state[2] = {NormalState, None};
    XChangeProperty(display_, window, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state), 2);
  }
  int count(GbkView title) {
    XSync(display_, False);
    return platform_.count_windows_titled(title);
  }

  static testing::XServer* server_;
  static Display* display_;
  std::unique_ptr<ScopedEnv> display_env_;
  std::vector<Window> made_;
  LinuxPlatform platform_;
};

testing::XServer* WindowTitles::server_ = nullptr;
Display* WindowTitles::display_ = nullptr;

TEST_F(WindowTitles, CountsTopLevelWindowsWhoseTitleInGbkIsEqual) {
  EXPECT_EQ(count(kTitleGbk), 0);
  set_net_wm_name(make(), kTitleUtf8);
  EXPECT_EQ(count(kTitleGbk), 1);
  set_net_wm_name(make(), kTitleUtf8);
  // Hidden windows are listed among the top-level windows as well.
  set_net_wm_name(make(0, false), kTitleUtf8);
  EXPECT_EQ(count(kTitleGbk), 3);

  // Exactly equal: not a prefix, not another case, not the UTF-8 bytes themselves.
  set_net_wm_name(make(), std::string(kTitleUtf8) + " ");
  EXPECT_EQ(count("\xC8\xC8\xD1\xAA\xB4\xAB\xC6\xE6"), 0);
  EXPECT_EQ(count("\xC8\xC8\xD1\xAA\xB4\xAB\xC6\xE6 - s1"), 0);
  EXPECT_EQ(count(kTitleUtf8), 0);
  EXPECT_EQ(count(kTitleGbk), 3);

  // A titled window inside another is no top-level window.
  set_net_wm_name(make(made_.front()), kTitleUtf8);
  EXPECT_EQ(count(kTitleGbk), 3);
}

TEST_F(WindowTitles, TheUtf8TitleComesBeforeWmNameWhichCountsWithout) {
  const Window both = make();
  set_net_wm_name(both, "Mir Client");
  set_wm_name(both, "Old Name");
  const Window legacy = make();
  set_wm_name(legacy, "Caf\xE9 Legend");  // Latin-1
  EXPECT_EQ(count("Mir Client"), 1);
  EXPECT_EQ(count("Old Name"), 0);
  EXPECT_EQ(count("Caf\xA8\xA6 Legend"), 1);  // "é" in GBK
}

TEST_F(WindowTitles, UnderAWindowManagerTheClientWindowInsideTheFrameCounts) {
  // A manager's frame: a top-level window without WM_STATE, the program's window inside it with
  // its title and WM_STATE. Some managers title the frame as well; the window still counts once.
  const Window frame = make();
  const Window decoration = make(frame);
  const Window client = make(frame);
  set_net_wm_name(client, kTitleUtf8);
  set_wm_state(client);
  set_net_wm_name(decoration, kTitleUtf8);
  EXPECT_EQ(count(kTitleGbk), 1);

  const Window titled_frame = make();
  set_net_wm_name(titled_frame, kTitleUtf8);
  const Window inner = make(make(titled_frame));
  set_net_wm_name(inner, "Other");
  set_wm_state(inner);
  EXPECT_EQ(count(kTitleGbk), 1);
  EXPECT_EQ(count("Other"), 1);

  // A managed window straight under the root (a manager that does not reparent).
  const Window unframed = make();
  set_net_wm_name(unframed, kTitleUtf8);
  set_wm_state(unframed);
  EXPECT_EQ(count(kTitleGbk), 2);
}

TEST_F(WindowTitles, WithoutADisplayThereAreNoWindows) {
  set_net_wm_name(make(), kTitleUtf8);
  XSync(display_, False);
  {
    ScopedEnv none("DISPLAY", std::nullopt);
    LinuxPlatform platform;
    EXPECT_EQ(platform.count_windows_titled(kTitleGbk), 0);
  }
  {
    ScopedEnv gone("DISPLAY", ":999");
    LinuxPlatform platform;
    EXPECT_EQ(platform.count_windows_titled(kTitleGbk), 0);
  }
  EXPECT_EQ(count(kTitleGbk), 1);
}

}  // namespace
}  // namespace postern
