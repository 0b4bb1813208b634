// The registration window's logic against a recording view: its opening (the agreement row, the
// remembered form, the countdown), the submit through the real-name check on a loopback service,
// the request of each account mode (the launcher's own frame on a real loopback connection, our
// stand-in libraries loaded from a Modules/ folder of the test's own) and every answer's notice.
#include "account/registration_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_record.h"
#include "account/login_codec.h"
#include "account/login_connection.h"
#include "account/real_name_server.h"
#include "account/remembered_form.h"
#include "base/text_codecs.h"
#include "login_hook_standin.h"
#include "standin_support.h"
#include "support/fake_account_views.h"
#include "support/fake_ui.h"
#include "support/loopback_peer.h"
#include "support/loopback_ports.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FakeLoopService;
using testing::FakeNoticeView;
using testing::FakeRegistrationView;
using testing::pump_until;
using testing::RealNameServer;
using F = RegistrationField;
using P = RegistrationSubmitPicture;

// Turns a UTF-8 literal into GBK bytes, the encoding the view's fields and the notices use here.
GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(as_bytes(utf8));
}

// The one identity card used by the fill, the remembered forms and the expected requests and
// records.
const std::string kCard = "11010519491231002X";

// Holds every collaborator the window takes, so a test can change game, login, catalogue or
// real_name before make() builds the window over them.
class RegistrationWindowTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    // The sandbox comes first so that dir() exists before Modules is made in it.
    Sandbox::SetUp();
    // The library tests for account modes 1 and 2 copy or look for their library files here.
    fs::create_directories(dir() / "Modules");
    game.folder = "GameA";
    // State 1 counts as connected; the opening test shows that 0 gives no countdown and the
    // unavailable picture.
    login.login_connection_state = 1;
    login.chosen_server.name = gbk("一区");
    login.chosen_server.address = "127.0.0.1";
    login.chosen_server.port = 7000;
    // One http and one https address: both are web links, so the link test expects both to open.
    catalogue.yhxy = "http://127.0.0.1/agreement.html";
    catalogue.yszc = "https://127.0.0.1/privacy.html";
    // Points the real-name check at the loopback server; a test wanting an unreachable service
    // overwrites real_name before make().
    real_name = server.service();
  }
  void TearDown() override {
    // The window goes first, then the tasks still queued on the UI loop are drained while the
    // sandbox still exists.
    window.reset();
    ui.run_posted();
    Sandbox::TearDown();
  }

  // The window over everything the test set up so far.
  void make(GameInterfaceLibrary* library = nullptr, LoginHookLibrary* hook = nullptr) {
    // The old window is destroyed before replies is replaced, since a window is built over
    // *replies and must not outlive it.
    window.reset();
    // Tests call the replies' on_... methods directly to hand the window server answers.
    replies = std::make_unique<AccountReplies>(library);
    RegistrationServices services;
    // Without open_database() the handle is null and the window gets no local database to remember
    // the form in.
    services.local_db = db.handle() != nullptr ? &db : nullptr;
    // Uptime reads the fixture's clock, so a test moves time by adding to clock.
    services.uptime_ms = [this] { return clock; };
    // With send set (the own-protocol test routes it through a real connection) frames go there;
    // otherwise each is recorded as a string in sent.
    services.send_to_login_server = [this](ByteView frame) {
      if (send) {
        send(frame);
      } else {
        sent.push_back(to_string(frame));
      }
    };
    services.interface_library = library;
    services.login_hook = hook;
    // Records the address and reports success; nothing is opened.
    services.open_link = [this](const std::string& url) {
      links.push_back(url);
      return true;
    };
    // Records each mask change in order: the tests expect true on opening and false on closing.
    services.backdrop_mask = [this](bool on) { masks.push_back(on); };
    services.real_name = real_name;
    // Built last, after the services are moved in; the earlier fields are passed by reference.
    window = std::make_unique<RegistrationWindow>(view, ui, notice, *replies, game, login,
                                                  catalogue, std::move(services));
  }

  void open_database() {
    // Read-write with create makes a fresh database file inside the sandbox.
    ASSERT_TRUE(
        db.open((dir() / "Ziridizidir.db").string(), kSqliteOpenReadWrite | kSqliteOpenCreate));
    // Creates the User table with a single row of empty text before the remembered-form helpers
    // are used.
    ASSERT_TRUE(
        db.exec("CREATE TABLE User (usertext TEXT NOT NULL, id INTEGER PRIMARY KEY "
                "AUTOINCREMENT NOT NULL UNIQUE);"
                "INSERT INTO User (usertext, id) VALUES ('', 1);"));
  }

  // The player fills in a form that passes every check and ticks the agreement.
  void fill(const std::string& account = "Walker01") {
    // Typed into the view as a player would, so the window reads every value from the view when
    // submitting.
    view.type({{F::account, account},
               {F::password, "Tr4ilMix"},
               {F::password_confirmation, "Tr4ilMix"},
               {F::full_name, gbk("张三")},
               {F::identity_card, kCard},
               {F::birth_date, "1990/5/1"},
               {F::question1, gbk("我的生日?")},
               {F::answer1, gbk("五月")},
               {F::question2, gbk("我的家乡?")},
               {F::answer2, gbk("北京")}});
    // Clicks only when not yet ticked, because each click flips the tick.
    if (!window->agreement().ticked) window->on_agreement_clicked();
  }

  // Opens the window and lets its countdown run out.
  void open_ready() {
    window->open();
    // Three ticks of the countdown timer enable the submit, as the opening test traces frame by
    // frame.
    for (int tick = 0; tick < 3; ++tick) ui.fire_timer(kRegistrationCountdownTick);
    // An ASSERT in a void helper only leaves the helper; the calling test goes on.
    ASSERT_TRUE(view.submit_enabled());
  }

  // Presses submit and runs the UI thread until the real-name check has come back.
  void submit() {
    // The check runs off the UI thread, so the UI loop is pumped until the window reports it no
    // longer pending.
    window->on_submit();
    ASSERT_TRUE(pump_until(ui, [this] { return !window->real_name_pending(); }));
  }

  // Empty when nothing was told, so a comparison never reads an empty vector.
  std::string last_notice() const { return notice.notices.empty() ? "" : notice.notices.back(); }

  FakeLoopService ui;
  FakeNoticeView notice;
  FakeRegistrationView view;
  CurrentGame game;
  LoginState login;
  CatalogueConfig catalogue;
  SqliteDatabase db;
  RealNameServer server;
  RealNameService real_name;
  // An arbitrary start time; tests add milliseconds to it to space submits.
  std::uint64_t clock = 10'000'000;
  // Empty by default, so frames land in sent.
  std::function<void(ByteView)> send;
  std::vector<std::string> sent;
  std::vector<std::string> links;
  std::vector<bool> masks;
  std::unique_ptr<AccountReplies> replies;
  std::unique_ptr<RegistrationWindow> window;
};

// ---- opening ----

TEST_F(RegistrationWindowTest,
       OpeningStartsTheCountdownWhenConnectedAndTheSubmitComesOnTheThirdTick) {
  // mode is game.account_mode, connected is login.login_connection_state, and limit is the
  // password length limit the view should receive.
  struct Case {
    const char* what;
    int mode;
    int connected;
    bool countdown;
    std::optional<int> limit;
  };
  // Mode 5 sends nothing: no countdown and no password limit is set.
  const Case cases[] = {
      {"own protocol, connected", 0, 1, true, 16},
      {"interface library, connected", 2, 1, true, 16},
      {"own protocol, not connected", 0, 0, false, 16},
      {"a mode that sends nothing", 5, 1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The view and masks are shared by every case, so their records are cleared each time.
    view.clear_records();
    masks.clear();
    game.account_mode = c.mode;
    login.login_connection_state = c.connected;
    make();
    window->open();
    EXPECT_TRUE(view.shown);
    EXPECT_EQ(view.events, window.get());
    // Exactly one mask request per opening.
    EXPECT_EQ(masks, std::vector<bool>{true});
    // The account field gets the focus without its text selected.
    EXPECT_EQ(view.focuses, (std::vector<std::pair<F, bool>>{{F::account, false}}));
    EXPECT_EQ(view.agreement_ticked, false);
    EXPECT_EQ(view.password_limit, c.limit);
    // The first countdown picture is set even when no countdown will run.
    EXPECT_EQ(view.submit_pictures.front(), P::countdown_first);
    EXPECT_EQ(view.submit_enables, std::vector<bool>{false});
    // The countdown state starts at 2 and reads 0 once the submit is enabled.
    EXPECT_EQ(window->countdown_state(), 2);
    EXPECT_EQ(window->countdown_running(), c.countdown);
    if (!c.countdown) {
      // Without a connection the unavailable picture replaces the first frame; mode 5 while
      // connected keeps the first frame.
      const P expected = c.connected == 0 ? P::unavailable : P::countdown_first;
      EXPECT_EQ(view.submit_picture(), expected);
      continue;
    }
    // Each tick moves one picture on: second, third, then the submit is enabled and the countdown
    // stops.
    ui.fire_timer(kRegistrationCountdownTick);
    EXPECT_EQ(view.submit_picture(), P::countdown_second);
    ui.fire_timer(kRegistrationCountdownTick);
    EXPECT_EQ(view.submit_picture(), P::countdown_third);
    EXPECT_FALSE(view.submit_enabled());
    ui.fire_timer(kRegistrationCountdownTick);
    EXPECT_TRUE(view.submit_enabled());
    EXPECT_FALSE(window->countdown_running());
    EXPECT_EQ(window->countdown_state(), 0);
  }
}

// The cases fix the exact layout for each pattern of address lengths, counted in characters: an
// address of 6 shows its link, one of 5 hides it but keeps the row and the tick asked for, and
// only when both are 4 or less does the row go.
TEST_F(RegistrationWindowTest, TheAgreementRowFollowsTheLengthsOfTheOperatorsAddresses) {
  const GbkString six = "http:/";
  const GbkString five = "http:";
  const GbkString four = "http";
  // Six GBK bytes but three characters, so it is treated like two addresses of 3.
  const GbkString three_chinese = gbk("协议页");  // 6 bytes, 3 characters
  struct Case {
    const char* what;
    GbkString user, privacy;
    RegistrationLayout layout;
  };
  const Case cases[] = {
      {"both shown", six, six, {true, true, true, -1, true, 0, 0}},
      {"user agreement of 5 hidden", five, six, {false, true, false, 171, true, 0, 0}},
      {"privacy of 5 hidden", six, five, {true, false, false, 171, true, 0, 0}},
      {"both of 5: no links, the tick still asked for",
       five,
       five,
       {false, false, false, 171, true, 0, 0}},
      {"one of 4, one of 5", four, five, {false, false, false, 171, true, 0, 0}},
      {"both of 4: no row", four, four, {false, false, false, 171, false, 555, 482}},
      {"both empty", "", "", {false, false, false, 171, false, 555, 482}},
      {"counted in characters",
       three_chinese,
       three_chinese,
       {false, false, false, 171, false, 555, 482}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(registration_layout(c.user, c.privacy), c.layout);
  }

  // The window takes the row as the rule gives it, and a hidden row asks for no tick.
  catalogue.yhxy = four;
  catalogue.yszc = "";
  make();
  window->open();
  // The window applies the layout the rule gives for the catalogue's addresses.
  EXPECT_EQ(view.layout, registration_layout(four, ""));
  EXPECT_FALSE(window->agreement().required);
  for (int tick = 0; tick < 3; ++tick) ui.fire_timer(kRegistrationCountdownTick);
  fill();
  // fill() ticked it and this click unticks it, so the submit goes ahead without a tick.
  window->on_agreement_clicked();  // unticks it again
  submit();
  // One real-name request shows the submit got past every check with the tick off.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(RegistrationWindowTest, TheTickFlipsAndOnlyWebLinksOpen) {
  make();
  window->open();
  // Each click flips both the view's tick and the window's state.
  window->on_agreement_clicked();
  EXPECT_EQ(view.agreement_ticked, true);
  EXPECT_TRUE(window->agreement().ticked);
  window->on_agreement_clicked();
  EXPECT_EQ(view.agreement_ticked, false);

  window->on_user_agreement_link();
  window->on_privacy_link();
  // Neither of these schemes reaches open_link: links holds only the two earlier clicks.
  catalogue.yhxy = "javascript:alert(1)";
  catalogue.yszc = "file:///etc/passwd";
  window->on_user_agreement_link();
  window->on_privacy_link();
  EXPECT_EQ(links, (std::vector<std::string>{"http://127.0.0.1/agreement.html",
                                             "https://127.0.0.1/privacy.html"}));
}

TEST_F(RegistrationWindowTest, TheRememberedFormFillsTheFieldsAndAnOldPasswordIsDropped) {
  open_database();
  // The stored form is fields joined by '|': account, password, name, birth date, two question and
  // answer pairs, then the card.
  ASSERT_TRUE(write_remembered_form(
      db, "walker01|Secret99|" + gbk("张三") + "|1990/5/1|q1|a1|q2|a2|" + kCard));
  make();
  window->open();
  EXPECT_EQ(view.fields[F::account], "walker01");
  // Both password fields stay empty even though a password was stored.
  EXPECT_EQ(view.fields[F::password], "");
  EXPECT_EQ(view.fields[F::password_confirmation], "");
  EXPECT_EQ(view.fields[F::full_name], gbk("张三"));
  EXPECT_EQ(view.fields[F::birth_date], "1990/5/1");
  EXPECT_EQ(view.fields[F::answer2], "a2");
  EXPECT_EQ(view.fields[F::identity_card], kCard);
  // Opening rewrote the store with the password field emptied and everything else kept.
  EXPECT_EQ(read_remembered_form(db),
            "walker01||" + gbk("张三") + "|1990/5/1|q1|a1|q2|a2|" + kCard);

  // An empty store only sets the birth date.
  window->close();
  view.clear_records();
  // An empty store gives no fields to fill.
  ASSERT_TRUE(write_remembered_form(db, ""));
  window->open();
  // view.written records only explicit writes: the birth date gets its default and nothing else is
  // touched.
  EXPECT_EQ(view.written, (std::vector<std::pair<F, std::string>>{{F::birth_date, "1990/01/01"}}));
}

// ---- the submit ----

TEST_F(RegistrationWindowTest, AFailedCheckShowsItsTextAndTheAccountIsShownLowerCased) {
  make();
  open_ready();
  // "ABC" passes every check before the length check and fails there, after being lower-cased.
  fill("ABC");
  window->on_submit();
  EXPECT_EQ(last_notice(), gbk("登陆帐号的长度必须大于3位！！"));
  // The lowered account is written back to the view.
  EXPECT_EQ(view.fields[F::account], "abc");
  EXPECT_EQ(view.focuses.back(), std::make_pair(F::account, false));

  // Raised to 4 characters the account passes the length check, and the bad month stops the submit
  // at the birth date with its text selected.
  view.fields[F::account] = "ABCD";
  view.fields[F::birth_date] = "1990/13/1";
  window->on_submit();
  EXPECT_EQ(last_notice(), gbk("出生日期信息输入不正确."));
  EXPECT_EQ(view.focuses.back(), std::make_pair(F::birth_date, true));
  EXPECT_EQ(view.fields[F::account], "abcd");
  // No real-name request is made while a check fails.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(window->real_name_pending());
}

TEST_F(RegistrationWindowTest, AnAcceptedSubmitIsRememberedWithoutItsPasswordAndSent) {
  open_database();
  make();
  open_ready();
  fill("Walker01");
  submit();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Group, server name, card, full name and account, in that order: group is game.folder, server
  // name is the chosen server's, and the account is lower-cased.
  RealNameRequest asked{"GameA", gbk("一区"), kCard, gbk("张三"), "walker01"};
  EXPECT_EQ(requests[0].body, real_name_request_body(asked));
  // Remembered only after the service accepted, with the password field empty and the questions
  // and answers joined by '|'.
  EXPECT_EQ(read_remembered_form(db), "walker01||" + gbk("张三") + "|1990/5/1|" +
                                          gbk("我的生日?|五月|我的家乡?|北京|") + kCard);
  // Once the frame is sent the submit stays disabled, showing the unavailable picture, until a
  // reply gives it back.
  EXPECT_EQ(view.submit_picture(), P::unavailable);
  EXPECT_FALSE(view.submit_enabled());
  // The stamp the five-second gap between submits is measured from.
  EXPECT_EQ(window->last_submit(), clock);
  // One frame goes to the login server and an accepted submit tells the player nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(notice.notices.empty());
}

// One window serves every case: a code other than 1 is a refusal even when its message reads
// "404", and an HTML page counts as an unreachable service.
TEST_F(RegistrationWindowTest, TheRealNameServicesRefusalStopsTheSubmit) {
  open_database();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string notice;  // UTF-8
  };
  const Case cases[] = {
      {"refused with its message",
       [this] { server.answer(200, R"({"code":0,"msg":"身份证号码校验失败"})"); },
       "身份证号码校验失败"},
      {"a code other than 1 whatever the text",
       [this] { server.answer(200, R"({"code":2,"msg":"404"})"); }, "404"},
      {"an HTML page", [this] { server.answer(200, "<html>maintenance</html>", "text/html"); },
       "实名制认证:认证服务暂时无法访问,请稍后再试!"},
  };
  make();
  open_ready();
  fill();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    submit();
    EXPECT_EQ(last_notice(), gbk(c.notice));
    EXPECT_TRUE(view.submit_enabled());
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(window->last_submit());
    // A refusal remembers nothing, since the form is stored only after acceptance.
    EXPECT_EQ(read_remembered_form(db), "");
  }
}

TEST_F(RegistrationWindowTest, AnUnreachableServiceRegistersNothing) {
  // A port with nothing listening, so the connection fails.
  real_name.endpoint =
      "http://127.0.0.1:" + std::to_string(testing::closed_port()) + std::string(kRealNamePath);
  make();
  open_ready();
  fill();
  submit();
  EXPECT_EQ(last_notice(), gbk("实名制认证:认证服务暂时无法访问,请稍后再试!"));
  EXPECT_TRUE(view.submit_enabled());
  // An unreachable service sends no frame and gives the submit back.
  EXPECT_TRUE(sent.empty());
}

TEST_F(RegistrationWindowTest,
       TheWindowStaysUsableWhileTheServiceThinksAndAClosedWindowDropsItsVerdict) {
  make();
  open_ready();
  fill();
  // The server keeps the request open without answering until release().
  server.hold();
  window->on_submit();
  // The request reaches the server from a worker thread, so this waits on the server instead of
  // pumping the UI loop.
  ASSERT_TRUE(testing::wait_until([this] { return server.requests().size() == 1; }));
  EXPECT_TRUE(window->real_name_pending());
  EXPECT_FALSE(view.submit_enabled());
  // The window answers meanwhile; a second press starts no second check.
  window->on_agreement_clicked();
  EXPECT_EQ(view.agreement_ticked, false);
  // A second press while the check is pending starts nothing; after draining the UI loop the
  // server still has one request.
  window->on_submit();
  ui.run_posted();
  EXPECT_EQ(server.requests().size(), 1u);

  // Closing the window drops the pending check.
  window->close();
  EXPECT_FALSE(window->real_name_pending());
  server.release();
  // Waits until the worker thread has finished and posted its verdict; run_posted then delivers it
  // to the closed window, which must act on none of it.
  ASSERT_TRUE(pump_until(ui, [this] { return window->workers_running() == 0; }));
  ui.run_posted();
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(notice.notices.empty());
  EXPECT_FALSE(window->last_submit());
}

TEST_F(RegistrationWindowTest, TwoSubmitsLessThanFiveSecondsApartAreOneTooMany) {
  make();
  open_ready();
  fill();
  submit();
  ASSERT_EQ(sent.size(), 1u);
  // Sending disabled the submit, so the test enables it as a reply would.
  view.set_submit_enabled(true);  // a reply gave it back

  // 3000 ms after the first submit is too soon: a notice, and no real-name check.
  clock += 3000;
  window->on_submit();
  EXPECT_EQ(last_notice(), gbk("提交过快，请稍后提交！！"));
  EXPECT_FALSE(window->real_name_pending());
  EXPECT_EQ(server.requests().size(), 1u);

  // Now 5000 ms after the first submit, so a gap of exactly five seconds is allowed.
  clock += 2000;
  submit();
  EXPECT_EQ(sent.size(), 2u);
  // The second submit moves the stamp to the new time.
  EXPECT_EQ(window->last_submit(), clock);
}

// ---- the request of each account mode ----

void put_slot(Bytes& record, std::size_t offset, std::string_view text) {
  // One length byte at the offset, then the text from the next byte, so a slot of n bytes takes n
  // + 1 bytes of the record.
  record[offset] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

// The launcher's own protocol, on a real loopback connection: the frame arrives byte for byte,
// and the server's reply reaches the window.
TEST_F(RegistrationWindowTest, OwnProtocolSendsTheRegistrationFrameAndReadsTheReply) {
  // The peer holds its connection open and records every byte it receives.
  testing::LoopbackPeer peer(testing::LoopbackPeer::Mode::hold);
  ServerListState list;
  auto connection_view = LoginConnectionView();
  make();
  // Connects the replies to the connection's view so that login-server replies reach the window.
  replies->connect(connection_view);
  LoginConnection connection(
      ui.poster(), list, game, login, [this] { return clock; }, connection_view);
  ASSERT_TRUE(connection.connect_login_server("127.0.0.1", peer.port()));
  // The window's frames now go over the real connection instead of into sent.
  send = [&connection](ByteView frame) { connection.send_to_login_server(frame); };

  open_ready();
  fill("Walker01");
  // Building an empty frame reads the current sequence digit; the registration frame takes the
  // next one, wrapping '9' to '1': a probe of '3' expects '4'.
  const Bytes probe = build_frame(std::string_view());
  const char digit = probe[1] == '9' ? '1' : static_cast<char>(probe[1] + 1);
  submit();

  // A zero-filled record with each slot at its fixed offset, as the launcher lays it out.
  Bytes record(kAccountRecordSize, 0);
  put_slot(record, 0, "walker01");
  put_slot(record, 31, "Tr4ilMix");
  put_slot(record, 48, gbk("张三"));
  put_slot(record, 69, kCard);  // runs on into the empty slot after it
  put_slot(record, 99, gbk("我的生日?"));
  put_slot(record, 120, gbk("五月"));
  put_slot(record, 133, "postern.invalid");
  put_slot(record, 174, gbk("我的家乡?"));
  put_slot(record, 195, gbk("北京"));
  put_slot(record, 208, "1990/5/1");
  // '#', the sequence digit, the fixed header text, the record in 6-bit encoding, and '!'.
  const std::string expected =
      std::string("#") + digit + "<<<<<<<<<<?>>l<<<<<<<<" + encode_6bit(record) + "!";
  // TCP may deliver the frame in pieces, so this waits until the whole expected length has
  // arrived.
  ASSERT_TRUE(testing::wait_until([&] {
    const auto received = peer.received();
    return !received.empty() && received[0].size() >= expected.size();
  }));
  EXPECT_EQ(peer.received()[0], expected);

  // The server's account-created reply closes the window, which is what the pump waits for.
  peer.send_to_all(as_bytes("#" + encode_header({0, MSG_ACCOUNT_CREATED}) + "!"));
  ASSERT_TRUE(pump_until(ui, [this] { return !window->visible(); }));
  send = nullptr;
  EXPECT_EQ(last_notice(),
            gbk("您的帐号创建成功。\r\n请妥善保管您的帐号和密码，\r\n并不要因任何原因把帐号和密码告"
                "诉任何其他人.\r\n如果忘记密码, 你可以通过密码找回重新找回。"));
  EXPECT_FALSE(view.shown);
  // The mask was taken on opening and given up on closing.
  EXPECT_EQ(masks, (std::vector<bool>{true, false}));
}

// Codes 0 and 7 both give the "taken" notice, which quotes the account from the view; -2 and -9
// append their code, spaced differently.
TEST_F(RegistrationWindowTest, EachOwnProtocolReplyHasItsNotice) {
  make();
  open_ready();
  fill("Walker01");
  // The name in the "taken" notice is read from this field.
  view.fields[F::account] = "walker01";
  struct Case {
    std::uint16_t id;
    std::int32_t code;
    const char* notice;  // UTF-8
  };
  const Case cases[] = {
      {MSG_ACCOUNT_REFUSED, 0, "帐号\"walker01\"已被其他的玩家使用了。\r\n请选择其它帐号名注册。"},
      {MSG_ACCOUNT_REFUSED, 7, "帐号\"walker01\"已被其他的玩家使用了。\r\n请选择其它帐号名注册。"},
      {MSG_ACCOUNT_REFUSED, -1, "此帐号名被禁止使用！"},
      {MSG_ACCOUNT_REFUSED, -2, "帐号创建失败，请确认帐号是否包括空格、及非法字符！Code: -2"},
      {MSG_ACCOUNT_REFUSED, -3, "帐号和密码不能相同！"},
      {MSG_ACCOUNT_REFUSED, -4, "问题1和问题2不能相同！"},
      {MSG_ACCOUNT_REFUSED, -5, "密码过于简单，禁止使用(1111、1234、aaaa、abcd)等等做为密码！"},
      {MSG_ACCOUNT_REFUSED, -9, "帐号创建失败，请确认帐号是否包括空格、及非法字符！Code:-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Disabled before each reply so the test sees that the reply gives the submit back.
    view.set_submit_enabled(false);
    replies->on_login_reply({c.code, c.id}, "");
    EXPECT_EQ(last_notice(), gbk(c.notice));
    EXPECT_TRUE(view.submit_enabled());
    EXPECT_TRUE(window->visible());
  }

  // A name taken is told only while the window shows; a reply nobody knows tells nothing.
  window->close();
  const std::size_t told = notice.notices.size();
  replies->on_login_reply({0, MSG_ACCOUNT_REFUSED}, "");
  replies->on_login_reply({0, 4711}, "");
  EXPECT_EQ(notice.notices.size(), told);
}

// Codes not in the list are shown with their value, even one beyond 32 bits such as 5000000000; a
// first value of 0 reports success and closes the window.
TEST_F(RegistrationWindowTest, EachInterfaceLibraryResultHasItsNotice) {
  game.account_mode = 2;
  make();
  open_ready();
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "帐号已被其他的玩家使用了。\r\n请选择其它帐号名注册。"},
      {-2, "此帐号名被禁止使用！"},
      {-3, "帐号和密码不能相同！"},
      {-4, "问题1和问题2不能相同！"},
      {-5, "新密码过于简单，禁止使用(1111、1234、aaaa、abcd)等等做为密码！"},
      {-1, "帐号创建失败，请确认帐号是否包括空格、及非法字符！Code:-1"},
      {5'000'000'000, "帐号创建失败，请确认帐号是否包括空格、及非法字符！Code:5000000000"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    replies->on_library_result({1, code, {}});
    EXPECT_EQ(last_notice(), gbk(text));
    EXPECT_TRUE(window->visible());
  }
  replies->on_library_result({0, 0, {}});
  EXPECT_EQ(last_notice(),
            gbk("您的帐号创建成功。\r\n请妥善保管您的帐号和密码，\r\n并不要因任何原因把帐号和"
                "密码告诉任何其他人.\r\n如果忘记密码, 你可以通过密码找回重新找回。"));
  EXPECT_FALSE(window->visible());
}

TEST_F(RegistrationWindowTest, TheInterfaceLibraryBuildsTheRequestFromItsTwoParts) {
  const fs::path file = dir() / "Modules" / "RizIzaravedu.dll";
  // The library named by POSTERN_INTERFACE_STANDIN is copied into Modules under the name the
  // window loads.
  fs::copy_file(POSTERN_INTERFACE_STANDIN, file);
  GameInterfaceLibrary library(file, ui.poster());
  game.account_mode = 2;
  make(&library);
  open_ready();
  fill("Walker01");
  submit();

  // The library writes each call it receives into a file next to it; exactly one RegisterAccount
  // call carrying the record is expected.
  const auto calls = standin::read_calls(file.string() + std::string(standin::kCallsSuffix));
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].name, "RegisterAccount");
  const Bytes record = to_bytes(calls[0].arguments.at("record"));
  ASSERT_EQ(record.size(), kAccountRecordSize);
  // Unlike the own-protocol record, the identity-card and placeholder-domain slots stay empty, and
  // the two spare slots carry the full name and the card.
  const std::pair<AccountSlot, GbkString> slots[] = {
      {AccountSlot::account, "walker01"},    {AccountSlot::password, "Tr4ilMix"},
      {AccountSlot::full_name, gbk("张三")}, {AccountSlot::identity_card, ""},
      {AccountSlot::placeholder_domain, ""}, {AccountSlot::question1, gbk("我的生日?")},
      {AccountSlot::answer2, gbk("北京")},   {AccountSlot::birth_date, "1990/5/1"},
      {AccountSlot::spare_233, gbk("张三")}, {AccountSlot::spare_254, kCard},
  };
  for (const auto& [slot, text] : slots) {
    SCOPED_TRACE(static_cast<int>(slot));
    EXPECT_EQ(read_account_slot(record, slot), text);
  }
  // The library's payload, framed as it came.
  ASSERT_EQ(sent.size(), 1u);
  const std::string payload = request_payload(MSG_REGISTER_ACCOUNT, record);
  // The first two bytes ('#' and the sequence digit) are skipped; the rest is the payload and '!'.
  EXPECT_EQ(sent[0].substr(2), payload + "!");

  // Its reply, decoded by the library, reaches the window.
  replies->on_library_bytes(as_bytes("#" + encode_header({0, MSG_ACCOUNT_REFUSED}) + "!"));
  ASSERT_TRUE(pump_until(ui, [this] { return !notice.notices.empty(); }));
  EXPECT_EQ(last_notice(), gbk("帐号已被其他的玩家使用了。\r\n请选择其它帐号名注册。"));
}

TEST_F(RegistrationWindowTest, ALibraryThatCannotBuildTheRequestSaysSoAndGivesTheSubmitBack) {
  // No library file in Modules/.
  GameInterfaceLibrary library(dir() / "Modules" / "RizIzaravedu.dll", ui.poster());
  game.account_mode = 2;
  make(&library);
  open_ready();
  fill();
  submit();
  // The failure is shown as one message box, nothing is sent and the submit is given back.
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "RegisterAccount Error");
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(view.submit_enabled());
}

// ---- the login-hook library (account mode 1) ----

TEST_F(RegistrationWindowTest, EachLoginHookAnswerHasItsEffect) {
  game.account_mode = 1;
  make();
  window->open();
  ASSERT_TRUE(window->visible());
  // Wraps a text as a hook reply carrying it both as bytes and as GBK text, with the other values
  // 0.
  const auto answer = [this](std::string_view text) {
    replies->on_hook_reply({to_bytes(text), 0, GbkString(text), 0});
  };

  // "Not connected" keeps the submit disabled with no countdown; "connected" starts the countdown
  // without a notice.
  answer(standin::kNotConnectedAnswer);
  EXPECT_FALSE(view.submit_enabled());
  EXPECT_FALSE(window->countdown_running());
  answer(standin::kConnectedAnswer);
  EXPECT_TRUE(window->countdown_running());
  EXPECT_TRUE(notice.notices.empty());

  view.set_submit_enabled(false);
  answer(standin::kAccountTakenAnswer);
  EXPECT_EQ(last_notice(), standin::kAccountTakenAnswer);
  EXPECT_TRUE(view.submit_enabled());
  // A two-byte answer matches none of the known answers and tells nothing.
  answer("ok");  // two bytes: nothing
  EXPECT_EQ(notice.notices.size(), 1u);

  // The registered answer is recognised by its length, so the test first checks the length it
  // sends.
  ASSERT_EQ(standin::kRegisteredAnswer.size(), kHookRegisteredLength);
  answer(standin::kRegisteredAnswer);
  // The success notice closes the window.
  EXPECT_EQ(last_notice(),
            gbk("您的帐号创建成功。\r\n请您妥善保管您的帐号和密码，且不要因任何原因把帐号和密码告诉"
                "任何人。\r\n如果忘记密码,你可以通过密码找回功能重新找回。"));
  EXPECT_FALSE(window->visible());
}

TEST_F(RegistrationWindowTest, TheLoginHookLibraryCarriesTheRegistration) {
  const fs::path file = dir() / "Modules" / "gxxvornlog.dll";
  fs::copy_file(POSTERN_LOGIN_HOOK_STANDIN, file);
  LoginHookLibrary hook(file, ui.poster());
  game.account_mode = 1;
  make(nullptr, &hook);
  const auto calls = [&] { return standin::read_calls(file.string() + ".calls"); };

  window->open();
  // Mode 1 limits the password to 10 characters, where the other modes give 16.
  EXPECT_EQ(view.password_limit, 10);
  EXPECT_FALSE(window->countdown_running());
  // The library's "connected" starts the countdown.
  ASSERT_TRUE(pump_until(ui, [this] { return window->countdown_running(); }));
  for (int tick = 0; tick < 3; ++tick) ui.fire_timer(kRegistrationCountdownTick);
  ASSERT_TRUE(view.submit_enabled());
  fill("Walker01");
  submit();
  ASSERT_TRUE(pump_until(ui, [this] { return !window->visible(); }));

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].name, "Init");
  EXPECT_EQ(recorded[0].arguments.at("host"), "127.0.0.1");
  EXPECT_EQ(recorded[0].arguments.at("length"), "9");
  EXPECT_EQ(recorded[0].arguments.at("port"), "7000");
  EXPECT_EQ(recorded[1].name, "HookProcessMsgBegin");
  // Tab-separated: account, password, name, question 1, answer 1, name '@' card, an empty field,
  // question 2, answer 2, birth date.
  const GbkString text = "walker01\tTr4ilMix\t" + gbk("张三") + "\t" + gbk("我的生日?") + "\t" +
                         gbk("五月") + "\t" + gbk("张三") + "@" + kCard + "\t\t" +
                         gbk("我的家乡?") + "\t" + gbk("北京") + "\t1990/5/1";
  EXPECT_EQ(recorded[1].arguments.at("text"), text);
  // The length is the text's byte count in GBK.
  EXPECT_EQ(recorded[1].arguments.at("length"), std::to_string(text.size()));
  EXPECT_EQ(recorded[1].arguments.at("kind"), "1");
  // Success closes the window, which lets the library go.
  EXPECT_EQ(recorded[2].name, "UnInit");
  EXPECT_EQ(last_notice(), shortened_hook_success(standin::kRegisteredAnswer));

  // The same name again: the library's refusal is shown and the submit is the player's again.
  window->open();
  ASSERT_TRUE(pump_until(ui, [this] { return window->countdown_running(); }));
  for (int tick = 0; tick < 3; ++tick) ui.fire_timer(kRegistrationCountdownTick);
  // Moves the clock on by the required gap so the second submit is not refused as too fast.
  clock += kRegistrationSubmitGapMs;
  // The account is lower-cased before sending, so this is the same name as the first registration.
  fill("walker01");
  submit();
  ASSERT_TRUE(pump_until(ui, [this] { return last_notice() == standin::kAccountTakenAnswer; }));
  EXPECT_TRUE(view.submit_enabled());
  EXPECT_TRUE(window->visible());
}

TEST_F(RegistrationWindowTest, ClosingTheWindowStopsTheCountdownAndGivesUpTheMask) {
  make();
  window->open();
  ASSERT_TRUE(window->countdown_running());
  // Closed through the view's events, as the player's close button would.
  view.events->on_close();
  EXPECT_FALSE(window->visible());
  EXPECT_FALSE(view.shown);
  EXPECT_FALSE(window->countdown_running());
  EXPECT_EQ(masks, (std::vector<bool>{true, false}));
  // Closing again, or a second opening while shown, changes nothing more.
  window->close();
  window->open();
  window->open();
  EXPECT_EQ(masks, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(view.times_shown, 3);
}

}  // namespace
}  // namespace postern
