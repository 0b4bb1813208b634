// The password-change and password-recovery windows and the verification picture, driven through
// their fake views as a player would: opening, the checks and the five-second rule, the sends of
// account modes 0, 1 and 2, every reply text, and the verification picture. Modes 1 and 2 run
// against our stand-in libraries, loaded from a Modules/ folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_replies.h"
#include "account/login_codec.h"
#include "account/password_windows.h"
#include "account/verification.h"
#include "base/text_codecs.h"
#include "gamelib/game_library.h"
#include "interface_standin.h"
#include "standin_support.h"
#include "support/fake_password_views.h"
#include "support/fake_ui.h"
#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FakeLoopService;
using testing::FakeNoticeView;
using testing::FakePasswordChangeView;
using testing::FakePasswordRecoveryView;
using testing::FakeVerificationView;
using testing::pump_until;

// Converts UTF-8 literals into the GBK bytes the windows show.
GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}

// A frame's payload: what lies between "#" with its sequence digit and "!".
std::string payload_of(const Bytes& frame) {
  // A short frame fails the test and returns early, so the indexing below never runs past its end.
  EXPECT_GE(frame.size(), 3u);
  if (frame.size() < 3) return {};
  EXPECT_EQ(frame.front(), '#');
  EXPECT_TRUE(frame[1] >= '1' && frame[1] <= '9');
  EXPECT_EQ(frame.back(), '!');
  // Drops "#", the digit and "!", keeping the bytes between them.
  return std::string(frame.begin() + 2, frame.end() - 1);
}

// The payload of a frame that carries an interface library's whole output buffer: the buffer is
// all there, and its text ends at the first zero byte.
std::string buffer_text_of(const Bytes& frame) {
  const std::string payload = payload_of(frame);
  // The payload is the library's full buffer of kGameOutputBufferSize bytes, the zeros after its
  // text included.
  EXPECT_EQ(payload.size(), kGameOutputBufferSize);
  // Without a zero byte, find gives npos and the whole payload is the text.
  return payload.substr(0, payload.find('\0'));
}

// These frames have no sequence digit: the encoded header follows "#" at once.
std::string reply_frame(const MessageHeader& header, std::string_view body = {}) {
  return "#" + encode_header(header) + std::string(body) + "!";
}

// The capital in the account lets the tests see it lowered before sending; the confirmation
// matches, so every check passes.
const PasswordChangeForm kChange{"Walker", "Old1pass", "New2pass", "New2pass"};
const PasswordRecoveryForm kRecovery{"Walker", "1990/1/1", "q1", "a1", "q2", "a2"};

class PasswordWindowsTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Connected, so submits can be enabled, and a chosen server whose address and port mode 1
    // passes to the hook library's Init.
    login.login_connection_state = 1;
    login.chosen_server.name = "East-1";
    login.chosen_server.address = "127.0.0.1";
    login.chosen_server.port = 7000;
  }

  // account_mode decides which path each submit takes. The old windows are destroyed before
  // replies is replaced, since the windows hold a reference to it. The library lambdas read the
  // members at each call, while AccountReplies gets the interface pointer once, at construction.
  void make(int mode) {
    game.account_mode = mode;
    windows.reset();
    replies = std::make_unique<AccountReplies>(interface.get());
    windows = std::make_unique<PasswordWindows>(
        PasswordServices{
            .replies = *replies,
            .loop = loop,
            .notice = notice,
            .game = game,
            .login = login,
            .uptime_ms = [this] { return now; },
            .send = [this](ByteView frame) { sent.emplace_back(frame.begin(), frame.end()); },
            .interface_library = [this] { return interface.get(); },
            .hook_library = [this] { return hook.get(); },
            .backdrop_mask = [this](bool on) { masks.push_back(on); },
            .box_title = "Postern",
        },
        change, recovery, picture);
  }

  // Our stand-ins in Modules/, as the launch puts them there.
  void install_standins() {
    // The libraries are copied into the sandbox's Modules/ and loaded from there; each records the
    // calls it receives in a file beside it, read back by calls_of.
    fs::create_directories(dir() / "Modules");
    fs::copy_file(POSTERN_INTERFACE_STANDIN, interface_file());
    fs::copy_file(POSTERN_LOGIN_HOOK_STANDIN, hook_file());
    interface = std::make_unique<GameInterfaceLibrary>(interface_file(), loop.poster());
    hook = std::make_unique<LoginHookLibrary>(hook_file(), loop.poster());
  }
  fs::path interface_file() const { return dir() / "Modules" / "RizIzaravedu.dll"; }
  fs::path hook_file() const { return dir() / "Modules" / "gxxvornlog.dll"; }
  std::vector<standin::RecordedCall> calls_of(const fs::path& library) const {
    // The record file's name is the library's path with kCallsSuffix appended.
    return standin::read_calls(library.string() + std::string(standin::kCallsSuffix));
  }
  std::vector<standin::RecordedCall> calls_named(const fs::path& library,
                                                 const std::string& name) const {
    // Keeps the calls of one name in the order they were recorded.
    std::vector<standin::RecordedCall> named;
    for (auto& call : calls_of(library)) {
      if (call.name == name) named.push_back(call);
    }
    return named;
  }

  // Replies as the login connection hands them on: its receive event, then the bytes for the
  // library, whose results come back through the UI thread.
  void receive_through_library(const std::string& frames) {
    // The same order the login connection uses in mode 2; run_posted then delivers the results the
    // library posted to the UI loop.
    replies->reply_arrived();
    replies->on_library_bytes(as_bytes(frames));
    loop.run_posted();
  }

  std::optional<std::string> last_notice() const {
    // nullopt rather than an empty string, so a test can tell no notice from an empty one.
    if (notice.notices.empty()) return std::nullopt;
    return notice.notices.back();
  }

  // Declared before the windows, which go first.
  FakeLoopService loop;
  FakeNoticeView notice;
  CurrentGame game;
  LoginState login;
  // The uptime the windows read for the five-second rule; tests move it by hand.
  std::uint64_t now = 10'000'000;
  std::vector<Bytes> sent;
  // One entry per backdrop_mask call: true when a window opens, false when it closes.
  std::vector<bool> masks;
  FakePasswordChangeView change;
  FakePasswordRecoveryView recovery;
  FakeVerificationView picture;
  // Declared before replies and windows, so the libraries outlive both.
  std::unique_ptr<GameInterfaceLibrary> interface;
  std::unique_ptr<LoginHookLibrary> hook;
  std::unique_ptr<AccountReplies> replies;
  std::unique_ptr<PasswordWindows> windows;
};

// ---- Opening and closing
// -------------------------------------------------------------------------

TEST_F(PasswordWindowsTest, OpeningEmptiesTheFieldsAndEnablesTheSubmitExactlyWhenConnected) {
  // Modes 0 and 2 only: in mode 1 the submit waits on the hook library, covered by its own test.
  for (const int mode : {0, 2}) {
    for (const int connected : {0, 1}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", connected " + std::to_string(connected));
      login.login_connection_state = connected;
      windows.reset();
      // The view's records build up across the loop, so each pass clears what it checks.
      change.centred = 0;
      change.focused.clear();
      recovery.centred = 0;
      masks.clear();
      make(mode);
      // Typed before opening, so the empty fields afterwards show that opening clears them.
      change.type(kChange);
      recovery.type(kRecovery);

      windows->open_password_change();
      EXPECT_TRUE(change.visible);
      EXPECT_TRUE(windows->password_change_visible());
      EXPECT_EQ(change.fields.account, "");
      EXPECT_EQ(change.fields.new_password, "");
      // 16 in modes 0 and 2; mode 1 limits passwords to 10.
      EXPECT_EQ(change.password_limit, 16);
      EXPECT_EQ(change.centred, 1);
      // Opening focuses the account field, once.
      EXPECT_EQ(change.focused, std::vector{PasswordChangeField::account});
      EXPECT_EQ(change.submit_enabled, connected == 1);

      windows->open_password_recovery();
      EXPECT_TRUE(recovery.visible);
      EXPECT_EQ(recovery.fields.birth_date, "");
      EXPECT_EQ(recovery.fields.answer2, "");
      EXPECT_EQ(recovery.centred, 1);
      EXPECT_EQ(recovery.submit_enabled, connected == 1);
      // Each window puts the mask on the main window.
      EXPECT_EQ(masks, (std::vector<bool>{true, true}));
    }
  }
}

TEST_F(PasswordWindowsTest, ClosingAWindowHidesItTakesItsMaskAndStopsItsVerificationPolls) {
  install_standins();
  make(2);
  windows->open_password_change();
  change.type(kChange);
  change.press_submit();
  // A mode-2 submit starts the 200 ms verification poll.
  ASSERT_TRUE(loop.timer_running(milliseconds(200)));

  change.press_close();
  EXPECT_FALSE(change.visible);
  EXPECT_FALSE(windows->password_change_visible());
  // Closing stops that poll and takes the mask off, so masks go true then false.
  EXPECT_FALSE(loop.timer_running(milliseconds(200)));
  EXPECT_EQ(masks, (std::vector<bool>{true, false}));

  // A window that has gone takes no part in the replies.
  change.submit_enabled = false;
  replies->on_login_reply({0, MSG_CHANGE_REFUSED}, "");
  EXPECT_EQ(change.submit_enabled, false);
}

TEST_F(PasswordWindowsTest, AClosedConnectionDisablesTheSubmitsOfTheWindowsThatShow) {
  make(0);
  windows->open_password_change();
  windows->open_password_recovery();
  recovery.press_close();
  // Re-enabled by hand on the hidden window, so an unwanted change would be seen.
  recovery.submit_enabled = true;

  // connection_closed disables the submit of each window on show.
  replies->connection_closed();
  EXPECT_EQ(change.submit_enabled, false);
  EXPECT_EQ(recovery.submit_enabled, true);  // hidden: untouched
}

// ---- The checks and the five-second rule
// ---------------------------------------------------------

TEST_F(PasswordWindowsTest, AFailingCheckShowsItsTextFocusesItsFieldAndSendsNothing) {
  make(0);
  windows->open_password_change();
  change.focused.clear();
  // "ABC" passes the account check and "new", three bytes, fails the length check; the account has
  // been lowered in the view by then.
  change.type({"ABC", "old", "new", "new"});
  change.press_submit();
  EXPECT_EQ(last_notice(), gbk("新密码位数小于四位！！！"));
  EXPECT_EQ(change.focused, std::vector{PasswordChangeField::new_password});
  // The account is lower-cased in its field before the checks.
  EXPECT_EQ(change.fields.account, "abc");
  // A failed check leaves the submit enabled and sends nothing.
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(change.submit_enabled, true);

  windows->open_password_recovery();
  // Month 13: the birth date is refused although every field is filled.
  recovery.type({"walker", "1990/13/1", "q1", "a1", "q2", "a2"});
  notice.notices.clear();
  recovery.press_submit();
  // A birth date that does not match: no text, the field focused with its text selected.
  EXPECT_TRUE(notice.notices.empty());
  EXPECT_EQ(recovery.focused, std::vector{PasswordRecoveryField::birth_date});
  EXPECT_EQ(recovery.selected, std::vector{PasswordRecoveryField::birth_date});
  EXPECT_TRUE(sent.empty());
}

TEST_F(PasswordWindowsTest, EachWindowAcceptsOneSubmitInFiveSeconds) {
  make(0);
  windows->open_password_change();
  windows->open_password_recovery();
  const std::string too_fast = gbk("提交过快，请稍后提交！！");

  // A submit stopped by a check takes no time: the next one goes at once.
  change.type({"walker", "", "", ""});
  // Stopped by the empty old password; the clock does not start, so the next submit at the same
  // time is sent.
  change.press_submit();
  change.type(kChange);
  change.press_submit();
  ASSERT_EQ(sent.size(), 1u);

  // 3000 ms after the accepted submit: refused with the too-fast notice and nothing sent.
  now += 3000;
  change.press_submit();
  EXPECT_EQ(last_notice(), too_fast);
  EXPECT_EQ(sent.size(), 1u);

  // The other window keeps its own time.
  recovery.type(kRecovery);
  // The recovery window has sent nothing yet, so its first submit goes out.
  recovery.press_submit();
  EXPECT_EQ(sent.size(), 2u);

  now += 2000;  // 5000 ms after the accepted change
  notice.notices.clear();
  // Exactly 5000 ms passes, so the bound is inclusive; 4999 ms after this send is refused again.
  change.press_submit();
  EXPECT_TRUE(notice.notices.empty());
  EXPECT_EQ(sent.size(), 3u);
  now += 4999;
  change.press_submit();
  EXPECT_EQ(last_notice(), too_fast);
  EXPECT_EQ(sent.size(), 3u);
}

// ---- Account mode 0: the launcher's own protocol
// -------------------------------------------------

TEST_F(PasswordWindowsTest, ModeZeroSendsTheRequestsInTheLaunchersOwnFrames) {
  make(0);
  windows->open_password_change();
  change.type(kChange);
  change.press_submit();
  ASSERT_EQ(sent.size(), 1u);
  // The account lowered, the confirmation left out, the fields tab-joined, 6-bit encoded and
  // prefixed with kChangePasswordHeader.
  EXPECT_EQ(payload_of(sent[0]), std::string(kChangePasswordHeader) +
                                     encode_6bit(as_bytes("walker\tOld1pass\tNew2pass")));
  // Off until a reply brings it back.
  EXPECT_EQ(change.submit_enabled, false);

  windows->open_password_recovery();
  // Capitals in the account and a GBK question: the account is lowered, in the field too, and the
  // question's bytes enter the 6-bit text unchanged.
  recovery.type({"WALKER", "1990/1/1", gbk("问题一"), "a1", "q2", "a2"});
  recovery.press_submit();
  ASSERT_EQ(sent.size(), 2u);
  // Field order account, question 1, answer 1, question 2, answer 2, birth date.
  EXPECT_EQ(payload_of(sent[1]),
            std::string(kRecoverPasswordHeader) +
                encode_6bit(as_bytes("walker\t" + gbk("问题一") + "\ta1\tq2\ta2\t1990/1/1")));
  EXPECT_EQ(recovery.fields.account, "walker");
  EXPECT_EQ(recovery.submit_enabled, false);
  // No verification polls outside mode 2.
  EXPECT_TRUE(loop.timers.empty());
}

TEST_F(PasswordWindowsTest, ModeZeroRepliesBecomeTheirNoticesAndEnableEverySubmitThatShows) {
  make(0);
  struct Case {
    const char* what;
    MessageHeader header;
    std::string body;
    std::optional<std::string> notice;
    bool change_hidden = false;
    bool recovery_hidden = false;
  };
  // Change refusals are told apart by result codes 0 to -3 and recovery refusals by -1 to -3;
  // other codes, a registration reply and an unknown id show nothing. A recovered body is 6-bit
  // decoded and its text appended to the notice, GBK characters included.
  const Case cases[] = {
      {"changed", {0, MSG_PASSWORD_CHANGED}, "", gbk("密码修改成功！"), true},
      {"no such account", {0, MSG_CHANGE_REFUSED}, "", gbk("输入的帐号不存在！！")},
      {"wrong old password", {-1, MSG_CHANGE_REFUSED}, "", gbk("输入的原始密码不正确！！")},
      {"locked", {-2, MSG_CHANGE_REFUSED}, "", gbk("此帐号被锁定！")},
      {"too simple",
       {-3, MSG_CHANGE_REFUSED},
       "",
       gbk("新密码过于简单，禁止使用(1111、1234、aaaa、abcd)等等做为密码！")},
      {"another change refusal", {-4, MSG_CHANGE_REFUSED}, "", std::nullopt},
      {"recovered",
       {0, MSG_RECOVERY_SUCCEEDED},
       encode_6bit(as_bytes(gbk("密码Pw7x"))),
       gbk("密码找回成功！\r\n您的密码为：密码Pw7x"),
       false,
       true},
      {"wrong answers", {-1, MSG_RECOVERY_REFUSED}, "", gbk("问题答案不正确！")},
      {"locked for now",
       {-2, MSG_RECOVERY_REFUSED},
       "",
       gbk("此帐号被锁定！\r\n请三分钟后再找回！")},
      {"wrong answer", {-3, MSG_RECOVERY_REFUSED}, "", gbk("答案输入不正确！")},
      {"another recovery refusal", {0, MSG_RECOVERY_REFUSED}, "", std::nullopt},
      {"a registration reply", {0, MSG_ACCOUNT_CREATED}, "", std::nullopt},
      {"an unknown id", {-1, 4242}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    windows->open_password_change();
    windows->open_password_recovery();
    // Both submits are turned off first so that re-enabling can be seen.
    change.submit_enabled = false;
    recovery.submit_enabled = false;
    notice.notices.clear();

    replies->on_login_reply(c.header, c.body);
    if (c.notice) {
      EXPECT_EQ(notice.notices, std::vector{*c.notice});
    } else {
      EXPECT_TRUE(notice.notices.empty());
    }
    // Only a changed password hides the change window, and only a successful recovery hides the
    // recovery window.
    EXPECT_EQ(change.visible, !c.change_hidden);
    EXPECT_EQ(recovery.visible, !c.recovery_hidden);
    // Every reply in the table, even one with no notice, enables both submits.
    EXPECT_EQ(change.submit_enabled, true);
    EXPECT_EQ(recovery.submit_enabled, true);
  }
}

// ---- Account mode 2: the game's interface library
// ------------------------------------------------

TEST_F(PasswordWindowsTest, ModeTwoSendsTheLibrarysWholeBufferAndWatchesForAPicture) {
  install_standins();
  make(2);
  windows->open_password_change();
  change.type(kChange);
  change.press_submit();

  const auto calls = calls_named(interface_file(), "ChangePassword");
  ASSERT_EQ(calls.size(), 1u);
  // The library gets the account lowered and the form's other fields as typed.
  EXPECT_EQ(calls[0].arguments.at("account"), "walker");
  EXPECT_EQ(calls[0].arguments.at("old"), "Old1pass");
  EXPECT_EQ(calls[0].arguments.at("new"), "New2pass");
  ASSERT_EQ(sent.size(), 1u);
  // The frame carries the library's whole buffer, and the text in it must equal what
  // request_payload builds for the same fields.
  EXPECT_EQ(buffer_text_of(sent[0]),
            request_payload(MSG_CHANGE_PASSWORD, as_bytes("walker\tOld1pass\tNew2pass")));
  EXPECT_TRUE(loop.timer_running(milliseconds(200)));

  windows->open_password_recovery();
  recovery.type(kRecovery);
  recovery.press_submit();
  const auto recoveries = calls_named(interface_file(), "ForgotPassword");
  ASSERT_EQ(recoveries.size(), 1u);
  EXPECT_EQ(recoveries[0].arguments.at("birth"), "1990/1/1");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(buffer_text_of(sent[1]),
            request_payload(MSG_RECOVER_PASSWORD, as_bytes("walker\tq1\ta1\tq2\ta2\t1990/1/1")));
  // One 200 ms poll per window that submitted, so two now run.
  EXPECT_EQ(loop.running_timers().count(milliseconds(200)), 2u);
}

// A request the library does not build is told in a message box, and its submit comes back: the
// player can try again.
TEST_F(PasswordWindowsTest, ARequestTheLibraryWillNotBuildIsToldAndItsSubmitEnabledAgain) {
  // No library file is copied, so this object loads nothing and each call into it fails.
  interface = std::make_unique<GameInterfaceLibrary>(interface_file(), loop.poster());
  make(2);  // no library in Modules/
  windows->open_password_change();
  change.type(kChange);
  change.press_submit();
  windows->open_password_recovery();
  recovery.type(kRecovery);
  recovery.press_submit();

  // Each failure is shown as the function's name followed by "Error" in a box titled with
  // box_title; nothing is sent, both submits stay usable and no poll starts.
  ASSERT_EQ(loop.messages.size(), 2u);
  EXPECT_EQ(loop.messages[0].text, "ChangePassword Error");
  EXPECT_EQ(loop.messages[1].text, "ForgotPassword Error");
  EXPECT_EQ(loop.messages[0].title, "Postern");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(change.submit_enabled, true);
  EXPECT_EQ(recovery.submit_enabled, true);
  EXPECT_FALSE(loop.timer_running(milliseconds(200)));
}

TEST_F(PasswordWindowsTest, ModeTwoResultsBecomeTheirNotices) {
  make(2);
  struct Case {
    const char* what;
    DecodedKind kind;
    std::int64_t code;
    std::string data;
    std::optional<std::string> notice;
  };
  // Texts differ from mode 0's: an unknown change code gets a fallback text and an unknown
  // recovery code its own. The wide code, -1 - 2^32, has its low 32 bits equal to -1, so the
  // fallback shows the full 64-bit value is compared. Recovered data is read as text up to its
  // first zero, so "junk" never shows.
  const Case cases[] = {
      {"changed", DecodedKind::password_changed, 0, "", gbk("密码修改成功。")},
      {"no such account", DecodedKind::change_refused, 0, "", gbk("输入的帐号不存在！！")},
      {"wrong old password", DecodedKind::change_refused, -1, "", gbk("输入的原始密码不正确！")},
      {"locked", DecodedKind::change_refused, -2, "", gbk("此帐号已被锁定！")},
      {"too simple", DecodedKind::change_refused, -3, "",
       gbk("新密码过于简单，禁止使用(1111、1234、aaaa、abcd)等等做为密码！")},
      {"another change refusal", DecodedKind::change_refused, 7, "",
       gbk("输入的新密码长度小于四位或包括空格、及非法字符！")},
      // A code beyond 32 bits is not -1.
      {"a wide code", DecodedKind::change_refused, -1 - (std::int64_t{1} << 32), "",
       gbk("输入的新密码长度小于四位或包括空格、及非法字符！")},
      {"recovered", DecodedKind::recovered, 0, std::string("Pw7x\0junk", 9),
       gbk("密码找回成功！\r\n您的密码为：Pw7x")},
      {"no such account", DecodedKind::recovery_refused, 0, "", gbk("输入的帐号不存在！！！")},
      {"wrong answers", DecodedKind::recovery_refused, -1, "", gbk("问题答案不正确！！！")},
      {"locked", DecodedKind::recovery_refused, -2, "", gbk("此帐号已被锁定！")},
      {"wrong answer", DecodedKind::recovery_refused, -3, "", gbk("答案输入不正确！！！")},
      {"another recovery refusal", DecodedKind::recovery_refused, 1, "", gbk("未知错误！")},
      {"registered", DecodedKind::registered, 0, "", std::nullopt},
      {"registration refused", DecodedKind::registration_refused, 0, "", std::nullopt},
      {"a kind of the library's own", static_cast<DecodedKind>(42), 0, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    windows->open_password_change();
    windows->open_password_recovery();
    notice.notices.clear();
    // A result is its kind as a 32-bit integer, a 64-bit code and the data bytes.
    replies->on_library_result({static_cast<std::int32_t>(c.kind), c.code, to_bytes(c.data)});
    if (c.notice) {
      EXPECT_EQ(notice.notices, std::vector{*c.notice});
    } else {
      EXPECT_TRUE(notice.notices.empty());
    }
  }
}

TEST_F(PasswordWindowsTest, ModeTwoEnablesOnlyTheChangeSubmitAndHidesOnlyAChangedPasswordsWindow) {
  make(2);
  windows->open_password_change();
  windows->open_password_recovery();
  change.submit_enabled = false;
  recovery.submit_enabled = false;

  // Any data on the connection: the change window's submit, not the recovery window's.
  replies->reply_arrived();
  EXPECT_EQ(change.submit_enabled, true);
  EXPECT_EQ(recovery.submit_enabled, false);

  change.submit_enabled = false;
  // A change refusal re-enables the change submit; the recovery submit stays as it was.
  replies->on_library_result({static_cast<std::int32_t>(DecodedKind::change_refused), -1, {}});
  EXPECT_EQ(change.submit_enabled, true);
  EXPECT_EQ(recovery.submit_enabled, false);

  // A recovered result does not hide the recovery window in mode 2.
  replies->on_library_result({static_cast<std::int32_t>(DecodedKind::recovered), 0, to_bytes("x")});
  EXPECT_TRUE(recovery.visible);
  replies->on_library_result({static_cast<std::int32_t>(DecodedKind::password_changed), 0, {}});
  // A changed password hides the change window and leaves the recovery window alone.
  EXPECT_FALSE(change.visible);
  EXPECT_TRUE(recovery.visible);
}

// ---- The verification picture
// --------------------------------------------------------------------

class VerificationTest : public PasswordWindowsTest {
 protected:
  void SetUp() override {
    PasswordWindowsTest::SetUp();
    // Every verification test runs in mode 2 with both libraries installed.
    install_standins();
    make(2);
  }
  // The picture's data as the login server sends it through the library: a reply frame whose
  // body is the data's 6-bit text.
  static std::string picture_frame(const Bytes& data) {
    return reply_frame({0, standin::kVerifyPictureReply}, encode_6bit(data));
  }
  static std::string finished_frame() { return reply_frame({0, standin::kVerifyFinishedReply}); }

  // Any bytes serve as the image; they only have to come back out unchanged.
  const Bytes image = to_bytes("GIF89a-picture");
  // Regions read as left, top, right, bottom, as the presses below bear out: (80, 20) falls in
  // second and (55, 20) between the two.
  const VerificationRegion first{10, 10, 50, 40};
  const VerificationRegion second{60, 10, 100, 40};
};

TEST_F(VerificationTest, APictureOpensTheWindowAndTheChosenRegionsAnswerIt) {
  windows->open_password_change();
  change.type(kChange);
  change.press_submit();
  ASSERT_EQ(sent.size(), 1u);

  receive_through_library(picture_frame(verification_data(image, {first, second})));
  EXPECT_FALSE(picture.open);  // the next poll opens it
  // fire_timer returns 1: one poll ran, and it opened the window.
  EXPECT_EQ(loop.fire_timer(milliseconds(200)), 1);
  ASSERT_TRUE(picture.open);
  EXPECT_TRUE(windows->verification_open());
  ASSERT_EQ(picture.pictures.size(), 1u);
  EXPECT_EQ(picture.pictures[0], to_string(image));
  // The layout follows the view's readable_size through verification_layout.
  EXPECT_EQ(picture.layout, verification_layout(picture.readable_size));
  EXPECT_TRUE(picture.drawn().empty());
  // Opened once: the data was taken.
  loop.fire_timer(milliseconds(200));
  EXPECT_EQ(picture.shows, 1);

  picture.choose(80, 20);  // second
  picture.choose(20, 20);  // first
  // A region already chosen is not added again, so drawn keeps second then first, in the order
  // chosen.
  picture.choose(90, 30);  // second again
  EXPECT_EQ(picture.drawn(), (std::vector{second, first}));
  // The empty picture at opening and one drawing a press inside a region; a press between
  // the regions draws nothing.
  EXPECT_EQ(picture.drawings.size(), 4u);
  picture.choose(55, 20);
  EXPECT_EQ(picture.drawings.size(), 4u);
  picture.press_confirm();

  const auto answers = calls_named(interface_file(), "RandomCode");
  ASSERT_EQ(answers.size(), 1u);
  // Left and top of second (60, 10), then of first (10, 10), in the order chosen, each as four
  // bytes with the low byte first.
  const Bytes pairs{60, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0};
  EXPECT_EQ(answers[0].arguments.at("pairs"), to_string(pairs));
  ASSERT_EQ(sent.size(), 2u);
  // The answer goes as header {0, kVerifyAnswerRequest} plus the pairs' 6-bit text, again inside
  // the full buffer.
  EXPECT_EQ(buffer_text_of(sent[1]),
            encode_header({0, standin::kVerifyAnswerRequest}) + encode_6bit(pairs));

  // The server has it: the window closes and the change goes again, five seconds later.
  now += 5000;
  receive_through_library(finished_frame());
  EXPECT_FALSE(picture.open);
  EXPECT_FALSE(windows->verification_open());
  // A second ChangePassword call rebuilds the request, and the frame sent carries the same text as
  // the first.
  EXPECT_EQ(calls_named(interface_file(), "ChangePassword").size(), 2u);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(buffer_text_of(sent[2]), buffer_text_of(sent[0]));
}

TEST_F(VerificationTest, TakingBackAChoiceRedrawsTheRest) {
  windows->open_password_recovery();
  recovery.type(kRecovery);
  recovery.press_submit();
  receive_through_library(picture_frame(verification_data(image, {first, second})));
  loop.fire_timer(milliseconds(200));
  ASSERT_TRUE(picture.open);

  picture.choose(20, 20);
  picture.choose(80, 20);
  // Unchoosing inside second removes it and redraws with first alone.
  picture.unchoose(80, 20);
  EXPECT_EQ(picture.drawn(), std::vector{first});
  picture.unchoose(50, 20);  // on the first's border: it stays
  EXPECT_EQ(picture.drawn(), std::vector{first});
  picture.press_confirm();
  const auto answers = calls_named(interface_file(), "RandomCode");
  ASSERT_EQ(answers.size(), 1u);
  // Only first's left and top remain, 10 and 10.
  EXPECT_EQ(answers[0].arguments.at("pairs"), to_string(Bytes{10, 0, 0, 0, 10, 0, 0, 0}));
}

TEST_F(VerificationTest, TheRepeatedSubmitPassesTheFiveSecondRuleToo) {
  windows->open_password_recovery();
  recovery.type(kRecovery);
  recovery.press_submit();
  receive_through_library(picture_frame(verification_data(image, {first})));
  loop.fire_timer(milliseconds(200));
  picture.choose(20, 20);
  picture.press_confirm();

  // 3000 ms after the submit, so the automatic resubmit is refused as too fast while the picture
  // still closes.
  now += 3000;
  receive_through_library(finished_frame());
  EXPECT_FALSE(picture.open);
  EXPECT_EQ(last_notice(), gbk("提交过快，请稍后提交！！"));
  // ForgotPassword still has one call: the resubmit never reached the library.
  EXPECT_EQ(calls_named(interface_file(), "ForgotPassword").size(), 1u);
}

// The data comes from the login server: one that holds no picture with its regions opens
// nothing, and the request it stopped is over, so the submits come back.
TEST_F(VerificationTest, DataThatHoldsNoPictureIsDroppedAndTheSubmitsComeBack) {
  Bytes lying = verification_data(image, {first});
  lying[lying.size() - 4] = 9;  // nine regions said, one there
  Bytes negative = verification_data(image, {first});
  std::fill(negative.end() - 4, negative.end(), 0xFF);  // -1
  // Three kinds of bad data: too short, a region count above the regions present, and a negative
  // count.
  const std::pair<const char*, Bytes> cases[] = {
      {"three bytes", {1, 2, 3}},
      {"a count beyond the data", lying},
      {"a negative count", negative},
  };
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(what);
    windows->open_password_change();
    windows->open_password_recovery();
    change.type(kChange);
    recovery.type(kRecovery);
    // Each pass moves the clock 5000 ms, so the five-second rule never blocks the submits.
    now += 5000;
    change.press_submit();
    recovery.press_submit();
    ASSERT_EQ(change.submit_enabled, false);
    ASSERT_EQ(recovery.submit_enabled, false);

    // Fed straight to on_library_result, without frame decoding, so the data arrives exactly as
    // built.
    replies->on_library_result(
        {static_cast<std::int32_t>(DecodedKind::verification_picture), 0, data});
    loop.fire_timer(milliseconds(200));
    EXPECT_FALSE(picture.open);
    EXPECT_TRUE(picture.pictures.empty());
    // Bad data ends the request: both submits come back although no picture opened.
    EXPECT_EQ(change.submit_enabled, true);
    EXPECT_EQ(recovery.submit_enabled, true);
  }
  // Dropped, not kept for the next poll.
  replies->on_library_result({static_cast<std::int32_t>(DecodedKind::verification_picture), 0,
                              verification_data(image, {first})});
  loop.fire_timer(milliseconds(200));
  // Good data after the bad opens with this image alone, so nothing of the bad data waited for
  // this poll.
  EXPECT_TRUE(picture.open);
  EXPECT_EQ(picture.pictures, std::vector{to_string(image)});
}

TEST_F(VerificationTest, TooLittleDataOrAnotherModeOpensNothing) {
  windows->open_password_change();
  change.type(kChange);
  change.press_submit();
  // Two bytes are too few to hold a picture.
  replies->on_library_result(
      {static_cast<std::int32_t>(DecodedKind::verification_picture), 0, {1, 0}});
  loop.fire_timer(milliseconds(200));
  EXPECT_FALSE(picture.open);

  replies->on_library_result({static_cast<std::int32_t>(DecodedKind::verification_picture), 0,
                              verification_data(image, {first})});
  game.account_mode = 0;  // another game chosen meanwhile
  loop.fire_timer(milliseconds(200));
  // The poll checks the account mode: in mode 0 it opens nothing but keeps the data, which the
  // next poll in mode 2 shows.
  EXPECT_FALSE(picture.open);
  game.account_mode = 2;
  loop.fire_timer(milliseconds(200));
  EXPECT_TRUE(picture.open);
}

TEST_F(VerificationTest, ClosingThePictureUnansweredEndsTheRequest) {
  windows->open_password_recovery();
  recovery.type(kRecovery);
  recovery.press_submit();
  ASSERT_EQ(recovery.submit_enabled, false);
  receive_through_library(picture_frame(verification_data(image, {first})));
  loop.fire_timer(milliseconds(200));
  ASSERT_TRUE(picture.open);

  // Closing without confirming ends the request: the recovery submit is usable again and
  // RandomCode is never called.
  picture.press_close();
  EXPECT_FALSE(picture.open);
  EXPECT_FALSE(windows->verification_open());
  EXPECT_EQ(recovery.submit_enabled, true);
  EXPECT_TRUE(calls_named(interface_file(), "RandomCode").empty());
}

// ---- Account mode 1: the login-hook library
// ------------------------------------------------------

TEST_F(PasswordWindowsTest, ModeOneConnectsThroughTheHookLibraryAndLimitsPasswordsToTen) {
  install_standins();
  make(1);
  windows->open_password_change();
  // Mode 1 allows ten-byte passwords and keeps the submit off until the hook library reports its
  // connection.
  EXPECT_EQ(change.password_limit, 10);
  EXPECT_EQ(change.submit_enabled, false);
  const auto inits = calls_named(hook_file(), "Init");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].arguments.at("host"), "127.0.0.1");
  EXPECT_EQ(inits[0].arguments.at("length"), "9");
  EXPECT_EQ(inits[0].arguments.at("port"), "7000");
  // "连接服务器成功！" comes back through the UI thread.
  loop.run_posted();
  EXPECT_EQ(change.submit_enabled, true);

  // A server the library cannot reach: "服务器连接失败！" keeps the submit disabled.
  login.chosen_server.port = 0;
  windows->open_password_recovery();
  change.press_close();
  loop.run_posted();
  EXPECT_EQ(recovery.submit_enabled, false);
  // Opening the recovery window called Init again.
  EXPECT_EQ(calls_named(hook_file(), "Init").size(), 2u);
  // Closing the recovery window ends the library's connection; the change window's does not.
  EXPECT_TRUE(calls_named(hook_file(), "UnInit").empty());
  recovery.press_close();
  EXPECT_EQ(calls_named(hook_file(), "UnInit").size(), 1u);
}

TEST_F(PasswordWindowsTest, ModeOneChangesAndRecoversThroughTheHookLibrary) {
  install_standins();
  make(1);
  // An account the library knows (its own registration request).
  ASSERT_TRUE(hook->init("127.0.0.1", 7000, [](const HookReply&) {}).called());
  ASSERT_TRUE(
      hook->hook_process_msg_begin("walker\tOld1pass\tName\tq1\ta1\tName@1\t\tq2\ta2\t1990/1/1",
                                   HookRequestKind::registration)
          .called());
  loop.run_posted();

  windows->open_password_change();
  loop.run_posted();
  change.type({"Walker", "Wrong999", "New2pass", "New2pass"});
  change.press_submit();
  auto requests = calls_named(hook_file(), "HookProcessMsgBegin");
  ASSERT_EQ(requests.size(), 2u);
  // Account lowered, fields tab-joined and two closing tabs; kind 3 for a change.
  EXPECT_EQ(requests[1].arguments.at("text"), "walker\tWrong999\tNew2pass\t\t");
  EXPECT_EQ(requests[1].arguments.at("kind"), "3");
  // Off until the library's reply is delivered by run_posted.
  EXPECT_EQ(change.submit_enabled, false);
  loop.run_posted();
  // Its 28-byte refusal is shown as it is and the submit comes back.
  EXPECT_EQ(last_notice(), gbk("输入的帐号或原始密码不正确！"));
  EXPECT_EQ(change.submit_enabled, true);

  // Five seconds on, so the corrected change is not refused as too fast.
  now += 5000;
  change.type(kChange);
  change.press_submit();
  loop.run_posted();
  EXPECT_EQ(last_notice(), gbk("密码修改成功。"));
  EXPECT_FALSE(change.visible);

  windows->open_password_recovery();
  loop.run_posted();
  recovery.type(kRecovery);
  recovery.press_submit();
  requests = calls_named(hook_file(), "HookProcessMsgBegin");
  EXPECT_EQ(requests.back().arguments.at("text"), "walker\tq1\ta1\tq2\ta2\t1990/1/1\t\t");
  // Kind 2 for a recovery; the text puts the birth date after the answers.
  EXPECT_EQ(requests.back().arguments.at("kind"), "2");
  loop.run_posted();
  // The 14-byte answer carries the password as its text.
  EXPECT_EQ(last_notice(), gbk("您的密码找回成功:\r\n您的密码为:") + "New2pass");
  EXPECT_FALSE(recovery.visible);
}

TEST_F(PasswordWindowsTest, HookRepliesAreTakenByTheChangeWindowThenTheRecoveryWindow) {
  make(1);
  // The lengths 28 and 14 matter, not the content: the windows tell replies apart by byte count.
  const std::string refusal(28, 'r');
  const std::string recovered(14, 'p');
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<bool> submit;  // the submit afterwards; nothing: untouched
    std::optional<std::string> notice;
    bool stays_visible = true;
  };
  // The change window is open in these cases and takes every reply; texts under three bytes,
  // counted up to the first zero, show nothing.
  const Case change_cases[] = {
      {"not connected", gbk("服务器连接失败！"), false, std::nullopt},
      {"connected", gbk("连接服务器成功！"), true, std::nullopt},
      {"changed", gbk("密码修改成功。"), std::nullopt, gbk("密码修改成功。"), false},
      {"28 bytes", refusal, true, refusal},
      {"14 bytes of another text", recovered, std::nullopt, recovered},
      {"three bytes", "abc", std::nullopt, "abc"},
      {"two bytes", "ab", std::nullopt, std::nullopt},
      // Read as text: up to the first zero byte.
      {"a zero after two bytes", std::string("ab\0cdef", 7), std::nullopt, std::nullopt},
  };
  for (const Case& c : change_cases) {
    SCOPED_TRACE(std::string("change: ") + c.what);
    windows->open_password_change();
    windows->open_password_recovery();
    // submit_enabled is optional here; resetting it shows whether the reply touched it at all.
    change.submit_enabled.reset();
    recovery.submit_enabled.reset();
    notice.notices.clear();
    // The third field is the text a 14-byte recovery answer shows; the change window ignores it
    // and shows the 14 bytes themselves.
    replies->on_hook_reply({to_bytes(c.bytes), 0, "text", 0});
    EXPECT_EQ(change.submit_enabled, c.submit);
    // While the change window shows, the recovery window never reacts.
    EXPECT_EQ(recovery.submit_enabled, std::nullopt);
    EXPECT_EQ(last_notice(), c.notice);
    EXPECT_EQ(change.visible, c.stays_visible);
  }

  // With the change window closed, the recovery window takes the replies.
  const Case recovery_cases[] = {
      {"not connected", gbk("服务器连接失败！"), false, std::nullopt},
      {"connected", gbk("连接服务器成功！"), true, std::nullopt},
      {"28 bytes", refusal, true, refusal},
      {"14 bytes", recovered, std::nullopt, gbk("您的密码找回成功:\r\n您的密码为:") + "Pw7x",
       false},
      {"15 bytes", recovered + "!", std::nullopt, recovered + "!"},
      {"two bytes", "ab", std::nullopt, std::nullopt},
  };
  for (const Case& c : recovery_cases) {
    SCOPED_TRACE(std::string("recovery: ") + c.what);
    change.press_close();
    windows->open_password_recovery();
    recovery.submit_enabled.reset();
    notice.notices.clear();
    // A 14-byte answer shows "Pw7x" from this field and hides the window; 15 bytes are simply
    // shown.
    replies->on_hook_reply({to_bytes(c.bytes), 0, "Pw7x", 0});
    EXPECT_EQ(recovery.submit_enabled, c.submit);
    EXPECT_EQ(last_notice(), c.notice);
    EXPECT_EQ(recovery.visible, c.stays_visible);
  }

  // With neither window showing, the reply is the registration window's.
  recovery.press_close();
  notice.notices.clear();
  replies->on_hook_reply({to_bytes(refusal), 0, "", 0});
  EXPECT_TRUE(notice.notices.empty());
}

}  // namespace
}  // namespace postern
