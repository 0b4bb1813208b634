// Child processes started through the Linux platform, with real programs (/bin/sh, sleep).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "support/wait.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::wait_until;

constexpr auto kPatience = 10s;

// Whether `pid` has ended and waits, unreaped, as a zombie of this process. Reaps nothing.
bool is_zombie_child(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Whether `pid` is no child of this process any more (or never was): nothing left to reap.
bool is_gone(pid_t pid) {
  siginfo_t info{};
  errno = 0;
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 &&
         errno == ECHILD;
}

bool no_children_left() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

std::string text_of(const fs::path& file) {
  const Bytes bytes = testing::read_file(file);
  return std::string(bytes.begin(), bytes.end());
}

ProcessStart shell(std::string script, std::vector<std::string> arguments = {}) {
  ProcessStart start;
  start.program = "/bin/sh";
  start.arguments = {"-c", std::move(script)};
  start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
  return start;
}

class ChildProcesses : public testing::Sandbox {
 protected:
  LinuxPlatform platform_;
};

TEST_F(ChildProcesses, ArgumentsArriveVerbatimAndTheIdIsTheChilds) {
  const auto out = dir() / "out";
  const std::vector<std::string> arguments = {"two words",   "",  "it's",      "\"quoted\"",
                                              "$HOME",       "*", "tab\there", "line\nbreak",
                                              "back\\slash", "-c"};
  auto child = platform_.start_child(
      shell(R"(echo $$ > "$0.pid"; for a in "$@"; do printf '<%s>' "$a"; done > "$0")", [&] {
        std::vector<std::string> all = {out.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
      }()));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(kPatience), 0);

  std::string expected;
  for (const auto& argument : arguments) expected += "<" + argument + ">";
  EXPECT_EQ(text_of(out), expected);
  EXPECT_EQ(text_of(dir() / "out.pid"), std::to_string(child->id()) + "\n");
}

TEST_F(ChildProcesses, RunsInItsWorkingFolder) {
  const auto folder = dir() / "work folder";
  fs::create_directory(folder);
  auto start = shell("pwd -P > here");
  start.working_folder = folder;
  auto child = platform_.start_child(start);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(kPatience), 0);
  EXPECT_EQ(text_of(folder / "here"), fs::canonical(folder).string() + "\n");
  EXPECT_FALSE(fs::exists(dir() / "here"));
}

TEST_F(ChildProcesses, ARelativeProgramIsFoundFromTheLaunchersFolderNotTheWorkingFolder) {
  const auto script = write("bin/tool.sh", "#!/bin/sh\necho ran > \"$1\"\n");
  fs::permissions(script, fs::perms(0755));
  ProcessStart start;
  start.program = fs::relative(script, fs::current_path());
  ASSERT_TRUE(start.program.is_relative()) << start.program;
  // Deeper than the path climbs, so that read from there it names nothing (a path that climbs
  // past "/" would stop there and find the script all the same).
  fs::path folder = dir();
  for (const auto& part : start.program) {
    if (part == "..") folder /= "deeper";
  }
  folder /= "deeper";
  fs::create_directories(folder);
  start.arguments = {(dir() / "out").string()};
  start.working_folder = folder;
  auto child = platform_.start_child(start);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(kPatience), 0);
  EXPECT_EQ(text_of(dir() / "out"), "ran\n");
}

// The environment a running process was given, as the kernel holds it (a shell would tidy it).
std::vector<std::string> environment_of(pid_t pid) {
  const std::string text = text_of("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find('\0', at), text.size());
    entries.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

TEST_F(ChildProcesses, EnvironmentIsInheritedWithVariablesAddedAndReplaced) {
  testing::ScopedEnv kept("POSTERN_TEST_KEPT", "from the launcher");
  testing::ScopedEnv replaced("POSTERN_TEST_REPLACED", "old");
  testing::ScopedEnv absent("POSTERN_TEST_ADDED", std::nullopt);
  ProcessStart start{"/bin/sleep", {"30"}, {}, {}};
  start.environment = {{"POSTERN_TEST_REPLACED", "first"},
                       {"POSTERN_TEST_ADDED", "a = b; c"},
                       {"POSTERN_TEST_REPLACED", "new"}};
  auto child = platform_.start_child(start);
  ASSERT_NE(child, nullptr);
  const auto pid = static_cast<pid_t>(child->id());
  // The kernel fills the new program's environment in just after the start has seen the exec.
  ASSERT_TRUE(wait_until([&] { return !environment_of(pid).empty(); }, kPatience));
  std::vector<std::string> ours;
  for (const auto& entry : environment_of(pid)) {
    if (entry.rfind("POSTERN_TEST_", 0) == 0) ours.push_back(entry);
  }
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"POSTERN_TEST_ADDED=a = b; c",
                                            "POSTERN_TEST_KEPT=from the launcher",
                                            "POSTERN_TEST_REPLACED=new"}));
  EXPECT_GT(environment_of(pid).size(), ours.size()) << "the rest is inherited too";
  child->kill();
  EXPECT_EQ(child->wait_for(kPatience), 128 + SIGKILL);
  // The launcher's own environment is left as it was.
  EXPECT_STREQ(std::getenv("POSTERN_TEST_REPLACED"), "old");
  EXPECT_EQ(std::getenv("POSTERN_TEST_ADDED"), nullptr);
}

TEST_F(ChildProcesses, DescriptorsOpenedWithoutCloseOnExecDoNotReachTheChild) {
  // As a library might open one; the child would hold it (and a lock on it) past the launcher.
  const int open_here = ::open(write("held", "x").c_str(), O_RDONLY);
  ASSERT_GE(open_here, 3);
  const auto out = dir() / "out";
  auto child = platform_.start_child(
      shell(R"(if [ -e /proc/$$/fd/$1 ]; then echo open; else echo closed; fi > "$0")",
            {out.string(), std::to_string(open_here)}));
  ::close(open_here);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(kPatience), 0);
  EXPECT_EQ(text_of(out), "closed\n");
}

TEST_F(ChildProcesses, WaitGivesTheExitCodeOrTheSignalAsAShellWould) {
  struct Case {
    std::string script;
    int code;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    auto child = platform_.start_child(shell(c.script));
    ASSERT_NE(child, nullptr) << c.script;
    EXPECT_EQ(child->wait_for(kPatience), c.code) << c.script;
    EXPECT_FALSE(child->running()) << c.script;
    // Asked again, the same answer, without waiting for anything.
    EXPECT_EQ(child->wait_for(0ms), c.code) << c.script;
  }
  EXPECT_TRUE(no_children_left());
}

TEST_F(ChildProcesses, WaitTimesOutOnARunningChildAndTerminateEndsIt) {
  auto child = platform_.start_child({"/bin/sleep", {"30"}, {}, {}});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(50ms), std::nullopt);
  EXPECT_TRUE(child->running());
  child->terminate();
  EXPECT_EQ(child->wait_for(kPatience), 128 + SIGTERM);
  EXPECT_FALSE(child->running());
  // Once it has ended there is nothing to signal, and the answer stays.
  child->terminate();
  child->kill();
  EXPECT_EQ(child->wait_for(0ms), 128 + SIGTERM);
}

TEST_F(ChildProcesses, KillEndsAChildThatIgnoresTerminate) {
  const auto ready = dir() / "ready";
  auto child = platform_.start_child(
      shell(R"(trap '' TERM; : > "$0"; exec /bin/sleep 30)", {ready.string()}));
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }, kPatience));
  child->terminate();
  EXPECT_EQ(child->wait_for(100ms), std::nullopt);
  child->kill();
  EXPECT_EQ(child->wait_for(kPatience), 128 + SIGKILL);
}

TEST_F(ChildProcesses, AnotherThreadMayTerminateWhileOneWaits) {
  auto child = platform_.start_child({"/bin/sleep", {"30"}, {}, {}});
  ASSERT_NE(child, nullptr);
  auto waited = std::async(std::launch::async, [&] { return child->wait_for(30s); });
  // The waiter may or may not be inside wait_for yet; either way the end must reach it.
  child->terminate();
  ASSERT_EQ(waited.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(waited.get(), 128 + SIGTERM);
}

TEST_F(ChildProcesses, WhatCannotRunFailsToStartAndLeavesNoChild) {
  const auto not_executable = write("data.txt", "just text");
  const auto script = write("script.sh", "#!/bin/sh\nexit 0\n");
  fs::permissions(script, fs::perms(0755));
  struct Case {
    std::string what;
    ProcessStart start;
  };
  const std::vector<Case> cases = {
      {"missing program", {dir() / "missing", {}, {}, {}}},
      {"no program", {"", {}, {}, {}}},
      {"not executable", {not_executable, {}, {}, {}}},
      {"a folder", {dir(), {}, {}, {}}},
      {"missing working folder", {script, {}, dir() / "missing", {}}},
      {"working folder is a file", {script, {}, not_executable, {}}},
      {"argument with NUL", {script, {std::string("a\0b", 3)}, {}, {}}},
      {"empty variable name", {script, {}, {}, {{"", "x"}}}},
      {"variable name with =", {script, {}, {}, {{"A=B", "x"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_.start_child(c.start), nullptr) << c.what;
    EXPECT_TRUE(no_children_left()) << c.what;
  }
  // The same script starts when nothing is wrong with the request.
  auto child = platform_.start_child({script, {}, dir(), {{"A", "B"}}});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(kPatience), 0);
}

TEST_F(ChildProcesses, AChildLetGoRunsOnAndIsReapedWhenItEnds) {
  const auto marker = dir() / "done";
  auto child = platform_.start_child(shell(R"(sleep 0.3; echo done > "$0")", {marker.string()}));
  ASSERT_NE(child, nullptr);
  const auto pid = static_cast<pid_t>(child->id());
  ASSERT_TRUE(child->running());
  child.reset();

  // Not ended by the handle's end...
  EXPECT_TRUE(wait_until([&] { return text_of(marker) == "done\n"; }, kPatience));
  // ...and never left as a zombie.
  EXPECT_TRUE(wait_until([&] { return is_gone(pid); }, kPatience));
}

TEST_F(ChildProcesses, AnEndedChildIsReapedWhenItsHandleGoes) {
  auto child = platform_.start_child(shell("exit 3"));
  ASSERT_NE(child, nullptr);
  const auto pid = static_cast<pid_t>(child->id());
  ASSERT_TRUE(wait_until([&] { return is_zombie_child(pid); }, kPatience));
  child.reset();
  EXPECT_TRUE(is_gone(pid));
}

}  // namespace
}  // namespace postern
