// postern-tool files-json and upgrade-line, run as the operator runs them, their output read back
// with the launcher's own readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "base/ascii.h"
#include "base/md5.h"
#include "base/text_codecs.h"
#include "data/json_document.h"
#include "serverlist/server_list.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// An ASCII upper-case copy, applied to every expected digest so it matches the tool's upper-case
// digests.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

class UpdateTool : public testing::Sandbox {
 protected:
  // Standard error goes to a file of its own, so that `output` is exactly what the tool printed.
  testing::CommandRun run(const std::string& words) {
    testing::CommandRun result =
        testing::run_command(testing::shell_word(POSTERN_TOOL) + " " + words, dir() / "stderr");
    errors_ = result.errors;
    return result;
  }
  const std::string& errors() const { return errors_; }

  // Dereferences the digest, so the file must be readable.
  std::string digest_of(const fs::path& file) { return upper(*md5_file_hex(file)); }

 private:
  std::string errors_;
};

TEST_F(UpdateTool, FilesJsonListsEachComponentWithItsUpperCaseDigestAndAddress) {
  // Names as they come from Windows, in any letter case; other files are left out.
  const fs::path load = write("mods/load.DLL", std::string_view("load library bytes"));
  const fs::path game = write("mods/RizIzaravedu.dll", std::string_view("game library bytes"));
  const fs::path data = write("mods/davUveClient.dat", std::string_view("client data"));
  // notes.txt and files.json stay out of the list, and the file in sub/ is not read.
  write("mods/notes.txt", std::string_view("not a component"));
  write("mods/files.json", std::string_view("{}"));
  write("mods/sub/Load.dll", std::string_view("in a sub-folder"));

  testing::CommandRun run_ =
      run("files-json --url http://cdn.example/mods --updatetime " +
          testing::shell_text("2024-06-01 20:00") + " " + testing::shell_word(dir() / "mods"));
  ASSERT_EQ(run_.status, 0) << errors();
  // The launch's first test of the text, then its reader.
  EXPECT_NE(run_.output.find("updatetime"), std::string::npos);
  JsonDocument list;
  ASSERT_TRUE(list.parse(run_.output));
  std::vector<GbkString> names;
  // Member names in output order: updatetime, then a digest and an address for each component
  // found.
  list.member_names("", names);
  // The key names do not follow the files' spelling: load.DLL appears as "load_dll" and
  // davUveClient.dat as "newgomclient_dat".
  EXPECT_EQ(names, (std::vector<GbkString>{"updatetime", "load_dll_md5", "load_dll_downurl",
                                           "rizIzaravedu_dll_md5", "rizIzaravedu_dll_downurl",
                                           "newgomclient_dat_md5", "newgomclient_dat_downurl"}));
  EXPECT_EQ(list.get_text("updatetime"), "2024-06-01 20:00");
  EXPECT_EQ(list.get_text("load_dll_md5"), digest_of(load));
  // Addresses keep the file's own spelling, upper-case extension included.
  EXPECT_EQ(list.get_text("load_dll_downurl"), "http://cdn.example/mods/load.DLL");
  EXPECT_EQ(list.get_text("rizIzaravedu_dll_md5"), digest_of(game));
  EXPECT_EQ(list.get_text("rizIzaravedu_dll_downurl"), "http://cdn.example/mods/RizIzaravedu.dll");
  EXPECT_EQ(list.get_text("newgomclient_dat_md5"), digest_of(data));
  // A component absent from the folder gets no members, and standard error names it, as it names
  // the left-out notes.txt.
  EXPECT_EQ(list.get_text("gxxvornlog_dll_md5"), "");
  EXPECT_NE(errors().find("notes.txt"), std::string::npos);
  EXPECT_NE(errors().find("gxxvornlog.dll"), std::string::npos);

  // Without --updatetime, the newest file's time; a base that ends in "/" gets no second one. The
  // folder's name is not ASCII.
  const fs::path chinese = dir() / path_from_utf8("模组");
  // The copy includes sub/, which the tool again leaves out.
  fs::copy(dir() / "mods", chinese, fs::copy_options::recursive);
  testing::CommandRun dated =
      run("files-json --url http://cdn.example/ " + testing::shell_word(chinese));
  ASSERT_EQ(dated.status, 0) << errors();
  JsonDocument second;
  ASSERT_TRUE(second.parse(dated.output));
  // The derived time carries seconds, unlike the one given above.
  EXPECT_TRUE(std::regex_match(second.get_text("updatetime"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  // No doubled slash between base and file name.
  EXPECT_EQ(second.get_text("load_dll_downurl"), "http://cdn.example/load.DLL");
}

// "empty" holds one library but no Load.dll; "mods" holds Load.dll, so its refusals come from the
// command line.
TEST_F(UpdateTool, FilesJsonRefusesWhatNoLauncherCouldUse) {
  write("empty/gxxvornlog.dll", std::string_view("x"));
  write("mods/Load.dll", std::string_view("x"));
  const std::string empty = testing::shell_word(dir() / "empty");
  const std::string mods = testing::shell_word(dir() / "mods");
  struct Case {
    std::string words;
    int status;
    const char* says;
  };
  // Status 1 for a folder no launcher could use, status 2 for a malformed command line.
  const Case cases[] = {
      {"files-json --url http://h/ " + empty, 1, "no Load.dll"},
      {"files-json " + mods, 2, "--url BASE is needed"},
      {"files-json --url ftp://h/ " + mods, 2, "http:// or https://"},
      {"files-json --url http://h/ " + testing::shell_word(dir() / "none"), 1, "is no folder"},
      {"files-json --url http://h/ " + mods + " " + mods, 2, "one FOLDER"},
      {"files-json --md5 x --url http://h/ " + mods, 2, "unknown option --md5"},
      {"files-json --url", 2, "needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    testing::CommandRun refused = run(c.words);
    EXPECT_EQ(refused.status, c.status);
    // A refusal prints nothing on standard output.
    EXPECT_EQ(refused.output, "");
    EXPECT_NE(errors().find(c.says), std::string::npos) << errors();
  }
  // --help is no refusal: status 0, with the usage text on standard output.
  testing::CommandRun help = run("files-json --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: postern-tool files-json"), std::string::npos);
}

// Every line the tool writes, put into a list, is read by the launcher's parse as the entry it
// was written for, with the digest of the file.
TEST_F(UpdateTool, UpgradeLinesRoundTripThroughTheListParser) {
  struct Case {
    const char* kind;
    const char* folder;
    const char* file;  // UTF-8 on the command line, GBK in the list
    const char* url;
    UpgradeKind parsed_kind;
    const char* parsed_folder;
  };
  const Case cases[] = {
      {"0", "Data", "DemoNotice.txt", "http://h/files/DemoNotice.txt", UpgradeKind::game_file,
       "Data"},
      // The parse takes one trailing separator off the folder.
      {"2", "Map\\", "DemoMaps.zip", "https://h/DemoMaps.zip", UpgradeKind::patch_archive, "Map"},
      {"3", "Modules", "Load.dll", "http://h/Load.dll", UpgradeKind::module_component, "Modules"},
      {"1", ".", "postern", "http://h/files/postern", UpgradeKind::launcher, "."},
      {"4", ".", "Client.exe", "http://h/games/1/client.pak", UpgradeKind::client_package, "."},
      // GBK names; the second byte of 運 is a backslash, which is no folder separator.
      {"0", "数据\\地图", "運.wil", "http://h/%E9%81%8B.wil", UpgradeKind::game_file, "数据\\地图"},
  };
  // A list with a Setup key, then the [Upgrade] header the tool's lines go under.
  std::string document = "[Setup]\r\nKey=k\r\n[Upgrade]\r\n";
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    // Each source gets its own text, so every digest differs and a mix-up between entries would
    // show.
    contents.push_back("the file of case " + std::to_string(i));
    const fs::path source = write("source" + std::to_string(i), contents.back());
    testing::CommandRun line =
        run("upgrade-line --kind " + std::string(c.kind) + " --folder " +
            testing::shell_text(c.folder) + " --file " + testing::shell_text(c.file) + " --url " +
            testing::shell_text(c.url) + " " + testing::shell_word(source));
    ASSERT_EQ(line.status, 0) << errors();
    // One line per run, ending in "\n", which is swapped below for the list's "\r\n".
    ASSERT_TRUE(line.output.ends_with("\n"));
    // Keys from -1 up, as an operator numbers them.
    document += std::to_string(static_cast<int>(i) - 1) + "=" +
                line.output.substr(0, line.output.size() - 1) + "\r\n";
  }
  // The parse must return the entries in the order their lines were written.
  const ServerListResult parsed = parse_server_list(document, true);
  ASSERT_EQ(parsed.upgrade_list.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const UpgradeEntry& entry = parsed.upgrade_list[i];
    SCOPED_TRACE(c.file);
    EXPECT_EQ(entry.kind, c.parsed_kind);
    // The folder is compared in GBK, after the parse has taken off one trailing separator.
    EXPECT_EQ(entry.folder, utf8_to_gbk(Utf8View(c.parsed_folder)));
    EXPECT_EQ(entry.file, utf8_to_gbk(Utf8View(c.file)));
    // Each line carries the upper-case MD5 of its own case's file.
    EXPECT_EQ(entry.md5, upper(md5_hex(as_bytes(contents[i]))));
    EXPECT_EQ(entry.url, c.url);
  }
}

TEST_F(UpdateTool, UpgradeLineWithoutFileReadsTheNamedFile) {
  const fs::path named = write("Notice.txt", std::string_view("notice"));
  // The sandbox is the current folder while this test runs, so the relative --file name reaches
  // Notice.txt.
  const testing::ScopedCurrentFolder in_sandbox(dir());
  const testing::CommandRun line =
      run("upgrade-line --kind 0 --folder Data --file Notice.txt --url http://h/Notice.txt");
  EXPECT_EQ(line.status, 0) << errors();
  // Kind, folder, file, digest and address, separated by spaces, then a newline.
  EXPECT_EQ(line.output, "0 Data Notice.txt " + digest_of(named) + " http://h/Notice.txt\n");
}

TEST_F(UpdateTool, UpgradeLineRefusesWhatTheListCouldNotCarryOrTheLauncherWouldRefuse) {
  const std::string file = testing::shell_word(write("f", std::string_view("x")));
  const std::string good = " --folder Data --file x.dat --url http://h/x ";
  struct Case {
    std::string words;
    int status;
    const char* says;
  };
  // Status 2 for any value the list could not carry or the launcher would refuse, status 1 only
  // when the file cannot be read.
  const Case cases[] = {
      {"--kind 7" + good + file, 2, "kind must be 0"},
      {"--kind x" + good + file, 2, "kind must be 0"},
      {"--kind 0 --folder ../up --file x.dat --url http://h/x " + file, 2,
       "inside the game folder"},
      {"--kind 2 --folder /abs --file x.dat --url http://h/x " + file, 2, "inside the game folder"},
      {"--kind 0 --folder " + testing::shell_text("C:\\Game") + " --file x.dat --url http://h/x " +
           file,
       2, "inside the game folder"},
      {"--kind 0 --folder Data --file " + testing::shell_text("a b.dat") + " --url http://h/x " +
           file,
       2, "holds a space"},
      {"--kind 0 --folder Data --file " + testing::shell_text("sub/x.dat") + " --url http://h/x " +
           file,
       2, "must be a name"},
      {"--kind 0 --folder Data --file x.dat --url ftp://h/x " + file, 2, "http:// or https://"},
      {"--kind 0 --folder " + testing::shell_text("") + " --file x.dat --url http://h/x " + file, 2,
       "the folder is empty"},
      {"--kind 0 --folder Data --file x.dat " + file, 2, "are needed"},
      {"--kind 0" + good + file + " " + file, 2, "at most one FILE"},
      {"--kind 0" + good + testing::shell_word(dir() / "missing"), 1, "cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    testing::CommandRun refused = run("upgrade-line " + c.words);
    EXPECT_EQ(refused.status, c.status);
    // A refused line is never printed.
    EXPECT_EQ(refused.output, "");
    EXPECT_NE(errors().find(c.says), std::string::npos) << errors();
  }
}

}  // namespace
}  // namespace postern
