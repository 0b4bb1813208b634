// postern-tool serverlist, run as the operator runs it.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/operator_constants.h"
#include "base/text_codecs.h"
#include "serverlist/server_list.h"
#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// Runs postern-tool serverlist in the sandbox; the document is one operator's list in GBK with CR
// LF line ends.
class ServerListTool : public testing::Sandbox {
 protected:
  // Standard error goes to a file of its own, so that `output` is exactly what the tool printed.
  testing::CommandRun run(const std::string& words) {
    testing::CommandRun result = testing::run_command(
        testing::shell_word(POSTERN_TOOL) + " serverlist " + words, dir() / "stderr");
    // Only the latest run's standard error is kept, so errors() belongs to the last run.
    errors_ = result.errors;
    return result;
  }
  const std::string& errors() const { return errors_; }

  // A document as an operator writes it: GBK, CR LF.
  const GbkString document_ =
      utf8_to_gbk(Utf8View("[Setup]\r\n"
                           "客户服务=http://kf.example/\"quoted\"\r\n"
                           "刷新速度=60\r\n"
                           "自动刷新=1\r\n"
                           "Key=k1\r\n"
                           "[Upgrade]\r\n"
                           "0=1 . postern 11 http://u/self\r\n"
                           "1=3 Data\\ 传奇.wil 22 http://u/wil\r\n"
                           "[Servers]\r\n"
                           "1,2=东区|东一|主|10.0.0.1|7000|0\r\n"
                           "3=东区|东二|主|10.0.0.2|7001|0|10.0.0.3|7002|备注\r\n"
                           "4=West|W1|c|h|x|5\r\n"
                           "[expand]\r\n"
                           "东区=1\r\n"));

 private:
  std::string errors_;
};

TEST_F(ServerListTool, WrapAndUnwrapRoundTrip) {
  // Written as is, without the plain mark.
  const fs::path input = write("list.txt", document_);
  ASSERT_EQ(
      run("wrap " + testing::shell_word(input) + " " + testing::shell_word(dir() / "page.html"))
          .status,
      0)
      << errors();
  const Bytes page = testing::read_file(dir() / "page.html");
  // The page carries the document only in its wrapped form.
  const Bytes text = to_bytes(document_);
  // std::search returning the end means the document's bytes appear nowhere in the page.
  EXPECT_EQ(std::search(page.begin(), page.end(), text.begin(), text.end()), page.end());
  // The launcher's own unwrap, called in process, gives the document back byte for byte.
  UnwrapResult in_process = unwrap_document(page);
  ASSERT_TRUE(in_process.ok());
  EXPECT_EQ(in_process.document, document_);

  // An output of "-" sends the result to standard output, captured as `output`.
  testing::CommandRun unwrapped = run("unwrap " + testing::shell_word(dir() / "page.html") + " -");
  EXPECT_EQ(unwrapped.status, 0) << errors();
  EXPECT_EQ(unwrapped.output, document_);

  // --plain writes the document with the mark of mark_plain_document instead of wrapping it in a
  // page.
  ASSERT_EQ(run("wrap --plain " + testing::shell_word(input) + " " +
                testing::shell_word(dir() / "plain.txt"))
                .status,
            0);
  const Bytes plain = testing::read_file(dir() / "plain.txt");
  EXPECT_EQ(to_string(plain), mark_plain_document(document_));
  // Unwrapping a plain document gives it back unchanged, mark included.
  EXPECT_EQ(run("unwrap " + testing::shell_word(dir() / "plain.txt") + " -").output,
            to_string(plain));
}

TEST_F(ServerListTool, FrameIsWhatTheLauncherReceives) {
  const fs::path input = write("list.txt", document_);
  ASSERT_EQ(
      run("frame " + testing::shell_word(input) + " " + testing::shell_word(dir() / "frame.bin"))
          .status,
      0)
      << errors();
  const Bytes frame = testing::read_file(dir() / "frame.bin");

  // The frame reaches the accumulator in 100-byte slices, the last one shorter, so it must be
  // joined across calls; only the event of the last slice is checked.
  ListFrameAccumulator accumulator;
  ListFrameAccumulator::Event event;
  for (std::size_t at = 0; at < frame.size(); at += 100) {
    event = accumulator.on_list_bytes(
        ByteView(frame).subspan(at, std::min<std::size_t>(100, frame.size() - at)));
  }
  ASSERT_EQ(event.status, ListFrameAccumulator::Status::document);
  // An unmarked document is framed with the plain mark added, and unwrapping the frame gives the
  // same text.
  EXPECT_EQ(event.document, mark_plain_document(document_));
  EXPECT_EQ(run("unwrap " + testing::shell_word(dir() / "frame.bin") + " -").output,
            event.document);

  // A page is framed as it is, not marked again.
  ASSERT_EQ(
      run("wrap " + testing::shell_word(input) + " " + testing::shell_word(dir() / "page.html"))
          .status,
      0);
  // The page is framed as it stands, so unwrapping its frame yields the document without the plain
  // mark.
  ASSERT_EQ(run("frame " + testing::shell_word(dir() / "page.html") + " " +
                testing::shell_word(dir() / "frame2.bin"))
                .status,
            0);
  EXPECT_EQ(run("unwrap " + testing::shell_word(dir() / "frame2.bin") + " -").output, document_);
}

TEST_F(ServerListTool, ShowPrintsWhatTheLauncherReadsAsJson) {
  write("list.txt", mark_plain_document(document_));
  ASSERT_EQ(run("wrap " + testing::shell_word(dir() / "list.txt") + " " +
                testing::shell_word(dir() / "page.html"))
                .status,
            0);
  // The plain list and its wrapped page must show the same JSON, so every check runs for both.
  for (const char* input : {"list.txt", "page.html"}) {
    testing::CommandRun shown = run("show " + testing::shell_word(dir() / input));
    ASSERT_EQ(shown.status, 0) << errors();
    // Parsing without exceptions gives a discarded value on bad JSON, so the assertion can print
    // the tool's output.
    const nlohmann::json json = nlohmann::json::parse(shown.output, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << shown.output;

    const nlohmann::json& settings = json["settings"];
    EXPECT_EQ(settings["客户服务"], "http://kf.example/\"quoted\"");
    // Numeric settings come out as JSON numbers, the others as text.
    EXPECT_EQ(settings["刷新速度"], 60);
    EXPECT_EQ(settings["自动刷新"], 1);
    // These three keys are not in the document; show fills them in as text.
    EXPECT_EQ(settings["使用自己的key"], "0");
    EXPECT_EQ(settings["物品来源颜色1"], "-1");
    EXPECT_EQ(settings["物品来源颜色2"], "-1");
    EXPECT_EQ(settings["Key"], "k1");

    ASSERT_EQ(json["upgrade"].size(), 2u);
    EXPECT_EQ(json["upgrade"][0]["kind"], 1);
    // The trailing backslash of "Data\" is gone from the folder.
    EXPECT_EQ(json["upgrade"][1]["folder"], "Data");
    EXPECT_EQ(json["upgrade"][1]["file"], "传奇.wil");
    EXPECT_EQ(json["upgrade"][1]["url"], "http://u/wil");

    const nlohmann::json& groups = json["groups"];
    // Two groups, 东区 and West, in the order of the lines.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]["name"], "东区");
    // [expand] gives 东区 the value 1; West is not listed there, so it is not expanded.
    EXPECT_EQ(groups[0]["expanded"], true);
    EXPECT_EQ(groups[1]["expanded"], false);
    // West's flag is the last field, 5, of "4=West|W1|c|h|x|5".
    EXPECT_EQ(groups[1]["flag"], 5);
    ASSERT_EQ(groups[0]["servers"].size(), 2u);
    const nlohmann::json& second = groups[0]["servers"][1];
    EXPECT_EQ(second["name"], "东二");
    // The second server carries the optional second address, second port and extra text after its
    // first six fields.
    EXPECT_EQ(second["address2"], "10.0.0.3");
    EXPECT_EQ(second["port2"], 7002);
    EXPECT_EQ(second["extra"], "备注");
    // The line key "3" leaves key_a at -1, while "1,2" gives the first server a key_b of 2.
    EXPECT_EQ(second["key_a"], -1);
    EXPECT_EQ(groups[0]["servers"][0]["key_b"], 2);
    // The port "x" is no number and shows as 0.
    EXPECT_EQ(groups[1]["servers"][0]["port"], 0);
  }

  // With --chosen the upgrade list holds one entry, of kind 3.
  testing::CommandRun chosen = run("show --chosen " + testing::shell_word(dir() / "list.txt"));
  ASSERT_EQ(chosen.status, 0);
  const nlohmann::json after = nlohmann::json::parse(chosen.output);
  ASSERT_EQ(after["upgrade"].size(), 1u);
  EXPECT_EQ(after["upgrade"][0]["kind"], 3);
}

TEST_F(ServerListTool, ShowWithoutOneSetupPrintsNoSettings) {
  // Two Setup sections differing only in letter case: neither settings nor upgrades are shown, yet
  // the server line below them is still read.
  write("two.txt", mark_plain_document("[Setup]\r\n[setup]\r\n1=G|S|C|h|7000|0\r\n"));
  testing::CommandRun shown = run("show " + testing::shell_word(dir() / "two.txt"));
  ASSERT_EQ(shown.status, 0) << errors();
  const nlohmann::json json = nlohmann::json::parse(shown.output);
  EXPECT_TRUE(json["settings"].is_null());
  EXPECT_TRUE(json["upgrade"].empty());
  EXPECT_EQ(json["groups"][0]["servers"][0]["port"], 7000);

  // An empty document, once marked, shows no groups.
  write("empty.txt", mark_plain_document(""));
  const nlohmann::json empty =
      nlohmann::json::parse(run("show " + testing::shell_word(dir() / "empty.txt")).output);
  EXPECT_TRUE(empty["groups"].empty());
}

TEST_F(ServerListTool, RefusesWhatTheLauncherWouldNotRead) {
  const fs::path unmarked = write("unmarked.txt", document_);
  // An unmarked document can still be framed; three bytes are then cut from the frame's end, into
  // its trailer.
  ASSERT_EQ(
      run("frame " + testing::shell_word(unmarked) + " " + testing::shell_word(dir() / "frame.bin"))
          .status,
      0);
  Bytes frame = testing::read_file(dir() / "frame.bin");
  frame.resize(frame.size() - 3);
  const fs::path cut = write("cut.bin", frame);

  struct Case {
    std::string words;
    int status;
    std::string message;
  };
  // Status 1 for content the launcher would refuse or a file that cannot be read, status 2 for a
  // command line the tool cannot parse.
  const std::vector<Case> cases = {
      {"show " + testing::shell_word(unmarked), 1, "marker"},
      {"unwrap " + testing::shell_word(unmarked) + " -", 1, "marker"},
      {"unwrap " + testing::shell_word(cut) + " -", 1, "trailer"},
      {"show " + testing::shell_word(dir() / "missing"), 1, "cannot read"},
      {"wrap " + testing::shell_word(dir() / "missing") + " " + testing::shell_word(dir() / "out"),
       1, "cannot read"},
      {"show", 2, "usage"},
      {"wrap " + testing::shell_word(unmarked), 2, "usage"},
      {"shuffle", 2, "usage"},
  };
  for (const Case& c : cases) {
    testing::CommandRun result = run(c.words);
    EXPECT_EQ(result.status, c.status) << c.words;
    // A refused command prints nothing to standard output.
    EXPECT_TRUE(result.output.empty()) << c.words;
    EXPECT_NE(errors().find(c.message), std::string::npos) << c.words << ": " << errors();
  }
  // The refused wrap of a missing file made no "out".
  EXPECT_FALSE(fs::exists(dir() / "out"));
}

// The markers and the list key are built at run time; a copy of them in the program would be
// found by anyone who searched it for the values the launcher and the list server share.
TEST_F(ServerListTool, TheToolCarriesNoSharedValueVerbatim) {
  // The tool's own executable, read as bytes; the size check keeps an empty or failed read from
  // passing the searches trivially.
  const Bytes image = testing::read_file(POSTERN_TOOL);
  ASSERT_GT(image.size(), 10000u);
  // Each of the four shared values is searched for as a whole run of bytes anywhere in the image.
  for (const Bytes& value : {server_list_plain_marker(), server_list_start_marker(),
                             server_list_end_marker(), server_list_frame_key()}) {
    EXPECT_EQ(std::search(image.begin(), image.end(),
                          std::boyer_moore_horspool_searcher(value.begin(), value.end())),
              image.end())
        << to_string(value);
  }
}

}  // namespace
}  // namespace postern
