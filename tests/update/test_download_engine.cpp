// The download engine against the real aria2c and scripted HTTP servers on loopback: what ends
// up in temp.bak, which way delivered it, and which numbered message ends a download that no way
// could deliver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/md5.h"
#include "net/http_client.h"
#include "net/loopback_tls.h"
#include "platform/linux/linux_platform.h"
#include "support/loopback_ports.h"
#include "support/sandbox.h"
#include "update/download_engine.h"
#include "update/download_files.h"
#include "update/lengths.h"

namespace postern {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TlsIdentity;

// Seeds its own generator, so each test serves the same bytes on every run, and different seeds
// give different contents, as the stale and new files of the splice test need; each draw keeps
// only its low byte.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Reads the whole file as bytes and turns them into a string, so binary content can be compared
// with the served string by ==.
std::string read_text(const std::filesystem::path& file) {
  const Bytes bytes = testing::read_file(file);
  return to_string(bytes);
}

// Tells which way sent a request: aria2 identifies itself with "aria2/" in its User-Agent, while
// the direct download sends a browser User-Agent that never contains it.
bool from_aria2(const RecordedRequest& request) {
  return request.header("User-Agent").find("aria2/") != std::string::npos;
}

// The reply of a file server: the whole file, or the range asked for (206), or 416 past its end.
ScriptedReply file_reply(const std::string& content, const RecordedRequest& request,
                         bool honour_range = true) {
  // The value is taken as "bytes=first-last" with the last part optional; e.g. "bytes=512-" on
  // 1000 bytes gives first 512, last 999 and a 206 carrying "bytes 512-999/1000" and 488 bytes.
  const std::string range = request.header("Range");
  constexpr std::string_view kPrefix = "bytes=";
  if (!honour_range || range.empty()) {
    return {testing::http_reply("200 OK", {"Content-Type: application/octet-stream"}, content)};
  }
  // The prefix is skipped by its length, not checked, so any Range value here must start with
  // "bytes=".
  const std::string spec = range.substr(kPrefix.size());
  const std::size_t dash = spec.find('-');
  // A missing or unreadable first position counts as 0.
  const std::uint64_t first = parse_length(spec.substr(0, dash)).value_or(0);
  std::uint64_t last = content.size() - 1;
  // Only a range with something after the dash sets last; an open range "N-" keeps the final byte,
  // and an unreadable last also keeps it.
  if (dash + 1 < spec.size()) last = parse_length(spec.substr(dash + 1)).value_or(last);
  // A start at or past the end gets 416; on empty content even "bytes=0-" lands here, since first
  // 0 is not below size 0.
  if (first >= content.size()) {
    return {testing::http_reply("416 Range Not Satisfiable",
                                {"Content-Range: bytes */" + std::to_string(content.size())}, "")};
  }
  // A last position past the end is cut to the final byte, as a file server answers
  // "bytes=0-99999" on a shorter file.
  last = std::min<std::uint64_t>(last, content.size() - 1);
  return {testing::http_reply("206 Partial Content",
                              {"Content-Range: bytes " + std::to_string(first) + "-" +
                               std::to_string(last) + "/" + std::to_string(content.size())},
                              std::string_view(content).substr(first, last - first + 1))};
}

// The head of file_reply and the first `sent` bytes of its body, then nothing until the server
// ends.
ScriptedReply stalled_reply(const std::string& content, const RecordedRequest& request,
                            std::size_t sent) {
  // The reply is built whole and then cut, so the head, including its Content-Length or
  // Content-Range, still promises the full body.
  ScriptedReply reply = file_reply(content, request);
  // The head ends at the first blank line; +4 steps over the CRLF CRLF, so cut_after counts
  // exactly `sent` body bytes after it.
  const std::size_t head = reply.bytes.find("\r\n\r\n") + 4;
  reply.cut_after = head + sent;
  // The connection stays open and silent far longer than any stall limit set in these tests, so
  // only the engine's own limits or a kill can end the wait.
  reply.stall = 120s;
  return reply;
}

// aria2 processes that are children of this test.
std::vector<pid_t> aria2_children() {
  // Scans /proc directly, so the check sees processes that are still running as well as ones not
  // yet waited for (zombies).
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only numeric entries in /proc are processes; the rest are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself contain spaces or ')', so the name runs
    // from the first '(' to the last ')'.
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    // After ") " the stat line has the state letter, then the parent pid.
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // Counts only aria2c processes whose parent is this test process, so an aria2c run by anything
    // else on the machine does not count.
    if (comm == "aria2c" && parent == ::getpid()) found.push_back(std::stoi(name));
  }
  return found;
}

class DownloadEngineTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    // The sandbox sets up first, since dir() below depends on it.
    testing::Sandbox::SetUp();
    folder_ = dir() / "game";
    std::filesystem::create_directories(folder_);
    // aria2c is looked up only on the given PATH; when it is not found the test stops with the
    // hint below rather than quietly testing the direct ways.
    setup_.aria2_program = find_aria2({}, "/usr/bin:/bin");
    ASSERT_TRUE(setup_.aria2_program) << "aria2c is installed by scripts/bootstrap";
    setup_.private_folder = dir() / "private";
    setup_.launcher_pid = platform_.process_id();
    // Short stall and connect limits keep the failing and stalling cases to a few seconds; single
    // tests raise stall_limit where only a kill or pause may end aria2's part.
    setup_.stall_limit = 1500ms;
    setup_.connect_timeout = 2s;
  }

  // Clearing the program makes every later download in the test skip aria2; the loops that test
  // aria2 first and then the direct ways depend on this lasting.
  void without_aria2() { setup_.aria2_program.reset(); }

  DownloadOutcome download(const std::string& url, std::optional<std::string> md5 = {}) {
    // Every download targets the same folder, so partial files one run leaves are seen by the
    // next.
    DownloadRequest request{url, folder_, std::move(md5)};
    return download_file(platform_, setup_, request, observer_, {});
  }

  void expect_file(const DownloadOutcome& outcome, const std::string& content) {
    // On failure the message names the failure code and its detail, since a missing file otherwise
    // says nothing about which way failed.
    ASSERT_TRUE(outcome.file) << failure_code_name(outcome.failure.code) << ": "
                              << outcome.failure.detail;
    EXPECT_EQ(*outcome.file, folder_ / "temp.bak");
    EXPECT_TRUE(read_text(*outcome.file) == content) << "the file differs from the served one";
    EXPECT_EQ(outcome.message, DownloadMessage::none);
    // Only the file is left: no record of its origin, no aria2 record.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "temp.bak.url"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "temp.bak.aria2"));
  }

  void expect_failure(const DownloadOutcome& outcome, DownloadMessage message) {
    // Checks only that no file was returned and which numbered message ended the download; tests
    // that care about leftovers check temp.bak themselves.
    EXPECT_FALSE(outcome.file);
    EXPECT_EQ(outcome.message, message) << outcome.failure.detail;
  }

  LinuxPlatform platform_;
  std::filesystem::path folder_;
  DownloadEngineSetup setup_;
  DownloadObserver observer_;
};

// ---- complete files ----

TEST_F(DownloadEngineTest, Aria2DeliversSeveralMegabytesByteForByte) {
  // 7 MiB, large enough that progress is reported more than once.
  const std::string content = random_bytes(7 << 20, 1);
  LoopbackServer server([&](const RecordedRequest& r) { return file_reply(content, r); });
  std::mutex mutex;
  std::vector<DownloadProgress> seen;
  // The observer may be called from a thread other than the test's, so the recorded progress is
  // guarded by a mutex.
  observer_ = [&](const DownloadProgress& p) {
    std::lock_guard lock(mutex);
    seen.push_back(p);
  };

  expect_file(download(server.url("/client/big.bin")), content);

  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // Every request coming from aria2 shows that no fallback way was used.
  for (const auto& request : requests) EXPECT_TRUE(from_aria2(request)) << request.raw;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().bytes_total, content.size());
  EXPECT_EQ(seen.back().bytes_done, content.size());
  // Checked after the download returns: the engine must have ended aria2 and reaped it, leaving no
  // child behind.
  EXPECT_TRUE(aria2_children().empty()) << "aria2 was ended and waited for";
}

TEST_F(DownloadEngineTest, DirectDownloadDeliversSeveralMegabytesWithItsHeaders) {
  without_aria2();
  const std::string content = random_bytes(5 << 20, 2);
  LoopbackServer server([&](const RecordedRequest& r) { return file_reply(content, r); });
  std::uint64_t last_done = 0;
  int calls = 0;
  observer_ = [&](const DownloadProgress& p) {
    ++calls;
    // Progress of the direct download must never go backwards, and its total must be known from
    // the first call on.
    EXPECT_GE(p.bytes_done, last_done);
    last_done = p.bytes_done;
    EXPECT_EQ(p.bytes_total, content.size());
  };

  expect_file(download(server.url("/client/big.bin")), content);

  const auto requests = server.requests();
  // Exactly one request: the direct download succeeded without falling back to the plain GET.
  ASSERT_EQ(requests.size(), 1u);
  // libcurl writes Host first, with the value given.
  EXPECT_EQ(requests[0].header_block,
            "Host: 127.0.0.1\r\nDNT: 1\r\nAccept: */*\r\nPragma: no-cache\r\n"
            "Accept-Language: zh-CN\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\n"
            "Accept-Encoding: identity\r\nUser-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64; "
            "rv:103.0) Gecko/20100101 Firefox/103.0");
  // More than one call shows progress was reported during the 5 MiB body, not only at its end.
  EXPECT_GT(calls, 1);
  EXPECT_EQ(last_done, content.size());
}

TEST_F(DownloadEngineTest, SmallFilesDownloadEveryWay) {
  const std::string content = random_bytes(10 * 1024, 3);
  const std::string empty;
  LoopbackServer server([&](const RecordedRequest& r) {
    // The empty file ignores Range: with no bytes every range would get 416 (see file_reply), yet
    // an announced empty body must still count as a complete file.
    return file_reply(r.target == "/empty" ? empty : content, r, r.target != "/empty");
  });
  expect_file(download(server.url("/small.dat")), content);
  // The first request of the test shows the first download went through aria2 before it was
  // switched off.
  EXPECT_TRUE(from_aria2(server.requests().front()));
  without_aria2();
  expect_file(download(server.url("/small.dat")), content);
  // An empty body announced as such is a complete, empty file.
  expect_file(download(server.url("/empty")), empty);
}

TEST_F(DownloadEngineTest, DigestDecidesEveryWay) {
  const std::string content = random_bytes(64 * 1024, 4);
  const std::string digest = md5_hex(as_bytes(content));
  const std::string other = md5_hex(as_bytes("something else"));
  LoopbackServer server([&](const RecordedRequest& r) { return file_reply(content, r); });
  for (bool aria2 : {true, false}) {
    SCOPED_TRACE(aria2 ? "aria2" : "no aria2");
    if (!aria2) without_aria2();
    std::string upper = digest;
    // The digest is given in upper case, so the engine must compare digests without regard to
    // letter case.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expect_file(download(server.url("/f.bin"), upper), content);
    expect_failure(
        download(server.url("/f.bin"), other),
        aria2 ? DownloadMessage::aria2_then_direct_failed : DownloadMessage::old_system_failed);
    // A file whose digest differs must not be left as temp.bak.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "temp.bak"));
  }
}

// ---- answers that are no file ----

TEST_F(DownloadEngineTest, ErrorPageIsNeverWrittenNorReturned) {
  // A 40 KiB page, so a large body with an error status still must not become the file.
  const std::string page = "<html>" + std::string(40 * 1024, 'x') + "</html>";
  LoopbackServer server([&](const RecordedRequest&) {
    return ScriptedReply{testing::http_reply("404 Not Found", {}, page)};
  });
  for (bool aria2 : {true, false}) {
    SCOPED_TRACE(aria2 ? "aria2" : "no aria2");
    if (!aria2) without_aria2();
    const DownloadOutcome outcome = download(server.url("/missing.zip"));
    expect_failure(outcome, aria2 ? DownloadMessage::aria2_then_direct_failed
                                  : DownloadMessage::old_system_failed);
    // The failure code records that the HTTP status, not the body or a timeout, ended the
    // download.
    EXPECT_EQ(outcome.failure.code, FailureCode::http_status);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "temp.bak"));
  }
}

TEST_F(DownloadEngineTest, BodyThatCannotBeToldWholeFailsTheDirectDownload) {
  without_aria2();
  const std::string content = random_bytes(50 * 1024, 5);
  // Chunked: the direct download needs a length, the plain GET sees the chunked end.
  LoopbackServer chunked([&](const RecordedRequest&) {
    std::string body;
    // Splits the content into 4096-byte chunks, each preceded by its size in hex and CRLF; a
    // zero-size chunk ends the body.
    for (std::size_t at = 0; at < content.size(); at += 4096) {
      const std::string_view part = std::string_view(content).substr(at, 4096);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      body += size + std::string(part) + "\r\n";
    }
    body += "0\r\n\r\n";
    return ScriptedReply{
        testing::http_reply("200 OK", {"Transfer-Encoding: chunked"}, body, false)};
  });
  expect_file(download(chunked.url("/c.bin")), content);
  // Two requests: the direct download gave up for want of a length, then the plain GET got the
  // whole body.
  EXPECT_EQ(chunked.requests().size(), 2u) << "the direct download, then the plain GET";

  // Ended by the connection: no way can tell it is whole.
  LoopbackServer closing([&](const RecordedRequest&) {
    ScriptedReply reply{testing::http_reply("200 OK", {}, content, false)};
    // The body ends only by the server closing, so a connection cut early would look the same to
    // the client; no way may accept it.
    reply.close = true;
    return reply;
  });
  expect_failure(download(closing.url("/c.bin")), DownloadMessage::old_system_failed);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "temp.bak"));
}

TEST_F(DownloadEngineTest, UntrustedCertificateIsRefusedEveryWay) {
  TlsIdentity identity;
  ASSERT_TRUE(identity.ok());
  const std::string content = random_bytes(20 * 1024, 6);
  LoopbackServer server([&](const RecordedRequest& r) { return file_reply(content, r); },
                        &identity);
  // With no extra CA file the loopback certificate is untrusted, and both aria2 and the direct
  // ways must refuse it.
  setup_.ca_file.clear();
  expect_failure(download(server.url("/tls.bin")), DownloadMessage::aria2_then_direct_failed);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "temp.bak"));

  // Trusted through the profile's CA file, aria2 delivers.
  setup_.ca_file = write("ca.pem", identity.certificate_pem()).string();
  expect_file(download(server.url("/tls.bin")), content);
  // The last request comes from aria2, so aria2 delivered and no fallback ran.
  EXPECT_TRUE(from_aria2(server.requests().back()));
}

// ---- peers that refuse or go quiet: the fallbacks and the numbered messages ----

TEST_F(DownloadEngineTest, RefusingServerEndsInTheMessage) {
  // Nothing listens on this port, so every connection is refused.
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/f.bin";
  const auto start = std::chrono::steady_clock::now();
  expect_failure(download(url), DownloadMessage::aria2_then_direct_failed);
  without_aria2();
  expect_failure(download(url), DownloadMessage::old_system_failed);
  // aria2 would retry without end: the stall limit ended its wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST_F(DownloadEngineTest, StallingServerEndsInTheFallbackAndTheMessage) {
  const std::string content = random_bytes(1 << 20, 7);
  // First every request stalls; then only aria2's do, so the second download can succeed only
  // through a direct way.
  std::atomic<bool> stall_everyone{true};
  LoopbackServer server([&](const RecordedRequest& r) {
    if (stall_everyone || from_aria2(r)) return stalled_reply(content, r, 100 * 1024);
    return file_reply(content, r);
  });
  const auto start = std::chrono::steady_clock::now();
  expect_failure(download(server.url("/f.bin")), DownloadMessage::aria2_then_direct_failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  // Even after a stall, no aria2 child may be left running.
  EXPECT_FALSE(aria2_children().size() > 0);

  // aria2 stalls, the direct download delivers the whole file.
  stall_everyone = false;
  expect_file(download(server.url("/f.bin")), content);
}

TEST_F(DownloadEngineTest, SilentAria2LeadsToTheDirectWays) {
  // A program in aria2's place that never answers on its port.
  const auto fake = write("bin/aria2c", "#!/bin/sh\nexec sleep 60\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  setup_.aria2_program = fake;
  setup_.aria2_answer_limit = 500ms;
  const std::string content = random_bytes(40 * 1024, 8);
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/gone") return ScriptedReply{testing::http_reply("404 Not Found", {}, "no")};
    return file_reply(content, r);
  });

  expect_file(download(server.url("/f.bin")), content);
  // An answer that is no file: 2002; no answer at all: 2003.
  expect_failure(download(server.url("/gone")), DownloadMessage::aria2_silent_direct_short);
  expect_failure(download("http://127.0.0.1:" + std::to_string(closed_port()) + "/f.bin"),
                 DownloadMessage::aria2_silent_direct_failed);
}

TEST_F(DownloadEngineTest, Aria2TakesAnotherPortWhenItsOwnIsTaken) {
  const std::string content = random_bytes(30 * 1024, 15);
  LoopbackServer server([&](const RecordedRequest& r) { return file_reply(content, r); });
  // The first port offered is held by a listener that accepts but never replies, so the first
  // aria2 start cannot answer on it.
  testing::SilentListener squatter;  // accepts connections, never says a word
  const std::vector<int> ports = {squatter.port(), closed_port()};
  std::atomic<std::size_t> starts{0};
  // The first call gives the squatter's port; every later call gives the closed port, since the
  // index stops at 1.
  setup_.aria2_port_source = [&] { return ports[std::min<std::size_t>(starts++, 1)]; };

  expect_file(download(server.url("/f.bin")), content);
  // Exactly two starts: one on the taken port, one on the free one.
  EXPECT_EQ(starts, 2u);
  for (const auto& request : server.requests()) EXPECT_TRUE(from_aria2(request));
}

TEST_F(DownloadEngineTest, PausedDownloadEndsInTheFallback) {
  const std::string content = random_bytes(256 * 1024, 16);
  std::atomic<bool> hold{true};
  LoopbackServer server([&](const RecordedRequest& r) {
    if (hold) return stalled_reply(content, r, 1024);
    return file_reply(content, r);
  });
  // A ten-minute stall limit means only the pause can end aria2's part within the test's time.
  setup_.stall_limit = 10min;  // only the pause may end aria2's part
  std::optional<DownloadOutcome> outcome;
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] { outcome = download(server.url("/f.bin")); });

  // Someone who knows the secret pauses every download of this aria2.
  std::vector<pid_t> children;
  // Polls for up to 500 × 10 ms = 5 s until one aria2 child runs and the server has seen a
  // request.
  for (int i = 0; i < 500 && (children.empty() || server.requests().empty()); ++i) {
    std::this_thread::sleep_for(10ms);
    children = aria2_children();
  }
  ASSERT_EQ(children.size(), 1u);
  std::ifstream cmdline("/proc/" + std::to_string(children[0]) + "/cmdline");
  std::string arguments((std::istreambuf_iterator<char>(cmdline)),
                        std::istreambuf_iterator<char>());
  // The command line is NUL-separated; 18 is the length of "--rpc-listen-port=", and the port runs
  // to the next NUL.
  const std::size_t port_at = arguments.find("--rpc-listen-port=") + 18;
  const std::string port = arguments.substr(port_at, arguments.find('\0', port_at) - port_at);
  std::filesystem::path config;
  // Takes the last entry of the private folder as the config; the secret test asserts that folder
  // holds exactly one file.
  for (const auto& entry : std::filesystem::directory_iterator(dir() / "private")) config = entry;
  // Skips the 11 characters of "rpc-secret=" and takes 32 characters as the secret, the minimum
  // length the secret test asserts.
  const std::string secret = read_text(config).substr(11, 32);
  // The hold is lifted before the pause, so the way that takes over after the pause is served the
  // whole file.
  hold = false;
  HttpRequestOptions pause;
  pause.url = "http://127.0.0.1:" + port + "/jsonrpc";
  pause.method = kMethodPost;
  pause.post_text =
      R"({"jsonrpc":"2.0","id":1,"method":"aria2.pauseAll","params":["token:)" + secret + R"("]})";
  // aria2's JSON-RPC answers "OK" only when the token matches, so this also shows the secret read
  // from the config is the one aria2 uses.
  EXPECT_NE(to_string(http_request(pause).body).find("\"OK\""), std::string::npos);
  worker.join();

  ASSERT_TRUE(outcome);
  expect_file(*outcome, content);
  // The last request did not come from aria2: a direct way finished the download.
  EXPECT_FALSE(from_aria2(server.requests().back()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

// ---- partial files ----

TEST_F(DownloadEngineTest, Aria2KilledMidFileGivesTheNewFileWhole) {
  const std::string content = random_bytes(6 << 20, 9);
  LoopbackServer server([&](const RecordedRequest& r) {
    // aria2 gets only the first MiB before stalling, while the direct ways are served in full.
    if (from_aria2(r)) return stalled_reply(content, r, 1 << 20);
    return file_reply(content, r);
  });
  setup_.stall_limit = 60s;  // only the kill may end aria2's part
  std::atomic<bool> killed{false};
  observer_ = [&](const DownloadProgress& p) {
    // Kills once, when progress passes 1 MiB, i.e. when aria2 has received all it will be sent.
    if (killed || p.bytes_done < (1u << 20)) return;
    for (pid_t pid : aria2_children()) ::kill(pid, SIGKILL);
    killed = true;
  };

  const DownloadOutcome outcome = download(server.url("/f.bin"));
  EXPECT_TRUE(killed);
  expect_file(outcome, content);
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_FALSE(from_aria2(requests.back()));
  // No Range header: the direct way started over rather than continue the part aria2 had written.
  EXPECT_TRUE(requests.back().header("Range").empty()) << "aria2's part is not continued";
}

TEST_F(DownloadEngineTest, PartialFileOfAnotherAddressIsNeverSpliced) {
  const std::string content = random_bytes(3 << 20, 10);
  LoopbackServer server([&](const RecordedRequest& r) { return file_reply(content, r); });
  const std::string stale = random_bytes(2 << 20, 11);
  for (bool aria2 : {true, false}) {
    SCOPED_TRACE(aria2 ? "aria2" : "no aria2");
    if (!aria2) without_aria2();
    // What a cut download of another address left, with and without aria2's record.
    write("game/temp.bak", stale);
    write("game/temp.bak.aria2", random_bytes(200, 12));
    // The origin record names another address, so neither the stale part nor aria2's record may be
    // continued.
    write("game/temp.bak.url", "sequential\n" + server.url("/old.bin"));
    expect_file(download(server.url("/new.bin")), content);
    // No Range in any request: the stale 2 MiB never become the start of the new file.
    for (const auto& request : server.requests()) EXPECT_TRUE(request.header("Range").empty());
  }
}

TEST_F(DownloadEngineTest, DirectDownloadContinuesThePartOfTheSameAddress) {
  without_aria2();
  const std::string content = random_bytes(2 << 20, 13);
  const std::size_t half = content.size() / 2;
  enum class Mode { cut, honour, ignore_range, refuse_range } mode = Mode::cut;
  LoopbackServer server([&](const RecordedRequest& r) {
    switch (mode) {
      case Mode::cut: {
        ScriptedReply reply = stalled_reply(content, r, half);
        // No stall: the connection closes right after half the body, so the run fails quickly and
        // leaves that half behind.
        reply.stall = 0ms;  // the connection ends half way
        return reply;
      }
      case Mode::honour:
        return file_reply(content, r);
      case Mode::ignore_range:
        return file_reply(content, r, false);
      case Mode::refuse_range:
        if (!r.header("Range").empty()) {
          return ScriptedReply{testing::http_reply("416 Range Not Satisfiable", {}, "")};
        }
        return file_reply(content, r);
    }
    return ScriptedReply{};
  });

  const struct {
    Mode mode;
    const char* name;
  } cases[] = {{Mode::honour, "206"}, {Mode::ignore_range, "200"}, {Mode::refuse_range, "416"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first run breaks off half way (the direct download and the plain GET alike)...
    mode = Mode::cut;
    // Both the direct download and the plain GET are cut, so the run fails and half the file stays
    // as temp.bak.
    expect_failure(download(server.url("/f.bin")), DownloadMessage::old_system_failed);
    ASSERT_EQ(std::filesystem::file_size(folder_ / "temp.bak"), half);
    // ...and the next one asks only for the rest of the same address.
    mode = c.mode;
    const std::size_t before = server.requests().size();
    expect_file(download(server.url("/f.bin")), content);
    const auto requests = server.requests();
    // One request, or two when the range is refused and the file comes again whole.
    ASSERT_EQ(requests.size(), before + (c.mode == Mode::refuse_range ? 2 : 1));
    // The first request of the new run asks for exactly what is missing, e.g. "bytes=1048576-" for
    // 2 MiB of content.
    EXPECT_EQ(requests[before].header("Range"), "bytes=" + std::to_string(half) + "-");
  }
}

// ---- aria2's secret ----

TEST_F(DownloadEngineTest, Aria2SecretStaysOffTheCommandLine) {
  const std::string content = random_bytes(256 * 1024, 14);
  std::atomic<bool> hold{true};
  LoopbackServer server([&](const RecordedRequest& r) {
    if (hold) return stalled_reply(content, r, 1024);
    return file_reply(content, r);
  });
  setup_.stall_limit = 60s;
  std::optional<DownloadOutcome> outcome;
  std::thread worker([&] { outcome = download(server.url("/f.bin")); });

  std::vector<pid_t> children;
  for (int i = 0; i < 500 && (children.empty() || server.requests().empty()); ++i) {
    std::this_thread::sleep_for(10ms);
    children = aria2_children();
  }
  ASSERT_EQ(children.size(), 1u);
  std::ifstream cmdline("/proc/" + std::to_string(children[0]) + "/cmdline");
  std::string arguments((std::istreambuf_iterator<char>(cmdline)),
                        std::istreambuf_iterator<char>());
  std::vector<std::filesystem::path> configs;
  for (const auto& entry : std::filesystem::directory_iterator(dir() / "private")) {
    configs.push_back(entry.path());
  }
  ASSERT_EQ(configs.size(), 1u);
  const std::string config = read_text(configs[0]);
  // Permissions are read while aria2 runs, since the config is removed with the download.
  const auto mode = std::filesystem::status(configs[0]).permissions();
  hold = false;
  // Holding is lifted first, so the direct download that takes over after the kill is served the
  // whole file.
  for (pid_t pid : children) ::kill(pid, SIGKILL);  // the direct download takes over
  worker.join();

  ASSERT_TRUE(config.starts_with("rpc-secret=")) << config;
  // The secret runs from after "rpc-secret=" to the end of the first line.
  const std::string secret = config.substr(11, config.find('\n') - 11);
  EXPECT_GE(secret.size(), 32u);
  // The secret must not appear among aria2's arguments, which any local user can read from /proc.
  EXPECT_EQ(arguments.find(secret), std::string::npos);
  // The trailing NUL makes the match cover the whole argument, not a prefix of a longer path.
  EXPECT_NE(arguments.find(std::string("--conf-path=") + configs[0].string() + '\0'),
            std::string::npos);
  EXPECT_NE(arguments.find(std::string("--rpc-listen-all=false") + '\0'), std::string::npos);
  EXPECT_EQ(arguments.find("allow-origin"), std::string::npos);
  EXPECT_EQ(arguments.find("check-certificate=false"), std::string::npos);
  // Only the owner may read or write the config that holds the secret.
  EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The file went with the download.
  EXPECT_TRUE(std::filesystem::is_empty(dir() / "private"));
  ASSERT_TRUE(outcome);
  expect_file(*outcome, content);
}

}  // namespace
}  // namespace postern
