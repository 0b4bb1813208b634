// The demo operator's server lists and login server, fetched and spoken to over real loopback
// sockets with the launcher's own code: every list form unwraps and parses, and the login server
// answers each account request with the message id and result code the launcher's windows read.
// No database is needed: the demo operator starts without a catalogue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/account_record.h"
#include "account/account_replies.h"
#include "account/login_codec.h"
#include "account/login_connection.h"
#include "account/real_name.h"
#include "account/registration_window.h"
#include "base/ascii.h"
#include "base/text_codecs.h"
#include "serverlist/server_list.h"
#include "support/fake_account_views.h"
#include "support/fake_ui.h"
#include "tools/demo/demo_operator_process.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(as_bytes(utf8));
}

struct Ports {
  int web = 0;
  int list = 0;
  int login = 0;
};

// A demo operator of this test, on ports it picks itself, stopped with SIGTERM (exit code 0: a
// clean end, so a sanitizer build found no leak either).
class DemoOperator {
 public:
  // Empty problem: started; ports() holds its ports.
  std::string start(const fs::path& accounts, const fs::path& log,
                    const std::vector<std::string>& more = {}) {
    // Port 1 refuses at once: the catalogue stays unread, which these servers do not need. The
    // lists' Upgrade lines name files of the files folder.
    std::vector<std::string> args{"--port",       "0",
                                  "--list-port",  "0",
                                  "--login-port", "0",
                                  "--lists",      POSTERN_DEMO_LISTS,
                                  "--accounts",   accounts,
                                  "--db-port",    "1",
                                  "--files",      accounts.parent_path() / "files"};
    args.insert(args.end(), more.begin(), more.end());
    std::string problem = process_.start(std::move(args), log);
    if (problem.empty() && (process_.ports().list <= 0 || process_.ports().login <= 0)) {
      return "the demo operator named no list or login port";
    }
    ports_ = {process_.ports().web, process_.ports().list, process_.ports().login};
    return problem;
  }

  const Ports& ports() const { return ports_; }
  pid_t pid() const { return process_.pid(); }
  int stop() { return process_.stop(); }

 private:
  testing::DemoOperatorProcess process_;
  Ports ports_;
};

// A plain blocking loopback connection with a receive deadline.
class Peer {
 public:
  explicit Peer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return connected_; }
  // True when the other end closes within `timeout_ms` (whatever it sent before is skipped).
  bool closed_within(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      char buffer[4096];
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
  }
  bool send(ByteView bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // One chunk; empty when the peer closed or nothing came in time.
  Bytes receive(int timeout_ms = 10000) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, timeout_ms) <= 0) return {};
    std::uint8_t buffer[4096];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return {};
    return Bytes(buffer, buffer + got);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class DemoServersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(fs::temp_directory_path() /
                           ("postern-demo-servers-" + std::to_string(::getpid())));
    fs::create_directories(*folder_);
    operator_ = new DemoOperator;
    problem_ = new std::string(operator_->start(accounts_file(), *folder_ / "operator.log"));
  }
  static void TearDownTestSuite() {
    int code = operator_->stop();
    EXPECT_EQ(code, 0) << "the demo operator did not end cleanly; see its log";
    delete operator_;
    delete problem_;
    std::error_code ignored;
    if (code == 0) fs::remove_all(*folder_, ignored);
    delete folder_;
  }
  void SetUp() override { ASSERT_EQ(*problem_, "") << "log: " << (*folder_ / "operator.log"); }

  static fs::path accounts_file() { return *folder_ / "accounts.sqlite"; }
  static const Ports& ports() { return operator_->ports(); }

  static fs::path* folder_;
  static DemoOperator* operator_;
  static std::string* problem_;
};

fs::path* DemoServersTest::folder_ = nullptr;
DemoOperator* DemoServersTest::operator_ = nullptr;
std::string* DemoServersTest::problem_ = nullptr;

std::string http_get(int port, const std::string& target, int& status) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(10);
  client.set_read_timeout(30);
  auto result = client.Get(target.c_str());
  status = result ? result->status : 0;
  return result ? result->body : std::string();
}

bool accepts(int port) {
  return Peer(port).connected();
}

// What every demo list must give the launcher: settings, several groups of several servers,
// servers at the login server and at a port nothing serves, and coloured items.
void expect_demo_list(const GbkString& document, const Ports& ports) {
  ServerListResult parsed = parse_server_list(document, true);
  ASSERT_TRUE(parsed.settings.has_value());
  EXPECT_EQ(parsed.settings->customer_service,
            "http://127.0.0.1:" + std::to_string(ports.web) + "/support");
  // The interface-library games hand it to InitGame, which gives no game for an empty key.
  EXPECT_FALSE(parsed.settings->key.empty());
  ASSERT_GE(parsed.groups.size(), 2u);
  std::set<int> server_ports;
  bool coloured = false;
  for (const ServerGroup& group : parsed.groups) {
    EXPECT_GE(group.servers.size(), 2u) << group.name;
    for (const ServerEntry& server : group.servers) {
      EXPECT_EQ(server.address, "127.0.0.1");
      server_ports.insert(server.port);
      coloured = coloured || server.key_a >= 0;
    }
  }
  EXPECT_TRUE(coloured);
  ASSERT_EQ(server_ports.size(), 2u);
  ASSERT_TRUE(server_ports.contains(ports.login));
  EXPECT_TRUE(accepts(ports.login));
  int closed =
      *server_ports.begin() == ports.login ? *server_ports.rbegin() : *server_ports.begin();
  EXPECT_FALSE(accepts(closed)) << closed;
  EXPECT_EQ(
      parsed.tree_list.size(), parsed.groups.size() + [&] {
        std::size_t servers = 0;
        for (const ServerGroup& group : parsed.groups) servers += group.servers.size();
        return servers;
      }());
}

TEST_F(DemoServersTest, EveryListIsServedPlainAndWrappedOverHttp) {
  for (const char* name : {"classic", "ice", "dragon"}) {
    SCOPED_TRACE(name);
    int plain_status = 0;
    int wrapped_status = 0;
    std::string plain =
        http_get(ports().web, "/serverlist/" + std::string(name) + ".txt", plain_status);
    std::string page =
        http_get(ports().web, "/serverlist/" + std::string(name) + ".html", wrapped_status);
    ASSERT_EQ(plain_status, 200);
    ASSERT_EQ(wrapped_status, 200);
    UnwrapResult from_plain = unwrap_document(as_bytes(plain));
    UnwrapResult from_page = unwrap_document(as_bytes(page));
    ASSERT_TRUE(from_plain.ok()) << server_list_failure_text(from_plain.failure);
    ASSERT_TRUE(from_page.ok()) << server_list_failure_text(from_page.failure);
    // The page carries the document in hexadecimal, not as text.
    EXPECT_EQ(page.find(gbk("英雄")), std::string::npos);
    // The plain form is the document with the marker line in front.
    EXPECT_TRUE(from_plain.document.ends_with(from_page.document));
    expect_demo_list(from_page.document, ports());
  }
  int status = 0;
  http_get(ports().web, "/serverlist/nothing.txt", status);
  EXPECT_EQ(status, 404);
}

// What the launcher's TCP fetch does: send the scrambled path, feed every chunk to a fresh
// accumulator until it reports a document or a failure.
ListFrameAccumulator::Event fetch_over_tcp(int port, std::string_view path) {
  Peer peer(port);
  if (!peer.connected()) return {};
  peer.send(scramble_request(as_bytes(path)));
  ListFrameAccumulator accumulator;
  while (true) {
    Bytes chunk = peer.receive();
    if (chunk.empty()) return {};
    ListFrameAccumulator::Event event = accumulator.on_list_bytes(chunk);
    if (event.status != ListFrameAccumulator::Status::waiting) return event;
  }
}

TEST_F(DemoServersTest, TheTcpListServerAnswersWithTheFrameOfTheNamedList) {
  int status = 0;
  std::string page = http_get(ports().web, "/serverlist/ice.html", status);
  UnwrapResult over_http = unwrap_document(as_bytes(page));
  ASSERT_TRUE(over_http.ok());
  // The one-shot fetch puts "/" in front of the path of "tcp:host:port=ice", the periodic
  // refresh only when it has none, and an address may carry one already.
  for (std::string_view path : {"/ice", "//ice", "ice"}) {
    SCOPED_TRACE(path);
    ListFrameAccumulator::Event event = fetch_over_tcp(ports().list, path);
    ASSERT_EQ(event.status, ListFrameAccumulator::Status::document)
        << server_list_failure_text(event.failure);
    EXPECT_EQ(event.document, over_http.document);
  }
  ListFrameAccumulator::Event dragon = fetch_over_tcp(ports().list, "/dragon");
  ASSERT_EQ(dragon.status, ListFrameAccumulator::Status::document);
  expect_demo_list(dragon.document, ports());
}

TEST_F(DemoServersTest, AnUnknownTcpListIsClosedWithoutAnAnswer) {
  Peer peer(ports().list);
  ASSERT_TRUE(peer.connected());
  // Unscrambled, the path names no list either.
  peer.send(as_bytes(std::string_view("/ice")));
  EXPECT_TRUE(peer.receive().empty());
  Peer unknown(ports().list);
  unknown.send(scramble_request(as_bytes(std::string_view("/nothing"))));
  EXPECT_TRUE(unknown.receive().empty());
}

struct LoginReply {
  MessageHeader header;
  std::string body;  // still encoded
};

// One frame sent on `peer`, and the reply frame read whole.
LoginReply send_frame(Peer& peer, const Bytes& frame) {
  EXPECT_TRUE(peer.send(frame));
  Bytes received;
  while (received.empty() || received.back() != '!') {
    Bytes chunk = peer.receive();
    if (chunk.empty()) return {};
    received.insert(received.end(), chunk.begin(), chunk.end());
  }
  SplitReply split = split_reply(received);
  return {decode_header(split.header), split.body};
}

// One request on `peer` as the launcher sends it in account mode 0.
LoginReply request(Peer& peer, std::uint16_t message_id, ByteView body) {
  return send_frame(peer, build_frame(request_payload(message_id, body)));
}

RegistrationForm form(std::string account, std::string password) {
  RegistrationForm form;
  form.account = std::move(account);
  form.password = std::move(password);
  form.full_name = gbk("张三");
  form.identity_card = "110101199001011234";
  form.question1 = gbk("我的生日?");
  form.answer1 = gbk("五月");
  form.question2 = gbk("我的家乡?");
  form.answer2 = gbk("北京");
  form.birth_date = "1990/5/1";
  return form;
}

LoginReply register_account(Peer& peer, const RegistrationForm& registration) {
  return request(peer, MSG_REGISTER_ACCOUNT, registration_record(registration).bytes());
}

LoginReply change_password(Peer& peer, GbkView account, GbkView old_password,
                           GbkView new_password) {
  return request(peer, MSG_CHANGE_PASSWORD,
                 as_bytes(change_password_body(account, old_password, new_password)));
}

LoginReply recover_password(Peer& peer, const RegistrationForm& f) {
  return request(peer, MSG_RECOVER_PASSWORD,
                 as_bytes(recover_password_body(f.account, f.question1, f.answer1, f.question2,
                                                f.answer2, f.birth_date)));
}

TEST_F(DemoServersTest, RegistrationCreatesAnAccountOrRefusesWithTheResultCode) {
  Peer peer(ports().login);
  ASSERT_TRUE(peer.connected());
  LoginReply created = register_account(peer, form("Walker01", "Tr4ilMix"));
  EXPECT_EQ(created.header.message_id, MSG_ACCOUNT_CREATED);

  RegistrationForm equal_questions = form("walker02", "Tr4ilMix");
  equal_questions.question2 = equal_questions.question1;
  struct Case {
    const char* what;
    RegistrationForm registration;
    std::int32_t result_code;
  };
  const Case cases[] = {
      {"taken name", form("walker01", "0ther9Pw"), 0},
      {"taken name in other case", form("WALKER01", "0ther9Pw"), 0},
      {"account equals password", form("walker03", "Walker03"), -3},
      {"equal questions", equal_questions, -4},
      {"repeated characters", form("walker04", "1111"), -5},
      {"ascending digits", form("walker04", "1234"), -5},
      {"ascending letters", form("walker04", "abcd"), -5},
      {"shorter than four", form("walker04", "x9"), -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoginReply refused = register_account(peer, c.registration);
    EXPECT_EQ(refused.header.message_id, MSG_ACCOUNT_REFUSED);
    EXPECT_EQ(refused.header.result_code, c.result_code);
  }
  // None of the refused ones was stored: the same names register once they are valid.
  EXPECT_EQ(register_account(peer, form("walker03", "Tr4ilMix")).header.message_id,
            MSG_ACCOUNT_CREATED);
  EXPECT_EQ(register_account(peer, form("walker04", "Tr4ilMix")).header.message_id,
            MSG_ACCOUNT_CREATED);
}

TEST_F(DemoServersTest, PasswordChangeChecksTheAccountTheOldPasswordAndTheNewOne) {
  Peer peer(ports().login);
  ASSERT_TRUE(peer.connected());
  ASSERT_EQ(register_account(peer, form("changer", "Start123x")).header.message_id,
            MSG_ACCOUNT_CREATED);
  struct Case {
    const char* what;
    const char* account;
    const char* old_password;
    const char* new_password;
    std::uint16_t message_id;
    std::int32_t result_code;
  };
  const Case cases[] = {
      {"unknown account", "nobody", "Start123x", "Next456y", MSG_CHANGE_REFUSED, 0},
      {"wrong old password", "changer", "Wrong999", "Next456y", MSG_CHANGE_REFUSED, -1},
      {"too simple new password", "changer", "Start123x", "aaaa", MSG_CHANGE_REFUSED, -3},
      {"changed", "CHANGER", "Start123x", "Next456y", MSG_PASSWORD_CHANGED, 0},
      // The old password no longer opens the account.
      {"old password after the change", "changer", "Start123x", "Other789z", MSG_CHANGE_REFUSED,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoginReply reply = change_password(peer, c.account, c.old_password, c.new_password);
    EXPECT_EQ(reply.header.message_id, c.message_id);
    EXPECT_EQ(reply.header.result_code, c.result_code);
  }
  LoginReply recovered = recover_password(peer, form("changer", ""));
  ASSERT_EQ(recovered.header.message_id, MSG_RECOVERY_SUCCEEDED);
  EXPECT_EQ(to_string(decode_6bit_groups(recovered.body)), "Next456y");
}

TEST_F(DemoServersTest, RecoveryAnswersThePasswordEncodedOrRefuses) {
  Peer peer(ports().login);
  ASSERT_TRUE(peer.connected());
  RegistrationForm registered = form("Forgetful", gbk("密码Pw7x"));
  ASSERT_EQ(register_account(peer, registered).header.message_id, MSG_ACCOUNT_CREATED);

  LoginReply recovered = recover_password(peer, registered);
  EXPECT_EQ(recovered.header.message_id, MSG_RECOVERY_SUCCEEDED);
  EXPECT_EQ(to_string(decode_6bit_groups(recovered.body)), registered.password);

  RegistrationForm wrong_answer = registered;
  wrong_answer.answer2 = gbk("上海");
  RegistrationForm wrong_question = registered;
  wrong_question.question1 = gbk("我的宠物?");
  RegistrationForm wrong_birth_date = registered;
  wrong_birth_date.birth_date = "1991/5/1";
  RegistrationForm unknown = registered;
  unknown.account = "stranger";
  struct Case {
    const char* what;
    RegistrationForm asked;
    std::int32_t result_code;
  };
  const Case cases[] = {
      {"wrong answer", wrong_answer, -1},
      {"wrong question", wrong_question, -1},
      {"unknown account", unknown, -1},
      {"wrong birth date", wrong_birth_date, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoginReply refused = recover_password(peer, c.asked);
    EXPECT_EQ(refused.header.message_id, MSG_RECOVERY_REFUSED);
    EXPECT_EQ(refused.header.result_code, c.result_code);
    EXPECT_EQ(refused.body, "");
  }
}

TEST_F(DemoServersTest, RequestsSplitAcrossChunksOrSharingOneAreEachAnswered) {
  Peer peer(ports().login);
  ASSERT_TRUE(peer.connected());
  Bytes first = build_frame(request_payload(
      MSG_REGISTER_ACCOUNT, registration_record(form("chunky", "Chunk9xy")).bytes()));
  Bytes second = build_frame(request_payload(
      MSG_CHANGE_PASSWORD, as_bytes(change_password_body("chunky", "Chunk9xy", "Chunk8zw"))));
  // Noise the launcher never sends, then the first frame in two pieces, the second glued on.
  ASSERT_TRUE(peer.send(as_bytes(std::string_view("noise"))));
  ASSERT_TRUE(peer.send(ByteView(first).first(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Bytes rest(first.begin() + 10, first.end());
  rest.insert(rest.end(), second.begin(), second.end());
  ASSERT_TRUE(peer.send(rest));
  std::string replies;
  while (std::count(replies.begin(), replies.end(), '!') < 2) {
    Bytes chunk = peer.receive();
    ASSERT_FALSE(chunk.empty()) << "received so far: " << replies;
    replies += to_string(chunk);
  }
  std::size_t cut = replies.find('!') + 1;
  EXPECT_EQ(decode_header(split_reply(as_bytes(replies.substr(0, cut))).header).message_id,
            MSG_ACCOUNT_CREATED);
  EXPECT_EQ(decode_header(split_reply(as_bytes(replies.substr(cut))).header).message_id,
            MSG_PASSWORD_CHANGED);
}

// Account mode 2 sends a password change or a recovery as the interface library's whole output
// buffer: the request's text (our stand-in library builds the launcher's own), then zeros.
TEST_F(DemoServersTest, ARequestInTheInterfaceLibrarysWholeBufferIsAnswered) {
  Peer peer(ports().login);
  ASSERT_TRUE(peer.connected());
  ASSERT_EQ(register_account(peer, form("buffered", "Buff3rPw")).header.message_id,
            MSG_ACCOUNT_CREATED);
  const auto in_buffer = [](std::uint16_t message_id, const GbkString& body) {
    Bytes buffer = to_bytes(request_payload(message_id, as_bytes(body)));
    buffer.resize(8192, 0);
    return build_frame(buffer);
  };
  LoginReply changed = send_frame(
      peer,
      in_buffer(MSG_CHANGE_PASSWORD, change_password_body("buffered", "Buff3rPw", "Buff4rQx")));
  EXPECT_EQ(changed.header.message_id, MSG_PASSWORD_CHANGED);
  const RegistrationForm f = form("buffered", "");
  LoginReply recovered = send_frame(
      peer,
      in_buffer(MSG_RECOVER_PASSWORD, recover_password_body(f.account, f.question1, f.answer1,
                                                            f.question2, f.answer2, f.birth_date)));
  ASSERT_EQ(recovered.header.message_id, MSG_RECOVERY_SUCCEEDED);
  EXPECT_EQ(to_string(decode_6bit_groups(recovered.body)), "Buff4rQx");
}

// The accounts live in the SQLite file named on the command line: a second demo operator on
// the same file knows the accounts of the first.
TEST_F(DemoServersTest, AccountsOutliveTheProcessInTheirFile) {
  {
    Peer peer(ports().login);
    ASSERT_TRUE(peer.connected());
    ASSERT_EQ(register_account(peer, form("keeper", "Keep5abc")).header.message_id,
              MSG_ACCOUNT_CREATED);
  }
  ASSERT_TRUE(fs::is_regular_file(accounts_file()));
  DemoOperator second;
  ASSERT_EQ(second.start(accounts_file(), *folder_ / "second.log"), "");
  Peer peer(second.ports().login);
  ASSERT_TRUE(peer.connected());
  LoginReply taken = register_account(peer, form("keeper", "Other7xyz"));
  EXPECT_EQ(taken.header.message_id, MSG_ACCOUNT_REFUSED);
  EXPECT_EQ(taken.header.result_code, 0);
  EXPECT_EQ(to_string(decode_6bit_groups(recover_password(peer, form("keeper", "")).body)),
            "Keep5abc");
  EXPECT_EQ(second.stop(), 0);
}

// A line of /proc/PID/status ("Threads", "VmSize"): its number, or -1 when the process is gone.
long proc_status(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("State:") && line.find('Z') != std::string::npos) return -1;
    if (line.starts_with(key + ":")) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

// Room for a thousand sockets of our own, whatever the shell's soft limit.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A thousand connections that never send a byte, on each server in turn: the process lives, its
// threads stay few (they once grew by one per connection, and the process aborted when no more
// could be made), and a request made during the flood is answered. The cap is below the flood,
// so some of the thousand are closed or refused; that is allowed, dying is not.
TEST_F(DemoServersTest, AFloodOfIdleConnectionsLeavesEveryServerAnswering) {
  raise_descriptor_limit();
  DemoOperator flooded;
  ASSERT_EQ(flooded.start(accounts_file(), *folder_ / "flooded.log", {"--max-connections", "100"}),
            "");
  const Ports& p = flooded.ports();
  struct Case {
    const char* server;
    int port;
    std::function<void()> answered;
  };
  const Case cases[] = {
      {"web", p.web,
       [&] {
         int status = 0;
         std::string plain = http_get(p.web, "/serverlist/ice.txt", status);
         EXPECT_EQ(status, 200);
         EXPECT_TRUE(unwrap_document(as_bytes(plain)).ok());
       }},
      {"list", p.list,
       [&] {
         EXPECT_EQ(fetch_over_tcp(p.list, "/ice").status, ListFrameAccumulator::Status::document);
       }},
      {"login", p.login,
       [&] {
         Peer peer(p.login);
         ASSERT_TRUE(peer.connected());
         EXPECT_EQ(register_account(peer, form("flooded", "Fl00dWay")).header.message_id,
                   MSG_ACCOUNT_CREATED);
       }},
  };
  const long threads_before = proc_status(flooded.pid(), "Threads");
  ASSERT_GT(threads_before, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    std::vector<std::unique_ptr<Peer>> flood;
    int connected = 0;
    for (int i = 0; i < 1000; ++i) {
      flood.push_back(std::make_unique<Peer>(c.port));
      connected += flood.back()->connected() ? 1 : 0;
    }
    EXPECT_GT(connected, 0);
    c.answered();
    const long threads = proc_status(flooded.pid(), "Threads");
    ASSERT_GT(threads, 0) << "the demo operator died";
    // A fixed set: the I/O thread and its small pool, whatever the number of connections.
    EXPECT_LE(threads, threads_before);
    RecordProperty(std::string(c.server) + "_threads", static_cast<int>(threads));
    RecordProperty(std::string(c.server) + "_vmsize_mb",
                   static_cast<int>(proc_status(flooded.pid(), "VmSize") / 1024));
  }
  EXPECT_EQ(flooded.stop(), 0);
}

// A connection that sends nothing is closed after the idle time-out, fresh or after a request
// was answered on it.
TEST_F(DemoServersTest, AnIdleConnectionIsClosedAfterTheIdleTimeOut) {
  DemoOperator quick;
  ASSERT_EQ(quick.start(accounts_file(), *folder_ / "quick.log", {"--idle-timeout", "1"}), "");
  const Ports& p = quick.ports();
  for (int port : {p.web, p.list, p.login}) {
    SCOPED_TRACE(port);
    Peer silent(port);
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.closed_within(30000));
  }
  Peer used(p.login);
  ASSERT_TRUE(used.connected());
  ASSERT_EQ(register_account(used, form("idler", "Idl3rWay")).header.message_id,
            MSG_ACCOUNT_CREATED);
  EXPECT_TRUE(used.closed_within(30000));
  Peer keep_alive(p.web);
  ASSERT_TRUE(keep_alive.connected());
  ASSERT_TRUE(keep_alive.send(
      as_bytes(std::string_view("GET /serverlist/ice.txt HTTP/1.1\r\nHost: demo\r\n\r\n"))));
  EXPECT_FALSE(keep_alive.receive().empty());
  EXPECT_TRUE(keep_alive.closed_within(30000));
  EXPECT_EQ(quick.stop(), 0);
}

// ---- the real-name service ----

RealNameService demo_real_name(const Ports& ports) {
  RealNameService service;
  service.endpoint = "http://127.0.0.1:" + std::to_string(ports.web) + std::string(kRealNamePath);
  return service;
}

TEST_F(DemoServersTest, TheRealNameServiceAcceptsWellFormedRequestsAndRefusesSomeOnPurpose) {
  struct Case {
    const char* what;
    const char* card;
    const char* name;  // UTF-8
    RealNameOutcome outcome;
    const char* message;  // UTF-8
  };
  const Case cases[] = {
      {"valid", "11010519491231002X", "张三", RealNameOutcome::accepted, ""},
      {"check character in lower case", "11010519491231002x", "李四", RealNameOutcome::accepted,
       ""},
      {"wrong check digit", "110105194912310021", "张三", RealNameOutcome::refused,
       "身份证号码不正确,请核对后重新输入"},
      {"seventeen characters", "11010519491231002", "张三", RealNameOutcome::refused,
       "身份证号码不正确,请核对后重新输入"},
      {"name of one character", "11010519491231002X", "张", RealNameOutcome::refused,
       "姓名至少需要两个字"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealNameRequest request{"GameA", gbk("一区"), c.card, gbk(c.name), "walker01"};
    EXPECT_EQ(submit_real_name(demo_real_name(ports()), request),
              (RealNameVerdict{c.outcome, gbk(c.message)}));
  }

  // What is no request of the launcher's is refused as such.
  httplib::Client client("127.0.0.1", ports().web);
  for (const char* body : {"not json", R"({"cardNo":"11010519491231002X"})", "[1,2]"}) {
    SCOPED_TRACE(body);
    auto result = client.Post(std::string(kRealNamePath).c_str(), body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_EQ(result->body, R"({"code":0,"msg":"请求格式不正确"})");
  }
}

// The registration window's logic, driven as the player would, against the demo's login server
// and real-name service.
class DemoRegistrationTest : public DemoServersTest {
 protected:
  void SetUp() override {
    DemoServersTest::SetUp();
    login.chosen_server.name = gbk("一区");
    login.chosen_server.address = "127.0.0.1";
    login.chosen_server.port = ports().login;
    game.folder = "GameA";
    LoginConnectionView connection_view;
    replies.connect(connection_view);
    connection = std::make_unique<LoginConnection>(
        ui.poster(), list, game, login, [this] { return clock; }, connection_view);
    ASSERT_TRUE(connection->connect_login_server("127.0.0.1", ports().login));
    login.login_connection_state = 1;
    RegistrationServices services;
    services.uptime_ms = [this] { return clock; };
    services.send_to_login_server = [this](ByteView frame) {
      connection->send_to_login_server(frame);
    };
    services.real_name = demo_real_name(ports());
    window = std::make_unique<RegistrationWindow>(view, ui, notice, replies, game, login, catalogue,
                                                  std::move(services));
  }
  void TearDown() override {
    window.reset();
    connection.reset();
    ui.run_posted();
  }

  // Opens the window, waits out its countdown, fills the form and submits; returns the notice
  // the player reads.
  std::string register_as(const std::string& account, const std::string& card,
                          const std::string& name_utf8) {
    clock += kRegistrationSubmitGapMs;
    const std::size_t told = notice.notices.size();
    window->open();
    for (int tick = 0; tick < 3; ++tick) ui.fire_timer(kRegistrationCountdownTick);
    view.type({{RegistrationField::account, account},
               {RegistrationField::password, "Tr4ilMix"},
               {RegistrationField::password_confirmation, "Tr4ilMix"},
               {RegistrationField::full_name, gbk(name_utf8)},
               {RegistrationField::identity_card, card},
               {RegistrationField::birth_date, "1990/5/1"},
               {RegistrationField::question1, gbk("我的生日?")},
               {RegistrationField::answer1, gbk("五月")},
               {RegistrationField::question2, gbk("我的家乡?")},
               {RegistrationField::answer2, gbk("北京")}});
    if (!window->agreement().ticked) window->on_agreement_clicked();
    view.events->on_submit();
    EXPECT_TRUE(testing::pump_until(ui, [&] { return notice.notices.size() > told; }));
    return notice.notices.empty() ? std::string() : notice.notices.back();
  }

  testing::FakeLoopService ui;
  testing::FakeNoticeView notice;
  testing::FakeRegistrationView view;
  ServerListState list;
  CurrentGame game;
  LoginState login;
  CatalogueConfig catalogue;
  std::uint64_t clock = 10'000'000;
  AccountReplies replies;
  std::unique_ptr<LoginConnection> connection;
  std::unique_ptr<RegistrationWindow> window;
};

TEST_F(DemoRegistrationTest, ARegistrationSucceedsOnceAndTheSameNameIsThenTaken) {
  const std::string account = "Demo" + std::to_string(::getpid());
  EXPECT_EQ(
      register_as(account, "11010519491231002X", "张三"),
      gbk("您的帐号创建成功。\r\n请妥善保管您的帐号和密码，\r\n并不要因任何原因把帐号和密码告诉任何"
          "其他人.\r\n如果忘记密码, 你可以通过密码找回重新找回。"));
  EXPECT_FALSE(window->visible());

  const std::string lower = ascii_lower(account);
  EXPECT_EQ(register_as(lower, "11010519491231002X", "张三"),
            gbk("帐号\"" + lower + "\"已被其他的玩家使用了。\r\n请选择其它帐号名注册。"));
  EXPECT_TRUE(window->visible());
  EXPECT_TRUE(view.submit_enabled());
}

TEST_F(DemoRegistrationTest, ARealNameRefusalShowsTheServicesMessageAndRegistersNothing) {
  const std::string account = "refused" + std::to_string(::getpid());
  EXPECT_EQ(register_as(account, "110105194912310021", "张三"),
            gbk("身份证号码不正确,请核对后重新输入"));
  EXPECT_EQ(register_as(account, "11010519491231002X", "张"), gbk("姓名至少需要两个字"));
  // The name is still free.
  EXPECT_EQ(
      register_as(account, "11010519491231002X", "张三"),
      gbk("您的帐号创建成功。\r\n请妥善保管您的帐号和密码，\r\n并不要因任何原因把帐号和密码告诉任何"
          "其他人.\r\n如果忘记密码, 你可以通过密码找回重新找回。"));
}

}  // namespace
}  // namespace postern
