// The demo operator's downloads over real loopback sockets: its files folder answered as a file
// server answers (HEAD, whole and partial GETs, 404, 405, 416), the throttle, the "Upgrade" lines
// of its lists and its component list read with the launcher's own parsers and checked against
// the files served, and the newer launcher it offers on request as the launcher's own
// self-update check sees it. No database is needed: the demo operator starts without a catalogue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/md5.h"
#include "base/text_codecs.h"
#include "data/json_document.h"
#include "net/http_client.h"
#include "serverlist/server_list.h"
#include "startup/appended_record.h"
#include "support/sandbox.h"
#include "tools/demo/demo_operator_process.h"
#include "update/client_package.h"
#include "update/component_list.h"
#include "update/self_update.h"
#include "update/zip_extract.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const fs::path& file) {
  return to_string(testing::read_file(file));
}

// Bytes that differ at every offset a range could pick.
std::string numbered_bytes(std::size_t size, std::size_t seed) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 7 + seed * 13) % 251);
  return bytes;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// A demo operator of this test on ports it picks itself, serving `files`.
class FilesOperator {
 public:
  std::string start(const fs::path& files, const fs::path& log,
                    const std::vector<std::string>& more = {}) {
    // Port 1 refuses at once: the catalogue stays unread, which the downloads do not need.
    std::vector<std::string> args{"--port",       "0",   "--list-port", "0",
                                  "--login-port", "0",   "--lists",     POSTERN_DEMO_LISTS,
                                  "--files",      files, "--db-port",   "1"};
    args.insert(args.end(), more.begin(), more.end());
    return process_.start(std::move(args), log);
  }
  int port() const { return process_.port(); }
  std::string base() const { return process_.base(); }
  int stop() { return process_.stop(); }

 private:
  testing::DemoOperatorProcess process_;
};

// A plain loopback connection, for requests sent byte for byte as written.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool send(std::string_view bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
  }
  // What one read gives; empty when the peer closed or nothing came within 30 s.
  std::string receive() {
    pollfd wait{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&wait, 1, 30000) <= 0) return {};
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  int fd_ = -1;
};

struct RawReply {
  int status = 0;  // 0: no answer
  std::string head;
  std::string body;
  std::string header(const std::string& name) const {
    std::smatch match;
    const std::regex line("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
    return std::regex_search(head, match, line) ? match[1].str() : std::string();
  }
};

RawReply parse_reply(const std::string& received) {
  RawReply reply;
  const std::size_t end = received.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.head = received.substr(0, end + 2);
  reply.body = received.substr(end + 4);
  std::sscanf(reply.head.c_str(), "HTTP/1.1 %d", &reply.status);
  return reply;
}

// One request on a connection of its own, read until the server closes it.
RawReply request(int port, const std::string& method, const std::string& target,
                 const std::string& more_headers = {}) {
  Connection connection(port);
  connection.send(method + " " + target + " HTTP/1.1\r\nHost: demo\r\n" + more_headers +
                  "Connection: close\r\n\r\n");
  std::string received;
  for (std::string chunk; !(chunk = connection.receive()).empty();) received += chunk;
  return parse_reply(received);
}

class DemoFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(fs::temp_directory_path() /
                           ("postern-demo-files-" + std::to_string(::getpid())));
    fs::remove_all(*folder_);
    // A client package in the place the catalogue's addresses name, as its maker puts it there.
    write_bytes(files() / "games" / "1" / "client.pak", package());
    write_bytes(files() / "games" / ".hidden", "not served");
    write_bytes(*folder_ / "secret", "outside the files folder");
    write_bytes(launcher_file(), launcher());
    operator_ = new FilesOperator;
    problem_ = new std::string(operator_->start(
        files(), *folder_ / "operator.log", {"--launcher", launcher_file(), "--newer-launcher"}));
  }
  static void TearDownTestSuite() {
    const int code = operator_->stop();
    EXPECT_EQ(code, 0) << "the demo operator did not end cleanly; see its log";
    delete operator_;
    delete problem_;
    std::error_code ignored;
    if (code == 0 && !HasFailure()) fs::remove_all(*folder_, ignored);
    delete folder_;
  }
  void SetUp() override { ASSERT_EQ(*problem_, "") << "log: " << (*folder_ / "operator.log"); }

  static fs::path files() { return *folder_ / "files"; }
  static fs::path launcher_file() { return *folder_ / "postern"; }
  static const std::string& package() {
    static const std::string bytes = numbered_bytes(5000, 1);
    return bytes;
  }
  // A launcher copy: a program's bytes and the record of operator 1.
  static const std::string& launcher() {
    static const std::string bytes =
        to_string(append_record(as_bytes(numbered_bytes(60'000, 2)), {"1", "1", "PosternDemo"}));
    return bytes;
  }
  static int port() { return operator_->port(); }
  static std::string base() { return operator_->base(); }

  static fs::path* folder_;
  static FilesOperator* operator_;
  static std::string* problem_;
};

fs::path* DemoFilesTest::folder_ = nullptr;
FilesOperator* DemoFilesTest::operator_ = nullptr;
std::string* DemoFilesTest::problem_ = nullptr;

TEST_F(DemoFilesTest, ClientPackagesAreMadeForEachGameAndInstallAsTheLauncherReadsThem) {
  // A package someone put in place is kept; the others are made.
  EXPECT_EQ(read_bytes(files() / "games" / "1" / "client.pak"), package());
  EXPECT_FALSE(fs::exists(files() / "games" / "parts"));
  for (const char* id : {"2", "12", "101", "102"}) {
    SCOPED_TRACE(id);
    const fs::path made = files() / "games" / id / "client.pak";
    ASSERT_TRUE(fs::exists(made));
    EXPECT_LT(fs::file_size(made), 300u * 1024);
    // The game folder the package's Client.exe lies in.
    const fs::path game = *folder_ / ("game-" + std::string(id));
    fs::create_directories(game);
    const auto config = parse_package(made, game);
    ASSERT_TRUE(config) << "the launcher finds no configuration in it";
    EXPECT_EQ(config->settings_file, "mir.ini");
    EXPECT_TRUE(fs::exists(game / "bind.zip"));
    EXPECT_TRUE(fs::exists(game / "Map" / "Built-in.map"));
    EXPECT_TRUE(fs::exists(game / "data" / "DemoData.dat"));
    EXPECT_TRUE(fs::exists(game / "PlugIn" / "DemoPlugin.dll"));
    // The package begins with the demo's client program.
    EXPECT_EQ(read_bytes(made).rfind("#!/bin/sh\n", 0), 0u);
  }
  // The same game's package is made the same way every time; the games' data files differ.
  const fs::path again = *folder_ / "again";
  FilesOperator second;
  ASSERT_EQ(second.start(again, *folder_ / "again.log", {}), "");
  EXPECT_EQ(read_bytes(again / "games" / "3" / "client.pak"),
            read_bytes(files() / "games" / "3" / "client.pak"));
  EXPECT_NE(read_bytes(files() / "games" / "4" / "client.pak"),
            read_bytes(files() / "games" / "3" / "client.pak"));
  EXPECT_EQ(second.stop(), 0);
}

TEST_F(DemoFilesTest, HeadAndGetAnswerWithTheFileAndItsLength) {
  const std::string target = "/files/games/1/client.pak";
  RawReply head = request(port(), "HEAD", target);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "5000");
  EXPECT_EQ(head.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(head.body, "");
  RawReply get = request(port(), "GET", target);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.header("Content-Length"), "5000");
  EXPECT_EQ(get.body, package());
  // The launcher's own size query reads the same length.
  EXPECT_EQ(remote_content_length(base() + target, {}), 5000);
}

TEST_F(DemoFilesTest, OneByteRangeIsAnsweredPartiallyAndOnePastTheEndIsRefused) {
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    std::size_t first;
    std::size_t length;
  };
  const Case cases[] = {
      {"bytes=10-19", 206, "bytes 10-19/5000", 10, 10},
      {"bytes=4990-", 206, "bytes 4990-4999/5000", 4990, 10},  // a resumed download
      {"bytes=-16", 206, "bytes 4984-4999/5000", 4984, 16},
      {"bytes=4990-9999", 206, "bytes 4990-4999/5000", 4990, 10},
      {"bytes=0-0", 206, "bytes 0-0/5000", 0, 1},
      {"bytes=5000-", 416, "bytes */5000", 0, 0},
      {"bytes=-0", 416, "bytes */5000", 0, 0},
      // Not one well-formed byte range: the whole file, as a server may answer.
      {"bytes=0-1,5-6", 200, "", 0, 5000},
      {"bytes=9-3", 200, "", 0, 5000},
      {"items=0-1", 200, "", 0, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    RawReply reply = request(port(), "GET", "/files/games/1/client.pak",
                             "Range: " + std::string(c.range) + "\r\n");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Range"), c.content_range);
    if (c.status == 416) continue;
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(reply.body, package().substr(c.first, c.length));
  }
  RawReply head = request(port(), "HEAD", "/files/games/1/client.pak", "Range: bytes=100-199\r\n");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Length"), "100");
  EXPECT_EQ(head.body, "");
}

TEST_F(DemoFilesTest, NothingOutsideTheFolderOrHiddenIsServed) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"GET", "/files/games/1/missing.pak", 404},
      {"HEAD", "/files/games/1/missing.pak", 404},
      {"GET", "/files/games/1", 404},  // a folder
      {"GET", "/files/../secret", 404},
      {"GET", "/files/%2e%2e/secret", 404},
      {"GET", "/files/games%2F..%2F..%2Fsecret", 404},
      {"GET", "/files/games//1/client.pak", 404},
      {"GET", "/files/games/.hidden", 404},
      {"POST", "/files/games/1/client.pak", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    RawReply reply = request(port(), c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.find("outside"), std::string::npos);
    EXPECT_EQ(reply.body.find("not served"), std::string::npos);
  }
  EXPECT_EQ(request(port(), "POST", "/files/x").header("Allow"), "GET, HEAD");
}

// Each demo list names a game file and a patch archive that the demo serves, with the digest of
// the very file served and above the size under which the launcher would not download it.
TEST_F(DemoFilesTest, TheListsUpgradeLinesNameTheFilesServed) {
  for (const char* name : {"classic", "ice", "dragon"}) {
    SCOPED_TRACE(name);
    RawReply list = request(port(), "GET", "/serverlist/" + std::string(name) + ".txt");
    ASSERT_EQ(list.status, 200);
    UnwrapResult unwrapped = unwrap_document(as_bytes(list.body));
    ASSERT_TRUE(unwrapped.ok());
    const ServerListResult parsed = parse_server_list(unwrapped.document, true);
    ASSERT_EQ(parsed.upgrade_list.size(), 2u);
    struct Wanted {
      UpgradeKind kind;
      const char* folder;
      const char* file;
    };
    const Wanted wanted[] = {{UpgradeKind::game_file, "Data", "DemoNotice.txt"},
                             {UpgradeKind::patch_archive, "Map", "DemoMaps.zip"}};
    for (std::size_t i = 0; i < 2; ++i) {
      const UpgradeEntry& entry = parsed.upgrade_list[i];
      EXPECT_EQ(entry.kind, wanted[i].kind);
      EXPECT_EQ(entry.folder, wanted[i].folder);
      EXPECT_EQ(entry.file, wanted[i].file);
      EXPECT_EQ(entry.url, base() + "/files/updates/" + wanted[i].file);
      RawReply file = request(port(), "GET", entry.url.substr(base().size()));
      ASSERT_EQ(file.status, 200) << entry.url;
      EXPECT_EQ(md5_hex(as_bytes(file.body)), ascii_lower(entry.md5));
      EXPECT_GT(file.body.size(), 100u);
    }
  }
  // The patch archive is a real one: the launcher's extraction unpacks it.
  RawReply archive = request(port(), "GET", "/files/updates/DemoMaps.zip");
  const fs::path unpacked = *folder_ / "unpacked";
  write_bytes(*folder_ / "DemoMaps.zip", archive.body);
  ASSERT_TRUE(extract_zip(*folder_ / "DemoMaps.zip", unpacked));
  EXPECT_GT(fs::file_size(unpacked / "DemoMap1.map"), 100u);
  EXPECT_TRUE(fs::is_regular_file(unpacked / "ReadMe.txt"));
}

// With programs of ours given, the packages carry the stand-in client and the components list
// serves the stand-in libraries where the launch looks for them; a second start with another
// client makes the packages made here again and keeps one that someone else put in place.
TEST_F(DemoFilesTest, TheProgramsGivenGoWhereTheLaunchLooksForThem) {
  const fs::path folder = *folder_ / "with-programs";
  const fs::path programs = *folder_ / "programs";
  write_bytes(programs / "client-1", "#!/bin/sh\necho stand-in one\n");
  write_bytes(programs / "client-2", "#!/bin/sh\necho stand-in two\n");
  write_bytes(programs / "interface.so", numbered_bytes(3000, 3));
  write_bytes(programs / "hook.so", numbered_bytes(2000, 4));
  write_bytes(folder / "games" / "2" / "client.pak", package());  // someone else's
  const std::vector<std::string> libraries = {
      "--interface-library", (programs / "interface.so").string(), "--login-hook-library",
      (programs / "hook.so").string()};

  auto start = [&](const std::string& client) {
    std::vector<std::string> more = libraries;
    more.insert(more.end(), {"--client", (programs / client).string()});
    FilesOperator demo;
    EXPECT_EQ(demo.start(folder, *folder_ / ("programs-" + client + ".log"), more), "");
    RawReply list = request(demo.port(), "GET", "/files/files.json");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(demo.stop(), 0);
    return list.body;
  };
  const std::string list_text = start("client-1");
  EXPECT_EQ(read_bytes(folder / "components" / "RizIzaravedu.dll"), numbered_bytes(3000, 3));
  EXPECT_EQ(read_bytes(folder / "components" / "gxxvornlog.dll"), numbered_bytes(2000, 4));
  EXPECT_EQ(read_bytes(folder / "components" / "Load.dll").rfind("Postern demo placeholder", 0),
            0u);
  JsonDocument list;
  ASSERT_TRUE(list.parse(list_text));
  EXPECT_EQ(list.get_text("rizIzaravedu_dll_md5"),
            upper(md5_hex(as_bytes(numbered_bytes(3000, 3)))));

  const std::string first = "#!/bin/sh\necho stand-in one\n";
  for (const char* id : {"1", "5", "12"}) {
    SCOPED_TRACE(id);
    const fs::path made = folder / "games" / id / "client.pak";
    EXPECT_EQ(read_bytes(made).rfind(first, 0), 0u);
    const fs::path game = folder / ("game-" + std::string(id));
    fs::create_directories(game);
    const auto config = parse_package(made, game);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->client_lib_text, "Postern demo field 24");
    EXPECT_EQ(to_string(config->piece3), "Postern demo piece 3");
    EXPECT_EQ(config->loader_text, "Postern demo loader text");
    // Game 5 lets one client run at a time.
    EXPECT_EQ(config->client_limit, std::string(id) == "5" ? 1 : 0);
  }
  EXPECT_EQ(read_bytes(folder / "games" / "2" / "client.pak"), package());

  start("client-2");
  EXPECT_EQ(
      read_bytes(folder / "games" / "5" / "client.pak").rfind("#!/bin/sh\necho stand-in two\n", 0),
      0u);
  EXPECT_EQ(read_bytes(folder / "games" / "2" / "client.pak"), package());
  // The list of what was made here is not served.
  EXPECT_TRUE(fs::exists(files() / "games" / ".made"));
  EXPECT_EQ(request(port(), "GET", "/files/games/.made").status, 404);
}

// What the launch reads of files.json: the word "updatetime", then for each component an
// upper-case digest equal to that of the file behind its address.
TEST_F(DemoFilesTest, TheComponentListNamesEachComponentServedWithItsDigest) {
  auto check = [&](const std::string& text) {
    EXPECT_NE(text.find(kComponentListUpdateTime), std::string::npos);
    JsonDocument list;
    ASSERT_TRUE(list.parse(text));
    for (const ComponentKeys& keys : kComponentKeys) {
      SCOPED_TRACE(keys.file);
      const std::string md5 = list.get_text(keys.md5_key);
      const std::string url = list.get_text(keys.url_key);
      EXPECT_EQ(url, base() + "/files/components/" + std::string(keys.file));
      EXPECT_EQ(md5, upper(md5));
      RawReply component = request(port(), "GET", url.substr(base().size()));
      ASSERT_EQ(component.status, 200);
      EXPECT_EQ(upper(md5_hex(as_bytes(component.body))), md5);
    }
  };
  RawReply list = request(port(), "GET", "/files/files.json");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "application/json");
  check(list.body);
  // A component put in place of the placeholder is listed from the next request on.
  const fs::path load = files() / "components" / "Load.dll";
  const std::string placeholder = read_bytes(load);
  write_bytes(load, "a newer Load.dll");
  RawReply newer = request(port(), "GET", "/files/files.json");
  EXPECT_NE(newer.body, list.body);
  check(newer.body);
  write_bytes(load, placeholder);
}

// Asked for a newer launcher, the demo serves the launcher with a tail: the launcher's own check
// finds an update due, the copy it would install keeps its record, and once installed that copy
// finds no further update. A launcher dropped into the files folder is served instead.
TEST_F(DemoFilesTest, OffersANewerLauncherThatTheSelfUpdateCheckTakes) {
  const std::string url = base() + "/files/postern";
  const fs::path run_folder = *folder_ / "run";
  fs::create_directories(run_folder);
  std::optional<UpgradeEntry> due = self_update_entry(run_folder, launcher_file(), url, {});
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(due->kind, UpgradeKind::launcher);
  EXPECT_EQ(due->url, url);

  RawReply offered = request(port(), "GET", "/files/postern");
  ASSERT_EQ(offered.status, 200);
  EXPECT_TRUE(offered.body.starts_with(launcher()));
  EXPECT_NE(offered.body.size(), launcher().size());
  const RecordResult record = parse_appended_record(as_bytes(offered.body));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record.record.operator_id, "1");
  EXPECT_EQ(record.record.install_folder_name, "PosternDemo");
  const fs::path installed = run_folder / "postern";
  write_bytes(installed, offered.body);
  EXPECT_FALSE(self_update_entry(run_folder, installed, url, {}).has_value());

  const std::string dropped = numbered_bytes(55'000, 3);
  write_bytes(files() / "postern", dropped);
  EXPECT_EQ(remote_content_length(url, {}), 55'000);
  EXPECT_EQ(request(port(), "GET", "/files/postern").body, dropped);
  fs::remove(files() / "postern");
}

// A throttled download arrives in pieces while an answer outside /files/ goes out at once; the
// bytes are the file's all the same.
TEST_F(DemoFilesTest, TheThrottleHoldsBackDownloadsOnly) {
  FilesOperator throttled;
  ASSERT_EQ(throttled.start(files(), *folder_ / "throttled.log", {"--throttle", "2000"}), "");
  Connection download(throttled.port());
  ASSERT_TRUE(download.send(
      "GET /files/games/1/client.pak HTTP/1.1\r\nHost: demo\r\nConnection: close\r\n\r\n"));
  std::string received = download.receive();
  ASSERT_FALSE(received.empty());
  int reads = 1;

  httplib::Client client("127.0.0.1", throttled.port());
  client.set_read_timeout(30);
  auto list = client.Get("/serverlist/ice.txt");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  const std::size_t whole = received.find("\r\n\r\n") + 4 + package().size();
  // 5000 bytes at 2000 a second take more than two seconds; the list took none of them.
  EXPECT_LT(received.size(), whole);

  for (std::string chunk; !(chunk = download.receive()).empty(); ++reads) received += chunk;
  RawReply reply = parse_reply(received);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, package());
  EXPECT_GT(reads, 2);
  EXPECT_EQ(throttled.stop(), 0);
}

}  // namespace
}  // namespace postern
