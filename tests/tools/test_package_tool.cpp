// postern-tool package, run as the operator runs it; what it builds is read back by the launcher's
// own parser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text_codecs.h"
#include "support/sandbox.h"
#include "support/zip_writer.h"
#include "update/client_package.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs postern-tool package in the sandbox with the words after "package"; standard error is kept
// in a file apart from the printed output.
class PackageTool : public testing::Sandbox {
 protected:
  testing::CommandRun run(const std::string& words) {
    return testing::run_command(testing::shell_word(POSTERN_TOOL) + " package " + words,
                                dir() / "stderr");
  }

  // The inputs of a package: a client, a configuration file, a patch archive of a folder as an
  // operator zips one (its "Data" folder an entry of its own), a data file and two plug-ins.
  std::string inputs() {
    // client.exe holds 17 bytes, which is why the patch is expected at offset 17.
    write("in/client.exe", "MZ client program");
    write("in/patch/Data/patched.txt", "patched");
    testing::zip_folder(dir() / "in/patch", dir() / "in/patch.zip");
    write("in/game.wzl", "data file");
    write("in/one.dll", "plug-in one");
    // A plug-in name outside ASCII, turned into a path through path_from_utf8.
    write(path_from_utf8("in/插件.dll"), "plug-in two");
    // Eight bytes given with their length, since the literal holds a NUL that would otherwise end
    // it; the "|" tests that a piece carries the field separator as a plain byte.
    write("in/pieces/p3.bin", std::string("three\0|3", 8));
    // The file sets hardware to 1 while the command line passes 0, so the shown value tells which
    // wins; loader-text, loader-number, bit-count, client-limit and piece3 come only from here.
    write("in/config.ini",
          "[package]\n"
          "loader-text = 传奇\n"
          "loader-number = 300\n"
          "hardware = 1\n"
          "bit-count = 32\n"
          "client-limit = 2\n"
          "piece3 = pieces/p3.bin\n");
    const fs::path in = dir() / "in";
    // Returns the build options with each path quoted by shell_word; callers add the output path.
    return "--client " + testing::shell_word(in / "client.exe") + " --config " +
           testing::shell_word(in / "config.ini") +
           " --hardware 0 --vsync 1 --client-lib-text 库 --patch " +
           testing::shell_word(in / "patch.zip") + " --data " +
           testing::shell_word(in / "game.wzl") + " --data-name Prguse2.wzl --plugin " +
           testing::shell_word(in / "one.dll") + " --plugin " +
           testing::shell_word(in / path_from_utf8("插件.dll"));
  }
};

TEST_F(PackageTool, BuildsWhatTheLauncherReads) {
  const fs::path package = dir() / "Client.exe";
  // --marked makes the tool append the package marker, which show reports as "marked".
  const testing::CommandRun built =
      run("build " + inputs() + " --marked " + testing::shell_word(package));
  ASSERT_EQ(built.status, 0) << built.errors;

  const testing::CommandRun shown = run("show " + testing::shell_word(package));
  ASSERT_EQ(shown.status, 0) << shown.errors;
  const auto json = nlohmann::json::parse(shown.output);
  EXPECT_EQ(json["marked"], true);
  // The reported length leaves out the marker.
  EXPECT_EQ(json["length"], fs::file_size(package) - kPackageMarker.size());
  EXPECT_TRUE(json["failure"].is_null());
  const auto& config = json["configuration"];
  EXPECT_EQ(config["loader_text"], "传奇");
  EXPECT_EQ(config["loader_number"], "300");
  EXPECT_EQ(config["hardware"], "0");  // the command line wins over the file
  EXPECT_EQ(config["vsync"], "1");
  // Neither the file nor the command line sets screen_mode or settings_file, so both show the
  // tool's own defaults.
  EXPECT_EQ(config["screen_mode"], "0");
  EXPECT_EQ(config["bit_count"], "32");
  EXPECT_EQ(config["settings_file"], "ZevoZuRez.ini");
  EXPECT_EQ(config["client_lib_text"], "库");
  EXPECT_EQ(config["client_limit"], 2);
  // The eight bytes of pieces/p3.bin in hex.
  EXPECT_EQ(config["piece3"],
            "746872656500"
            "7c33");
  // Left unset, piece4 is shown as an empty string.
  EXPECT_EQ(config["piece4"], "");
  const auto& payloads = json["payloads"];
  EXPECT_EQ(payloads["built_in_patch"]["offset"], 17);  // right after the client
  EXPECT_EQ(payloads["built_in_patch"]["length"], fs::file_size(dir() / "in/patch.zip"));
  EXPECT_EQ(payloads["data_file"]["name"], "Prguse2.wzl");
  // "data file" is nine bytes once unpacked.
  EXPECT_EQ(payloads["data_file"]["unpacked"], 9);
  // Plug-ins keep the order of their --plugin options; each text is 11 bytes.
  EXPECT_EQ(payloads["plugin_block"]["plugins"],
            nlohmann::json::parse(R"([{"name": "one.dll", "size": 11},
                                      {"name": "插件.dll", "size": 11}])"));

  // The launcher's parser installs it.
  const fs::path game = dir() / "game";
  fs::create_directories(game);
  // The parser returns the configuration and installs the payloads into the game folder.
  const auto parsed = parse_package(package, game);
  ASSERT_TRUE(parsed.has_value());
  // The parser gives texts in GBK, while show printed UTF-8.
  EXPECT_EQ(parsed->loader_text, utf8_to_gbk(Utf8View("传奇")));
  EXPECT_EQ(parsed->piece3, to_bytes(std::string_view("three\0|3", 8)));
  EXPECT_EQ(parsed->client_limit, 2);
  EXPECT_EQ(to_string(testing::read_file(game / "Data/patched.txt")), "patched");
  // The patch made "Data": the data file goes there, not into a twin "data". (Seen in the game
  // folder's listing: on Windows the two names are one folder, and the listing shows the name it
  // was made with.)
  EXPECT_EQ(to_string(testing::read_file(game / "Data/Prguse2.wzl")), "data file");
  std::vector<std::string> top;
  for (const fs::directory_entry& entry : fs::directory_iterator(game)) {
    top.push_back(utf8_from_path(entry.path().filename()));
  }
  EXPECT_THAT(top, Contains("Data"));
  EXPECT_THAT(top, Not(Contains("data")));
  // The game folder had no plug-in folder, so one is made as "PlugIn".
  EXPECT_EQ(to_string(testing::read_file(game / "PlugIn/one.dll")), "plug-in one");
  EXPECT_EQ(to_string(testing::read_file(game / path_from_utf8("PlugIn/插件.dll"))), "plug-in two");
}

TEST_F(PackageTool, ShowSaysWhyThereIsNoConfiguration) {
  // A file with no trailer: show exits with 1 yet still prints JSON that names the failure.
  const fs::path plain = write("plain.exe", "MZ a program without a package trailer");
  const testing::CommandRun shown = run("show " + testing::shell_word(plain));
  EXPECT_EQ(shown.status, 1);
  const auto json = nlohmann::json::parse(shown.output);
  EXPECT_EQ(json["failure"], "the configuration block lies outside the package");
  EXPECT_FALSE(json.contains("configuration"));
}

TEST_F(PackageTool, RefusesWhatALauncherWouldReadOtherwise) {
  const std::string in = inputs();
  const fs::path out = dir() / "out.exe";
  struct Case {
    std::string words;
    int status;
    std::string error;
  };
  // Status 2 for a command line the tool cannot use, status 1 for inputs a launcher would read
  // otherwise; every error text is a substring of standard error.
  const std::vector<Case> cases = {
      {"build " + testing::shell_word(out), 2, "usage"},
      {"build " + in + " --vsync yes " + testing::shell_word(out), 2, "vsync must be a number"},
      {"build " + in + " --key 256 " + testing::shell_word(out), 2, "bad value"},
      {"build " + in + " --loader-text " + testing::shell_text("a|b") + " " +
           testing::shell_word(out),
       1, "\"|\""},
      {"build " + in + " --data-name ../up.wzl " + testing::shell_word(out), 1,
       "leave the data folder"},
      {"build " + in + " --plugin " + testing::shell_word(dir() / "missing.dll") + " " +
           testing::shell_word(out),
       1, "cannot read"},
  };
  for (const Case& c : cases) {
    const testing::CommandRun result = run(c.words);
    EXPECT_EQ(result.status, c.status) << c.words;
    EXPECT_THAT(result.errors, HasSubstr(c.error)) << c.words;
    // A refused build leaves no output file behind.
    EXPECT_FALSE(fs::exists(out)) << c.words;
  }
}

}  // namespace
}  // namespace postern
