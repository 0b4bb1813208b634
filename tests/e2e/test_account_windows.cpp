// The four account windows of the GTK front end in this process, on a private X server, over the
// main window in the launcher's skin: driven through their views as the core drives them and with
// the X server's keyboard and pointer as a player does, checking what comes back through the
// views and their events. With POSTERN_SCREENSHOTS=DIR, the suite's screenshot case saves
// DIR/registration-window.png, DIR/password-change-window.png,
// DIR/password-recovery-window.png and DIR/verification-window.png.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "account/verification.h"
#include "base/text_codecs.h"
#include "e2e/gtk_session.h"
#include "e2e/xwin.h"
#include "gui/gtk/account_windows.h"
#include "gui/gtk/gtk_ui.h"
#include "gui/gtk/main_window_view.h"

namespace postern::testing {
namespace {

using namespace std::chrono_literals;

// Converts a UTF-8 literal to the GBK bytes that the views read and write.
GbkString gbk(const char* utf8) {
  return utf8_to_gbk(Utf8View(utf8));
}

struct RecordedRegistration : RegistrationEvents {
  int submits = 0, ticks = 0, user_links = 0, privacy_links = 0, closes = 0;
  void on_submit() override { ++submits; }
  void on_agreement_clicked() override { ++ticks; }
  void on_user_agreement_link() override { ++user_links; }
  void on_privacy_link() override { ++privacy_links; }
  void on_close() override { ++closes; }
};

// One recorder serves both password windows: each override stands for the same-named member of
// both bases.
struct RecordedForm : PasswordChangeEvents, PasswordRecoveryEvents {
  int submits = 0, closes = 0;
  void on_submit() override { ++submits; }
  void on_close() override { ++closes; }
};

// choose is true for an on_choose report and false for an on_unchoose; the defaulted == lets whole
// vectors of presses be compared.
struct Press {
  bool choose;
  int x, y;
  bool operator==(const Press&) const = default;
};

struct RecordedVerification : VerificationEvents {
  std::vector<Press> presses;
  int confirms = 0, closes = 0;
  void on_choose(int x, int y) override { presses.push_back({true, x, y}); }
  void on_unchoose(int x, int y) override { presses.push_back({false, x, y}); }
  void on_confirm() override { ++confirms; }
  void on_close() override { ++closes; }
};

// An image file's bytes: a PNG of width x height, drawn by `paint` (a plain colour if empty).
Bytes png_bytes(int width, int height, const std::function<void(cairo_t*)>& paint = {}) {
  // With no painter, the image is filled with (0.1, 0.3, 0.5), a colour whose blue outweighs its
  // red; the verification test relies on that.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  if (paint) {
    paint(cr);
  } else {
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.5);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  Bytes bytes;
  cairo_surface_write_to_png_stream(
      surface,
      +[](void* data, const unsigned char* chunk, unsigned int length) {
        auto* out = static_cast<Bytes*>(data);
        out->insert(out->end(), chunk, chunk + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

// The colour of one pixel of what `widget` draws, as 0xRRGGBB.
unsigned pixel_of(GtkWidget* widget, int x, int y) {
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  // Draws the widget at its allocated size into an off-screen surface. RGB24 stores each pixel in
  // 32 bits with the top byte unused, hence the 0xFFFFFF mask; row y starts y * stride bytes in.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* row =
      cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  const unsigned value = reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFFu;
  cairo_surface_destroy(surface);
  return value;
}

int fixed_x(GtkWidget* widget) {
  int x = 0;
  // Reads the "x" child property of the widget's parent, so it only gives a position when that
  // parent is a container with such a property, as a fixed layout has.
  gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget, "x", &x, nullptr);
  return x;
}

int fixed_y(GtkWidget* widget) {
  int y = 0;
  gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget, "y", &y, nullptr);
  return y;
}

// The caption on the left of a form's entry, on the same row.
std::string caption_of(GtkWidget* entry) {
  std::string caption;
  // Scans the entry's siblings for labels on the same y and further left; when several match, the
  // last in child order wins, and "" means none.
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(entry)));
  for (GList* child = children; child != nullptr; child = child->next) {
    GtkWidget* widget = GTK_WIDGET(child->data);
    if (GTK_IS_LABEL(widget) && fixed_y(widget) == fixed_y(entry) &&
        fixed_x(widget) < fixed_x(entry)) {
      caption = gtk_label_get_text(GTK_LABEL(widget));
    }
  }
  g_list_free(children);
  return caption;
}

class AccountWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp order matters: the skin is attached and the main window shown and mapped (waiting up
    // to 10 s) before the account windows are made owned by it.
    ASSERT_TRUE(GtkSession::ready()) << "no display for GTK";
    ASSERT_TRUE(x.ok());
    ui.attach_skin(std::string(POSTERN_SOURCE_DIR) + "/resources/skin/skin.css");
    ui.set_caption("Postern");
    ui.show_main_window();
    main = ui.widgets()->window;
    GtkSession::run_until([&] { return gtk_widget_get_mapped(main) != 0; }, 10s);
    accounts = std::make_unique<gtk::GtkAccountWindows>(GTK_WINDOW(main));
  }
  // The account windows go in TearDown, while the main window and the GTK view still exist.
  void TearDown() override { accounts.reset(); }

  // Shows a window and waits until it is on the screen.
  static void wait_mapped(GtkWidget* window) {
    // After mapping, another 100 ms lets the first frames be drawn before a test clicks or reads
    // pixels.
    GtkSession::run_until([&] { return gtk_widget_get_mapped(window) != 0; }, 10s);
    GtkSession::run_for(100ms);
    ASSERT_TRUE(gtk_widget_get_mapped(window));
  }

  // A player's click in the middle of a widget (see MainWindowControls::click).
  void click(GtkWidget* widget) { click_at(widget, -1, -1, 1); }
  // ... or at (inside_x, inside_y) of it with `button`.
  void click_at(GtkWidget* widget, int inside_x, int inside_y, unsigned button) {
    // Layout is settled first so the screen point is taken from current positions; a negative
    // inside_x means the widget's centre.
    GtkSession::settle();
    int at_x = 0, at_y = 0;
    const bool shown = inside_x < 0
                           ? GtkSession::centre_on_screen(widget, at_x, at_y)
                           : GtkSession::point_on_screen(widget, inside_x, inside_y, at_x, at_y);
    ASSERT_TRUE(shown);
    // The pointer moves first and rests 100 ms so the widget sees it enter, then the click is
    // followed by 150 ms for the handlers to run.
    ASSERT_TRUE(x.move_pointer(at_x, at_y));
    GtkSession::run_for(100ms);
    ASSERT_TRUE(x.click_button(at_x, at_y, button));
    GtkSession::run_for(150ms);
  }

  // The X window of a shown account window, found by its title as a player's tools would.
  unsigned long xid(GtkWidget* window) {
    // Exactly one X window with this title is expected; 0 is returned when none is found.
    const std::vector<TopWindow> found = x.windows_titled(gtk_window_get_title(GTK_WINDOW(window)));
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? 0 : found.front().id;
  }

  // Types into the window that holds `entry`, which has the focus there.
  void type(GtkWidget* entry, const char* utf8) {
    GtkWidget* window = gtk_widget_get_toplevel(entry);
    // Keys go to the toplevel's X window, reaching the entry that has the focus there; the waits
    // then let GTK process them before the text is read.
    ASSERT_TRUE(x.type_text(xid(window), utf8));
    GtkSession::run_until(
        [&] { return gtk_window_get_focus(GTK_WINDOW(window)) == entry; }, 2s);
    GtkSession::run_for(250ms);
  }

  // Closes the window as a window manager's close button does.
  void close_by_manager(GtkWidget* window) {
    ASSERT_TRUE(x.close(xid(window)));
    GtkSession::run_for(200ms);
  }

  // Members are built in this order: the X session on the test's display, then the loop, which the
  // main window view takes.
  XSession x{GtkSession::display()};
  gtk::GtkLoopService loop;
  gtk::GtkMainWindowView ui{loop};
  GtkWidget* main = nullptr;
  std::unique_ptr<gtk::GtkAccountWindows> accounts;
};

TEST_F(AccountWindows, AreMadeHiddenAndOwnedByTheMainWindow) {
  const std::vector<GtkWidget*> windows = {
      accounts->registration().window(), accounts->password_change().window(),
      accounts->password_recovery().window(), accounts->verification().window()};
  for (GtkWidget* window : windows) {
    EXPECT_FALSE(gtk_widget_get_visible(window)) << gtk_widget_get_name(window);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(window)), GTK_WINDOW(main));
    EXPECT_TRUE(gtk_window_get_destroy_with_parent(GTK_WINDOW(window)));
  }
  // Of the four windows, only the verification window is required to be modal.
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(accounts->verification().window())));
  EXPECT_FALSE(accounts->any_form_visible());
  accounts->password_recovery().show_window();
  EXPECT_TRUE(accounts->any_form_visible());
  accounts->password_recovery().hide_window();
  EXPECT_FALSE(accounts->any_form_visible());
}

TEST_F(AccountWindows, EveryFieldSitsBesideItsCaption) {
  gtk::GtkRegistrationWindow& registration = accounts->registration();
  gtk::GtkPasswordChangeWindow& change = accounts->password_change();
  gtk::GtkPasswordRecoveryWindow& recovery = accounts->password_recovery();
  // Captions are compared exactly, ideographic spaces included.
  const std::vector<std::pair<GtkWidget*, std::string>> fields = {
      {registration.entry(RegistrationField::account), "账　　号"},
      {registration.entry(RegistrationField::password), "密　　码"},
      {registration.entry(RegistrationField::password_confirmation), "确认密码"},
      {registration.entry(RegistrationField::full_name), "真实姓名"},
      {registration.entry(RegistrationField::identity_card), "身份证号"},
      {registration.entry(RegistrationField::birth_date), "出生日期"},
      {registration.entry(RegistrationField::question1), "密保问题一"},
      {registration.entry(RegistrationField::answer1), "密保答案一"},
      {registration.entry(RegistrationField::question2), "密保问题二"},
      {registration.entry(RegistrationField::answer2), "密保答案二"},
      {change.entry(PasswordChangeField::account), "账　　号"},
      {change.entry(PasswordChangeField::old_password), "原密码"},
      {change.entry(PasswordChangeField::new_password), "新密码"},
      {change.entry(PasswordChangeField::confirmation), "确认新密码"},
      {recovery.entry(PasswordRecoveryField::account), "账　　号"},
      {recovery.entry(PasswordRecoveryField::birth_date), "出生日期"},
      {recovery.entry(PasswordRecoveryField::question1), "密保问题一"},
      {recovery.entry(PasswordRecoveryField::answer1), "密保答案一"},
      {recovery.entry(PasswordRecoveryField::question2), "密保问题二"},
      {recovery.entry(PasswordRecoveryField::answer2), "密保答案二"},
  };
  for (const auto& [entry, caption] : fields) EXPECT_EQ(caption_of(entry), caption);
}

TEST_F(AccountWindows, RegistrationFieldsCarryGbkBothWaysAndTakeTypedText) {
  gtk::GtkRegistrationWindow& view = accounts->registration();
  constexpr std::array kFields = {
      RegistrationField::account,   RegistrationField::password,
      RegistrationField::password_confirmation, RegistrationField::full_name,
      RegistrationField::identity_card,         RegistrationField::birth_date,
      RegistrationField::question1, RegistrationField::answer1,
      RegistrationField::question2, RegistrationField::answer2};
  // Each field its own text, so a field read from the wrong entry shows.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    // Each field gets "传奇" plus its index, so two fields swapped would read back each other's
    // number.
    view.set_field_text(kFields[i], gbk(("传奇" + std::to_string(i)).c_str()));
  }
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    EXPECT_EQ(view.field_text(kFields[i]), gbk(("传奇" + std::to_string(i)).c_str())) << i;
  }
  for (RegistrationField field : kFields) {
    // Only the password and confirmation entries hide their text.
    const bool secret = field == RegistrationField::password ||
                        field == RegistrationField::password_confirmation;
    EXPECT_EQ(gtk_entry_get_visibility(GTK_ENTRY(view.entry(field))), !secret);
  }

  view.show_centred();
  wait_mapped(view.window());
  struct Typed {
    RegistrationField field;
    const char* keys;
    const char* read;
  };
  // Typed through the X keyboard, non-ASCII included, and expected back as the same text in GBK.
  const Typed typed[] = {
      {RegistrationField::account, "Player_01", "Player_01"},
      {RegistrationField::full_name, "李四", "李四"},
      {RegistrationField::answer2, "Mir 2 传奇", "Mir 2 传奇"},
  };
  for (const Typed& one : typed) {
    // Emptied first, so the read-back holds only the typed keys.
    view.set_field_text(one.field, "");
    click(view.entry(one.field));
    type(view.entry(one.field), one.keys);
    EXPECT_EQ(view.field_text(one.field), gbk(one.read)) << one.keys;
  }
}

TEST_F(AccountWindows, PasswordLimitsCutTypedAndSetText) {
  gtk::GtkRegistrationWindow& registration = accounts->registration();
  // With a limit of 10, the 12 typed letters keep their first 10, "abcdefghij".
  registration.set_password_limit(10);
  registration.show_centred();
  wait_mapped(registration.window());
  click(registration.entry(RegistrationField::password));
  type(registration.entry(RegistrationField::password), "abcdefghijkl");
  EXPECT_EQ(registration.field_text(RegistrationField::password), "abcdefghij");
  registration.set_password_limit(16);
  // The limit counts characters, not GBK bytes: with 16, "密码密码1234567890abc" (4 + 13 characters)
  // keeps 4 + 12, though in GBK that is 20 bytes.
  registration.set_field_text(RegistrationField::password_confirmation, gbk("密码密码1234567890abc"));
  EXPECT_EQ(registration.field_text(RegistrationField::password_confirmation),
            gbk("密码密码1234567890ab"));
  // The limit is the password fields' alone.
  registration.set_field_text(RegistrationField::answer1, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(registration.field_text(RegistrationField::answer1), "abcdefghijklmnopqrstuvwxyz");
  registration.hide();

  gtk::GtkPasswordChangeWindow& change = accounts->password_change();
  change.set_password_limit(10);
  change.centre_window();
  change.show_window();
  wait_mapped(change.window());
  struct Typed {
    PasswordChangeField field;
    const char* keys;
  };
  // Under a limit of 10, the account keeps all 13 characters, while "oldpassword12" becomes
  // "oldpasswor" and "新密码123456789" becomes "新密码1234567" (3 + 7 characters).
  for (const Typed& one : {Typed{PasswordChangeField::account, "Player_012345"},
                           Typed{PasswordChangeField::old_password, "oldpassword12"},
                           Typed{PasswordChangeField::new_password, "新密码123456789"},
                           Typed{PasswordChangeField::confirmation, "x"}}) {
    click(change.entry(one.field));
    type(change.entry(one.field), one.keys);
  }
  const PasswordChangeForm form = change.form();
  EXPECT_EQ(form.account, "Player_012345");
  EXPECT_EQ(form.old_password, "oldpasswor");
  EXPECT_EQ(form.new_password, gbk("新密码1234567"));
  EXPECT_EQ(form.confirmation, "x");
}

TEST_F(AccountWindows, FocusSelectsTheWholeTextOnlyWhenAsked) {
  gtk::GtkRegistrationWindow& view = accounts->registration();
  view.show_centred();
  wait_mapped(view.window());
  GtkWidget* birth = view.entry(RegistrationField::birth_date);
  // "1990/13/1" is 9 characters, so a full selection runs from 0 to 9.
  view.set_field_text(RegistrationField::birth_date, "1990/13/1");
  view.focus_field(RegistrationField::birth_date, true);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(view.window())), birth);
  int start = 0, end = 0;
  ASSERT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(birth), &start, &end));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 9);
  type(birth, "2000/1/1");  // replaces the selected text
  EXPECT_EQ(view.field_text(RegistrationField::birth_date), "2000/1/1");

  view.set_field_text(RegistrationField::account, "abc");
  // With false, the text is focused but not selected, so typing appends to it.
  view.focus_field(RegistrationField::account, false);
  GtkWidget* account = view.entry(RegistrationField::account);
  EXPECT_FALSE(gtk_editable_get_selection_bounds(GTK_EDITABLE(account), &start, &end));
  type(account, "d");  // goes to the end
  EXPECT_EQ(view.field_text(RegistrationField::account), "abcd");
  // Tab goes down the form, row by row.
  ASSERT_TRUE(x.press_key(xid(view.window()), XK_Tab));
  GtkWidget* password = view.entry(RegistrationField::password);
  GtkSession::run_until([&] { return gtk_window_get_focus(GTK_WINDOW(view.window())) == password; },
                        2s);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(view.window())), password);

  // The recovery window's selection for a birth date that does not pass.
  gtk::GtkPasswordRecoveryWindow& recovery = accounts->password_recovery();
  view.hide();
  recovery.show_window();
  wait_mapped(recovery.window());
  GtkWidget* recovery_birth = recovery.entry(PasswordRecoveryField::birth_date);
  gtk_entry_set_text(GTK_ENTRY(recovery_birth), "1990-01-01");
  // The recovery window's focus_field leaves the text unselected; only select_field_text selects
  // it, so the typing that follows replaces "1990-01-01".
  recovery.focus_field(PasswordRecoveryField::birth_date);
  EXPECT_FALSE(gtk_editable_get_selection_bounds(GTK_EDITABLE(recovery_birth), &start, &end));
  recovery.select_field_text(PasswordRecoveryField::birth_date);
  type(recovery_birth, "1990/1/1");
  EXPECT_EQ(recovery.form().birth_date, "1990/1/1");
}

TEST_F(AccountWindows, RegistrationLayoutsMoveTheLinksAndShortenTheWindow) {
  gtk::GtkRegistrationWindow& view = accounts->registration();
  view.show_centred();
  wait_mapped(view.window());
  // Positions in the full layout, kept as the expected places whenever both links are shown.
  const int user_left = fixed_x(view.user_agreement_link());
  const int privacy_left = fixed_x(view.privacy_link());
  ASSERT_LT(user_left, privacy_left);
  struct Case {
    const char* name;
    RegistrationLayout layout;
    bool user, separator, privacy, tick;
    int user_x, privacy_x, height, submit_top;
  };
  // A default-built layout, which the first and last cases expect to show both links, the
  // separator and the tick.
  const RegistrationLayout full;
  const Case cases[] = {
      {"both links", full, true, true, true, true, user_left, privacy_left,
       gtk::kRegistrationHeight, gtk::kRegistrationSubmitTop},
      {"privacy hidden", {true, false, false, 171, true, 0, 0}, true, false, false, true, 171,
       privacy_left, gtk::kRegistrationHeight, gtk::kRegistrationSubmitTop},
      {"user agreement hidden", {false, true, false, 171, true, 0, 0}, false, false, true, true,
       user_left, 171, gtk::kRegistrationHeight, gtk::kRegistrationSubmitTop},
      {"no agreement row", {false, false, false, -1, false, 555, 482}, false, false, false, false,
       user_left, privacy_left, 555, 482},
      {"back to both", full, true, true, true, true, user_left, privacy_left,
       gtk::kRegistrationHeight, gtk::kRegistrationSubmitTop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.set_layout(c.layout);
    // Waits up to 5 s for the window to take the case's height, for example 555 with the agreement
    // row gone, where the submit button's top is 482.
    GtkSession::run_until(
        [&] { return gtk_widget_get_allocated_height(view.window()) == c.height; }, 5s);
    EXPECT_EQ(gtk_widget_get_allocated_height(view.window()), c.height);
    EXPECT_EQ(gtk_widget_get_visible(view.user_agreement_link()), c.user);
    EXPECT_EQ(gtk_widget_get_visible(view.link_separator()), c.separator);
    EXPECT_EQ(gtk_widget_get_visible(view.privacy_link()), c.privacy);
    EXPECT_EQ(gtk_widget_get_visible(view.tick()), c.tick);
    // x is checked only for a shown link: with one link hidden, the other is expected at x 171.
    if (c.user) {
      EXPECT_EQ(fixed_x(view.user_agreement_link()), c.user_x);
    }
    if (c.privacy) {
      EXPECT_EQ(fixed_x(view.privacy_link()), c.privacy_x);
    }
    EXPECT_EQ(fixed_y(view.submit()), c.submit_top);
    // The submit button stays inside the window whatever the height.
    int bottom = 0;
    // Translates the submit button's bottom edge (y = its own height) into window coordinates.
    ASSERT_TRUE(gtk_widget_translate_coordinates(view.submit(), view.window(), 0,
                                                 gtk_widget_get_allocated_height(view.submit()),
                                                 nullptr, &bottom));
    EXPECT_LE(bottom, c.height);
  }
}

TEST_F(AccountWindows, RegistrationControlsReportToTheCoreWhichDecidesWhatTheyShow) {
  gtk::GtkRegistrationWindow& view = accounts->registration();
  RecordedRegistration events;
  view.set_events(&events);
  view.show_centred();
  wait_mapped(view.window());

  // The tick only reports; the core sets it, as the next lines do.
  click(view.tick());
  EXPECT_EQ(events.ticks, 1);
  EXPECT_FALSE(view.agreement_ticked()) << "the view does not tick itself";
  view.set_agreement_ticked(true);
  EXPECT_TRUE(view.agreement_ticked());
  click(view.user_agreement_link());
  click(view.privacy_link());
  EXPECT_EQ(events.user_links, 1);
  EXPECT_EQ(events.privacy_links, 1);

  view.set_submit_picture(RegistrationSubmitPicture::countdown_first);
  // With submit disabled, a click reports nothing; enabling it lets the next click through.
  view.set_submit_enabled(false);
  click(view.submit());
  EXPECT_EQ(events.submits, 0) << "a disabled submit reports nothing";
  view.set_submit_enabled(true);
  click(view.submit());
  EXPECT_EQ(events.submits, 1);

  // Both close controls only ask: the window stays until the core hides it.
  close_by_manager(view.window());
  EXPECT_EQ(events.closes, 1);
  click(view.close_control());
  EXPECT_EQ(events.closes, 2);
  EXPECT_TRUE(gtk_widget_get_visible(view.window()));
  view.hide();
  EXPECT_FALSE(gtk_widget_get_visible(view.window()));
  // Detached because `events` goes out of scope before the view does.
  view.set_events(nullptr);
}

TEST_F(AccountWindows, PasswordWindowsReportSubmitsAndClosesAndClearTheirFields) {
  RecordedForm change_events, recovery_events;
  gtk::GtkPasswordChangeWindow& change = accounts->password_change();
  gtk::GtkPasswordRecoveryWindow& recovery = accounts->password_recovery();
  change.set_events(&change_events);
  recovery.set_events(&recovery_events);

  // One table row per window, with its operations as callables, so the same steps check both
  // windows.
  struct Case {
    const char* name;
    GtkWidget* window;
    GtkWidget* submit;
    GtkWidget* close;
    RecordedForm& events;
    std::function<void(bool)> enable;
    std::function<void()> centre, show, hide;
  };
  const Case cases[] = {
      {"change", change.window(), change.submit(), change.close_control(), change_events,
       [&](bool on) { change.set_submit_enabled(on); }, [&] { change.centre_window(); },
       [&] { change.show_window(); }, [&] { change.hide_window(); }},
      {"recovery", recovery.window(), recovery.submit(), recovery.close_control(),
       recovery_events, [&](bool on) { recovery.set_submit_enabled(on); },
       [&] { recovery.centre_window(); }, [&] { recovery.show_window(); },
       [&] { recovery.hide_window(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Submit is disabled before showing, so the first click below must report nothing.
    c.enable(false);
    c.centre();
    c.show();
    wait_mapped(c.window);
    // Centred over the main window.
    int main_x = 0, main_y = 0, main_width = 0, main_height = 0, own_x = 0, own_y = 0;
    gtk_window_get_position(GTK_WINDOW(main), &main_x, &main_y);
    gtk_window_get_size(GTK_WINDOW(main), &main_width, &main_height);
    gtk_window_get_position(GTK_WINDOW(c.window), &own_x, &own_y);
    // Centres are compared within 1 pixel, to allow for the halving of odd sizes.
    EXPECT_NEAR(own_x + gtk_widget_get_allocated_width(c.window) / 2, main_x + main_width / 2, 1);
    EXPECT_NEAR(own_y + gtk_widget_get_allocated_height(c.window) / 2, main_y + main_height / 2, 1);

    click(c.submit);
    EXPECT_EQ(c.events.submits, 0);
    c.enable(true);
    click(c.submit);
    EXPECT_EQ(c.events.submits, 1);
    close_by_manager(c.window);
    click(c.close);
    // One close from the manager and one from the close control make 2.
    EXPECT_EQ(c.events.closes, 2);
    EXPECT_TRUE(gtk_widget_get_visible(c.window)) << "the core hides it";
    c.hide();
    EXPECT_FALSE(gtk_widget_get_visible(c.window));
  }

  // The forms read every field from its own entry, lower-cased accounts go back in place, and
  // clearing empties all of them.
  change.set_account(gbk("玩家abc"));
  gtk_entry_set_text(GTK_ENTRY(change.entry(PasswordChangeField::old_password)), "old");
  gtk_entry_set_text(GTK_ENTRY(change.entry(PasswordChangeField::new_password)), "新的");
  gtk_entry_set_text(GTK_ENTRY(change.entry(PasswordChangeField::confirmation)), "again");
  PasswordChangeForm changed = change.form();
  EXPECT_EQ(changed.account, gbk("玩家abc"));
  EXPECT_EQ(changed.old_password, "old");
  EXPECT_EQ(changed.new_password, gbk("新的"));
  EXPECT_EQ(changed.confirmation, "again");
  change.clear_fields();
  changed = change.form();
  EXPECT_TRUE(changed.account.empty() && changed.old_password.empty() &&
              changed.new_password.empty() && changed.confirmation.empty());

  const std::array<const char*, 6> texts = {"abc", "1990/1/1", "问题一", "答案一", "问题二",
                                            "答案二"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Casting the index relies on the recovery fields running in the order of `texts`: account,
    // birth date, first question and answer, second question and answer; form() below checks each.
    gtk_entry_set_text(GTK_ENTRY(recovery.entry(static_cast<PasswordRecoveryField>(i))), texts[i]);
  }
  // Replaces the "abc" written into the account entry just above.
  recovery.set_account(gbk("玩家"));
  const PasswordRecoveryForm recovered = recovery.form();
  EXPECT_EQ(recovered.account, gbk("玩家"));
  EXPECT_EQ(recovered.birth_date, "1990/1/1");
  EXPECT_EQ(recovered.question1, gbk("问题一"));
  EXPECT_EQ(recovered.answer1, gbk("答案一"));
  EXPECT_EQ(recovered.question2, gbk("问题二"));
  EXPECT_EQ(recovered.answer2, gbk("答案二"));
  recovery.clear_fields();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_STREQ(
        gtk_entry_get_text(GTK_ENTRY(recovery.entry(static_cast<PasswordRecoveryField>(i)))), "");
  }
  change.set_events(nullptr);
  recovery.set_events(nullptr);
}

TEST_F(AccountWindows, VerificationPressesLandInPicturePixelsByButton) {
  gtk::GtkVerificationWindow& view = accounts->verification();
  RecordedVerification events;
  view.set_events(&events);
  const PictureSize size = view.set_picture(png_bytes(240, 120));
  ASSERT_EQ(size, (PictureSize{240, 120}));
  view.set_layout(verification_layout(size));
  view.show_window();
  wait_mapped(view.window());
  EXPECT_EQ(gtk_widget_get_allocated_width(view.picture()), 240);
  EXPECT_EQ(gtk_widget_get_allocated_height(view.picture()), 120);
  // The layout's height under the header strip.
  EXPECT_EQ(gtk_widget_get_allocated_height(view.window()), gtk::kAccountHeaderHeight + 120 + 85);

  // Button 1 reports a choose and button 3 an unchoose; the corners (0,0) and (239,119) check that
  // the edges map to picture pixels one for one.
  const std::vector<std::pair<unsigned, Press>> presses = {
      {1, {true, 30, 40}},
      {3, {false, 200, 100}},
      {1, {true, 0, 0}},
      {1, {true, 239, 119}},
      {2, {}},  // the middle button means nothing
  };
  std::vector<Press> expected;
  for (const auto& [button, press] : presses) {
    click_at(view.picture(), press.x, press.y, button);
    if (button != 2) expected.push_back(press);
  }
  EXPECT_EQ(events.presses, expected);

  click(view.confirm());
  EXPECT_EQ(events.confirms, 1);
  // Cancel, the close control and the manager's close each count as a close; confirm does not.
  click(view.cancel());
  click(view.close_control());
  close_by_manager(view.window());
  EXPECT_EQ(events.closes, 3);
  EXPECT_TRUE(gtk_widget_get_visible(view.window())) << "the core takes it away";
  view.close_window();
  EXPECT_FALSE(gtk_widget_get_visible(view.window()));
  view.set_events(nullptr);
}

TEST_F(AccountWindows, VerificationDrawsExactlyTheGivenRegionsAndRefusesWhatIsNoImage) {
  gtk::GtkVerificationWindow& view = accounts->verification();
  const Bytes png = png_bytes(200, 100);
  const PictureSize size = view.set_picture(png);
  view.set_layout(verification_layout(size));
  view.show_window();
  wait_mapped(view.window());
  GtkWidget* picture = view.picture();
  // Read before any region is drawn, so it is the picture's own colour.
  const unsigned plain = pixel_of(picture, 150, 80);
  EXPECT_GT(plain & 0xFFu, plain >> 16) << "the picture's own blue";

  // A point on the left edge of each region, and one inside it away from its badge.
  const VerificationRegion first{10, 10, 60, 50};
  const VerificationRegion second{100, 20, 150, 80};
  // Checks the region's left edge 5 pixels below mid-height: (10,35) for the first region and
  // (100,55) for the second.
  auto drawn = [&](const VerificationRegion& r) {
    return pixel_of(picture, r.left, (r.top + r.bottom) / 2 + 5) != plain;
  };
  view.draw_regions({first});
  EXPECT_TRUE(drawn(first));
  EXPECT_FALSE(drawn(second));
  view.draw_regions({second});
  EXPECT_FALSE(drawn(first)) << "a region no longer given is cleared";
  EXPECT_TRUE(drawn(second));
  view.draw_regions({});
  EXPECT_FALSE(drawn(second));
  // (120,50) lies inside the second region, so after clearing it must show the plain colour.
  EXPECT_EQ(pixel_of(picture, 120, 50), plain);

  const std::string text = "GIF89a but not really";
  const std::vector<std::pair<const char*, Bytes>> not_images = {
      {"nothing", {}},
      {"text", Bytes(text.begin(), text.end())},
      {"a cut PNG", Bytes(png.begin(), png.begin() + 40)},
  };
  for (const auto& [name, bytes] : not_images) {
    // A good picture is set again each time, so each failing input must itself empty the control.
    ASSERT_EQ(view.set_picture(png), size);
    EXPECT_EQ(view.set_picture(bytes), (PictureSize{0, 0})) << name;
    EXPECT_FALSE(view.has_picture()) << name << ": the control is left empty";
  }
  view.close_window();
}

// With POSTERN_SCREENSHOTS=DIR: each account window over the main window in the launcher's skin,
// filled as a player would have it.
TEST_F(AccountWindows, Screenshots) {
  const char* screenshots = std::getenv("POSTERN_SCREENSHOTS");
  // Skipped unless the screenshot directory is given.
  if (screenshots == nullptr) GTEST_SKIP() << "POSTERN_SCREENSHOTS is not set";
  ui.set_game_name(gbk("热血传奇"));
  ui.set_server_tree({
      {gbk("电信一区"), true, true, -1, -1},
      {gbk("比奇城"), false, false, 250, -1},
      {gbk("盟重省"), false, false, -1, -1},
  });
  ui.select_server_item(1);
  ui.set_status_picture(StatusPicture::online);
  ui.set_action_buttons_enabled(true);
  x.move_pointer(0, 0);
  auto take = [&](GtkWidget* window, const char* name) {
    wait_mapped(window);
    GtkSession::run_for(800ms);  // the skin's transitions end
    std::filesystem::create_directories(screenshots);
    const std::string path = (std::filesystem::path(screenshots) / name).string();
    // ImageMagick's import captures the whole root window of the test display, so the main window
    // beneath shows in each shot.
    const std::string command =
        "import -display '" + GtkSession::display() + "' -window root '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  };

  gtk::GtkRegistrationWindow& registration = accounts->registration();
  // The second answer is left empty; it is the field focused, without selection, before the shot.
  const std::pair<RegistrationField, const char*> form[] = {
      {RegistrationField::account, "mirplayer"},
      {RegistrationField::password, "secret88"},
      {RegistrationField::password_confirmation, "secret88"},
      {RegistrationField::full_name, "张三"},
      {RegistrationField::identity_card, "11010519900101123X"},
      {RegistrationField::birth_date, "1990/01/01"},
      {RegistrationField::question1, "我的出生地"},
      {RegistrationField::answer1, "北京"},
      {RegistrationField::question2, "我最喜欢的职业"},
  };
  for (const auto& [field, text] : form) registration.set_field_text(field, gbk(text));
  registration.set_agreement_ticked(true);
  registration.set_submit_picture(RegistrationSubmitPicture::countdown_second);
  // The second countdown picture on a disabled submit.
  registration.set_submit_enabled(false);
  registration.show_centred();
  registration.focus_field(RegistrationField::answer2, false);
  take(registration.window(), "registration-window.png");
  registration.hide();

  gtk::GtkPasswordChangeWindow& change = accounts->password_change();
  change.set_account("mirplayer");
  gtk_entry_set_text(GTK_ENTRY(change.entry(PasswordChangeField::old_password)), "secret88");
  gtk_entry_set_text(GTK_ENTRY(change.entry(PasswordChangeField::new_password)), "newsecret");
  change.set_submit_enabled(true);
  change.centre_window();
  change.show_window();
  change.focus_field(PasswordChangeField::confirmation);
  take(change.window(), "password-change-window.png");
  change.hide_window();

  gtk::GtkPasswordRecoveryWindow& recovery = accounts->password_recovery();
  const std::array<const char*, 6> answers = {"mirplayer", "1990/01/01", "我的出生地", "北京",
                                              "我最喜欢的职业", "战士"};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The same field order as in the recovery test above: account, birth date, then the questions
    // and answers.
    gtk_entry_set_text(GTK_ENTRY(recovery.entry(static_cast<PasswordRecoveryField>(i))),
                       answers[i]);
  }
  recovery.set_submit_enabled(true);
  recovery.centre_window();
  recovery.show_window();
  recovery.focus_field(PasswordRecoveryField::account);
  take(recovery.window(), "password-recovery-window.png");
  recovery.hide_window();

  // A picture like a login server's: a dusky field with glyphs to find.
  const Bytes picture = png_bytes(320, 160, [](cairo_t* cr) {
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 320, 160);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.16, 0.22, 0.36);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.42, 0.28, 0.20);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    for (int i = 0; i < 40; ++i) {  // noise the player looks past
      cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
      // Forty translucent circles, placed by i*73 mod 320 and i*41 mod 160, with radii of 6 to 14.
      cairo_arc(cr, (i * 73) % 320, (i * 41) % 160, 6 + i % 9, 0, 2 * M_PI);
      cairo_fill(cr);
    }
    PangoLayout* text = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans Bold 26");
    pango_layout_set_font_description(text, font);
    pango_font_description_free(font);
    // Each glyph with its point and a rotation in radians.
    const std::pair<const char*, std::array<double, 3>> glyphs[] = {
        {"龙", {57, 55, -0.2}}, {"剑", {166, 103, 0.15}}, {"月", {252, 62, 0.3}}};
    for (const auto& [glyph, place] : glyphs) {
      cairo_save(cr);
      cairo_translate(cr, place[0], place[1]);
      cairo_rotate(cr, place[2]);
      cairo_set_source_rgb(cr, 0.95, 0.90, 0.78);
      // The text is drawn from (-17,-22) relative to the glyph's point, which is also where the
      // rotation turns.
      cairo_move_to(cr, -17, -22);
      pango_layout_set_text(text, glyph, -1);
      pango_cairo_show_layout(cr, text);
      cairo_restore(cr);
    }
    g_object_unref(text);
  });
  gtk::GtkVerificationWindow& verification = accounts->verification();
  const PictureSize size = verification.set_picture(picture);
  verification.set_layout(verification_layout(size));
  // The regions are drawn before the window is shown, so the shot holds the picture with its
  // marks.
  verification.draw_regions({{34, 30, 80, 80}, {142, 78, 190, 128}});
  verification.show_window();
  take(verification.window(), "verification-window.png");
  verification.close_window();
}

}  // namespace
}  // namespace postern::testing
