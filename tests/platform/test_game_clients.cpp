// Game clients through the Linux platform: started directly or through Wine, found in /proc by
// name and parent. Real processes (copies of /bin/sleep under the clients' names, a stand-in
// `wine`, and a real Windows program under the real Wine), plus small /proc trees for what real
// processes cannot show on demand.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "platform/linux/linux_platform.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "support/wait.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::wait_until;

// Upper bound for each wait on a real process, long enough for a slow machine to start or end one.
constexpr auto kPatience = 10s;

// Takes the file's bytes unchanged, so a trailing newline stays in the string; the comm checks
// compare against "wine\n" and "Client.exe\n" because of this.
std::string text_of(const fs::path& file) {
  const Bytes bytes = testing::read_file(file);
  return std::string(bytes.begin(), bytes.end());
}

// A trailing '\r' is dropped as well as the '\n', so CRLF files compare like LF ones. A file that
// cannot be opened gives an empty vector, because the first getline already fails.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A line of /proc/PID/stat with the fields supervision reads; the rest as a idle process has them.
std::string stat_line(std::int64_t id, std::string_view name, char state, std::int64_t parent,
                      std::uint64_t start_time) {
  // The name goes in parentheses after the id, then state and parent, then fixed fields up to the
  // start time in field 22, then a few more so the line has a full field count. For example,
  // stat_line(4242, "Client.exe", 'S', 17, 99887) starts "4242 (Client.exe) S 17 1 1 0".
  return std::to_string(id) + " (" + std::string(name) + ") " + state + " " +
         std::to_string(parent) + " 1 1 0 -1 4194560 120 0 0 0 3 1 0 0 20 0 1 0 " +
         std::to_string(start_time) + " 2404352 196 18446744073709551615 1 1 0 0 0 0 0 0 0\n";
}

// Builds a cmdline body: every piece ends in a NUL, so arguments({"a", ""}) is "a\0\0". No pieces
// give an empty string.
std::string arguments(std::initializer_list<std::string_view> pieces) {
  std::string cmdline;
  for (auto piece : pieces) {
    cmdline += piece;
    cmdline += '\0';
  }
  return cmdline;
}

// --- /proc/PID/stat ---------------------------------------------------------------------------

TEST(ProcessStat, ReadsStateParentAndStartTimeAfterTheLastParenthesis) {
  struct Case {
    std::string what, text;
    std::string name;
    char state;
    std::int64_t parent;
    std::uint64_t start_time;
  };
  // In the second case, a parser that stopped at the first ')' would read state 'S' and parent 3
  // from inside the name. Only reading after the last ')' yields 'R' and 1234.
  const std::vector<Case> cases = {
      {"plain", stat_line(4242, "Client.exe", 'S', 17, 99887), "Client.exe", 'S', 17, 99887},
      {"blanks and parentheses in the name", stat_line(5, "a) S 3 (b", 'R', 1234, 7), "a) S 3 (b",
       'R', 1234, 7},
      {"a zombie", stat_line(6, "Client.dat", 'Z', 2, 3), "Client.dat", 'Z', 2, 3},
      {"an empty name", stat_line(8, "", 'S', 1, 0), "", 'S', 1, 0},
  };
  for (const auto& c : cases) {
    // Each case checks every field the parser returns, so a shifted field shows up as a wrong
    // value rather than a refusal.
    const auto stat = parse_process_stat(c.text);
    ASSERT_TRUE(stat.has_value()) << c.what;
    EXPECT_EQ(stat->name, c.name) << c.what;
    EXPECT_EQ(stat->state, c.state) << c.what;
    EXPECT_EQ(stat->parent, c.parent) << c.what;
    EXPECT_EQ(stat->start_time, c.start_time) << c.what;
  }
}

TEST(ProcessStat, RefusesWhatIsNoStatLine) {
  // In order, the texts are: empty, a name without parentheses, too few fields, a parent that is
  // no number, and ')' before '('.
  for (const std::string& text :
       {std::string(), std::string("12 Client.exe S 1"),
        std::string("12 (Client.exe) S 1 1 1"),  // cut short
        std::string("12 (x) S parent 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5"),
        std::string("12 )x( S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5")}) {
    EXPECT_FALSE(parse_process_stat(text).has_value()) << text;
  }
}

// --- Finding a client in a /proc tree ---------------------------------------------------------

struct FakeProcess {
  // One entry of a fake /proc tree. The id becomes the folder name, and name, state, parent and
  // start_time go into its stat line.
  std::int64_t id;
  std::string name;  // as stat has it
  char state;
  std::int64_t parent;
  std::string cmdline;
  // Start time 500 is used where no case checks it. The Wine cases set it to match or differ from
  // a remembered client's time.
  std::uint64_t start_time = 500;
};

// Builds fake /proc trees inside the sandbox. Every make() call gets a fresh numbered folder, so
// one case's processes never show up in the next case's tree.
class ProcTree : public testing::Sandbox {
 protected:
  fs::path make(const std::vector<FakeProcess>& processes) {
    const fs::path proc = dir() / ("proc" + std::to_string(++trees_));
    fs::create_directories(proc / "self");  // names that are no ids are skipped
    // write() takes paths under the sandbox folder, which is why the tree's path is made relative
    // first.
    write(fs::relative(proc, dir()) / "uptime", "1.0 1.0\n");
    for (const auto& p : processes) {
      const fs::path folder = fs::relative(proc, dir()) / std::to_string(p.id);
      write(folder / "stat", stat_line(p.id, p.name, p.state, p.parent, p.start_time));
      write(folder / "cmdline", p.cmdline);
    }
    return proc;
  }

 private:
  int trees_ = 0;
};

TEST_F(ProcTree, FindsAChildByAnyOfTheNamesItGoesBy) {
  constexpr std::int64_t kLauncher = 700;
  struct Case {
    std::string what;
    std::vector<FakeProcess> processes;
    GbkView name;
    std::int64_t found;
    // Left empty except in the Wine cases. There each entry holds, in this order, an id, a start
    // time and a name, matched against the tree's processes.
    std::vector<WineClient> wine_clients = {};
  };
  // Found is the expected id, or 0 when nothing matches. A child counts only if its parent is 700
  // and it is not a zombie. Its name can come from stat, compared case-blind for letters only. It
  // can also come from the last part of argv[0] (a Windows path split at '\'), or from the
  // argument after Wine's loader, but not after another program. A remembered Wine client counts
  // only with the same id, start time and name. The last case matches a GBK name against a UTF-8
  // stat name.
  const std::vector<Case> cases = {
      {"its name, letters in any case",
       {{31, "CLIENT.EXE", 'S', kLauncher, arguments({"./CLIENT.EXE"})}},
       "Client.exe",
       31},
      {"another parent's",
       {{32, "Client.exe", 'S', 1, arguments({"Client.exe"})}},
       "Client.exe",
       0},
      {"ended, waiting to be collected",
       {{33, "Client.exe", 'Z', kLauncher, ""}, {34, "Client.dat", 'S', kLauncher, ""}},
       "Client.exe",
       0},
      {"another name",
       {{35, "Client.dat", 'S', kLauncher, arguments({"Client.dat"})}},
       "Client.exe",
       0},
      {"other characters than letters compared exactly",
       {{36, "Client_exe", 'S', kLauncher, arguments({"Client_exe"})}},
       "Client.exe",
       0},
      // Read up to the first ')', this name would say parent 700.
      {"a name that holds ') S 700'",
       {{37, "Client.exe) S 700 (", 'S', 1, arguments({"Client.exe"})}},
       "Client.exe",
       0},
      {"a name longer than the 15 bytes of stat, from argv[0]",
       {{38, "Long Named Clie", 'S', kLauncher,
         arguments({"/games/mir/Long Named Client Program.exe", "-x"})}},
       "Long Named Client Program.exe",
       38},
      {"a Windows path in argv[0], as Wine writes it",
       {{39, "explorer.exe", 'S', kLauncher, arguments({R"(C:\Mir Game\Client.exe)", ""})}},
       "Client.exe",
       39},
      {"Wine's loader with the program as its argument",
       {{40, "wine64", 'S', kLauncher,
         arguments({"/usr/lib/wine/wine64", "/games/mir/Client.exe", "1 2"})}},
       "Client.exe",
       40},
      {"an argument after some other program is no name",
       {{41, "sh", 'S', kLauncher, arguments({"/bin/sh", "/games/mir/Client.exe"})}},
       "Client.exe",
       0},
      {"Wine's start-up script, remembered as a client",
       {{42, "wine", 'S', kLauncher, arguments({"/bin/sh", "/usr/bin/wine", "/games/Client.exe"}),
         4711}},
       "client.exe",
       42,
       {{42, 4711, "Client.exe"}}},
      {"a remembered id that names a newer process now",
       {{43, "wine", 'S', kLauncher, arguments({"/bin/sh", "/usr/bin/wine", "/games/Client.exe"}),
         9000}},
       "Client.exe",
       0,
       {{43, 4711, "Client.exe"}}},
      {"a remembered client under another name",
       {{44, "wine", 'S', kLauncher, arguments({"/bin/sh", "/usr/bin/wine"}), 4711}},
       "Client.dat",
       0,
       {{44, 4711, "Client.exe"}}},
      {"a name in UTF-8 looked for in GBK",
       {{45, "\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF.exe", 'S', kLauncher, ""}},
       "\xBF\xCD\xBB\xA7\xB6\xCB.exe",
       45},
  };
  for (const auto& c : cases) {
    const fs::path proc = make(c.processes);
    // Every case searches its own tree for children of kLauncher under the case's name.
    EXPECT_EQ(find_child_process_in(proc, kLauncher, c.name, c.wine_clients), c.found) << c.what;
  }
}

TEST_F(ProcTree, AProcessListThatCannotBeReadIsMinusOne) {
  // A folder that cannot be listed gives -1, unlike the 0 for "no such child".
  EXPECT_EQ(find_child_process_in(dir() / "no-proc", 1, "Client.exe", {}), -1);
  // A process that ends while the list is read leaves a folder without files: skipped.
  const fs::path proc = make({{50, "Client.exe", 'S', 9, ""}});
  // An id folder with no stat or cmdline, as a process ending mid-scan leaves behind. The search
  // skips it and still finds 50.
  fs::create_directory(proc / "51");
  EXPECT_EQ(find_child_process_in(proc, 9, "Client.exe", {}), 50);
}

// --- Real processes ---------------------------------------------------------------------------

// Copies of /bin/sleep under the clients' names: the kernel names each process after its file.
class ClientProcesses : public testing::Sandbox {
 protected:
  // The kernel names each process after the file it runs, so copying /bin/sleep under a client's
  // name yields a real process with that name. overwrite_existing lets a name be made again.
  fs::path program(const std::string& name) {
    const fs::path file = dir() / "game" / name;
    fs::create_directories(file.parent_path());
    fs::copy_file("/bin/sleep", file, fs::copy_options::overwrite_existing);
    return file;
  }
  // The test process is the parent of every start_child, so this is the parent id to search under.
  std::int64_t own_id() const { return static_cast<std::int64_t>(::getpid()); }

  LinuxPlatform platform_;
};

TEST_F(ClientProcesses, FindsItsOwnRunningChildrenByName) {
  // Each request gives the program, its arguments, a working folder and extra environment.
  // Sleeping 30 seconds keeps the child running longer than the test.
  auto client = platform_.start_child({program("Client.exe"), {"30"}, dir(), {}});
  auto loader = platform_.start_child({program("Client.dat"), {"30"}, dir(), {}});
  auto long_named =
      platform_.start_child({program("Long Named Client Program.exe"), {"30"}, {}, {}});
  ASSERT_TRUE(client && loader && long_named);

  EXPECT_EQ(platform_.find_child_process(own_id(), "Client.exe"), client->id());
  EXPECT_EQ(platform_.find_child_process(own_id(), "CLIENT.exe"), client->id());
  EXPECT_EQ(platform_.find_child_process(own_id(), "Client.dat"), loader->id());
  EXPECT_EQ(platform_.find_child_process(own_id(), "Long Named Client Program.exe"),
            long_named->id());
  // A prefix of the name does not match; the whole name must.
  EXPECT_EQ(platform_.find_child_process(own_id(), "Client"), 0);
  // Any parent id other than the test's own has no such children.
  EXPECT_EQ(platform_.find_child_process(own_id() + 1, "Client.exe"), 0);

  client->kill();
  // A child ended by a signal reports 128 plus the signal number. After wait_for has collected it,
  // the search no longer finds it.
  EXPECT_EQ(client->wait_for(kPatience), 128 + SIGKILL);
  EXPECT_EQ(platform_.find_child_process(own_id(), "Client.exe"), 0);
  // These two are only killed here; nothing in this test waits for them.
  loader->kill();
  long_named->kill();
}

TEST_F(ClientProcesses, AnUpperCaseNameCountsAndAnotherParentsClientDoesNot) {
  auto upper = platform_.start_child({program("CLIENT.EXE"), {"30"}, {}, {}});
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(platform_.find_child_process(own_id(), "Client.exe"), upper->id());
  upper->kill();
  ASSERT_TRUE(upper->wait_for(kPatience).has_value());

  // The shell starts the client and waits for it: the client's parent is the shell.
  const fs::path client = program("Client.exe");
  auto shell = platform_.start_child(
      {"/bin/sh", {"-c", R"("$0" 30 & echo $! > "$0.pid"; wait)", client.string()}, {}, {}});
  ASSERT_NE(shell, nullptr);
  // Waiting for more than one character keeps stoll from reading a file the shell has created but
  // not finished writing.
  ASSERT_TRUE(wait_until([&] { return text_of(client.string() + ".pid").size() > 1; }, kPatience));
  const auto grandchild = std::stoll(text_of(client.string() + ".pid"));
  EXPECT_EQ(platform_.find_child_process(shell->id(), "Client.exe"), grandchild);
  // A grandchild does not count as a child of the test process.
  EXPECT_EQ(platform_.find_child_process(own_id(), "Client.exe"), 0);
  ::kill(static_cast<pid_t>(grandchild), SIGKILL);
  EXPECT_TRUE(shell->wait_for(kPatience).has_value());
}

TEST_F(ClientProcesses, AClientThatEndedButIsNotCollectedDoesNotCount) {
  // Sleeping 0 seconds makes the client end at once.
  auto client = platform_.start_child({program("Client.exe"), {"0"}, {}, {}});
  ASSERT_NE(client, nullptr);
  const auto id = static_cast<pid_t>(client->id());
  // Ended and waiting to be collected: nothing here collects it until running() or wait_for.
  ASSERT_TRUE(wait_until(
      [&] {
        siginfo_t info{};
        // WNOWAIT reports the exit without collecting the child, so it stays a zombie for the
        // checks below.
        return waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == id;
      },
      kPatience));
  const auto stat = parse_process_stat(text_of("/proc/" + std::to_string(id) + "/stat"));
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->state, 'Z');
  EXPECT_EQ(platform_.find_child_process(own_id(), "Client.exe"), 0);
  EXPECT_EQ(client->wait_for(kPatience), 0);
}

// --- Starting clients -------------------------------------------------------------------------

class WinePath : public testing::Sandbox {};

TEST_F(WinePath, OnlyExecutableFilesInAbsoluteFoldersOfThePathCount) {
  // Three entries named wine: a file without execute bits, an executable script, and a folder.
  // Only the one in b can be found.
  write("a/wine", "not executable");
  fs::permissions(write("b/wine", "#!/bin/sh\n"), fs::perms(0755));
  fs::create_directories(dir() / "c" / "wine");  // a folder of that name
  const std::string a = (dir() / "a").string(), b = (dir() / "b").string(),
                    c = (dir() / "c").string();
  struct Case {
    std::string path;
    std::optional<fs::path> found;
  };
  const std::vector<Case> cases = {
      {b, dir() / "b" / "wine"},
      {a + ":" + c + ":" + b, dir() / "b" / "wine"},
      {"", std::nullopt},
      {a + ":" + c, std::nullopt},
  };
  // PATH entries are tried in order, and the first executable file wins. An empty PATH, or one
  // with only unusable entries, finds nothing.
  for (const auto& k : cases) EXPECT_EQ(find_in_path(k.path, "wine"), k.found) << k.path;

  // Relative entries, the empty one among them, would be read from the current folder.
  const fs::path here = fs::current_path();
  fs::current_path(dir());
  // From the sandbox folder, ./b/wine exists and is executable. Still, "b", the empty entries, "."
  // and "./b" are all relative, so none of them is searched.
  EXPECT_EQ(find_in_path("b:::.:./b", "wine"), std::nullopt);
  fs::current_path(dir() / "b");
  EXPECT_EQ(find_in_path(":", "wine"), std::nullopt);
  EXPECT_EQ(find_in_path(".", "wine"), std::nullopt);
  // EXPECT failures do not return early, so the working folder is always put back for later tests.
  fs::current_path(here);
}

class ClientStarts : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // A space in the folder name tests that the working folder and program path pass through
    // unsplit.
    game_ = dir() / "game folder";
    fs::create_directories(game_);
    // A file that begins as a Windows program does: the stand-in wine below never runs it.
    write("game folder/Client.exe", std::string("MZ\x90\0\3\0\0\0", 8));
  }

  // A `wine` that records how it was started, then runs until it is ended (or `seconds`).
  fs::path stand_in_wine(const fs::path& folder, int seconds = 30) {
    const fs::path wine = folder / "wine";
    fs::create_directories(folder);
    // The record is written to "wine-run.part" and then moved into place, so a reader waiting for
    // "wine-run" never sees half of it. The lines are: the physical working folder, the parent id,
    // three Wine variables, and every argument in angle brackets. The loop runs seconds × 20 turns
    // of 0.05 s, so 30 gives 600 turns and 0 exits at once.
    std::ofstream(wine)
        << "#!/bin/sh\n"
           "out=\""
        << (dir() / "wine-run").string()
        << "\"\n"
           "{ pwd -P; echo \"$PPID\"; echo \"$WINEDEBUG\"; echo \"$WINEDLLOVERRIDES\";\n"
           "  echo \"$WINEPREFIX\"; for a in \"$@\"; do echo \"<$a>\"; done; } > \"$out.part\"\n"
           "mv \"$out.part\" \"$out\"\n"
           // Stays the script (named "wine") while it runs, as Wine's own does
           // for a moment.
           "i=0; while [ $i -lt "
        << seconds * 20 << " ]; do sleep 0.05; i=$((i+1)); done\n";
    // Without execute bits, PATH search would skip this file (see WinePath).
    fs::permissions(wine, fs::perms(0755));
    return wine;
  }

  fs::path game_;
  LinuxPlatform platform_;
};

TEST_F(ClientStarts, ANativeProgramStartsDirectly) {
  // The script writes "started" relative to its working folder, so the file lands in game_ only if
  // game_ was the folder it ran in.
  const auto script = write("game folder/Client.dat", "#!/bin/sh\npwd -P > started\n");
  fs::permissions(script, fs::perms(0755));
  const ClientStart start = platform_.start_client({script, {}, game_, {}});
  ASSERT_EQ(start.failure, ClientStartFailure::none);
  ASSERT_NE(start.child, nullptr);
  EXPECT_EQ(start.child->wait_for(kPatience), 0);
  // pwd -P prints the resolved folder, hence the canonical form.
  EXPECT_EQ(text_of(game_ / "started"), fs::canonical(game_).string() + "\n");
}

TEST_F(ClientStarts, AWindowsProgramRunsThroughWineAsTheLaunchersDirectChild) {
  const fs::path wine = stand_in_wine(dir() / "wine bin");
  // The relative entry must be skipped and the absent folder passed over before "wine bin" is
  // reached.
  ScopedEnv path("PATH", "relative/bin:" + (dir() / "empty").string() + ":" +
                             (dir() / "wine bin").string() + ":/usr/bin:/bin");
  ScopedEnv prefix("WINEPREFIX", (dir() / "prefix").string());
  ScopedEnv overrides("WINEDLLOVERRIDES", "d3d9=n");
  ClientStart start = platform_.start_client(
      {game_ / "Client.exe", {"two words", "\"quoted\"", ""}, game_, {{"EXTRA", "1"}}});
  ASSERT_EQ(start.failure, ClientStartFailure::none);
  ASSERT_NE(start.child, nullptr);
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir() / "wine-run"); }, kPatience));
  // The record shows that Wine ran in the game folder with this process as its parent. WINEDEBUG
  // is "-all" although the test never sets it. WINEDLLOVERRIDES is "mscoree,mshtml=d", not the
  // caller's "d3d9=n". WINEPREFIX is passed on, and the program path comes before the arguments.
  EXPECT_EQ(lines_of(dir() / "wine-run"),
            (std::vector<std::string>{fs::canonical(game_).string(), std::to_string(getpid()),
                                      "-all", "mscoree,mshtml=d", (dir() / "prefix").string(),
                                      "<" + (game_ / "Client.exe").string() + ">", "<two words>",
                                      "<\"quoted\">", "<>"}));
  // Wine's script runs as the child itself and counts as the client from its first instant.
  EXPECT_EQ(text_of("/proc/" + std::to_string(start.child->id()) + "/comm"), "wine\n");
  EXPECT_EQ(platform_.find_child_process(getpid(), "Client.exe"), start.child->id());
  EXPECT_EQ(platform_.find_child_process(getpid(), "CLIENT.EXE"), start.child->id());
  EXPECT_EQ(platform_.find_child_process(getpid(), "Client.dat"), 0);
  start.child->terminate();
  EXPECT_TRUE(start.child->wait_for(kPatience).has_value());
  // After the terminated child has been collected, the client is no longer found.
  EXPECT_EQ(platform_.find_child_process(getpid(), "Client.exe"), 0);
}

TEST_F(ClientStarts, ARelativeProgramIsGivenToWineAsAnAbsolutePath) {
  // With 0 seconds, the script exits right after writing its record, so wait_for can return its
  // exit code 0.
  stand_in_wine(dir() / "bin", 0);
  ScopedEnv path("PATH", (dir() / "bin").string() + ":/usr/bin:/bin");
  ProcessStart request{fs::relative(game_ / "Client.exe", fs::current_path()), {}, dir(), {}};
  ASSERT_TRUE(request.program.is_relative());
  ClientStart start = platform_.start_client(request);
  ASSERT_EQ(start.failure, ClientStartFailure::none);
  EXPECT_EQ(start.child->wait_for(kPatience), 0);
  const auto lines = lines_of(dir() / "wine-run");
  // Five fixed lines plus one line for the program path, since no arguments are given.
  ASSERT_EQ(lines.size(), 6u);
  // Strips the angle brackets and compares the path Wine received with the absolute form of the
  // relative request.
  EXPECT_EQ(fs::path(lines[5].substr(1, lines[5].size() - 2)), fs::absolute(request.program));
}

TEST_F(ClientStarts, WithoutWineAWindowsProgramFailsAsWineMissing) {
  // Wines that may not be used: one in a relative PATH folder, one not executable.
  const fs::path not_executable = write("plain/wine", "#!/bin/sh\n");
  // This one is executable, but it is reachable only through the relative PATH entry "relative".
  stand_in_wine(dir() / "relative");
  const fs::path here = fs::current_path();
  fs::current_path(dir());
  {
    // Relative, empty and "." entries are refused. The only absolute entry holds a file that
    // cannot be run, so no Wine is usable.
    ScopedEnv path("PATH", "relative::.:" + not_executable.parent_path().string());
    const ClientStart start = platform_.start_client({game_ / "Client.exe", {}, game_, {}});
    EXPECT_EQ(start.failure, ClientStartFailure::wine_missing);
    EXPECT_EQ(start.child, nullptr);
  }
  fs::current_path(here);
  // No Wine ran, since the record file was never written.
  EXPECT_FALSE(fs::exists(dir() / "wine-run"));
}

TEST_F(ClientStarts, WhatCannotStartFailsAsNotStarted) {
  stand_in_wine(dir() / "bin");
  ScopedEnv path("PATH", (dir() / "bin").string() + ":/usr/bin:/bin");
  struct Case {
    std::string what;
    ProcessStart start;
  };
  // The text file holds "MZ" only further on, not at its start, so it is no Windows program. In
  // the third case Wine is available, but the working folder does not exist.
  const std::vector<Case> cases = {
      {"a missing program", {game_ / "Missing.exe", {}, game_, {}}},
      {"a text file", {write("game folder/notes.txt", "plain text, MZ further on"), {}, game_, {}}},
      {"a Windows program in a missing folder", {game_ / "Client.exe", {}, dir() / "missing", {}}},
  };
  for (const auto& c : cases) {
    const ClientStart start = platform_.start_client(c.start);
    EXPECT_EQ(start.failure, ClientStartFailure::not_started) << c.what;
    EXPECT_EQ(start.child, nullptr) << c.what;
  }
  // None of the three cases got as far as running Wine.
  EXPECT_FALSE(fs::exists(dir() / "wine-run"));
}

// --- A real Windows program under the real Wine ----------------------------------------------

// Slow: a new prefix takes Wine half a minute to set up.
class WineClients : public ClientStarts {};

TEST_F(WineClients, RunAsTheLaunchersChildAndAreFoundAllAlong) {
#ifndef POSTERN_WINDOWS_CLIENT
  GTEST_SKIP() << "no mingw-w64 compiler to build the Windows program (scripts/bootstrap)";
#else
  // An unset PATH is searched as an empty one, which finds nothing and skips the test.
  const auto wine = find_in_path(std::getenv("PATH") ? std::getenv("PATH") : "", "wine");
  if (!wine) GTEST_SKIP() << "Wine is not installed (scripts/bootstrap installs wine64)";
  // A prefix of the build tree: set up once (half a minute), then reused.
  ScopedEnv prefix("WINEPREFIX", POSTERN_WINE_PREFIX);
  // POSTERN_WINDOWS_CLIENT names the built Windows program; it replaces the MZ file that SetUp
  // wrote.
  fs::copy_file(POSTERN_WINDOWS_CLIENT, game_ / "Client.exe", fs::copy_options::overwrite_existing);

  ClientStart start =
      platform_.start_client({game_ / "Client.exe", {"one", "two words"}, game_, {}});
  ASSERT_EQ(start.failure, ClientStartFailure::none);
  ASSERT_NE(start.child, nullptr);
  const auto id = start.child->id();
  // From wine's script through its loader to the Windows program, one process of ours: found
  // under the Windows name at every look.
  int looks = 0;
  // Each look checks that the same id is still found under the Windows name, from Wine's script
  // through to the running program. The loop ends once the program has written started.txt.
  const bool started = wait_until(
      [&] {
        ++looks;
        EXPECT_EQ(platform_.find_child_process(getpid(), "Client.exe"), id) << "look " << looks;
        return fs::exists(game_ / "started.txt");
      },
      120s);
  ASSERT_TRUE(started) << "the program did not start through " << *wine;
  // By now the process that began as Wine's script carries the Windows program's name.
  EXPECT_EQ(text_of("/proc/" + std::to_string(id) + "/comm"), "Client.exe\n");
  const auto lines = lines_of(game_ / "started.txt");
  ASSERT_EQ(lines.size(), 3u);
  // The first line is the working folder as Wine shows it, then one line per argument.
  EXPECT_EQ(lines[0].substr(0, 2), "Z:");  // the game folder, as Wine shows it
  EXPECT_NE(lines[0].find("game folder"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "one");
  EXPECT_EQ(lines[2], "two words");

  // This test relies on the program ending once stop.txt appears, with exit code 0.
  write("game folder/stop.txt", "");
  EXPECT_EQ(start.child->wait_for(60s), 0);
  EXPECT_EQ(platform_.find_child_process(getpid(), "Client.exe"), 0);
#endif
}

}  // namespace
}  // namespace postern
