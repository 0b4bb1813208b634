/*
 * Drives LoginConnection against LoopbackPeer sockets on this machine while FakeLoopService plays
 * the UI thread. The fixture builds each connection with view callbacks that only record statuses,
 * button states, replies and closes, and with an uptime clock the tests advance by hand. A test
 * loads a tree into LauncherState, picks a row, runs the UI loop until no attempt is running, then
 * checks what was recorded and what the peer saw. Peers accept and read on their own threads, so
 * checks on them poll with wait_until, while anything meant for the UI only appears after
 * pump_until or run_posted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "account/login_codec.h"
#include "account/login_connection.h"
#include "app/launcher_state.h"
#include "support/fake_ui.h"
#include "support/loopback_peer.h"
#include "support/wait.h"

namespace postern {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeLoopService;
using testing::LoopbackPeer;
using testing::pump_until;
using testing::wait_until;

// Every entry shares its caption, main address, second address and second port, so two entries
// built here differ only by name and port; the first test relies on this when it compares the
// chosen server with a freshly built entry.
ServerEntry server(const std::string& name, int port) {
  ServerEntry entry;
  entry.name = name;
  entry.caption = "Main";
  entry.address = "127.0.0.1";
  entry.port = port;
  entry.address2 = "127.0.0.2";
  entry.port2 = 7100;
  return entry;
}

// One group followed by its servers, as the tree shows them.
std::vector<TreeRecord> tree_of(const std::vector<ServerEntry>& servers) {
  std::vector<TreeRecord> tree;
  TreeRecord group;
  group.group = true;
  group.entry.name = "East";
  // The group row is marked both by group = true and by the marker caption.
  group.entry.caption = GbkString(kGroupRecordMarker);
  tree.push_back(group);
  // Server rows follow the group, so row 0 is the group and row n the n-th server; pick(1) is
  // therefore the first server.
  for (const ServerEntry& entry : servers) tree.push_back(TreeRecord{false, 0, 0, entry});
  return tree;
}

std::string reply_frame(const MessageHeader& header, std::string_view body) {
  // Replies from the peer carry no sequence digit: the encoded header comes straight after "#".
  return "#" + encode_header(header) + std::string(body) + "!";
}

// The peer accepts on its own thread, a little after the connect has completed here.
bool accepted(const LoopbackPeer& peer, std::size_t count) {
  // Returns wait_until's result, so a test can assert that the count was reached.
  return wait_until([&] { return peer.accepted() >= count; });
}

class LoginConnectionTest : public ::testing::Test {
 protected:
  // Each call builds a new connection over the same LauncherState and recording members; the clock
  // lambda reads the atomic on every call, so moves made by pick() are seen by the connection.
  // Tests that loop reset the connection first and clear the records they check.
  void make(LoginConnectionOptions options = {}) {
    LoginConnectionView view;
    view.show_status = [this](StatusPicture image) { statuses.push_back(image); };
    view.enable_action_buttons = [this](bool enabled) { buttons.push_back(enabled); };
    view.reply_arrived = [this] { ++replies_arrived; };
    view.connection_closed = [this] { ++closes; };
    view.on_reply = [this](const MessageHeader& header, const GbkString& body) {
      replies.push_back(header);
      bodies.push_back(body);
    };
    view.on_library_bytes = [this](const Bytes& bytes) { library.push_back(to_string(bytes)); };
    view.warn = [this](GbkView text) { warnings.emplace_back(text); };
    connection = std::make_unique<LoginConnection>(
        ui.poster(), state.server_list, state.current_game, state, [this] { return clock.load(); },
        std::move(view), std::move(options));
  }

  void TearDown() override {
    // The connection is destroyed before the queued tasks run, so any task it posted meets an
    // ended connection, while the members those tasks record into are still alive.
    connection.reset();
    ui.run_posted();  // tasks of an ended connection do nothing
  }

  // A pick some time after the previous one (on the uptime clock).
  void pick(int index, std::uint64_t after_ms = 1000) {
    // The default step of 1000 ms keeps successive picks well apart; the debounce test passes gaps
    // of 200 to 400 ms instead.
    clock += after_ms;
    connection->pick_server(index);
  }

  // Runs the UI thread until every attempt has ended and its results are shown.
  bool settle() {
    // The UI loop is pumped until attempts_running() reaches zero, then run_posted delivers what
    // the last attempt posted on its way out; the result is false when pump_until did not see
    // zero.
    const bool ended = pump_until(ui, [this] { return connection->attempts_running() == 0; });
    ui.run_posted();
    return ended;
  }

  bool shown(StatusPicture image) const {
    return std::find(statuses.begin(), statuses.end(), image) != statuses.end();
  }

  FakeLoopService ui;
  LauncherState state;
  // Only pick() advances it; the connection reads it through the lambda given in make().
  std::atomic<std::uint64_t> clock{5'000'000};
  std::vector<StatusPicture> statuses;
  // One entry per enable_action_buttons call, in order, so front() is the first change and back()
  // the state left on screen.
  std::vector<bool> buttons;
  int replies_arrived = 0;
  int closes = 0;
  std::vector<MessageHeader> replies;
  std::vector<GbkString> bodies;
  std::vector<std::string> library;
  std::vector<std::string> warnings;
  std::unique_ptr<LoginConnection> connection;
};

TEST_F(LoginConnectionTest, PickingAServerChecksItsLoginServer) {
  LoopbackPeer accepting(LoopbackPeer::Mode::hold);
  // Nothing listens on this port, so a connect there does not succeed.
  const std::uint16_t refused = testing::closed_port();
  struct Case {
    const char* what;
    int port;
    std::vector<StatusPicture> statuses;
    int state;
  };
  // Each case lists the expected status pictures in order and the connection state, 1 when
  // connected and 0 otherwise, which LauncherState must mirror.
  const std::vector<Case> cases = {
      {"accepting", accepting.port(), {StatusPicture::checking, StatusPicture::online}, 1},
      {"refusing", refused, {StatusPicture::checking, StatusPicture::offline}, 0},
  };
  for (const Case& c : cases) {
    // The fixture lives across cases, so the records of the previous case are cleared before the
    // next connection is made.
    statuses.clear();
    buttons.clear();
    state.server_list.tree_list = tree_of({server("East-1", c.port)});
    make();
    pick(1);
    ASSERT_TRUE(settle()) << c.what;
    EXPECT_EQ(statuses, c.statuses) << c.what;
    EXPECT_EQ(connection->connection_state(), c.state) << c.what;
    EXPECT_EQ(state.login_connection_state, c.state) << c.what;
    // Disabled while checking, enabled exactly when connected.
    ASSERT_FALSE(buttons.empty()) << c.what;
    EXPECT_FALSE(buttons.front()) << c.what;
    EXPECT_EQ(buttons.back(), c.state == 1) << c.what;
    EXPECT_EQ(state.chosen_server, server("East-1", c.port)) << c.what;
    // Whatever the outcome, the connect token lies between 10000 and 60000 inclusive.
    EXPECT_GE(connection->connect_token(), 10000) << c.what;
    EXPECT_LE(connection->connect_token(), 60000) << c.what;
    // Destroying the connection here keeps each case to a single connection, which is why the
    // accepting peer counts exactly one accept.
    connection.reset();
  }
  // The refusing case never reaches a peer, so once the peer's thread has caught up the count is
  // one and no more.
  EXPECT_TRUE(accepted(accepting, 1));
  EXPECT_EQ(accepting.accepted(), 1u);
}

TEST_F(LoginConnectionTest, SendsGoToTheConnectedServerAndAreDroppedWithoutOne) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  state.server_list.tree_list = tree_of({server("East-1", peer.port())});
  make();
  // Sent before any pick, with no connection in place; the check below shows these bytes never
  // reach the peer.
  connection->send_to_login_server(as_bytes("#1dropped!"));  // no connection yet
  pick(1);
  ASSERT_TRUE(settle());
  ASSERT_EQ(connection->connection_state(), 1);
  const Bytes frame = build_frame(request_payload(MSG_CHANGE_PASSWORD, as_bytes("a\tb\tc")));
  connection->send_to_login_server(frame);
  // received()[0] holds what arrived on the first accepted connection; waiting until it is
  // non-empty lets the peer's thread catch up.
  ASSERT_TRUE(wait_until([&] { return !peer.received().empty() && !peer.received()[0].empty(); }));
  // Equality of the whole string shows the earlier send was dropped and this frame went out
  // unchanged.
  EXPECT_EQ(peer.received()[0], to_string(frame));
}

TEST_F(LoginConnectionTest, AServerThatClosesTakesTheLauncherOffline) {
  LoopbackPeer holding(LoopbackPeer::Mode::hold);
  state.server_list.tree_list = tree_of({server("East-1", holding.port())});
  make();
  pick(1);
  ASSERT_TRUE(settle());
  ASSERT_EQ(statuses.back(), StatusPicture::online);
  ASSERT_TRUE(accepted(holding, 1));

  // A close from the peer's side must lead to closed_by_server, state 0, disabled buttons and one
  // connection_closed call.
  holding.close_all();
  ASSERT_TRUE(pump_until(ui, [&] { return statuses.back() == StatusPicture::closed_by_server; }));
  EXPECT_EQ(connection->connection_state(), 0);
  EXPECT_FALSE(buttons.back());
  EXPECT_EQ(closes, 1);
}

TEST_F(LoginConnectionTest, AServerThatClosesAtOnceNeverLeavesTheLauncherOnline) {
  LoopbackPeer closing(LoopbackPeer::Mode::close_at_once);
  state.server_list.tree_list = tree_of({server("East-1", closing.port())});
  make();
  pick(1);
  // settle() may already end on online when the connect's result came first; the pump below then
  // waits up to ten seconds for the close to replace it.
  ASSERT_TRUE(settle());
  // The close may be seen before or after the connect's result; either way it ends offline.
  ASSERT_TRUE(pump_until(
      ui, [&] { return statuses.back() != StatusPicture::online; }, seconds(10)));
  EXPECT_EQ(connection->connection_state(), 0);
  EXPECT_FALSE(buttons.back());
  EXPECT_TRUE(statuses.back() == StatusPicture::closed_by_server ||
              statuses.back() == StatusPicture::offline);
}

TEST_F(LoginConnectionTest, RepliesGoByAccountMode) {
  const MessageHeader header{-3, MSG_RECOVERY_SUCCEEDED};
  // The body stays in its 6-bit text; modes 0 and 1 hand it to on_reply as received, without
  // decoding it.
  const std::string body = encode_6bit(as_bytes("secret"));
  const std::string frame = reply_frame(header, body);
  // The same frame goes through each account mode with a fresh peer and connection.
  for (int mode : {0, 1, 2}) {
    LoopbackPeer peer(LoopbackPeer::Mode::hold);
    state.current_game.account_mode = mode;
    state.server_list.tree_list = tree_of({server("East-1", peer.port())});
    replies.clear();
    bodies.clear();
    library.clear();
    replies_arrived = 0;
    make();
    pick(1);
    ASSERT_TRUE(settle()) << mode;
    ASSERT_EQ(connection->connection_state(), 1) << mode;
    ASSERT_TRUE(accepted(peer, 1)) << mode;
    peer.send_to_all(as_bytes(frame));
    // reply_arrived fires in every mode, so it serves as the wait before the mode-specific checks.
    ASSERT_TRUE(pump_until(ui, [&] { return replies_arrived > 0; })) << mode;
    // Mode 2 passes the whole frame, "#" and "!" included, to on_library_bytes and calls on_reply
    // for none of it; modes 0 and 1 parse the header and leave the library path unused.
    if (mode == 2) {
      EXPECT_TRUE(replies.empty());
      EXPECT_EQ(library, std::vector<std::string>{frame});
    } else {
      ASSERT_EQ(replies.size(), 1u) << mode;
      EXPECT_EQ(replies[0].message_id, MSG_RECOVERY_SUCCEEDED) << mode;
      EXPECT_EQ(replies[0].result_code, -3) << mode;
      EXPECT_EQ(bodies[0], body) << mode;
      EXPECT_TRUE(library.empty()) << mode;
    }
    connection.reset();
  }
}

TEST_F(LoginConnectionTest, AFailedConnectLeavesNoEarlierServerInTheSlot) {
  // A answers, B refuses: after B's failure nothing of A may speak for B.
  LoopbackPeer a(LoopbackPeer::Mode::hold);
  state.server_list.tree_list =
      tree_of({server("A", a.port()), server("B", testing::closed_port())});
  make();
  pick(1);
  ASSERT_TRUE(settle());
  ASSERT_EQ(statuses.back(), StatusPicture::online);
  ASSERT_TRUE(accepted(a, 1));
  // B is row 2, on a port with no listener; picking it must end A's connection rather than leave
  // it in place.
  pick(2);
  ASSERT_TRUE(settle());
  ASSERT_EQ(statuses.back(), StatusPicture::offline);
  EXPECT_EQ(connection->connection_state(), 0);

  // A send has no server to go to.
  connection->send_to_login_server(as_bytes("#1for-B!"));
  // A's connection is closed from this side, so A's reply and A's close reach nobody.
  EXPECT_TRUE(wait_until([&] { return a.closed_by_client() == 1; }));
  // A replies and then closes; if anything were still attached to A, this would show below as a
  // reply, a close count or closed_by_server.
  a.send_to_all(as_bytes(reply_frame({1, MSG_RECOVERY_SUCCEEDED}, "")));
  a.close_all();
  // Gives the peer's reply and close time to arrive before the UI loop runs once.
  std::this_thread::sleep_for(milliseconds(100));
  ui.run_posted();
  // One empty entry: A's only connection received nothing, so the send made for B went nowhere.
  EXPECT_EQ(a.received(), std::vector<std::string>{""});
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(replies_arrived, 0);
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(statuses.back(), StatusPicture::offline);
  EXPECT_FALSE(shown(StatusPicture::closed_by_server));
}

TEST_F(LoginConnectionTest, AStreamingServerIsSplitIntoRepliesAndHandedOverInBatches) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  state.server_list.tree_list = tree_of({server("East-1", peer.port())});
  make();
  pick(1);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(accepted(peer, 1));
  // Posts are counted from here, so the batching check below covers only the replies.
  const std::size_t posts_before = ui.total_posts();

  // One reply cut in two, one past the reply limit (dropped), then 2,000
  // replies sent as fast as the socket takes them.
  const std::string first = reply_frame({1, MSG_RECOVERY_SUCCEEDED}, "first");
  // The first five bytes, then a pause so the rest arrives in a later read: the frame must be
  // joined across reads.
  peer.send_to_all(as_bytes(first.substr(0, 5)));
  std::this_thread::sleep_for(milliseconds(20));
  peer.send_to_all(as_bytes(first.substr(5)));
  // A frame whose content exceeds kMaxLoginReply by ten bytes; it must be dropped whole without
  // spoiling the frames after it.
  peer.send_to_all(as_bytes("#" + std::string(kMaxLoginReply + 10, 'x') + "!"));
  std::string flood;
  for (int i = 0; i < 2000; ++i) flood += reply_frame({i, MSG_RECOVERY_SUCCEEDED}, "");
  // Seven-byte pieces cut the frames at many points, so reads rarely end on a frame boundary.
  for (std::size_t at = 0; at < flood.size(); at += 7)
    peer.send_to_all(as_bytes(flood.substr(at, 7)));

  // 2001 is the first reply plus the 2000 flood replies; the oversized frame adds none.
  ASSERT_TRUE(pump_until(ui, [&] { return replies.size() >= 2001; }));
  ASSERT_EQ(replies.size(), 2001u);
  EXPECT_EQ(bodies[0], "first");
  // The oversized reply is dropped whole; every flood reply arrives whole and in order.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(replies[static_cast<std::size_t>(i) + 1].result_code, i);
  // Far fewer hand-overs than reads (the flood alone came in over 2,000 pieces).
  EXPECT_LT(ui.total_posts() - posts_before, 1000u);
}

TEST_F(LoginConnectionTest, PicksWithinTheDebounceStartNoNewAttempt) {
  struct Case {
    std::uint64_t gap_ms;
    std::uint64_t attempts;
  };
  // Gaps of 200 and 300 ms fall within the debounce and start one attempt, 301 and 400 start two,
  // so a pick exactly 300 ms after the previous one still counts as within.
  for (const Case& c : std::vector<Case>{{200, 1}, {300, 1}, {301, 2}, {400, 2}}) {
    LoopbackPeer first(LoopbackPeer::Mode::hold);
    LoopbackPeer second(LoopbackPeer::Mode::hold);
    state.server_list.tree_list =
        tree_of({server("East-1", first.port()), server("East-2", second.port())});
    statuses.clear();
    buttons.clear();
    make();
    pick(1);
    pick(2, c.gap_ms);
    ASSERT_TRUE(settle()) << c.gap_ms;
    EXPECT_EQ(connection->attempts_started(), c.attempts) << c.gap_ms;
    // Either way the attempt that counts reads the latest selection, and only its result shows.
    EXPECT_TRUE(accepted(second, 1)) << c.gap_ms;
    // In every case the first server's peer sees no accept and the statuses show a single checking
    // and a single online.
    EXPECT_EQ(first.accepted(), 0u) << c.gap_ms;
    EXPECT_EQ(second.accepted(), 1u) << c.gap_ms;
    EXPECT_EQ(statuses,
              (std::vector<StatusPicture>{StatusPicture::checking, StatusPicture::online}))
        << c.gap_ms;
    EXPECT_EQ(state.chosen_server.name, "East-2") << c.gap_ms;
    EXPECT_TRUE(buttons.back()) << c.gap_ms;
    connection.reset();
  }
}

TEST_F(LoginConnectionTest, ANewerPickSupersedesAnAttemptStillConnecting) {
  // The first attempt goes to a stalled port and is still connecting when row 2 is picked.
  testing::StalledPort stalled;
  LoopbackPeer accepting(LoopbackPeer::Mode::hold);
  state.server_list.tree_list =
      tree_of({server("Slow", stalled.port()), server("Fast", accepting.port())});
  LoginConnectionOptions options;
  options.connect_timeout = seconds(60);
  make(std::move(options));
  pick(1);
  ASSERT_TRUE(pump_until(ui, [&] { return shown(StatusPicture::checking); }));
  pick(2);
  // Far sooner than the first connect's time-out: the older attempt was cut short.
  ASSERT_TRUE(settle());
  // Both picks show checking; only the newer attempt's online follows.
  EXPECT_EQ(statuses, (std::vector<StatusPicture>{StatusPicture::checking, StatusPicture::checking,
                                                  StatusPicture::online}));
  EXPECT_EQ(connection->connection_state(), 1);
  EXPECT_TRUE(buttons.back());
  EXPECT_EQ(state.chosen_server.name, "Fast");
}

TEST_F(LoginConnectionTest, AnOlderFailureNeverReachesTheButtons) {
  LoopbackPeer accepting(LoopbackPeer::Mode::hold);
  // The server with no listener is picked first; its failure may land after the second pick and
  // must leave neither a status nor disabled buttons behind.
  state.server_list.tree_list =
      tree_of({server("Down", testing::closed_port()), server("Up", accepting.port())});
  make();
  pick(1);
  ASSERT_TRUE(pump_until(ui, [&] { return shown(StatusPicture::checking); }));
  pick(2);
  ASSERT_TRUE(settle());
  EXPECT_EQ(statuses.back(), StatusPicture::online);
  EXPECT_EQ(connection->connection_state(), 1);
  EXPECT_TRUE(buttons.back());
}

TEST_F(LoginConnectionTest, GroupPicksNeverConnect) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  state.server_list.tree_list = tree_of({server("East-1", peer.port())});
  make();
  pick(1);
  ASSERT_TRUE(settle());
  ASSERT_EQ(connection->connection_state(), 1);
  ASSERT_TRUE(accepted(peer, 1));

  // The first group pick while connected shows first_group_pick; the second shows offline, ends
  // the connection and disables the buttons; later ones show offline again.
  pick(0);
  ASSERT_TRUE(settle());
  EXPECT_EQ(statuses.back(), StatusPicture::first_group_pick);

  pick(0);
  ASSERT_TRUE(settle());
  EXPECT_EQ(statuses.back(), StatusPicture::offline);
  EXPECT_FALSE(buttons.back());
  EXPECT_EQ(connection->connection_state(), 0);
  // Offline means no connection is left behind.
  EXPECT_TRUE(wait_until([&] { return peer.closed_by_client() == 1; }));

  pick(0);
  ASSERT_TRUE(settle());
  EXPECT_EQ(statuses.back(), StatusPicture::offline);
  // first_group_pick appears once over the three group picks, and no new connect reaches the peer.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), StatusPicture::first_group_pick), 1);
  EXPECT_EQ(peer.accepted(), 1u);
}

TEST_F(LoginConnectionTest, AClientThatCannotBeMadeIsReported) {
  state.server_list.tree_list = tree_of({server("East-1", 7000)});
  LoginConnectionOptions options;
  // The factory yields an empty pointer, so the attempt has no client to connect with.
  options.create_client = [] { return std::unique_ptr<TcpClientWrapper>(); };
  make(std::move(options));
  pick(1);
  ASSERT_TRUE(settle());
  // kCreateClientFailed's text is warned once, and the status still goes from checking to offline.
  EXPECT_EQ(warnings, std::vector<std::string>{std::string(kCreateClientFailed)});
  EXPECT_EQ(statuses,
            (std::vector<StatusPicture>{StatusPicture::checking, StatusPicture::offline}));
}

TEST_F(LoginConnectionTest, PicksNeedALoadedTreeAndASelection) {
  make();
  // With no tree loaded, a pick starts no attempt at all.
  pick(0);
  EXPECT_EQ(connection->attempts_started(), 0u);

  state.server_list.tree_list = tree_of({server("East-1", 7000)});
  // Rows -1 and 5 lie outside the two-row tree: each still counts as a started attempt, yet
  // neither shows a status.
  pick(-1);
  pick(5);
  ASSERT_TRUE(settle());
  EXPECT_EQ(connection->attempts_started(), 2u);
  EXPECT_TRUE(statuses.empty());
}

TEST_F(LoginConnectionTest, LeavingTheServerClosesAndSupersedes) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  state.server_list.tree_list = tree_of({server("East-1", peer.port())});
  make();
  pick(1);
  ASSERT_TRUE(settle());
  ASSERT_EQ(connection->connection_state(), 1);
  ASSERT_TRUE(accepted(peer, 1));

  // leave_server acts at once, with no pumping: game_chosen shows, the buttons go off, the state
  // drops to 0 and the socket is closed from this side.
  connection->leave_server();
  EXPECT_EQ(statuses.back(), StatusPicture::game_chosen);
  EXPECT_FALSE(buttons.back());
  EXPECT_EQ(connection->connection_state(), 0);
  EXPECT_TRUE(wait_until([&] { return peer.closed_by_client() == 1; }));

  // An attempt under way when the game changes shows nothing.
  const std::size_t shown_before = statuses.size();
  // This pick starts an attempt that leave_server supersedes before it connects: one more status
  // only, and the peer's accept count stays at one.
  pick(1);
  connection->leave_server();
  ASSERT_TRUE(settle());
  EXPECT_EQ(statuses.size(), shown_before + 1);
  EXPECT_EQ(statuses.back(), StatusPicture::game_chosen);
  EXPECT_EQ(peer.accepted(), 1u);
}

TEST_F(LoginConnectionTest, DisconnectingIsNoCloseByTheServer) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  state.server_list.tree_list = tree_of({server("East-1", peer.port())});
  make();
  pick(1);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(accepted(peer, 1));
  // disconnect_login_server closes from this side, so neither a closed_by_server status nor a
  // connection_closed call follows.
  connection->disconnect_login_server();
  EXPECT_TRUE(wait_until([&] { return peer.closed_by_client() == 1; }));
  ui.run_posted();
  EXPECT_FALSE(shown(StatusPicture::closed_by_server));
  EXPECT_EQ(closes, 0);
  // A send after the disconnect has no connection to use; the sleep gives it time to show up at
  // the peer if it did.
  connection->send_to_login_server(as_bytes("#1late!"));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(peer.received(), std::vector<std::string>{""});
}

TEST_F(LoginConnectionTest, EndsPromptlyWhileAnAttemptIsConnecting) {
  testing::StalledPort stalled;
  state.server_list.tree_list = tree_of({server("Slow", stalled.port())});
  LoginConnectionOptions options;
  options.connect_timeout = seconds(60);
  make(std::move(options));
  pick(1);
  ASSERT_TRUE(pump_until(ui, [&] { return shown(StatusPicture::checking); }));
  // The reset runs on another thread so the test can time it: ending the connection must not wait
  // out the sixty-second connect time-out.
  auto ending = std::async(std::launch::async, [&] { connection.reset(); });
  EXPECT_EQ(ending.wait_for(seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace postern
