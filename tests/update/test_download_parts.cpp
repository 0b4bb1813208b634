// The download engine's pieces that need no peer: address preparation, request headers, the
// aria2 command line and JSON-RPC texts, the status reader, the partial-file rules and the
// numbered message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "data/json_tree.h"
#include "support/sandbox.h"
#include "update/aria2_rpc.h"
#include "update/direct_download.h"
#include "update/download_engine.h"
#include "update/download_files.h"

namespace postern {
namespace {

TEST(PrepareDownloadUrl, EncodesPlainHttpAddressesKeepingColonsAndSlashes) {
  const struct {
    const char* url;
    const char* prepared;
  } cases[] = {
      {"  http://h.example:8080/a b/c.zip  ", "http://h.example:8080/a+b/c.zip"},
      {"HTTP://h/p?x=1&y=%41", "HTTP://h/p%3Fx%3D1%26y%3D%2541"},
      {"http://h/\xE4\xB8\xAD.zip", "http://h/%E4%B8%AD.zip"},
      // Without "http://" the address stays as it is, trimmed.
      {" https://h/a b ", "https://h/a b"},
      {"   ", ""},
  };
  // Streaming the raw input after the check names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(prepare_download_url(c.url), c.prepared) << c.url;
}

TEST(DirectDownloadHeaders, DefaultsInOrderUnlessTheCallerNamesThem) {
  // An empty caller header text yields exactly these nine lines in this fixed order, with only the
  // Host value taken from the second argument.
  const std::vector<std::string> defaults = direct_download_headers("", "files.example");
  const std::vector<std::string> expected = {
      "DNT: 1",
      "Host: files.example",
      "Accept: */*",
      "Pragma: no-cache",
      "Accept-Language: zh-CN",
      "Connection: keep-alive",
      "Cache-Control: no-cache",
      "Accept-Encoding: identity",
      "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64; rv:103.0) Gecko/20100101 "
      "Firefox/103.0"};
  EXPECT_EQ(defaults, expected);

  // Caller lines separated by CRLF come first, in the order given. A caller header whose name
  // matches a default without regard to case replaces it. Here that gives 2 caller lines plus 8
  // remaining defaults, 10 in all, one more than the defaults alone.
  const std::vector<std::string> given =
      direct_download_headers("user-agent: mine\r\nX-Extra: 1", "h");
  ASSERT_EQ(given.size(), expected.size() + 1);
  EXPECT_EQ(given[0], "user-agent: mine");
  EXPECT_EQ(given[1], "X-Extra: 1");
  // No line mentions Firefox, which proves the caller's "user-agent" displaced the default
  // User-Agent rather than being added beside it.
  EXPECT_EQ(std::count_if(
                given.begin(), given.end(),
                [](const std::string& line) { return line.find("Firefox") != std::string::npos; }),
            0);
}

// ---- aria2 ----

TEST(Aria2Arguments, SafeFormsAndTheFolderAsOneArgument) {
  Aria2Launch launch;
  launch.config_file = "/run/user/1000/postern/aria2-x.conf";
  launch.port = 23456;
  launch.launcher_pid = 4321;
  // Spaces and double quotes in the folder must arrive untouched inside a single "--dir=" element,
  // since the arguments form a vector rather than a shell line.
  launch.folder = "/home/p/Game \"One\"/Data";
  const std::vector<std::string> arguments = aria2_arguments(launch);
  auto has = [&](const std::string& argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
  };
  for (const char* wanted :
       {"--conf-path=/run/user/1000/postern/aria2-x.conf", "--rpc-listen-all=false",
        "--rpc-listen-port=23456", "--stop-with-process=4321", "--dir=/home/p/Game \"One\"/Data",
        "--enable-rpc=true", "--continue=true", "--follow-torrent=false", "--follow-metalink=false",
        "--file-allocation=falloc", "--split=10", "--max-connection-per-server=15",
        "--min-split-size=5M"}) {
    EXPECT_TRUE(has(wanted)) << wanted;
  }
  // The RPC secret reaches aria2 only through the config file, never as an argument. No argument
  // may open RPC origins or turn off certificate checking.
  for (const std::string& argument : arguments) {
    EXPECT_EQ(argument.find("secret"), std::string::npos) << argument;
    EXPECT_EQ(argument.find("allow-origin"), std::string::npos) << argument;
    EXPECT_EQ(argument.find("check-certificate=false"), std::string::npos) << argument;
  }
  // Without a ca_file there is no "--ca-certificate=" argument. Once one is set, it is appended as
  // the very last argument.
  EXPECT_FALSE(has("--ca-certificate="));
  launch.ca_file = "/etc/postern/ca.pem";
  EXPECT_EQ(aria2_arguments(launch).back(), "--ca-certificate=/etc/postern/ca.pem");
}

TEST(Aria2Secret, FreshHexEachTime) {
  const std::string first = draw_aria2_secret();
  // Thirty-two lowercase hex characters, that is 16 random bytes. Two draws in a row must differ.
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, draw_aria2_secret());
  // The config file holds exactly one rpc-secret line ending in a newline.
  EXPECT_EQ(aria2_config_text(first), "rpc-secret=" + first + "\n");
}

TEST(Aria2Requests, AddressStaysOneTextWhateverItHolds) {
  // The address holds quotes, a backslash, brackets and braces that would end the JSON string and
  // inject members if pasted in raw. Parsing the body shows it survives as one string.
  const std::string url = "http://h/a\"b\\c\"],\"x\":{\"y";
  const std::string body = aria2_add_request("s3cr3t", url, "temp.bak");
  JsonTree tree;
  ASSERT_TRUE(tree.parse(body));
  EXPECT_EQ(tree.get_text("method"), "aria2.addUri");
  // The secret is passed as the first parameter with the "token:" prefix.
  EXPECT_EQ(tree.get_text("params[0]"), "token:s3cr3t");
  EXPECT_EQ(tree.get_text("params[1][0]"), url);
  EXPECT_EQ(tree.get_text("params[2].out"), "temp.bak");
  // Exactly three parameters: the token, a one-element address list, and an options object
  // carrying the output name.
  EXPECT_EQ(tree.get_member_node({}, "params").size(), 3u);

  // Bytes outside printable ASCII go percent-escaped, as a browser sends them.
  const std::string escaped = aria2_add_request("s", "http://h/\xE4\xB8\xAD x", "temp.bak");
  ASSERT_TRUE(tree.parse(escaped));
  EXPECT_EQ(tree.get_text("params[1][0]"), "http://h/%E4%B8%AD%20x");

  // The status request passes the download id second, then a list of wanted keys beginning with
  // "status".
  ASSERT_TRUE(tree.parse(aria2_status_request("s", "2089b05ecca3d829")));
  EXPECT_EQ(tree.get_text("method"), "aria2.tellStatus");
  EXPECT_EQ(tree.get_text("params[1]"), "2089b05ecca3d829");
  EXPECT_EQ(tree.get_text("params[2][0]"), "status");
}

TEST(Aria2Replies, AddReplyGivesTheDownloadId) {
  // A usable reply carries a non-empty hex text result. Error replies, numeric or empty results,
  // non-hex text, a result beside an error member, and unparsable or empty input all yield
  // nothing.
  EXPECT_EQ(parse_aria2_add_reply(R"({"id":1,"jsonrpc":"2.0","result":"2089b05ecca3d829"})"),
            "2089b05ecca3d829");
  for (const char* reply :
       {R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"Unauthorized"}})",
        R"({"id":1,"result":12})", R"({"id":1,"result":""})", R"({"id":1,"result":"zz"})",
        R"({"result":"2089b05ecca3d829","error":{}})", "not json", ""}) {
    EXPECT_FALSE(parse_aria2_add_reply(reply)) << reply;
  }
}

TEST(Aria2Replies, StatusReplyIsReadOnlyWhenWhole) {
  // Lengths and speed arrive as decimal strings. The largest 64-bit unsigned value,
  // 18446744073709551615, must still read exactly.
  const auto status = parse_aria2_status(
      R"({"id":1,"jsonrpc":"2.0","result":{"completedLength":"1048576","downloadSpeed":"5120",)"
      R"("errorCode":"0","status":"active","totalLength":"18446744073709551615"}})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, "active");
  EXPECT_EQ(status->completed_length, 1048576u);
  EXPECT_EQ(status->total_length, 18446744073709551615u);
  EXPECT_EQ(status->download_speed, 5120u);
  EXPECT_EQ(status->error_code, "0");

  // Speed and error code are optional.
  const auto bare = parse_aria2_status(
      R"({"result":{"status":"paused","totalLength":"0","completedLength":"0"}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->download_speed, 0u);

  // A well-formed reply is still refused once its padding pushes it past kAria2ReplyLimit bytes.
  const std::string long_reply = R"({"result":{"status":"active","totalLength":"1",)"
                                 R"("completedLength":"0","pad":")" +
                                 std::string(kAria2ReplyLimit, 'p') + "\"}}";
  // Each reply is refused whole rather than read in part. The cases are an error reply, a missing
  // or empty status, and a negative, exponent or overflowing length (one past 2^64-1). Also
  // refused are a bare number instead of a string, a missing completedLength, a result that is not
  // an object, a top level that is not an object, and empty input.
  for (
      const std::string& reply : std::vector<std::string>{
          R"({"id":1,"error":{"code":1,"message":"GID 1 is not found"}})",
          R"({"result":{"totalLength":"1","completedLength":"0"}})",
          R"({"result":{"status":"","totalLength":"1","completedLength":"0"}})",
          R"({"result":{"status":"active","totalLength":"-1","completedLength":"0"}})",
          R"({"result":{"status":"active","totalLength":"1e3","completedLength":"0"}})",
          R"({"result":{"status":"active","totalLength":"18446744073709551616","completedLength":"0"}})",
          R"({"result":{"status":"active","totalLength":1,"completedLength":"0"}})",
          R"({"result":{"status":"active","totalLength":"1"}})", R"({"result":["active"]})",
          R"("active")", "", long_reply}) {
    EXPECT_FALSE(parse_aria2_status(reply)) << reply.substr(0, 120);
  }
}

// ---- the rest ----

TEST(DownloadMessageText, NumberedMessageInGbk) {
  // The none message maps to an empty text, not a numbered one.
  EXPECT_EQ(download_message_text(DownloadMessage::none), "");
  const struct {
    DownloadMessage message;
    const char* code;
  } cases[] = {{DownloadMessage::aria2_then_direct_failed, "2000"},
               {DownloadMessage::old_system_failed, "2001"},
               {DownloadMessage::aria2_silent_direct_short, "2002"},
               {DownloadMessage::aria2_silent_direct_failed, "2003"}};
  for (const auto& c : cases) {
    // All four messages share one template and differ only in the four-digit code. The expected
    // text is built in UTF-8 and converted to GBK before comparing.
    const std::string utf8 = std::string("下载出现错误,错误代码:") + c.code +
                             "\r\n\r\n给您带来的不便我们深表歉意,请联系官方客服处理.";
    EXPECT_EQ(download_message_text(c.message), utf8_to_gbk(Utf8View(utf8)));
  }
}

// Sandbox supplies a scratch folder through dir(), and a write() that takes paths relative to it.
class DownloadFilesTest : public testing::Sandbox {};

TEST_F(DownloadFilesTest, FindAria2BesideTheLauncherFirstThenOnPath) {
  const auto launcher = dir() / "launcher";
  const auto path_bin = dir() / "bin";
  auto make = [&](const std::filesystem::path& file, bool executable) {
    write(std::filesystem::relative(file, dir()), "#!/bin/sh\n");
    std::filesystem::permissions(
        file, executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
  };
  std::filesystem::create_directories(launcher);
  make(path_bin / "aria2c", true);
  // The search path mixes an empty entry, a relative entry and a missing folder before the real
  // one. Each is skipped without stopping the search.
  const std::string path = ":relative:" + (dir() / "none").string() + ":" + path_bin.string();
  EXPECT_EQ(find_aria2(launcher, path), path_bin / "aria2c");
  // When no entry holds aria2c, the result is empty.
  EXPECT_FALSE(find_aria2(launcher, "::" + (dir() / "none").string()));
  // A file beside the launcher that lacks execute permission is passed over in favour of the one
  // on the path.
  make(launcher / "aria2c", false);  // not a program: passed over
  EXPECT_EQ(find_aria2(launcher, path), path_bin / "aria2c");
  make(launcher / "aria2c", true);
  EXPECT_EQ(find_aria2(launcher, path), launcher / "aria2c");
}

// The test writes temp.bak, temp.bak.aria2 and temp.bak.url, which begin treats as file, control
// and origin. A sequential partial file without an aria2 record may be continued by either writer.
// A sequential one with a stray record is dropped. An aria2 file needs its record and aria2 again.
// The address must match exactly, so a trailing "?" counts as different.
TEST_F(DownloadFilesTest, PartialFileIsKeptOnlyForTheWayThatCanContinueIt) {
  const DownloadFiles files(dir());
  const std::string url = "http://h/f.bin";
  enum Left { nothing, file_only, file_and_record };
  const struct {
    const char* origin;  // nullptr: none
    Left left;
    TempWriter way;
    bool kept;
  } cases[] = {
      {"sequential\nhttp://h/f.bin", file_only, TempWriter::sequential, true},
      {"sequential\nhttp://h/f.bin", file_only, TempWriter::aria2, true},
      {"sequential\nhttp://h/f.bin", file_and_record, TempWriter::sequential, false},
      {"aria2\nhttp://h/f.bin", file_and_record, TempWriter::aria2, true},
      {"aria2\nhttp://h/f.bin", file_and_record, TempWriter::sequential, false},
      {"aria2\nhttp://h/f.bin", file_only, TempWriter::aria2, false},  // pre-allocated, no record
      {"sequential\nhttp://h/other.bin", file_only, TempWriter::sequential, false},
      {"sequential\nhttp://h/f.bin?", file_only, TempWriter::aria2, false},
      {nullptr, file_only, TempWriter::sequential, false},
      {"sequential\nhttp://h/f.bin", nothing, TempWriter::sequential, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin ? c.origin : "(no origin)") + " / " +
                 (c.way == TempWriter::aria2 ? "aria2" : "sequential"));
    // Each case starts from a cleared folder, so files left by the previous case cannot affect it.
    files.discard();
    if (c.origin) write("temp.bak.url", c.origin);
    if (c.left != nothing) write("temp.bak", "partial");
    if (c.left == file_and_record) write("temp.bak.aria2", "record");
    EXPECT_EQ(files.begin(url, c.way), c.kept);
    // A refused partial file is deleted, and its control record with it.
    EXPECT_EQ(std::filesystem::exists(files.file), c.kept);
    if (!c.kept) {
      EXPECT_FALSE(std::filesystem::exists(files.control));
    }
    // The record now names this way and address.
    EXPECT_EQ(to_string(testing::read_file(files.origin)),
              std::string(c.way == TempWriter::aria2 ? "aria2" : "sequential") + "\n" + url);
  }
  // finish removes the origin record.
  files.finish();
  EXPECT_FALSE(std::filesystem::exists(files.origin));
}

}  // namespace
}  // namespace postern
