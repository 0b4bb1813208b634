#pragma once
// The notice window: the one place where the launcher tells the player how an action went. It
// is owned by the main window, created hidden with it, and never modal: the main window goes on
// working while it shows. It has a message and one button; the button, its close control and
// the keys Space and Enter close it.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>

namespace postern::gtk {

inline constexpr int kNoticeWidth = 360;
inline constexpr int kNoticeHeight = 180;
// The one button's left edge, which centres it.
inline constexpr int kNoticeButtonLeft = 141;

class NoticeWindow {
 public:
  // Created hidden, owned by `owner`, and destroyed with it.
  explicit NoticeWindow(GtkWindow* owner);
  NoticeWindow(const NoticeWindow&) = delete;
  NoticeWindow& operator=(const NoticeWindow&) = delete;
  ~NoticeWindow();

  // Shows `text` (UTF-8), centred over the owner; while it shows already, only the text changes.
  void show(const std::string& text);
  // Hides the window; `on_closed` (see set_on_closed) follows when it showed.
  void close();
  bool visible() const;
  // What runs after the window has closed; empty: nothing.
  void set_on_closed(std::function<void()> on_closed) { on_closed_ = std::move(on_closed); }

  GtkWidget* window() const { return window_; }
  GtkWidget* label() const { return label_; }
  GtkWidget* button() const { return button_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data);
  static void on_button(GtkButton*, gpointer data);

  GtkWindow* owner_;
  GtkWidget* window_ = nullptr;
  GtkWidget* label_ = nullptr;
  GtkWidget* button_ = nullptr;
  std::function<void()> on_closed_;
};

}  // namespace postern::gtk
