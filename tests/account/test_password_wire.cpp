// The password windows on a real login connection to a loopback peer: the frames on the wire
// byte for byte for a known form, and the peer's replies back through the connection and the
// account replies' dispatcher into the notice window; in account mode 2 the stand-in interface
// library builds the requests and reads the replies, the verification picture included.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "account/account_replies.h"
#include "account/login_codec.h"
#include "account/login_connection.h"
#include "account/password_windows.h"
#include "account/verification.h"
#include "base/text_codecs.h"
#include "gamelib/game_library.h"
#include "interface_standin.h"
#include "support/fake_password_views.h"
#include "support/fake_ui.h"
#include "support/loopback_peer.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FakeLoopService;
using testing::FakeNoticeView;
using testing::FakePasswordChangeView;
using testing::FakePasswordRecoveryView;
using testing::FakeVerificationView;
using testing::LoopbackPeer;
using testing::pump_until;
using testing::wait_until;

// Expected text is built in UTF-8 and converted to GBK, so that comparisons are against the same
// bytes the windows send and the notice view receives.
GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}

// Replies from the peer are framed as '#', the encoded header, the body and '!'. Unlike outgoing
// frames, they carry no sequence digit.
std::string reply_frame(const MessageHeader& header, std::string_view body = {}) {
  return "#" + encode_header(header) + std::string(body) + "!";
}

// A frame as the launcher builds it, with the sequence digit it was sent with.
std::string frame_with_digit(char digit, std::string_view payload) {
  // The digit is read back from the wire, because only the payload is fixed for a given form.
  return std::string("#") + digit + std::string(payload) + "!";
}

class PasswordWireTest : public testing::Sandbox {
 protected:
  // Builds a tree with a group record at index 0 and the one server at index 1, pointing at the
  // peer's port. It then connects and returns only after the login state reaches 1 and the peer
  // has accepted exactly one connection.
  void connect(int mode) {
    game.account_mode = mode;
    ServerEntry entry;
    entry.name = "East-1";
    entry.address = "127.0.0.1";
    entry.port = peer.port();
    TreeRecord group;
    group.group = true;
    group.entry.name = "East";
    group.entry.caption = GbkString(kGroupRecordMarker);
    list.tree_list = {group, TreeRecord{false, 0, 0, entry}};

    // The replies object must exist before the connection, because it hooks the view's callbacks
    // before the view is moved into the connection.
    replies = std::make_unique<AccountReplies>(interface.get());
    LoginConnectionView view;
    replies->connect(view);
    LoginConnectionOptions options;
    // A zero attempt delay lets the first connect attempt run on the first pump, without waiting
    // on a timer.
    options.attempt_delay = milliseconds(0);
    connection = std::make_unique<LoginConnection>(
        loop.poster(), list, game, login, [this] { return now; }, std::move(view), options);
    connection->pick_server(1);
    ASSERT_TRUE(pump_until(loop, [this] { return login.login_connection_state == 1; }));
    ASSERT_TRUE(wait_until([this] { return peer.accepted() == 1; }));

    // Frames from the windows go through the live login connection. Without
    // install_interface_library the library getter returns null, which is the mode-0 path.
    windows = std::make_unique<PasswordWindows>(
        PasswordServices{
            .replies = *replies,
            .loop = loop,
            .notice = notice,
            .game = game,
            .login = login,
            .uptime_ms = [this] { return now; },
            .send = [this](ByteView frame) { connection->send_to_login_server(frame); },
            .interface_library = [this] { return interface.get(); },
            .hook_library = {},
            .backdrop_mask = {},
            .box_title = "Postern",
        },
        change, recovery, picture);
  }

  // The library is copied into the sandbox's Modules directory and loaded from there, so each test
  // gets its own copy.
  void install_interface_library() {
    fs::create_directories(dir() / "Modules");
    fs::copy_file(POSTERN_INTERFACE_STANDIN, dir() / "Modules" / "RizIzaravedu.dll");
    interface = std::make_unique<GameInterfaceLibrary>(dir() / "Modules" / "RizIzaravedu.dll",
                                                       loop.poster());
  }

  // Everything the peer has received on its one connection, once it holds `size` bytes.
  std::string received(std::size_t size) {
    // Returns the whole byte stream of the first connection, not only the new bytes. Callers slice
    // earlier frames off by offset.
    EXPECT_TRUE(wait_until([&] {
      const auto all = peer.received();
      return !all.empty() && all[0].size() >= size;
    }));
    const auto all = peer.received();
    return all.empty() ? std::string() : all[0];
  }

  bool notice_shows(const std::string& text) {
    return pump_until(loop,
                      [&] { return !notice.notices.empty() && notice.notices.back() == text; });
  }

  // The windows go first, because their send lambda reaches into the connection. Posted work is
  // then drained before the sandbox is removed.
  void TearDown() override {
    windows.reset();
    connection.reset();
    loop.run_posted();
    Sandbox::TearDown();
  }

  LoopbackPeer peer{LoopbackPeer::Mode::hold};
  FakeLoopService loop;
  FakeNoticeView notice;
  ServerListState list;
  CurrentGame game;
  LoginState login;
  // The clock that the connection and the windows read. Tests move it by hand.
  std::uint64_t now = 10'000'000;
  FakePasswordChangeView change;
  FakePasswordRecoveryView recovery;
  FakeVerificationView picture;
  std::unique_ptr<GameInterfaceLibrary> interface;
  std::unique_ptr<AccountReplies> replies;
  std::unique_ptr<LoginConnection> connection;
  std::unique_ptr<PasswordWindows> windows;
};

TEST_F(PasswordWireTest, ModeZeroFramesOnTheWireAndTheRepliesBack) {
  connect(0);
  windows->open_password_change();
  ASSERT_EQ(change.submit_enabled, true);
  // The account is typed as "Walker" but appears as "walker" in the expected payload, so the name
  // is sent lowercased.
  change.type({"Walker", "Old1pass", "New2pass", "New2pass"});
  change.press_submit();
  const std::string change_payload = std::string(
                                         "<<<<<<<<<<?"
                                         "?>l<<<<<<<<") +
                                     encode_6bit(as_bytes("walker\tOld1pass\tNew2pass"));
  // The three extra bytes are '#', the sequence digit and '!'.
  std::string wire = received(change_payload.size() + 3);
  ASSERT_GT(wire.size(), 1u);
  EXPECT_TRUE(wire[1] >= '1' && wire[1] <= '9');
  EXPECT_EQ(wire, frame_with_digit(wire[1], change_payload));

  // A refusal header with code -1 and no body.
  peer.send_to_all(as_bytes(reply_frame({-1, MSG_CHANGE_REFUSED})));
  EXPECT_TRUE(notice_shows(gbk("输入的原始密码不正确！！")));
  // After a refusal the window stays open and submit stays enabled, so the form can be sent again.
  EXPECT_EQ(change.submit_enabled, true);
  EXPECT_TRUE(change.visible);

  windows->open_password_recovery();
  recovery.type({"walker", "1990/1/1", gbk("我的生日?"), gbk("五月"), "q2", "a2"});
  recovery.press_submit();
  // The birthday is typed second but travels last. The fields in between keep their typed order
  // and are joined by tabs.
  const std::string recovery_payload =
      "<<<<<<<<<<>{>l<<<<<<<<" + encode_6bit(as_bytes("walker\t" + gbk("我的生日?") + "\t" +
                                                      gbk("五月") + "\tq2\ta2\t1990/1/1"));
  // The offset where the recovery frame starts, after the change frame already received.
  const std::size_t first = wire.size();
  wire = received(first + recovery_payload.size() + 3);
  ASSERT_GT(wire.size(), first + 1);
  EXPECT_EQ(wire.substr(first), frame_with_digit(wire[first + 1], recovery_payload));

  // The body is the 6-bit encoded GBK text of the new password, which the notice then quotes.
  peer.send_to_all(
      as_bytes(reply_frame({0, MSG_RECOVERY_SUCCEEDED}, encode_6bit(as_bytes(gbk("新密码9"))))));
  EXPECT_TRUE(notice_shows(gbk("密码找回成功！\r\n您的密码为：新密码9")));
  EXPECT_FALSE(recovery.visible);

  // The server goes: the submit of the window that shows is taken.
  peer.close_all();
  EXPECT_TRUE(pump_until(loop, [this] { return change.submit_enabled == false; }));
}

TEST_F(PasswordWireTest, ModeTwoSendsTheLibrarysBuffersAndAnswersThePicture) {
  install_interface_library();
  connect(2);
  windows->open_password_change();
  change.type({"walker", "Old1pass", "New2pass", "New2pass"});
  change.press_submit();
  // The whole 8192-byte buffer, framed.
  std::string wire = received(kGameOutputBufferSize + 3);
  // An exact size is required: the library's output buffer is sent whole, zero padding included,
  // giving 8192 + 3 bytes.
  ASSERT_EQ(wire.size(), kGameOutputBufferSize + 3);
  // The expected buffer is the library's request, NUL-padded to the buffer size, matching what the
  // library writes.
  std::string buffer = request_payload(MSG_CHANGE_PASSWORD, as_bytes("walker\tOld1pass\tNew2pass"));
  buffer.resize(kGameOutputBufferSize, '\0');
  EXPECT_EQ(wire, frame_with_digit(wire[1], buffer));

  // The server asks for a picture first; the poll opens it.
  const VerificationRegion region{10, 10, 50, 40};
  peer.send_to_all(as_bytes(
      reply_frame({0, standin::kVerifyPictureReply},
                  encode_6bit(verification_data(as_bytes(std::string_view("GIF89a")), {region})))));
  // Each pump fires the 200 ms timer so that the poll runs and picks up the pending picture reply.
  ASSERT_TRUE(pump_until(loop, [this] {
    loop.fire_timer(milliseconds(200));
    return picture.open;
  }));
  EXPECT_EQ(picture.pictures, std::vector<std::string>{"GIF89a"});

  picture.choose(20, 20);
  picture.press_confirm();
  // The expected answer for a choice at 20,20 in a region with its corner at 10,10 is two
  // four-byte fields of 10 each.
  const Bytes pairs{10, 0, 0, 0, 10, 0, 0, 0};
  std::string answer = encode_header({0, standin::kVerifyAnswerRequest}) + encode_6bit(pairs);
  answer.resize(kGameOutputBufferSize, '\0');
  // The frames accumulate on the one connection, so the answer is the second block of 8195 bytes.
  wire = received(2 * (kGameOutputBufferSize + 3));
  ASSERT_EQ(wire.size(), 2 * (kGameOutputBufferSize + 3));
  const std::string second = wire.substr(kGameOutputBufferSize + 3);
  EXPECT_EQ(second, frame_with_digit(second[1], answer));

  // Verified: the picture closes and the change goes again, then the server takes it.
  now += 5000;
  peer.send_to_all(as_bytes(reply_frame({0, standin::kVerifyFinishedReply})));
  ASSERT_TRUE(pump_until(loop, [this] { return !picture.open; }));
  wire = received(3 * (kGameOutputBufferSize + 3));
  ASSERT_EQ(wire.size(), 3 * (kGameOutputBufferSize + 3));
  const std::string third = wire.substr(2 * (kGameOutputBufferSize + 3));
  // After verification the change request goes out again, byte for byte the same buffer as the
  // first one.
  EXPECT_EQ(third, frame_with_digit(third[1], buffer));

  peer.send_to_all(as_bytes(reply_frame({0, MSG_PASSWORD_CHANGED})));
  // Only the final success notice closes the change window.
  EXPECT_TRUE(notice_shows(gbk("密码修改成功。")));
  EXPECT_FALSE(change.visible);
}

}  // namespace
}  // namespace postern
