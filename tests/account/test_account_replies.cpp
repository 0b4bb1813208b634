// The dispatcher of the login server's answers: own-protocol replies by message id, interface-
// library results by kind (decoded by our stand-in library, loaded from a Modules/ folder of the
// test's own), login-hook replies by the window that shows, and the submit buttons that a receive
// or a close enables or disables.
#include "account/account_replies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "account/login_codec.h"
#include "support/fake_ui.h"
#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using testing::FakeLoopService;

// One window as the dispatcher sees it: whether it shows, and everything it was handed.
struct Window {
  // Set by the test; the hooks read it at each dispatch, so changing it between calls changes
  // which windows are touched.
  bool shown = false;
  std::vector<bool> submits;  // every enable (true) or disable (false), in order
  std::vector<std::uint16_t> messages;
  std::vector<std::int32_t> kinds;
  std::vector<std::int64_t> codes;
  std::vector<std::string> hook_texts;

  // The hooks capture this, so the Window must outlive their use by the dispatcher; message and
  // kind handlers both append to codes, so it mixes own-protocol result codes and library codes.
  AccountWindowHooks hooks(std::vector<std::uint16_t> ids, std::vector<std::int32_t> handled) {
    AccountWindowHooks hooks;
    hooks.visible = [this] { return shown; };
    hooks.enable_submit = [this](bool enabled) { submits.push_back(enabled); };
    for (std::uint16_t id : ids) {
      // Only the header is recorded; the body handed in is ignored.
      hooks.messages[id] = [this](const MessageHeader& header, const GbkString&) {
        messages.push_back(header.message_id);
        codes.push_back(header.result_code);
      };
    }
    for (std::int32_t kind : handled) {
      hooks.kinds[kind] = [this](const DecodedReply& reply) {
        kinds.push_back(reply.kind);
        codes.push_back(reply.code);
      };
    }
    // Every window gets the same hook reply handler; which one is called is the dispatcher's
    // choice.
    hooks.hook_reply = [this](const HookReply& reply) {
      hook_texts.push_back(to_string(reply.data));
    };
    return hooks;
  }
};

class AccountRepliesTest : public testing::Sandbox {
 protected:
  // Registration takes kinds 0 and 1, password change 2 and 3, recovery 4 and 5, each with its own
  // success and refusal ids.
  void attach_all(AccountReplies& replies) {
    replies.attach(AccountWindow::registration,
                   registration.hooks({MSG_ACCOUNT_CREATED, MSG_ACCOUNT_REFUSED}, {0, 1}));
    replies.attach(AccountWindow::password_change,
                   change.hooks({MSG_PASSWORD_CHANGED, MSG_CHANGE_REFUSED}, {2, 3}));
    replies.attach(AccountWindow::recovery,
                   recovery.hooks({MSG_RECOVERY_SUCCEEDED, MSG_RECOVERY_REFUSED}, {4, 5}));
  }

  Window registration;
  Window change;
  Window recovery;
};

TEST_F(AccountRepliesTest, OwnProtocolRepliesGoByMessageIdAfterEveryShowingSubmitIsEnabled) {
  AccountReplies replies;
  attach_all(replies);
  registration.shown = true;
  recovery.shown = true;

  const std::pair<std::uint16_t, Window*> cases[] = {
      {MSG_ACCOUNT_CREATED, &registration}, {MSG_ACCOUNT_REFUSED, &registration},
      {MSG_PASSWORD_CHANGED, &change},      {MSG_CHANGE_REFUSED, &change},
      {MSG_RECOVERY_SUCCEEDED, &recovery},  {MSG_RECOVERY_REFUSED, &recovery},
  };
  for (const auto& [id, window] : cases) {
    SCOPED_TRACE(id);
    // The header is {result code, message id}; -4 checks that the code reaches the handler
    // unchanged.
    replies.on_login_reply({-4, id}, "");
    ASSERT_FALSE(window->messages.empty());
    EXPECT_EQ(window->messages.back(), id);
    EXPECT_EQ(window->codes.back(), -4);
  }
  // Delivery by id does not depend on visibility: change is hidden yet receives its two ids.
  EXPECT_EQ(registration.messages.size() + change.messages.size() + recovery.messages.size(),
            std::size(cases));

  // An id nobody handles reaches no window, yet still gives the showing submits back.
  const std::size_t before = registration.submits.size();
  // 4711 has no handler; six replies plus this one make seven enables for each of the two showing
  // windows.
  replies.on_login_reply({0, 4711}, "");
  EXPECT_EQ(registration.messages.size(), 2u);
  EXPECT_EQ(registration.submits.size(), before + 1);

  // Only the windows that show had their submit touched, and only enabled.
  EXPECT_EQ(registration.submits, std::vector<bool>(std::size(cases) + 1, true));
  EXPECT_EQ(recovery.submits, std::vector<bool>(std::size(cases) + 1, true));
  EXPECT_TRUE(change.submits.empty());
}

TEST_F(AccountRepliesTest,
       AReceiveEnablesRegistrationAndChangeAndACloseDisablesEveryShowingSubmit) {
  AccountReplies replies;
  attach_all(replies);
  registration.shown = change.shown = recovery.shown = true;

  // A receive enables registration and change but never recovery, even while recovery shows.
  replies.reply_arrived();
  EXPECT_EQ(registration.submits, std::vector<bool>{true});
  EXPECT_EQ(change.submits, std::vector<bool>{true});
  EXPECT_TRUE(recovery.submits.empty());

  change.shown = false;
  // A close disables only showing submits, so the now hidden change keeps its single enable.
  replies.connection_closed();
  EXPECT_EQ(registration.submits, (std::vector<bool>{true, false}));
  EXPECT_EQ(change.submits, std::vector<bool>{true});
  EXPECT_EQ(recovery.submits, std::vector<bool>{false});
}

TEST_F(AccountRepliesTest, TheHookReplyGoesToTheFirstShowingWindowOfChangeRecoveryRegistration) {
  AccountReplies replies;
  attach_all(replies);
  // Priority is change, then recovery, then registration; at most one window gets the reply.
  struct Case {
    bool registration, change, recovery;
    const char* receiver;  // nullptr: none
  };
  const Case cases[] = {
      {true, true, true, "change"},         {true, false, true, "recovery"},
      {true, false, false, "registration"}, {false, true, false, "change"},
      {false, false, false, nullptr},
  };
  const std::map<std::string, Window*> windows = {
      {"registration", &registration}, {"change", &change}, {"recovery", &recovery}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receiver ? c.receiver : "none");
    // Cleared each round so a window's list holds only this case's delivery.
    for (const auto& [name, window] : windows) window->hook_texts.clear();
    registration.shown = c.registration;
    change.shown = c.change;
    recovery.shown = c.recovery;
    // The handler is taken from the dispatcher, as an outside caller would use it.
    replies.hook_reply_handler()(HookReply{to_bytes("reply"), 0, "reply", 0});
    for (const auto& [name, window] : windows) {
      const bool receives = c.receiver != nullptr && name == c.receiver;
      EXPECT_EQ(window->hook_texts,
                receives ? std::vector<std::string>{"reply"} : std::vector<std::string>{})
          << name;
    }
  }
}

// After detach, no route reaches the window: id dispatch, the close's submit change and the hook
// reply all skip it.
TEST_F(AccountRepliesTest, ADetachedWindowGetsNothingMore) {
  AccountReplies replies;
  attach_all(replies);
  registration.shown = true;
  replies.detach(AccountWindow::registration);
  replies.on_login_reply({0, MSG_ACCOUNT_CREATED}, "");
  replies.connection_closed();
  replies.on_hook_reply({});
  EXPECT_TRUE(registration.messages.empty());
  EXPECT_TRUE(registration.submits.empty());
  EXPECT_TRUE(registration.hook_texts.empty());
}

TEST_F(AccountRepliesTest, TheConnectionsViewReachesTheDispatcher) {
  AccountReplies replies;
  attach_all(replies);
  registration.shown = true;
  LoginConnectionView view;
  // connect hooks the dispatcher into the view's callbacks, so calling them acts like calling the
  // dispatcher directly.
  replies.connect(view);
  view.reply_arrived();
  view.on_reply({0, MSG_ACCOUNT_CREATED}, "");
  view.connection_closed();
  // The receive enables, the reply enables again, the close disables: three entries in that order.
  EXPECT_EQ(registration.submits, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(registration.messages, std::vector<std::uint16_t>{MSG_ACCOUNT_CREATED});
  // The library-bytes callback is set too, although this dispatcher has no library.
  ASSERT_TRUE(view.on_library_bytes);
}

// Account mode 2, through our stand-in interface library.
class LibraryRepliesTest : public AccountRepliesTest {
 protected:
  // Each test gets a Modules folder in its own sandbox directory with the interface library copied
  // in, and loads it from there.
  void SetUp() override {
    AccountRepliesTest::SetUp();
    fs::create_directories(dir() / "Modules");
    fs::copy_file(POSTERN_INTERFACE_STANDIN, dir() / "Modules" / "RizIzaravedu.dll");
  }

  // A reply with no body and no sequence digit: '#', the 22-character header and '!', 24
  // characters in all.
  static std::string frame(std::uint16_t id, std::int32_t code) {
    return "#" + encode_header({code, id}) + "!";
  }

  FakeLoopService ui;
};

TEST_F(LibraryRepliesTest, LibraryResultsGoByKindAndASplitReplyIsKeptUntilItIsWhole) {
  // Results are posted to the fake loop, so every check of kinds follows run_posted.
  GameInterfaceLibrary library(dir() / "Modules" / "RizIzaravedu.dll", ui.poster());
  AccountReplies replies(&library);
  attach_all(replies);

  // Whole replies, each as one receive.
  replies.on_library_bytes(as_bytes(frame(MSG_ACCOUNT_REFUSED, -3)));
  replies.on_library_bytes(as_bytes(frame(MSG_CHANGE_REFUSED, -1)));
  replies.on_library_bytes(as_bytes(frame(MSG_RECOVERY_REFUSED, -2)));
  ui.run_posted();
  // Refusals map to odd kinds: account 1, change 3, recovery 5; created, below, is 0.
  EXPECT_EQ(registration.kinds, std::vector<std::int32_t>{1});
  EXPECT_EQ(registration.codes, std::vector<std::int64_t>{-3});
  EXPECT_EQ(change.kinds, std::vector<std::int32_t>{3});
  EXPECT_EQ(recovery.kinds, std::vector<std::int32_t>{5});
  EXPECT_EQ(replies.pending_library_bytes(), 0u);

  // A reply in two receives: the first part waits, the second completes it.
  const std::string split = frame(MSG_ACCOUNT_CREATED, 0);
  // The first 9 of 24 characters make no whole reply, so they stay pending and nothing is posted.
  replies.on_library_bytes(as_bytes(std::string_view(split).substr(0, 9)));
  ui.run_posted();
  EXPECT_EQ(replies.pending_library_bytes(), 9u);
  EXPECT_EQ(registration.kinds.size(), 1u);
  replies.on_library_bytes(as_bytes(std::string_view(split).substr(9)));
  ui.run_posted();
  EXPECT_EQ(replies.pending_library_bytes(), 0u);
  EXPECT_EQ(registration.kinds, (std::vector<std::int32_t>{1, 0}));

  // A kind nobody handles reaches no window.
  replies.on_library_result({6, 0, {}});
  // Kind 6 has no handler; the four counted are the three refusals plus the rejoined reply.
  EXPECT_EQ(registration.kinds.size() + change.kinds.size() + recovery.kinds.size(), 4u);
}

// A login server that closes in the middle of a reply: its half is not glued in front of the
// next connection's reply, which would read as one damaged frame.
TEST_F(LibraryRepliesTest, HalfAReplyLeftByAClosedConnectionIsDropped) {
  GameInterfaceLibrary library(dir() / "Modules" / "RizIzaravedu.dll", ui.poster());
  AccountReplies replies(&library);
  attach_all(replies);

  const std::string first = frame(MSG_ACCOUNT_REFUSED, -2);
  // 12 of 24 characters, still pending when the connection closes.
  replies.on_library_bytes(as_bytes(std::string_view(first).substr(0, 12)));
  EXPECT_EQ(replies.pending_library_bytes(), 12u);
  replies.connection_closed();
  EXPECT_EQ(replies.pending_library_bytes(), 0u);

  const std::string next = frame(MSG_ACCOUNT_REFUSED, -4);
  replies.on_library_bytes(as_bytes(std::string_view(next).substr(0, 5)));
  replies.on_library_bytes(as_bytes(std::string_view(next).substr(5)));
  ui.run_posted();
  // Only -4 arrives: the -2 half was cleared, and the second reply, itself split at 5, rejoins on
  // its own.
  EXPECT_EQ(registration.codes, std::vector<std::int64_t>{-4});
}

TEST_F(LibraryRepliesTest, BytesThatNeverMakeAReplyAreNotKeptWithoutEnd) {
  GameInterfaceLibrary library(dir() / "Modules" / "RizIzaravedu.dll", ui.poster());
  AccountReplies replies(&library);
  // Each chunk is just over half the limit, so two of them together pass kMaxPendingLibraryBytes.
  const Bytes noise(kMaxPendingLibraryBytes / 2 + 1, 'x');
  replies.on_library_bytes(noise);
  EXPECT_EQ(replies.pending_library_bytes(), noise.size());
  replies.on_library_bytes(noise);
  // After the second chunk the buffer holds one chunk's worth, not both.
  EXPECT_EQ(replies.pending_library_bytes(), noise.size());

  // Without a library the bytes go nowhere.
  AccountReplies without;
  // A dispatcher built without a library keeps nothing, even a whole frame.
  without.on_library_bytes(as_bytes(frame(MSG_ACCOUNT_CREATED, 0)));
  EXPECT_EQ(without.pending_library_bytes(), 0u);
}

}  // namespace
}  // namespace postern
