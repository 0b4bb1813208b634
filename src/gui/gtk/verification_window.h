#pragma once
// The verification picture window of account mode 2: under a header strip with its title and
// close control, the picture the login server sent, the regions the player has chosen drawn on it
// as numbered rectangles, a line that says how to choose, and the confirm and cancel buttons; the
// core's layout places them in the pixels under the header. A press of the primary mouse button
// on the picture chooses (on_choose), one of the secondary button takes a choice back
// (on_unchoose), both at the picture's own pixels. Cancel and the close controls (the header's
// and the window manager's) only report on_close; the core takes the window away (without events
// the window closes itself). Modal over the main
// window while it shows; made once, hidden, owned by the main window. UI thread.
#include <gtk/gtk.h>

#include <vector>

#include "gui/gtk/account_form.h"
#include "ui/password_views.h"

namespace postern::gtk {

class GtkVerificationWindow : public VerificationView {
 public:
  explicit GtkVerificationWindow(GtkWindow* owner);
  ~GtkVerificationWindow() override;

  void set_events(VerificationEvents* events) override { events_ = events; }
  // Reads any image format GdkPixbuf reads.
  PictureSize set_picture(ByteView image) override;
  void set_layout(const VerificationLayout& layout) override;
  // Centred over the main window while it shows (else on the screen).
  void show_window() override;
  void close_window() override;
  void draw_regions(const std::vector<VerificationRegion>& regions) override;

  // For the tests and the screenshots.
  GtkWidget* window() const { return parts_.window; }
  GtkWidget* picture() const { return picture_; }
  GtkWidget* confirm() const { return confirm_; }
  GtkWidget* cancel() const { return cancel_; }
  GtkWidget* close_control() const { return parts_.close_button; }
  const std::vector<VerificationRegion>& drawn_regions() const { return regions_; }
  bool has_picture() const { return pixbuf_ != nullptr; }

 private:
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_draw(GtkWidget* area, cairo_t* cr, gpointer data);
  static void on_confirm(GtkButton*, gpointer data);
  static void on_cancel(GtkButton*, gpointer data);
  static gboolean on_close_control(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  void close_requested();

  GtkWindow* owner_;
  VerificationEvents* events_ = nullptr;
  AccountWindowParts parts_;
  GtkWidget* picture_ = nullptr;  // drawing area, exactly the picture's size
  GtkWidget* hint_ = nullptr;
  GtkWidget* confirm_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  GdkPixbuf* pixbuf_ = nullptr;
  std::vector<VerificationRegion> regions_;
  VerificationLayout layout_;
};

}  // namespace postern::gtk
