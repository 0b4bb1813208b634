/*
 * Tests the server-list fetch at three levels: splitting and escaping list addresses, the blocking
 * fetch_server_list and refresh_server_list calls, and the ServerListFetcher handle used by the UI
 * thread. The blocking calls run against loopback TCP peers and an in-process HTTP server. Tests
 * check the returned document and also what the servers counted: accepted connections, received
 * requests and HTTP hits per path. Fetcher tests call make() first, then start() or stop(), then
 * pump the fake UI loop with pump_until until the hooks have recorded panel states, waiting
 * documents and warnings. TearDown destroys the fetcher before running what its threads posted.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_state.h"
#include "serverlist/server_list_fetch.h"
#include "support/fake_ui.h"
#include "support/loopback_peer.h"

namespace postern {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeLoopService;
using testing::LoopbackPeer;
using testing::pump_until;

// "[Setup]" with the automatic refresh off, and one group of two servers.
GbkString document_named(const std::string& group) {
  // The two server lines share the group name, so parsing gives one group; the parse test expects
  // three tree entries and the key "abc" from this text.
  return "[Setup]\r\n"
         "Key=abc\r\n" +
         std::string("1,2=") + group + "|" + group + "-1|Main|10.0.0.1|7000|0\r\n" + "3=" + group +
         "|" + group + "-2|Main|10.0.0.2|7000|0\r\n";
}

// The fetch hands over the parsed list; a list of document_named(NAME) shows its NAME.
GbkString first_group(const ServerListResult& parsed) {
  // The placeholder keeps an empty parse comparable in EXPECT_EQ instead of reading front() of an
  // empty vector.
  return parsed.groups.empty() ? GbkString("(no group)") : parsed.groups.front().name;
}

std::string tcp_address(std::uint16_t port, const std::string& path) {
  return "tcp:127.0.0.1:" + std::to_string(port) + "=" + path;
}

// A list server's answer: the wrapped document in a frame.
LoopbackPeer::Answer framed(const GbkString& document) {
  LoopbackPeer::Answer answer;
  // The document is wrapped before framing; a fetch hands the wrapped form back, so tests compare
  // against wrap_document output or document_named(NAME) as built here.
  answer.bytes = build_list_frame(as_bytes(wrap_document(document)));
  return answer;
}

// Shorter waits where a test waits for nothing on purpose.
FetchTimings quick_timings() {
  FetchTimings timings;
  // A 50 ms retry pause and poll limits of 5 keep the failing cases short, since each of them
  // tries an address three times.
  timings.retry_pause = milliseconds(50);
  timings.poll_limit = 5;
  timings.refresh_poll_limit = 5;
  return timings;
}

// An HTTP list server on loopback: paths and their bodies; anything else is 404.
class HttpListServer {
 public:
  // Pages are matched on the exact request path. The per-path counts sit behind mutex_ because the
  // handler runs on the server's threads while the test reads them.
  explicit HttpListServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    // Counted before the answer goes out, so a count is complete once the client has its reply.
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        ++requests_[request.path];
      }
      auto found = pages_.find(request.path);
      if (found == pages_.end()) {
        response.status = 404;
        response.set_content("not here", "text/plain");
      } else {
        response.set_content(found->second, "text/plain");
      }
    });
    // Bound and listening from here on: requests wait in the queue until the loop runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HttpListServer() {
    // stop() makes listen_after_bind return, without which join() would block for good.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // A path never asked for reads as 0, so a test can take a difference before and after a call.
  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, std::string> pages_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, int> requests_;
};

// ---- addresses ----

TEST(TcpListAddress, SplitsHostPortAndPath) {
  // Failing cases still show which parts were read. For example, "tcp:h:70000=list" keeps host "h"
  // and path "list", but the port is 0 because it is out of range.
  struct Case {
    std::string address;
    std::string host;
    int port;
    std::string path;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"tcp:127.0.0.1:7000=list", "127.0.0.1", 7000, "list", true},
      {"TCP:lists.example:7000=/a/b.txt", "lists.example", 7000, "/a/b.txt", true},
      {"Tcp:h: 81 =p", "h", 81, "p", true},
      {"tcp:h:7000=a=b", "h", 7000, "b", true},  // the path is what follows the last "="
      {"tcp:h:7000", "h", 0, "", false},         // no "="
      {"tcp:hostonly=list", "", 0, "list", false},
      {"tcp:h:x=list", "h", 0, "list", false},
      {"tcp:h:0=list", "h", 0, "list", false},
      {"tcp:h:70000=list", "h", 0, "list", false},
      {"tcp::7000=list", "", 7000, "list", false},
      {"http://h:7000/list", "", 0, "", false},
      {"tcp", "", 0, "", false},
  };
  for (const Case& c : cases) {
    const TcpListAddress parsed = parse_tcp_list_address(c.address);
    EXPECT_EQ(parsed.host, c.host) << c.address;
    EXPECT_EQ(parsed.port, c.port) << c.address;
    EXPECT_EQ(parsed.path, c.path) << c.address;
    EXPECT_EQ(parsed.usable(), c.usable) << c.address;
  }
  // The "tcp:" prefix is matched without regard to case; "tc:p" lacks it.
  EXPECT_TRUE(is_tcp_list_address("tCp:x"));
  EXPECT_FALSE(is_tcp_list_address("tc:p"));
}

TEST(TcpListAddress, LeadingSlashRulesOfBothFetchKinds) {
  struct Case {
    std::string path;
    TcpPathRule rule;
    std::string sent;
  };
  // always_slash adds "/" even to "/list", giving "//list". slash_when_missing adds one only when
  // absent, and turns an empty path into "/".
  const std::vector<Case> cases = {
      {"list", TcpPathRule::always_slash, "/list"},
      {"list", TcpPathRule::slash_when_missing, "/list"},
      {"/list", TcpPathRule::always_slash, "//list"},
      {"/list", TcpPathRule::slash_when_missing, "/list"},
      {"", TcpPathRule::slash_when_missing, "/"},
  };
  for (const Case& c : cases) {
    // The request is the scrambled path, of the same length as the path sent. Applying
    // scramble_request to it must give the plain path back.
    const Bytes request = tcp_list_request(c.path, c.rule);
    EXPECT_EQ(request.size(), c.sent.size()) << c.path;
    EXPECT_EQ(to_string(scramble_request(request)), c.sent) << c.path;
    // Nothing of the path travels in the clear.
    EXPECT_EQ(to_string(request).find(c.path.empty() ? "/" : c.path), std::string::npos) << c.path;
  }
}

TEST(ListFetchUrl, EscapesWhatIsSpecialButKeepsSchemeAndPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://lists.example:8080/a b/\xB7\xFE.txt", "http://lists.example:8080/a+b/%B7%FE.txt"},
      {"HTTP://h/x?y=1", "HTTP://h/x%3Fy%3D1"},
      {"https://h/a b", "https://h/a b"},  // only addresses with "http://" are touched
      {"h/a b", "h/a b"},
  };
  for (const auto& [address, url] : cases) EXPECT_EQ(list_fetch_url(address), url) << address;
}

// ---- fetching ----

TEST(FetchServerList, FallsBackFromAFailingTcpPrimaryToTheBackup) {
  // The primary accepts and closes each connection, so every try fails after the connect.
  LoopbackPeer primary(LoopbackPeer::Mode::close_at_once);
  LoopbackPeer backup(LoopbackPeer::Mode::list_server);
  const GbkString document = document_named("West");
  // A chosen game's fetch puts a "/" in front even of a path that has one.
  backup.answer("//list", framed(document));

  const auto fetched = fetch_server_list(
      {tcp_address(primary.port(), "list"), tcp_address(backup.port(), "/list")}, quick_timings());
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(*fetched, document);
  // Three accepts with nothing received prove three tries of the primary before the backup is
  // asked once.
  EXPECT_EQ(primary.accepted(), 3u);
  EXPECT_EQ(primary.received(), std::vector<std::string>(3, ""));
  EXPECT_EQ(backup.received(), std::vector<std::string>{"//list"});
}

TEST(FetchServerList, AccumulatesAFrameThatArrivesInPieces) {
  LoopbackPeer server(LoopbackPeer::Mode::list_server);
  GbkString document = document_named("North");
  // 400 extra lines make the frame far larger than the 7-byte pieces, so the reader must keep
  // appending until the trailer arrives.
  for (int i = 0; i < 400; ++i) {
    document += std::to_string(i) + "=North|N-" + std::to_string(i) + "|Main|10.0.0.9|7000|0\r\n";
  }
  LoopbackPeer::Answer answer;
  // Pieces of 7 bytes: the header and the trailer arrive split as well.
  answer.bytes = build_list_frame(as_bytes(mark_plain_document(document)));
  answer.chunk = 7;
  answer.chunk_pause = milliseconds(1);
  server.answer("/list", answer);

  const auto fetched = fetch_server_list({tcp_address(server.port(), "list"), "undefined"});
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(*fetched, mark_plain_document(document));
}

TEST(FetchServerList, BadRepliesAndSilentServersFailEveryTry) {
  struct Case {
    const char* what;
    std::optional<LoopbackPeer::Answer> answer;  // none: the server never answers
  };
  LoopbackPeer::Answer cut;
  cut.bytes = build_list_frame(as_bytes(wrap_document(document_named("Cut"))));
  // Halving the frame drops its trailer, so the reply ends mid-frame.
  cut.bytes.resize(cut.bytes.size() / 2);  // closes mid-frame
  LoopbackPeer::Answer garbage;
  garbage.bytes =
      to_bytes(std::string(kListFrameHeader) + "not a container" + std::string(kListFrameTrailer));
  const std::vector<Case> cases = {
      {"closes mid-frame", cut},
      {"garbage between header and trailer", garbage},
      {"never answers", std::nullopt},
  };
  // A fresh server per case starts its accept count at zero. Three accepts show that each try
  // connected and then failed on the reply.
  for (const Case& c : cases) {
    LoopbackPeer server(LoopbackPeer::Mode::list_server);
    if (c.answer) server.answer("/list", *c.answer);
    const auto fetched =
        fetch_server_list({tcp_address(server.port(), "list"), "null"}, quick_timings());
    EXPECT_FALSE(fetched.has_value()) << c.what;
    EXPECT_EQ(server.accepted(), 3u) << c.what;
  }
}

TEST(FetchServerList, ASecondFetchWaitsForItsOwnReply) {
  LoopbackPeer first(LoopbackPeer::Mode::list_server);
  first.answer("/list", framed(document_named("First")));
  LoopbackPeer second(LoopbackPeer::Mode::list_server);
  LoopbackPeer::Answer late = framed(document_named("Second"));
  // The one-second delay shows the second call returns its own late reply. One accept shows it
  // waited instead of retrying.
  late.delay = milliseconds(1000);
  second.answer("/list", late);

  EXPECT_EQ(fetch_server_list({tcp_address(first.port(), "list"), ""}),
            std::optional<GbkString>(document_named("First")));
  EXPECT_EQ(fetch_server_list({tcp_address(second.port(), "list"), ""}),
            std::optional<GbkString>(document_named("Second")));
  EXPECT_EQ(second.accepted(), 1u);
}

TEST(FetchServerList, HttpAddressesTryBothRequestsAndThenTheBackup) {
  const GbkString document = document_named("South");
  // The same document is served wrapped, marked plain and bare; the bare one has no markers and
  // never counts as a list.
  HttpListServer http({{"/wrapped.txt", wrap_document(document)},
                       {"/plain.txt", mark_plain_document(document)},
                       {"/nomarkers.txt", document}});
  struct Case {
    std::string primary;
    std::string backup;
    std::optional<GbkString> expected;
    std::map<std::string, int> requests;
  };
  // The existing note's count of 6 is three tries times two requests each.
  const std::vector<Case> cases = {
      {http.url("/wrapped.txt"), "", document, {{"/wrapped.txt", 1}}},
      {http.url("/plain.txt"), "", mark_plain_document(document), {{"/plain.txt", 1}}},
      // Three tries of the primary, each with both requests, then the backup.
      {http.url("/missing.txt"),
       http.url("/wrapped.txt"),
       document,
       {{"/missing.txt", 6}, {"/wrapped.txt", 1}}},
      {http.url("/nomarkers.txt"), "null", std::nullopt, {{"/nomarkers.txt", 6}}},
  };
  // The HTTP server is shared by all cases, so counts are compared as differences from this
  // snapshot.
  std::map<std::string, int> before;
  for (const Case& c : cases) {
    for (const auto& [path, count] : c.requests) before[path] = http.requests(path);
    EXPECT_EQ(fetch_server_list({c.primary, c.backup}, quick_timings()), c.expected) << c.primary;
    for (const auto& [path, count] : c.requests) {
      EXPECT_EQ(http.requests(path) - before[path], count) << c.primary << " " << path;
    }
  }
}

TEST(RefreshServerList, TriesEachAddressOnceAndTheBackupOnlyAfterAnHttpPrimary) {
  const GbkString document = document_named("Refreshed");
  HttpListServer http({{"/list.txt", wrap_document(document)}});
  LoopbackPeer tcp(LoopbackPeer::Mode::list_server);
  tcp.answer("/list", framed(document));

  // The refresh keeps a path that has its "/".
  EXPECT_EQ(refresh_server_list({tcp_address(tcp.port(), "/list"), ""}, quick_timings()),
            std::optional<GbkString>(document));
  EXPECT_EQ(tcp.received(), std::vector<std::string>{"/list"});

  // A failing HTTP primary falls back to the backup; a failing "tcp:" one does not.
  EXPECT_EQ(refresh_server_list({http.url("/gone.txt"), tcp_address(tcp.port(), "list")},
                                quick_timings()),
            std::optional<GbkString>(document));
  // Two requests mean one try of the HTTP primary with both requests, not three. tcp's 2 accepts
  // are the first refresh plus this fallback.
  EXPECT_EQ(http.requests("/gone.txt"), 2);
  EXPECT_EQ(tcp.accepted(), 2u);
  EXPECT_EQ(
      refresh_server_list({tcp_address(testing::closed_port(), "list"), http.url("/list.txt")},
                          quick_timings()),
      std::nullopt);
  // A "tcp:" primary on a closed port fails without the backup being asked.
  EXPECT_EQ(http.requests("/list.txt"), 0);
}

// ---- the UI thread's handle ----

class FetcherTest : public ::testing::Test {
 protected:
  // The hooks record each panel state, count and drain each waiting document, and keep each
  // warning. The fetcher shares state.waiting_document with document_waiting.
  void make(FetchTimings timings = quick_timings()) {
    ServerListFetchHooks hooks;
    hooks.show_loading_panel = [this](bool shown) { panel.push_back(shown); };
    hooks.document_waiting = [this] {
      ++waiting;
      // take() empties the slot, so a later take() returning nothing proves the document was
      // consumed.
      if (auto parsed = state.waiting_document->take()) taken.push_back(first_group(*parsed));
    };
    hooks.warn = [this](GbkView text) { warnings.emplace_back(text); };
    fetcher =
        std::make_unique<ServerListFetcher>(ui.poster(), state.waiting_document, std::move(hooks),
                                                  timings);
  }
  void TearDown() override {
    // The fetcher goes first, so its threads are done before their posted tasks run against this
    // fixture.
    fetcher.reset();
    ui.run_posted();
  }
  CurrentGame game(const std::string& primary, const std::string& backup = "") {
    CurrentGame out;
    out.id = "7";
    out.server_list_address = primary;
    out.server_list_address2 = backup;
    return out;
  }

  FakeLoopService ui;
  LauncherState state;
  std::vector<bool> panel;
  int waiting = 0;
  std::vector<GbkString> taken;
  std::vector<std::string> warnings;
  std::unique_ptr<ServerListFetcher> fetcher;
};

TEST_F(FetcherTest, HandsTheDocumentToTheUiThread) {
  LoopbackPeer server(LoopbackPeer::Mode::list_server);
  server.answer("/list", framed(document_named("East")));
  make();
  fetcher->start(game(tcp_address(server.port(), "list")));
  // The panel is shown inside start(), before any pumping.
  EXPECT_EQ(panel, std::vector<bool>{true});
  EXPECT_TRUE(fetcher->fetching());
  ASSERT_TRUE(pump_until(ui, [&] { return waiting == 1; }));
  EXPECT_FALSE(fetcher->fetching());
  EXPECT_EQ(taken, std::vector<GbkString>{"East"});
}

TEST_F(FetcherTest, TheWaitingDocumentIsParsedOnTheUiThread) {
  // The document is put under the current generation, so apply_waiting_document accepts it; the
  // second apply finds the slot empty.
  state.waiting_document->put(state.waiting_document->generation(),
                              parse_server_list(document_named("East"), true));
  state.startup_state = false;
  ASSERT_TRUE(apply_waiting_document(*state.waiting_document, state.startup_state,
                                     state.server_list, state.upgrade_list));
  ASSERT_EQ(state.server_list.groups.size(), 1u);
  EXPECT_EQ(state.server_list.tree_list.size(), 3u);
  EXPECT_EQ(state.server_list.settings.key, "abc");
  EXPECT_FALSE(apply_waiting_document(*state.waiting_document, state.startup_state,
                                      state.server_list,
                                      state.upgrade_list));  // consumed
}

TEST_F(FetcherTest, ANewerFetchSupersedesAnOlderOne) {
  LoopbackPeer slow(LoopbackPeer::Mode::list_server);
  LoopbackPeer::Answer late = framed(document_named("Old"));
  late.delay = milliseconds(800);
  slow.answer("/list", late);
  LoopbackPeer fast(LoopbackPeer::Mode::list_server);
  fast.answer("/list", framed(document_named("New")));
  FetchTimings timings;
  // Default timings here, not quick ones, so the slow peer's 800 ms reply falls within the fetch's
  // limits.
  make(timings);

  fetcher->start(game(tcp_address(slow.port(), "list")));
  // Waiting for the accept ensures the first fetch is under way before the second start()
  // supersedes it.
  ASSERT_TRUE(testing::pump_until(ui, [&] { return slow.accepted() == 1; }));
  fetcher->start(game(tcp_address(fast.port(), "list")));
  ASSERT_TRUE(pump_until(ui, [&] { return fetcher->threads_running() == 0; }));
  // Run what the threads posted last, so a late "Old" hand-over would show up in waiting or taken.
  ui.run_posted();
  EXPECT_EQ(waiting, 1);
  EXPECT_EQ(taken, std::vector<GbkString>{"New"});
  EXPECT_FALSE(state.waiting_document->take().has_value());
}

TEST_F(FetcherTest, AFailedFetchUncoversTheTreeAndLeavesNothingWaiting) {
  make();
  // Nothing listens on the primary and "null" is the backup, so the fetch fails; the panel must be
  // hidden again.
  fetcher->start(game(tcp_address(testing::closed_port(), "list"), "null"));
  ASSERT_TRUE(pump_until(ui, [&] { return !fetcher->fetching(); }));
  EXPECT_EQ(panel, (std::vector<bool>{true, false}));
  EXPECT_EQ(waiting, 0);
  EXPECT_FALSE(state.waiting_document->take().has_value());
}

TEST_F(FetcherTest, AClientThatCannotBeMadeIsReportedOnceAFetch) {
  LoopbackPeer server(LoopbackPeer::Mode::list_server);
  server.answer("/list", framed(document_named("East")));
  FetchTimings timings = quick_timings();
  // An empty client pointer means no connection is ever made, hence no accepts, yet the warning
  // appears once.
  timings.create_client = [] { return std::unique_ptr<TcpClientWrapper>(); };
  make(timings);
  // Both addresses are tried three times each; the player hears of it once.
  fetcher->start(game(tcp_address(server.port(), "list"), tcp_address(server.port(), "list")));
  ASSERT_TRUE(pump_until(ui, [&] { return !fetcher->fetching(); }));
  ui.run_posted();
  EXPECT_EQ(warnings, std::vector<std::string>{std::string(kCreateClientFailed)});
  EXPECT_EQ(panel, (std::vector<bool>{true, false}));
  EXPECT_EQ(server.accepted(), 0u);
}

TEST_F(FetcherTest, StoppingDropsWhatWaitsAndWhatComes) {
  LoopbackPeer server(LoopbackPeer::Mode::list_server);
  LoopbackPeer::Answer late = framed(document_named("Late"));
  late.delay = milliseconds(300);
  server.answer("/list", late);
  // Default timings, so the 300 ms reply would be delivered if stop() did not drop it.
  make(FetchTimings{});
  fetcher->start(game(tcp_address(server.port(), "list")));
  ASSERT_TRUE(pump_until(ui, [&] { return server.accepted() == 1; }));
  // true because a fetch was under way.
  EXPECT_TRUE(fetcher->stop());
  // The stopped fetch will never hide the panel itself, so stopping does.
  EXPECT_EQ(panel, (std::vector<bool>{true, false}));
  ASSERT_TRUE(pump_until(ui, [&] { return fetcher->threads_running() == 0; }));
  ui.run_posted();
  EXPECT_EQ(waiting, 0);
  EXPECT_FALSE(state.waiting_document->take().has_value());
  // Nothing under way: nothing to hide.
  EXPECT_FALSE(fetcher->stop());
  EXPECT_EQ(panel, (std::vector<bool>{true, false}));
}

TEST_F(FetcherTest, EndsPromptlyWhileWaitingForAReply) {
  LoopbackPeer silent(LoopbackPeer::Mode::list_server);
  FetchTimings timings;
  timings.poll_limit = 600;  // a minute of polls, were the stop not heard
  make(timings);
  fetcher->start(game(tcp_address(silent.port(), "list")));
  ASSERT_TRUE(pump_until(ui, [&] { return silent.accepted() == 1; }));
  // Destruction runs on another thread with a 10-second bound; it must not wait out the 600 polls.
  auto ending = std::async(std::launch::async, [&] { fetcher.reset(); });
  EXPECT_EQ(ending.wait_for(seconds(10)), std::future_status::ready);
}

TEST_F(FetcherTest, TheAutomaticRefreshFetchesAgainUntilEnded) {
  LoopbackPeer server(LoopbackPeer::Mode::list_server);
  server.answer("/list", framed(document_named("East")));
  FetchTimings timings = quick_timings();
  // The 100 ms floor turns a requested interval of 0 into one refresh per 100 ms.
  timings.refresh_floor = milliseconds(100);
  make(timings);
  fetcher->start(game(tcp_address(server.port(), "list")));
  ASSERT_TRUE(pump_until(ui, [&] { return waiting == 1; }));

  // "刷新速度" 0 would spin; the floor keeps it to an interval.
  fetcher->start_automatic_refresh(0);
  EXPECT_TRUE(fetcher->automatic_refresh_running());
  fetcher->start_automatic_refresh(0);  // one refresh thread only
  // Three waiting documents are the first fetch plus at least two refreshes.
  ASSERT_TRUE(pump_until(ui, [&] { return waiting >= 3; }));
  for (const GbkString& group : taken) EXPECT_EQ(group, "East");

  fetcher->end_automatic_refresh();
  EXPECT_FALSE(fetcher->automatic_refresh_running());
  ASSERT_TRUE(pump_until(ui, [&] { return fetcher->threads_running() == 0; }));
  ui.run_posted();
  // After the end, 300 ms spans three floors; no further document may arrive.
  const int after_end = waiting;
  std::this_thread::sleep_for(milliseconds(300));
  ui.run_posted();
  EXPECT_EQ(waiting, after_end);
}

}  // namespace
}  // namespace postern
