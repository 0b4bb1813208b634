/*
 * These tests drive TcpClientWrapper against a loopback peer. start connects within a time-out
 * that a stop token or stop() can end early, send writes, and the receive and close handlers run
 * on the client's worker. Events records what those handlers see, under a mutex. set_name_lookup
 * replaces host name resolution, and LookupGate keeps lookups blocked. This shows that a time-out,
 * a stop or destruction returns without waiting for a lookup, and that no more than
 * kMostNameLookupsAtOnce lookups run. Further tests cover refusals, data delivered before the
 * peer's close, a one-time start, and destruction from inside a handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp_client.h"
#include "support/loopback_peer.h"
#include "support/wait.h"

namespace postern {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::LoopbackPeer;
using testing::wait_until;

// What a client's handlers saw, in order: "data:<bytes>" and "close:<operation>:<error>".
struct Events {
  // Guards seen. The handlers write from the worker while the test reads from its own thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;

  // Appends under the lock and notifies after releasing it, so woken waiters don't block on the
  // mutex.
  void add(std::string event) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(event));
    }
    changed.notify_all();
  }
  // Returns false when limit passes before until holds for the recorded events.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& until,
                milliseconds limit = seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return until(seen); });
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// The handlers hold events by reference, so events must outlive the client. The tests declare
// events first so that the client is destroyed first.
std::unique_ptr<TcpClientWrapper> recording_client(Events& events) {
  auto client = TcpClientWrapper::create();
  client->set_receive_handler(
      [&events](ByteView received) { events.add("data:" + to_string(received)); });
  client->set_close_handler([&events](SocketOperation operation, int error) {
    events.add("close:" + std::to_string(static_cast<int>(operation)) + ":" +
               std::to_string(error));
  });
  return client;
}

// True once a close is the latest event. A close must come last.
bool has_close(const std::vector<std::string>& seen) {
  return !seen.empty() && seen.back().starts_with("close:");
}

// Name lookups that answer only when the test opens the gate, as a resolver waiting on a name
// server that does not reply. Shared with the lookup threads, which may outlive a client.
struct LookupGate : std::enable_shared_from_this<LookupGate> {
  std::mutex mutex;
  std::condition_variable changed;
  // Lookups stay blocked until let_through sets this.
  bool open = false;
  // entered counts the lookups that have begun and left counts those that have returned. The tests
  // compare both to know where the lookup threads are.
  int entered = 0;
  int left = 0;

  // The returned lookup holds the gate through shared_from_this, so the gate must be owned by a
  // shared_ptr. Each call blocks until the gate opens, then returns answer.
  NameLookup lookup(std::vector<std::string> answer) {
    return [gate = shared_from_this(), answer](const std::string&) {
      std::unique_lock lock(gate->mutex);
      ++gate->entered;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->open; });
      ++gate->left;
      gate->changed.notify_all();
      return answer;
    };
  }
  bool wait_for(const std::function<bool()>& until, milliseconds limit = seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, until);
  }
  void let_through() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(TcpClient, ConnectsSendsAndReceivesOnItsWorker) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  Events events;
  auto client = recording_client(events);
  // A numeric address, so no name lookup is involved.
  ASSERT_TRUE(client->start("127.0.0.1", peer.port(), seconds(5)));
  EXPECT_TRUE(client->is_connected());

  EXPECT_TRUE(client->send(as_bytes("#1hello!")));
  EXPECT_TRUE(client->send(as_bytes("#2again!")));
  // The two 8-byte sends arrive as one 16-byte stream. The wait is for at least 16 bytes because
  // TCP may deliver them in pieces.
  EXPECT_TRUE(
      wait_until([&] { return !peer.received().empty() && peer.received()[0].size() >= 16; }));
  ASSERT_EQ(peer.received().size(), 1u);
  EXPECT_EQ(peer.received()[0], "#1hello!#2again!");

  peer.send_to_all(as_bytes("reply"));
  // The peer's reply must reach the receive handler as exactly one data event, with no close.
  ASSERT_TRUE(events.wait_for([](const auto& seen) { return !seen.empty(); }));
  EXPECT_EQ(events.copy(), std::vector<std::string>{"data:reply"});
}

TEST(TcpClient, ConnectsByHostName) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  auto client = TcpClientWrapper::create();
  EXPECT_TRUE(client->start("localhost", peer.port(), seconds(5)));
}

TEST(TcpClient, FailsWithoutAPeerOrAValidTarget) {
  const std::uint16_t refused = testing::closed_port();
  testing::StalledPort stalled;
  struct Case {
    const char* what;
    std::string host;
    int port;
  };
  // Port is an int here, so 70000, beyond the 16-bit range, can reach start. An empty host and
  // port 0 must fail as well.
  const std::vector<Case> cases = {
      {"refused", "127.0.0.1", refused},
      {"never answered within the time-out", "127.0.0.1", stalled.port()},
      {"no host", "", 7000},
      {"port 0", "127.0.0.1", 0},
      {"port above 65535", "127.0.0.1", 70000},
  };
  // Only the failure is the contract, not how it comes: Windows retries a refused connect for
  // about 2 s (the 300 ms time-out ends it first) and may refuse at a full queue where Linux stays
  // silent. Under Wine both behave as on Linux, so the Windows build shows the Linux way here.
  for (const Case& c : cases) {
    auto client = TcpClientWrapper::create();
    EXPECT_FALSE(client->start(c.host, c.port, milliseconds(300))) << c.what;
    EXPECT_FALSE(client->is_connected()) << c.what;
    EXPECT_FALSE(client->send(as_bytes("x"))) << c.what;
  }
}

TEST(TcpClient, AStopEndsAConnectThatWouldOtherwiseWait) {
  testing::StalledPort stalled;
  auto client = TcpClientWrapper::create();
  std::stop_source stop;
  auto connecting = std::async(std::launch::async, [&] {
    return client->start("127.0.0.1", stalled.port(), seconds(60), stop.get_token());
  });
  // The pause gives start time to reach the stalled connect before the stop.
  std::this_thread::sleep_for(milliseconds(100));
  stop.request_stop();
  ASSERT_EQ(connecting.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_FALSE(connecting.get());

  // The same from another thread through stop(), the way a client is destroyed.
  auto second = TcpClientWrapper::create();
  auto waiting = std::async(
      std::launch::async, [&] { return second->start("127.0.0.1", stalled.port(), seconds(60)); });
  std::this_thread::sleep_for(milliseconds(100));
  // stop() from another thread must end a start that is blocked in its connect.
  second->stop();
  ASSERT_EQ(waiting.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

// A lookup that takes longer than the connect may: the connect ends at its time-out (or its stop),
// and destroying the client does not wait for the lookup; its late answer connects nothing.
TEST(TcpClient, ASlowNameLookupEndsWithTheConnectAndHoldsNoDestroy) {
  // The three ways the connect can end while the lookup is still blocked.
  enum class End { time_out, stop_token, stop_call };
  struct Case {
    const char* what;
    milliseconds timeout;
    End end;
  };
  const std::vector<Case> cases = {
      {"the time-out", milliseconds(500), End::time_out},
      {"a requested stop", seconds(60), End::stop_token},
      {"stop() from another thread", seconds(60), End::stop_call},
  };
  // Generous for a loaded machine, yet far below the lookup, which never answers by itself.
  const double margin = 2.0;
  for (const Case& c : cases) {
    LoopbackPeer peer(LoopbackPeer::Mode::hold);
    auto gate = std::make_shared<LookupGate>();
    auto client = TcpClientWrapper::create();
    client->set_name_lookup(gate->lookup({"127.0.0.1"}));
    std::stop_source stop;
    const auto started = std::chrono::steady_clock::now();
    auto connecting = std::async(std::launch::async, [&] {
      return client->start("slow.example", peer.port(), c.timeout, stop.get_token());
    });
    // The test waits until the lookup is running, so the end falls inside the lookup.
    ASSERT_TRUE(gate->wait_for([&] { return gate->entered == 1; })) << c.what;
    auto ending = std::chrono::steady_clock::now();
    if (c.end == End::stop_token) stop.request_stop();
    if (c.end == End::stop_call) client->stop();
    // A time-out end is measured from its deadline, started plus 500 ms, not from now.
    if (c.end == End::time_out) ending = started + c.timeout;

    ASSERT_EQ(connecting.wait_for(seconds(30)), std::future_status::ready) << c.what;
    // overran is how far past its expected end the start returned, in seconds.
    const double overran = seconds_since(ending);
    EXPECT_FALSE(connecting.get()) << c.what;
    EXPECT_LT(overran, margin) << c.what;

    const auto destroying = std::chrono::steady_clock::now();
    // Destroying the client must not wait for the lookup thread, which is still blocked in the
    // gate.
    client.reset();
    EXPECT_LT(seconds_since(destroying), margin) << c.what;

    // Opening the gate lets the abandoned lookup return its address.
    gate->let_through();
    ASSERT_TRUE(gate->wait_for([&] { return gate->left == 1; })) << c.what;
    // No connection was accepted, so the late answer connected nothing.
    EXPECT_EQ(peer.accepted(), 0u) << c.what;
  }
}

TEST(TcpClient, ConnectsToWhatTheNameLookupFound) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  const std::uint16_t refused = testing::closed_port();
  struct Case {
    const char* what;
    std::string host;
    std::uint16_t port;
    std::vector<std::string> found;
    bool connects;
    int lookups;
  };
  // Answers are tried in order, and text that is not an address is skipped. An empty answer or a
  // refused port fails. A numeric host bypasses the lookup, so its count stays 0.
  const std::vector<Case> cases = {
      {"an address", "list.example", peer.port(), {"127.0.0.1"}, true, 1},
      {"an unreadable answer, then an address",
       "list.example",
       peer.port(),
       {"not an address", "127.0.0.1"},
       true,
       1},
      {"nothing found", "list.example", peer.port(), {}, false, 1},
      {"found, refused", "list.example", refused, {"127.0.0.1"}, false, 1},
      {"numbers are never looked up", "127.0.0.1", peer.port(), {}, true, 0},
  };
  for (const Case& c : cases) {
    auto lookups = std::make_shared<std::atomic<int>>(0);
    auto client = TcpClientWrapper::create();
    client->set_name_lookup([lookups, found = c.found](const std::string& host) {
      // Only lookups for list.example are counted, so a call for any other name would leave the
      // count unchanged.
      if (host == "list.example") ++*lookups;
      return found;
    });
    EXPECT_EQ(client->start(c.host, c.port, seconds(5)), c.connects) << c.what;
    EXPECT_EQ(lookups->load(), c.lookups) << c.what;
  }
}

// Abandoned lookups keep their threads until the resolver answers; a flood of them stops at the
// limit instead of growing a thread per connect, and the slots come back when they answer.
TEST(TcpClient, KeepsAtMostSoManyLookupsRunning) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  auto gate = std::make_shared<LookupGate>();
  // Each start fails at its 1 ms time-out and leaves its lookup blocked in the gate, until the
  // limit is filled.
  for (int i = 0; i < kMostNameLookupsAtOnce; ++i) {
    auto client = TcpClientWrapper::create();
    client->set_name_lookup(gate->lookup({"127.0.0.1"}));
    EXPECT_FALSE(client->start("stuck.example", peer.port(), milliseconds(1)));
  }
  ASSERT_TRUE(gate->wait_for([&] { return gate->entered == kMostNameLookupsAtOnce; }));

  auto asked = std::make_shared<std::atomic<bool>>(false);
  auto answering = [asked](const std::string&) {
    *asked = true;
    return std::vector<std::string>{"127.0.0.1"};
  };
  auto refused = TcpClientWrapper::create();
  refused->set_name_lookup(answering);
  // With every slot taken, start fails without calling the lookup at all.
  EXPECT_FALSE(refused->start("list.example", peer.port(), seconds(5)));
  EXPECT_FALSE(asked->load());

  // Opening the gate frees the slots as the blocked lookups return. wait_until retries with fresh
  // clients until one gets a slot and connects.
  gate->let_through();
  EXPECT_TRUE(wait_until(
      [&] {
        auto client = TcpClientWrapper::create();
        client->set_name_lookup(answering);
        return client->start("list.example", peer.port(), seconds(5));
      },
      seconds(10)));
  EXPECT_TRUE(asked->load());
  // All gated lookups have returned, so no thread is still blocked once the test ends.
  ASSERT_TRUE(gate->wait_for([&] { return gate->left == kMostNameLookupsAtOnce; }));
}

TEST(TcpClient, DeliversEverythingBeforeThePeersClose) {
  struct Case {
    const char* what;
    bool send_first;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"data then close", true, {"data:last words", "close:5:0"}},
      {"close alone", false, {"close:5:0"}},
  };
  for (const Case& c : cases) {
    LoopbackPeer peer(LoopbackPeer::Mode::hold);
    Events events;
    auto client = recording_client(events);
    ASSERT_TRUE(client->start("127.0.0.1", peer.port(), seconds(5))) << c.what;
    ASSERT_TRUE(wait_until([&] { return peer.accepted() > 0; })) << c.what;
    // Data sent before the close must reach the receive handler before the close event.
    if (c.send_first) peer.send_to_all(as_bytes("last words"));
    peer.close_all();
    ASSERT_TRUE(events.wait_for(has_close)) << c.what;
    // Data may come in pieces; joined it is what was sent, and the close comes last, once.
    std::vector<std::string> seen = events.copy();
    std::string data;
    // Every event but the last must be data. The pieces are joined to compare with what was sent.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
      ASSERT_TRUE(seen[i].starts_with("data:")) << c.what;
      data += seen[i].substr(5);
    }
    std::vector<std::string> joined;
    if (!data.empty()) joined.push_back("data:" + data);
    joined.push_back(seen.back());
    EXPECT_EQ(joined, c.expected) << c.what;
    EXPECT_FALSE(client->is_connected()) << c.what;
  }
}

TEST(TcpClient, StoppingFromThisSideIsNoCloseByThePeer) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  Events events;
  auto client = recording_client(events);
  ASSERT_TRUE(client->start("127.0.0.1", peer.port(), seconds(5)));
  // A local stop closes the socket toward the peer. The peer must count one close from the client,
  // and no close handler call is made.
  client->stop();
  EXPECT_FALSE(client->is_connected());
  EXPECT_FALSE(client->send(as_bytes("late")));
  EXPECT_TRUE(wait_until([&] { return peer.closed_by_client() > 0; }));
  EXPECT_EQ(peer.closed_by_client(), 1u);
  // Destroying the client before reading events ensures that no handler call arrives after the
  // check.
  client.reset();
  EXPECT_TRUE(events.copy().empty());
}

TEST(TcpClient, StartsOnlyOnce) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  auto client = TcpClientWrapper::create();
  ASSERT_TRUE(client->start("127.0.0.1", peer.port(), seconds(5)));
  // A second start on a started client fails.
  EXPECT_FALSE(client->start("127.0.0.1", peer.port(), seconds(5)));
}

TEST(TcpClient, MayBeDestroyedFromItsOwnHandler) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  std::mutex mutex;
  std::condition_variable gone;
  std::unique_ptr<TcpClientWrapper> client = TcpClientWrapper::create();
  bool destroyed = false;
  // The handler moves the client out under the mutex and destroys it on the client's own worker
  // thread.
  client->set_receive_handler([&](ByteView) {
    std::unique_ptr<TcpClientWrapper> self;
    {
      std::lock_guard lock(mutex);
      self = std::move(client);
    }
    self.reset();
    {
      std::lock_guard lock(mutex);
      destroyed = true;
    }
    gone.notify_all();
  });
  {
    // Holding the mutex across start keeps the handler from taking the client until start has
    // returned.
    std::lock_guard lock(mutex);
    ASSERT_TRUE(client->start("127.0.0.1", peer.port(), seconds(5)));
  }
  ASSERT_TRUE(wait_until([&] { return peer.accepted() > 0; }));
  peer.send_to_all(as_bytes("bye"));
  std::unique_lock lock(mutex);
  EXPECT_TRUE(gone.wait_for(lock, seconds(10), [&] { return destroyed; }));
}

}  // namespace
}  // namespace postern
