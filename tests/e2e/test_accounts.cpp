// The account windows, the whole way: the launcher as its entry wires it (its main window, the
// GTK account windows, the notice window and the backdrop mask) against the demo operator's login
// server and real-name service. A player picks a server of a game of account mode 0 (the
// launcher's own protocol), opens the registration window with its button, types the form and
// submits; changes the password and recovers it; and reads every answer in the notice window
// over the masked main window.
//
// With POSTERN_SCREENSHOTS=DIR the suite also saves DIR/notice-over-mask.png: the notice of a
// registration that went through, over the masked main window.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "e2e/launcher_fixture.h"
#include "gui/gtk/notice_window.h"

namespace postern::testing {
namespace {

// The demo's account names are kept for the demo operator's run; each run of this suite takes
// fresh ones.
std::string fresh_account(const char* stem) {
  return stem + std::to_string(::getpid() % 100000);
}

class Accounts : public LaunchFixture {
 protected:
  static void SetUpTestSuite() { set_up_suite(0); }

  // The demo's game 1 (account mode 0), its first server picked and online.
  void SetUp() override {
    LaunchFixture::SetUp();
    if (HasFatalFailure()) return;
    start_launcher("1");
    wait_for_list("1", "电信一区");
    pick_server("0:0");
    ASSERT_EQ(state.current_game.account_mode, 0);
  }

  gtk::NoticeWindow& notice_window() { return *ui.notice_window(); }
  bool masked() { return gtk::mask_shown(view()); }

  // The X window of a shown window of the launcher.
  unsigned long xid(GtkWidget* window) {
    const auto found = x.windows_titled(gtk_window_get_title(GTK_WINDOW(window)));
    return found.empty() ? 0 : found.front().id;
  }

  // The player clicks into `entry` and types `utf8` there.
  void type_into(GtkWidget* entry, const std::string& utf8) {
    click_widget(entry);
    GtkWidget* window = gtk_widget_get_toplevel(entry);
    ASSERT_TRUE(GtkSession::run_until(
        [&] { return gtk_window_get_focus(GTK_WINDOW(window)) == entry; }, kStepLimit));
    gtk_editable_delete_text(GTK_EDITABLE(entry), 0, -1);
    ASSERT_TRUE(x.type_text(xid(window), utf8));
    ASSERT_TRUE(GtkSession::run_until(
        [&] { return gtk_entry_get_text(GTK_ENTRY(entry)) == utf8; }, kStepLimit))
        << "typed " << utf8 << ", the field shows " << gtk_entry_get_text(GTK_ENTRY(entry));
  }

  // The player fills the window's fields in the order given.
  template <typename Window, typename Field>
  void fill(Window& window, const std::vector<std::pair<Field, std::string>>& fields) {
    for (const auto& [field, text] : fields) {
      type_into(window.entry(field), text);
      if (HasFatalFailure()) return;
    }
  }

  // Waits for the notice and returns its text (lines ended by "\n").
  std::string wait_for_notice() {
    EXPECT_TRUE(GtkSession::run_until([&] { return notice_window().visible(); }, kStepLimit))
        << "no notice came";
    return gtk_label_get_text(GTK_LABEL(notice_window().label()));
  }

  // The player closes the notice with Enter.
  void close_notice() {
    unsigned long shown = 0;
    ASSERT_TRUE(GtkSession::run_until(
        [&] { return (shown = xid(notice_window().window())) != 0; }, kStepLimit));
    ASSERT_TRUE(x.press_key(shown, XK_Return));
    ASSERT_TRUE(GtkSession::run_until([&] { return !notice_window().visible(); }, kStepLimit));
  }

  void press_when_enabled(GtkWidget* button) {
    ASSERT_TRUE(GtkSession::run_until([&] { return gtk_widget_get_sensitive(button); },
                                      kStepLimit))
        << "the button was never enabled";
    click_widget(button);
  }

  // Every account form takes one submit in five seconds; the player waits that long.
  void wait_out_the_submit_gap() { GtkSession::run_for(std::chrono::milliseconds(5200)); }

  void open(gtk::ActionButton button, GtkWidget* window) {
    click_widget(view().action_buttons[button]);
    ASSERT_TRUE(GtkSession::run_until([&] { return gtk_widget_get_visible(window) != 0; },
                                      kStepLimit));
    ASSERT_TRUE(GtkSession::run_until([&] { return xid(window) != 0; }, kStepLimit));
    GtkSession::settle();
  }

  void take_picture(const char* name) {
    const char* folder = std::getenv("POSTERN_SCREENSHOTS");
    if (folder == nullptr) return;
    fs::create_directories(folder);
    x.move_pointer(0, 0);
    GtkSession::run_for(std::chrono::milliseconds(500));  // everything has drawn
    const std::string command = "import -display '" + GtkSession::display() +
                                "' -window root '" + (fs::path(folder) / name).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST_F(Accounts, ARegistrationGoesThroughOnceAndTheSameNameIsThenRefused) {
  gtk::GtkRegistrationWindow& window = accounts->registration();
  const std::string account = fresh_account("wanderer");
  ASSERT_FALSE(masked());

  open(gtk::kRegisterButton, window.window());
  EXPECT_TRUE(masked()) << "the main window is masked while the window shows";
  // An apostrophe in an answer: the remembered form keeps it as it is.
  fill<gtk::GtkRegistrationWindow, RegistrationField>(
      window, {{RegistrationField::account, account},
               {RegistrationField::password, "Stone2049"},
               {RegistrationField::password_confirmation, "Stone2049"},
               {RegistrationField::full_name, "李白"},
               {RegistrationField::identity_card, "11010519491231002X"},
               {RegistrationField::birth_date, "1990/01/01"},
               {RegistrationField::question1, "first pet"},
               {RegistrationField::answer1, "cat"},
               {RegistrationField::question2, "home town"},
               {RegistrationField::answer2, "Chang'an"}});
  // Without the agreement's tick the submit stops at its own text.
  press_when_enabled(window.submit());
  EXPECT_EQ(wait_for_notice(), "提示：请阅读并同意《用户服务协议》和《隐私政策》");
  EXPECT_TRUE(masked());
  close_notice();
  EXPECT_TRUE(masked()) << "the registration window still shows";

  click_widget(window.tick());
  ASSERT_TRUE(GtkSession::run_until([&] { return window.agreement_ticked(); }, kStepLimit));
  press_when_enabled(window.submit());
  EXPECT_EQ(wait_for_notice(),
            "您的帐号创建成功。\n请妥善保管您的帐号和密码，\n并不要因任何原因把帐号和密码告诉任何其"
            "他人.\n如果忘记密码, 你可以通过密码找回重新找回。")
      << operator_log();
  EXPECT_FALSE(gtk_widget_get_visible(window.window())) << "the window goes with its success";
  EXPECT_TRUE(masked()) << "the notice keeps the mask";
  take_picture("notice-over-mask.png");
  close_notice();
  EXPECT_FALSE(masked()) << "the mask goes with the last window over it";

  // The same name again: the remembered form fills the window but the password.
  wait_out_the_submit_gap();
  open(gtk::kRegisterButton, window.window());
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(window.entry(RegistrationField::account))), account);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(window.entry(RegistrationField::password))), "");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(window.entry(RegistrationField::identity_card))),
               "11010519491231002X");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(window.entry(RegistrationField::answer2))),
               "Chang'an");
  type_into(window.entry(RegistrationField::password), "Stone2049");
  type_into(window.entry(RegistrationField::password_confirmation), "Stone2049");
  click_widget(window.tick());
  ASSERT_TRUE(GtkSession::run_until([&] { return window.agreement_ticked(); }, kStepLimit));
  press_when_enabled(window.submit());
  EXPECT_EQ(wait_for_notice(),
            "帐号\"" + account + "\"已被其他的玩家使用了。\n请选择其它帐号名注册。");
  close_notice();
  EXPECT_TRUE(masked());
  click_widget(window.close_control());
  ASSERT_TRUE(
      GtkSession::run_until([&] { return !gtk_widget_get_visible(window.window()); }, kStepLimit));
  EXPECT_FALSE(masked());
}

TEST_F(Accounts, APasswordIsChangedWithTheRightOldOneAndThenRecovered) {
  // An account of its own, registered first.
  const std::string account = fresh_account("archer");
  gtk::GtkRegistrationWindow& registration = accounts->registration();
  open(gtk::kRegisterButton, registration.window());
  fill<gtk::GtkRegistrationWindow, RegistrationField>(
      registration, {{RegistrationField::account, account},
                     {RegistrationField::password, "Willow2049"},
                     {RegistrationField::password_confirmation, "Willow2049"},
                     {RegistrationField::full_name, "杜甫"},
                     {RegistrationField::identity_card, "11010519491231002X"},
                     {RegistrationField::birth_date, "1988/07/15"},
                     {RegistrationField::question1, "first bow"},
                     {RegistrationField::answer1, "yew"},
                     {RegistrationField::question2, "first arrow"},
                     {RegistrationField::answer2, "ash"}});
  click_widget(registration.tick());
  ASSERT_TRUE(GtkSession::run_until([&] { return registration.agreement_ticked(); }, kStepLimit));
  press_when_enabled(registration.submit());
  ASSERT_TRUE(wait_for_notice().starts_with("您的帐号创建成功。")) << operator_log();
  close_notice();
  ASSERT_FALSE(masked());

  gtk::GtkPasswordChangeWindow& change = accounts->password_change();
  open(gtk::kChangePasswordButton, change.window());
  EXPECT_TRUE(masked());
  fill<gtk::GtkPasswordChangeWindow, PasswordChangeField>(
      change, {{PasswordChangeField::account, account},
               {PasswordChangeField::old_password, "Wrong2049"},
               {PasswordChangeField::new_password, "Juniper77"},
               {PasswordChangeField::confirmation, "Juniper77"}});
  press_when_enabled(change.submit());
  EXPECT_EQ(wait_for_notice(), "输入的原始密码不正确！！");
  close_notice();
  EXPECT_TRUE(masked()) << "the change window still shows";

  wait_out_the_submit_gap();
  type_into(change.entry(PasswordChangeField::old_password), "Willow2049");
  press_when_enabled(change.submit());
  EXPECT_EQ(wait_for_notice(), "密码修改成功！");
  EXPECT_FALSE(gtk_widget_get_visible(change.window()));
  close_notice();
  EXPECT_FALSE(masked());

  gtk::GtkPasswordRecoveryWindow& recovery = accounts->password_recovery();
  open(gtk::kRecoverButton, recovery.window());
  EXPECT_TRUE(masked());
  fill<gtk::GtkPasswordRecoveryWindow, PasswordRecoveryField>(
      recovery, {{PasswordRecoveryField::account, account},
                 {PasswordRecoveryField::birth_date, "1988/07/15"},
                 {PasswordRecoveryField::question1, "first bow"},
                 {PasswordRecoveryField::answer1, "yew"},
                 {PasswordRecoveryField::question2, "first arrow"},
                 {PasswordRecoveryField::answer2, "ash"}});
  press_when_enabled(recovery.submit());
  EXPECT_EQ(wait_for_notice(), "密码找回成功！\n您的密码为：Juniper77");
  EXPECT_FALSE(gtk_widget_get_visible(recovery.window()));
  close_notice();
  EXPECT_FALSE(masked());
}

}  // namespace
}  // namespace postern::testing
