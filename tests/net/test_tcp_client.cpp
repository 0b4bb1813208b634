#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_peer.h"
#include "net/tcp_client.h"

namespace postern {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::LoopbackPeer;

// What a client's handlers saw, in order: "data:<bytes>" and "close:<operation>:<error>".
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;

  void add(std::string event) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(event));
    }
    changed.notify_all();
  }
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

bool has_close(const std::vector<std::string>& seen) {
  return !seen.empty() && seen.back().starts_with("close:");
}

TEST(TcpClient, ConnectsSendsAndReceivesOnItsWorker) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  Events events;
  auto client = recording_client(events);
  ASSERT_TRUE(client->start("127.0.0.1", peer.port(), seconds(5)));
  EXPECT_TRUE(client->is_connected());

  EXPECT_TRUE(client->send(as_bytes("#1hello!")));
  EXPECT_TRUE(client->send(as_bytes("#2again!")));
  for (int i = 0; i < 500 && (peer.received().empty() || peer.received()[0].size() < 16); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(peer.received().size(), 1u);
  EXPECT_EQ(peer.received()[0], "#1hello!#2again!");

  peer.send_to_all(as_bytes("reply"));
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
  const std::vector<Case> cases = {
      {"refused", "127.0.0.1", refused},
      {"never answered within the time-out", "127.0.0.1", stalled.port()},
      {"no host", "", 7000},
      {"port 0", "127.0.0.1", 0},
      {"port above 65535", "127.0.0.1", 70000},
  };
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
  std::this_thread::sleep_for(milliseconds(100));
  stop.request_stop();
  ASSERT_EQ(connecting.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_FALSE(connecting.get());

  // The same from another thread through stop(), the way a client is destroyed.
  auto second = TcpClientWrapper::create();
  auto waiting = std::async(
      std::launch::async, [&] { return second->start("127.0.0.1", stalled.port(), seconds(60)); });
  std::this_thread::sleep_for(milliseconds(100));
  second->stop();
  ASSERT_EQ(waiting.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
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
    for (int i = 0; i < 500 && peer.accepted() == 0; ++i)
      std::this_thread::sleep_for(milliseconds(5));
    if (c.send_first) peer.send_to_all(as_bytes("last words"));
    peer.close_all();
    ASSERT_TRUE(events.wait_for(has_close)) << c.what;
    // Data may come in pieces; joined it is what was sent, and the close comes last, once.
    std::vector<std::string> seen = events.copy();
    std::string data;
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
  client->stop();
  EXPECT_FALSE(client->is_connected());
  EXPECT_FALSE(client->send(as_bytes("late")));
  for (int i = 0; i < 500 && peer.closed_by_client() == 0; ++i) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(peer.closed_by_client(), 1u);
  client.reset();
  EXPECT_TRUE(events.copy().empty());
}

TEST(TcpClient, StartsOnlyOnce) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  auto client = TcpClientWrapper::create();
  ASSERT_TRUE(client->start("127.0.0.1", peer.port(), seconds(5)));
  EXPECT_FALSE(client->start("127.0.0.1", peer.port(), seconds(5)));
}

TEST(TcpClient, MayBeDestroyedFromItsOwnHandler) {
  LoopbackPeer peer(LoopbackPeer::Mode::hold);
  std::mutex mutex;
  std::condition_variable gone;
  std::unique_ptr<TcpClientWrapper> client = TcpClientWrapper::create();
  bool destroyed = false;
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
    std::lock_guard lock(mutex);
    ASSERT_TRUE(client->start("127.0.0.1", peer.port(), seconds(5)));
  }
  for (int i = 0; i < 500 && peer.accepted() == 0; ++i)
    std::this_thread::sleep_for(milliseconds(5));
  peer.send_to_all(as_bytes("bye"));
  std::unique_lock lock(mutex);
  EXPECT_TRUE(gone.wait_for(lock, seconds(10), [&] { return destroyed; }));
}

}  // namespace
}  // namespace postern
