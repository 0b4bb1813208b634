#include "e2e/stand_in_wm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace postern::testing {
namespace {

constexpr unsigned long kDesktop = 0x46535f;
constexpr unsigned long kIconFace = 0x20262f;
constexpr unsigned long kIconEdge = 0xc8ccd4;
constexpr unsigned long kIconText = 0xf0f0f0;
constexpr int kIconWidth = 150;
constexpr int kIconHeight = 26;
constexpr int kIconGap = 8;

// File-wide because an Xlib error handler is a plain function with no user data; it is set only
// while the constructor's handler is installed.
bool redirect_refused = false;

int note_refusal(Display*, XErrorEvent* error) {
  // Only BadAccess, the answer to a second redirect request, is noted; every other error in that
  // window is ignored.
  if (error->error_code == BadAccess) redirect_refused = true;
  return 0;
}

// Prefers _NET_WM_NAME as UTF8_STRING (at most 256 32-bit units) and falls back to WM_NAME. Any
// title with a byte outside 0x20..0x7e, such as a UTF-8 Chinese title, or an empty title comes
// back as "(window)".
std::string title_of(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 256, False, utf8, &type, &format, &count,
                         &remaining, &data) == Success &&
      data != nullptr && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  // Freed whenever Xlib handed back data, even when the format test rejected it.
  if (data != nullptr) XFree(data);
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
      title = name;
      XFree(name);
    }
  }
  // The core font draws ASCII only.
  const bool ascii = std::all_of(title.begin(), title.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  return ascii && !title.empty() ? title : "(window)";
}

}  // namespace

StandInWindowManager::StandInWindowManager(const std::string& display, bool desktop)
    : display_(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {
  if (display_ == nullptr) return;
  const Window root = DefaultRootWindow(display_);
  // Only one client can have the redirection: a refusal comes back as an error.
  XSync(display_, False);
  redirect_refused = false;
  const auto previous = XSetErrorHandler(note_refusal);
  XSelectInput(display_, root, SubstructureRedirectMask | SubstructureNotifyMask);
  // Waits for the server to process the request, so a BadAccess reaches note_refusal before the
  // previous handler is put back.
  XSync(display_, False);
  XSetErrorHandler(previous);
  if (redirect_refused) {
    XCloseDisplay(display_);
    // With display_ null, ok() reports false and every other member returns early or is not
    // reached.
    display_ = nullptr;
    return;
  }
  if (desktop) {
    XSetWindowBackground(display_, root, kDesktop);
    XClearWindow(display_, root);
  }
  XSync(display_, False);
}

StandInWindowManager::~StandInWindowManager() {
  if (display_ == nullptr) return;
  // The iconified windows come back as the manager goes, as a real manager leaves them.
  while (!icons_.empty()) map(icons_.back().client);
  XCloseDisplay(display_);
}

int StandInWindowManager::connection() const {
  // -1 when the display was never opened or the redirect was refused.
  return display_ != nullptr ? ConnectionNumber(display_) : -1;
}

void StandInWindowManager::handle_events() {
  if (display_ == nullptr) return;
  const Atom change_state = XInternAtom(display_, "WM_CHANGE_STATE", False);
  // XPending does not block, so only what is already queued is handled and the call returns to the
  // caller's poll loop.
  while (XPending(display_) > 0) {
    XEvent event{};
    XNextEvent(display_, &event);
    switch (event.type) {
      case MapRequest:
        // A map request is granted at once, raised, and the client's WM_STATE set to normal; any
        // icon it had is dropped.
        map(event.xmaprequest.window);
        break;
      case ConfigureRequest: {
        const XConfigureRequestEvent& request = event.xconfigurerequest;
        XWindowChanges changes{};
        changes.x = request.x;
        changes.y = request.y;
        changes.width = request.width;
        changes.height = request.height;
        changes.border_width = request.border_width;
        changes.sibling = request.above;
        changes.stack_mode = request.detail;
        // Each configure request is granted exactly as asked: value_mask picks which of the copied
        // fields apply, and no frame or offset is added.
        XConfigureWindow(display_, request.window, static_cast<unsigned>(request.value_mask),
                         &changes);
        break;
      }
      case ClientMessage:
        // A client asks to be iconified by sending WM_CHANGE_STATE with IconicState in data.l[0];
        // the request is recorded before it is carried out.
        if (event.xclient.message_type == change_state && event.xclient.data.l[0] == IconicState) {
          iconify_asked.push_back(event.xclient.window);
          iconify(event.xclient.window);
        }
        break;
      case DestroyNotify:
        // For a window that has no icon, forget_icon does nothing.
        forget_icon(event.xdestroywindow.window);
        break;
      case Expose:
        for (const Icon& icon : icons_) {
          // Only the last Expose of a series (count 0) redraws, and it redraws the whole title.
          if (icon.window == event.xexpose.window && event.xexpose.count == 0) draw_icon(icon);
        }
        break;
      case ButtonPress:
        // A click on an icon brings its window back.
        for (const Icon& icon : icons_) {
          if (icon.window == event.xbutton.window) {
            map(icon.client);
            // map() erases from icons_ through forget_icon, so the loop must stop here rather than
            // keep iterating the changed vector.
            break;
          }
        }
        break;
      default:
        break;
    }
  }
  // Sends the requests made while handling, so their effects reach the server before the caller
  // waits again.
  XSync(display_, False);
}

void StandInWindowManager::iconify(unsigned long client) {
  XUnmapWindow(display_, client);
  set_state(client, IconicState);
  // A second iconify of the same client only unmaps it again and keeps its one box.
  if (std::any_of(icons_.begin(), icons_.end(),
                  [client](const Icon& icon) { return icon.client == client; })) {
    return;
  }
  Icon icon;
  icon.client = client;
  icon.title = title_of(display_, client);
  XSetWindowAttributes attributes{};
  // Override-redirect, so mapping the box does not come back to this manager as a MapRequest.
  attributes.override_redirect = True;
  attributes.background_pixel = kIconFace;
  attributes.border_pixel = kIconEdge;
  attributes.event_mask = ExposureMask | ButtonPressMask;
  // Created at (0,0); place_icons moves it into its slot before it is mapped.
  icon.window =
      XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kIconWidth, kIconHeight, 1,
                    CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
  icons_.push_back(icon);
  place_icons();
  XMapWindow(display_, icon.window);
}

void StandInWindowManager::map(unsigned long client) {
  forget_icon(client);
  XMapRaised(display_, client);
  set_state(client, NormalState);
}

void StandInWindowManager::forget_icon(unsigned long client) {
  const auto found = std::find_if(icons_.begin(), icons_.end(),
                                  [client](const Icon& icon) { return icon.client == client; });
  if (found == icons_.end()) return;
  XDestroyWindow(display_, found->window);
  icons_.erase(found);
  // The remaining boxes close the gap: boxes at x 8, 166 and 324 become 8 and 166 once the first
  // goes.
  place_icons();
}

void StandInWindowManager::draw_icon(const Icon& icon) {
  GC gc = XCreateGC(display_, icon.window, 0, nullptr);
  XSetForeground(display_, gc, kIconText);
  // The title is drawn at (10,17) inside the 26-pixel-high box and cut to 22 characters.
  XDrawString(display_, icon.window, gc, 10, 17, icon.title.c_str(),
              static_cast<int>(std::min<std::size_t>(icon.title.size(), 22)));
  XFreeGC(display_, gc);
}

void StandInWindowManager::place_icons() {
  // Boxes sit 8 pixels above the screen's bottom edge (y = 800 - 26 - 8 = 766 on an 800-high
  // screen), 158 pixels apart from x = 8.
  const int bottom = DisplayHeight(display_, DefaultScreen(display_));
  int left = kIconGap;
  for (const Icon& icon : icons_) {
    XMoveWindow(display_, icon.window, left, bottom - kIconHeight - kIconGap);
    left += kIconWidth + kIconGap;
  }
}

void StandInWindowManager::set_state(unsigned long client, long state) {
  const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
  // WM_STATE is two 32-bit items, the state and an icon window (None here); Xlib takes format-32
  // data as an array of long.
  const long value[2] = {state, None};
  XChangeProperty(display_, client, wm_state, wm_state, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value), 2);
}

}  // namespace postern::testing
