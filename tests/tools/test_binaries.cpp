/*
 * Checks the built programs and the record tool from outside, as file images and as processes. The
 * first test scans every listed program image for the record separator. The RecordTool tests run
 * the tool through run, which folds stderr into the captured output and keeps the exit status.
 * They then read the branded copy back with parse_appended_record, so the tool and the launcher's
 * parser are held to one format.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/operator_constants.h"
#include "base/text_codecs.h"
#include "startup/appended_record.h"
#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// Splits the colon-separated POSTERN_PROGRAMS list into paths; an empty list yields no paths, and
// two adjacent colons yield an empty path.
std::vector<fs::path> programs() {
  std::vector<fs::path> out;
  std::stringstream list(POSTERN_PROGRAMS);
  for (std::string item; std::getline(list, item, ':');) out.emplace_back(item);
  return out;
}

// The separator must be built at run time: if a program carried it verbatim, every branded
// copy would be cut at the wrong place.
TEST(Binaries, NoProgramCarriesTheRecordSeparator) {
  const Bytes separator = record_separator();
  for (const auto& program : programs()) {
    const Bytes image = testing::read_file(program);
    // The size floor catches a missing or cut-short read, for which the search below would pass
    // without meaning anything.
    ASSERT_GT(image.size(), 10000u) << program;
    EXPECT_EQ(std::search(image.begin(), image.end(), separator.begin(), separator.end()),
              image.end())
        << program;
    // Besides the raw byte search, the parser itself must report no_separator for an unbranded
    // program.
    EXPECT_EQ(parse_appended_record(image).failure, RecordFailure::no_separator) << program;
  }
}

struct CommandRun {
  int status;
  std::string output;
};

// The status is the child's exit code, or -1 when popen fails or the child did not exit normally,
// for example when it was killed by a signal.
CommandRun run(const std::string& command) {
  CommandRun result{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class RecordTool : public testing::Sandbox {
 protected:
  // The words go to the shell as given, so callers wrap paths with quoted, which puts them in
  // single quotes.
  std::string tool(const std::string& words) { return std::string(POSTERN_TOOL) + " " + words; }
  std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }
};

TEST_F(RecordTool, BrandsACopyThatTheLauncherReads) {
  const fs::path input = write("postern", "launcher image bytes");
  // The input is made executable so the check below can see whether the branded copy is executable
  // too.
  fs::permissions(input, fs::perms::owner_all);
  const fs::path output = dir() / "branded";

  // The arguments are operator id, default game id, install folder name, input and output. The
  // folder name is given in UTF-8 and stored GBK-encoded, and show prints it back in UTF-8.
  CommandRun append = run(tool("record append 12 3 传奇 " + quoted(input) + " " + quoted(output)));
  ASSERT_EQ(append.status, 0) << append.output;
  auto parsed = parse_appended_record(testing::read_file(output));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.record.operator_id, "12");
  EXPECT_EQ(parsed.record.default_game_id, "3");
  EXPECT_EQ(parsed.record.install_folder_name, utf8_to_gbk(Utf8View("传奇")));
  EXPECT_TRUE((fs::status(output).permissions() & fs::perms::owner_exec) != fs::perms::none);

  CommandRun show = run(tool("record show " + quoted(output)));
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.output, "operator_id: 12\ndefault_game_id: 3\ninstall_folder_name: 传奇\n");
}

TEST_F(RecordTool, RefusesWhatTheLauncherCouldNotRead) {
  const fs::path input = write("postern", "launcher image bytes");
  const fs::path output = dir() / "branded";
  // Each set breaks one rule: a '|' inside a field (the shell strips the quotes, so the tool sees
  // a|b), an empty game id, and a 600-character folder name. Status 2 with no output file means
  // the tool refused before writing.
  for (const std::string& fields : {std::string("12 3 'a|b'"), std::string("12 '' Mir"),
                                    "12 3 " + std::string(600, 'x')}) {
    CommandRun append = run(tool("record append " + fields + " " + quoted(input) + " " + quoted(output)));
    EXPECT_EQ(append.status, 2) << fields << append.output;
    EXPECT_FALSE(fs::exists(output)) << fields;
  }
  ASSERT_EQ(run(tool("record append 1 2 Mir " + quoted(input) + " " + quoted(output))).status, 0);
  // Branding a copy that already carries a record is refused with status 1, a different code from
  // the field errors above.
  CommandRun twice = run(tool("record append 1 2 Mir " + quoted(output) + " " + quoted(dir() / "again")));
  EXPECT_EQ(twice.status, 1) << twice.output;
}

TEST_F(RecordTool, ShowsTheFailureCodeTheLauncherWouldShow) {
  const fs::path plain = write("plain", "no record here");
  CommandRun show = run(tool("record show " + quoted(plain)));
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.output, "failure: 001\n");

  // An empty third field makes the record end in a separator, so dropping one byte leaves a
  // well-formed record with only two fields.
  Bytes two_fields = append_record(to_bytes("image"), {"12", "3", ""});
  two_fields.resize(two_fields.size() - 1);  // "12|3|" less its last "|": "12|3"
  const fs::path short_record = write("short", two_fields);
  EXPECT_EQ(run(tool("record show " + quoted(short_record))).output, "failure: 002\n");
  // A file that does not exist reports the same failure as a file with no record.
  EXPECT_EQ(run(tool("record show " + quoted(dir() / "missing"))).output, "failure: 001\n");
}

}  // namespace
}  // namespace postern
