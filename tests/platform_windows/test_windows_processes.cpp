// Programs started through the Windows platform, found again by name and parent, and windows
// counted by title: real processes (the test's helper program, also under the game clients'
// names) and real windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "platform/windows/windows_platform.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "helper_program.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::helper_program;
using testing::ScopedWindowsEnv;
using testing::text_of;
using testing::wait_until;

constexpr auto kPatience = 20s;
// The codes of a program the launcher ended: asked to (without windows to close) and without
// asking, as a shell reports SIGTERM and SIGKILL.
constexpr int kTerminated = 128 + 15;
constexpr int kKilled = 128 + 9;

std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find('\0', at), text.size());
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

ProcessStart helper(std::vector<std::string> arguments) {
  return {helper_program(), std::move(arguments), {}, {}};
}

// Wine does not always let go of a program's console when the program is ended while it is still
// starting, and the console then keeps the test's output open after the test: programs that are
// ended here are ended once they are under way.
std::unique_ptr<ChildProcess> start_sleeping(Platform& platform, const fs::path& program,
                                             const fs::path& ready) {
  auto child = platform.start_child({program, {"sleep", utf8_from_path(ready)}, {}, {}});
  EXPECT_NE(child, nullptr) << program;
  EXPECT_TRUE(wait_until([&] { return fs::exists(ready); }, kPatience)) << program;
  return child;
}

class ChildProcesses : public testing::Sandbox {
 protected:
  std::string out(const char* name = "out") const { return utf8_from_path(dir() / name); }
  std::unique_ptr<ChildProcess> sleeping() {
    return start_sleeping(platform_, helper_program(), dir() / ("ready" + std::to_string(++n_)));
  }
  int n_ = 0;

  WindowsPlatform platform_;
};

TEST_F(ChildProcesses, ArgumentsArriveVerbatimAndTheIdIsTheChilds) {
  const std::vector<std::string> arguments = {
      "two words", "", "it's", "\"quoted\"", "mid\"dle", "back\\slash", "trailing\\",
      "trailing two\\\\", "\\\"", "a\\\\\"b", "\\\\server\\share\\", "tab\there", "line\nbreak",
      "%PATH%", "^&|<>()", "中文 参数", "   ", "-c", "/?"};
  std::vector<std::string> all = {"args", out()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto child = platform_.start_child(helper(all));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(kPatience), 0);
  // The C runtime's reading (what most programs see as argv) and the shell's.
  EXPECT_EQ(split_at_nul(text_of(dir() / "out")), arguments);
  EXPECT_EQ(split_at_nul(text_of(dir() / "out.shell")), arguments);
  EXPECT_EQ(text_of(dir() / "out.id"), std::to_string(child->id()));
}

TEST_F(ChildProcesses, RunsInItsWorkingFolderOrElseInTheLaunchers) {
  const fs::path folder = dir() / path_from_utf8("work 文件夹");
  fs::create_directory(folder);
  auto start = helper({"where", out()});
  start.working_folder = folder;
  auto child = platform_.start_child(start);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(kPatience), 0);
  EXPECT_TRUE(fs::equivalent(path_from_utf8(text_of(dir() / "out")), folder));

  auto here = platform_.start_child(helper({"where", out()}));
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(here->wait_for(kPatience), 0);
  EXPECT_TRUE(fs::equivalent(path_from_utf8(text_of(dir() / "out")), fs::current_path()));
}

TEST_F(ChildProcesses, ARelativeProgramIsFoundFromTheLaunchersFolderNotTheWorkingFolder) {
  // The tests run in the helper's folder.
  ProcessStart start = helper({"exit", "5"});
  start.program = fs::relative(helper_program(), fs::current_path());
  ASSERT_TRUE(start.program.is_relative()) << start.program;
  start.working_folder = dir();
  auto child = platform_.start_child(start);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(kPatience), 5);
}

TEST_F(ChildProcesses, EnvironmentIsInheritedWithVariablesAddedAndReplaced) {
  ScopedWindowsEnv kept(L"POSTERN_TEST_KEPT", L"from the launcher");
  ScopedWindowsEnv replaced(L"POSTERN_TEST_REPLACED", L"old");
  ScopedWindowsEnv absent(L"POSTERN_TEST_ADDED", std::nullopt);
  auto start = helper({"env", out()});
  // Names are compared as Windows compares them: without regard to case.
  start.environment = {{"POSTERN_TEST_REPLACED", "first"},
                       {"POSTERN_TEST_ADDED", "a = b; c 中文"},
                       {"postern_test_replaced", "new"}};
  auto child = platform_.start_child(start);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(kPatience), 0);

  std::vector<std::string> ours;
  std::size_t all = 0;
  std::istringstream lines(text_of(dir() / "out"));
  for (std::string line; std::getline(lines, line); ++all) {
    std::string upper = line.substr(0, line.find('=', 1));
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    if (upper.rfind("POSTERN_TEST_", 0) == 0) ours.push_back(line);
  }
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"POSTERN_TEST_ADDED=a = b; c 中文",
                                            "POSTERN_TEST_KEPT=from the launcher",
                                            "postern_test_replaced=new"}));
  EXPECT_GT(all, ours.size()) << "the rest is inherited too";

  // The launcher's own environment is left as it was.
  wchar_t value[16] = {};
  EXPECT_EQ(GetEnvironmentVariableW(L"POSTERN_TEST_REPLACED", value, 16), 3u);
  EXPECT_STREQ(value, L"old");
  EXPECT_EQ(GetEnvironmentVariableW(L"POSTERN_TEST_ADDED", value, 16), 0u);
}

TEST_F(ChildProcesses, OnlyTheStandardHandlesAreInherited) {
  // An inheritable handle, as a socket is by default: the child would keep it open past the
  // launcher.
  const fs::path file = write("held", "marker of the held file");
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string value = std::to_string(reinterpret_cast<INT_PTR>(held));
  const std::vector<std::string> check = {"handle", out(), value, "marker of the held file"};

  // The helper's check itself: a child that inherits every inheritable handle sees it.
  std::wstring line = L"\"" + helper_program().native() + L"\"";
  for (const auto& argument : check) line += L" \"" + path_from_utf8(argument).native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION everything{};
  ASSERT_TRUE(CreateProcessW(helper_program().c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, nullptr, &startup, &everything));
  CloseHandle(everything.hThread);
  EXPECT_EQ(WaitForSingleObject(everything.hProcess, 20'000), WAIT_OBJECT_0);
  CloseHandle(everything.hProcess);
  ASSERT_EQ(text_of(dir() / "out"), "open");

  auto child = platform_.start_child(helper(check));
  CloseHandle(held);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(kPatience), 0);
  EXPECT_EQ(text_of(dir() / "out"), "closed");
}

TEST_F(ChildProcesses, WaitGivesTheExitCode) {
  struct Case {
    std::string code;
    int expected;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"7", 7},
      {"255", 255},
      {"259", 259},  // STILL_ACTIVE's number: an ended program all the same
      {"3221225477", static_cast<int>(0xC0000005u)},  // the system's code for a crash
  };
  for (const auto& c : cases) {
    auto child = platform_.start_child(helper({"exit", c.code}));
    ASSERT_NE(child, nullptr) << c.code;
    EXPECT_EQ(child->wait_for(kPatience), c.expected) << c.code;
    EXPECT_FALSE(child->running()) << c.code;
    // Asked again, the same answer, without waiting for anything.
    EXPECT_EQ(child->wait_for(0ms), c.expected) << c.code;
  }
}

TEST_F(ChildProcesses, WaitTimesOutOnARunningChildAndTerminateEndsOneWithoutWindows) {
  auto child = sleeping();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(50ms), std::nullopt);
  EXPECT_TRUE(child->running());
  child->terminate();
  EXPECT_EQ(child->wait_for(kPatience), kTerminated);
  EXPECT_FALSE(child->running());
  // Once it has ended there is nothing to end, and the answer stays.
  child->terminate();
  child->kill();
  EXPECT_EQ(child->wait_for(0ms), kTerminated);
}

// Under Wine the windows exist for the programs (Wine's own window manager), but what a Windows
// desktop would show of them is not seen.
TEST_F(ChildProcesses, TerminateAsksAProgramWithAWindowToCloseIt) {
  auto child = platform_.start_child(helper({"window", out(), "yes"}));
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(wait_until([&] { return text_of(dir() / "out") == "ready"; }, kPatience));
  child->terminate();
  EXPECT_EQ(child->wait_for(kPatience), 7) << "its own ending, not a forced one";
}

TEST_F(ChildProcesses, KillEndsAProgramThatIgnoresTheRequestToClose) {
  auto child = platform_.start_child(helper({"window", out(), "no"}));
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(wait_until([&] { return text_of(dir() / "out") == "ready"; }, kPatience));
  child->terminate();
  EXPECT_EQ(child->wait_for(200ms), std::nullopt);
  child->kill();
  EXPECT_EQ(child->wait_for(kPatience), kKilled);
}

TEST_F(ChildProcesses, AnotherThreadMayEndTheProgramWhileOneWaits) {
  auto child = sleeping();
  ASSERT_NE(child, nullptr);
  auto waited = std::async(std::launch::async, [&] { return child->wait_for(30s); });
  child->kill();
  ASSERT_EQ(waited.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(waited.get(), kKilled);
}

TEST_F(ChildProcesses, WhatCannotRunFailsToStart) {
  const fs::path not_a_program = write("data.exe", "just text");
  const fs::path program = helper_program();
  struct Case {
    std::string what;
    ProcessStart start;
  };
  const std::vector<Case> cases = {
      {"missing program", {dir() / "missing.exe", {}, {}, {}}},
      {"no program", {"", {}, {}, {}}},
      {"not a program", {not_a_program, {}, {}, {}}},
      {"a folder", {dir(), {}, {}, {}}},
      {"missing working folder", {program, {"exit", "0"}, dir() / "missing", {}}},
      {"working folder is a file", {program, {"exit", "0"}, not_a_program, {}}},
      {"argument with NUL", {program, {"exit", std::string("0\0b", 3)}, {}, {}}},
      {"argument not UTF-8", {program, {"exit", "0", "\xB4\xAB"}, {}, {}}},
      {"empty variable name", {program, {"exit", "0"}, {}, {{"", "x"}}}},
      {"variable name with =", {program, {"exit", "0"}, {}, {{"A=B", "x"}}}},
      {"variable value with NUL", {program, {"exit", "0"}, {}, {{"A", std::string("x\0y", 3)}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_.start_child(c.start), nullptr) << c.what;
    const ClientStart client = platform_.start_client(c.start);
    EXPECT_EQ(client.child, nullptr) << c.what;
    EXPECT_EQ(client.failure, ClientStartFailure::not_started) << c.what;
  }
  // The same program starts when nothing is wrong with the request.
  auto child = platform_.start_child({program, {"exit", "0"}, dir(), {{"A", "B"}}});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(kPatience), 0);
}

TEST_F(ChildProcesses, AClientStartsNativelyAsAChild) {
  ClientStart started = platform_.start_client(helper({"exit", "4"}));
  EXPECT_EQ(started.failure, ClientStartFailure::none);
  ASSERT_NE(started.child, nullptr);
  EXPECT_EQ(started.child->wait_for(kPatience), 4);
}

TEST_F(ChildProcesses, StartProcessLetsTheProgramGo) {
  EXPECT_TRUE(platform_.start_process(helper_program(), {"args", out(), "hello world", "\"x\""}));
  EXPECT_TRUE(wait_until([&] { return fs::exists(dir() / "out.id"); }, kPatience));
  EXPECT_EQ(split_at_nul(text_of(dir() / "out")),
            (std::vector<std::string>{"hello world", "\"x\""}));

  EXPECT_FALSE(platform_.start_process(dir() / "missing.exe", {}));
  EXPECT_FALSE(platform_.start_process(write("data.exe", "just text"), {}));
  EXPECT_FALSE(platform_.start_process(helper_program(), {std::string("a\0b", 3)}));
}

// --- Game clients -------------------------------------------------------------------------------

class ClientProcesses : public testing::Sandbox {
 protected:
  // The helper under another name, in a folder of its own so that names differing only in case
  // can exist side by side.
  fs::path program(std::string_view name) {
    const fs::path file = dir() / std::to_string(++copies_) / path_from_utf8(name);
    fs::create_directories(file.parent_path());
    fs::copy_file(helper_program(), file);
    return file;
  }
  std::int64_t own_id() const { return static_cast<std::int64_t>(GetCurrentProcessId()); }
  std::unique_ptr<ChildProcess> sleeping(std::string_view name) {
    const fs::path copy = program(name);
    return start_sleeping(platform_, copy, copy.parent_path() / "ready");
  }

  WindowsPlatform platform_;
  int copies_ = 0;
};

TEST_F(ClientProcesses, FindsItsOwnRunningChildrenByName) {
  // "传奇客户端.exe": a name that is compared as GBK.
  const GbkString chinese = utf8_to_gbk("传奇客户端.exe");
  auto client = sleeping("Client.exe");
  auto loader = sleeping("Client.dat");
  auto named = sleeping("传奇客户端.exe");
  ASSERT_TRUE(client && loader && named);

  struct Case {
    GbkString name;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"Client.exe", client->id()}, {"CLIENT.exe", client->id()}, {"Client.dat", loader->id()},
      {chinese, named->id()},       {"Client", 0},                {"Client.exe ", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_.find_child_process(own_id(), c.name), c.expected) << c.name;
  }
  EXPECT_EQ(platform_.find_child_process(own_id() + 4, "Client.exe"), 0);

  client->kill();
  EXPECT_EQ(client->wait_for(kPatience), kKilled);
  EXPECT_EQ(platform_.find_child_process(own_id(), "Client.exe"), 0);
  loader->kill();
  named->kill();
}

TEST_F(ClientProcesses, AnUpperCaseNameCountsAndAnotherParentsClientDoesNot) {
  auto upper = sleeping("CLIENT.EXE");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(platform_.find_child_process(own_id(), "Client.exe"), upper->id());
  upper->kill();
  ASSERT_TRUE(upper->wait_for(kPatience).has_value());

  // The loader's case: it starts the client as its own child, whose parent is then the loader.
  const fs::path client = program("Client.exe");
  const fs::path id_file = dir() / "grandchild";
  auto parent = platform_.start_child(
      {helper_program(), {"parent", utf8_from_path(id_file), utf8_from_path(client)}, {}, {}});
  ASSERT_NE(parent, nullptr);
  ASSERT_TRUE(wait_until([&] { return !text_of(id_file).empty(); }, kPatience));
  const auto grandchild = std::stoll(text_of(id_file));
  EXPECT_EQ(platform_.find_child_process(parent->id(), "Client.exe"), grandchild);
  EXPECT_EQ(platform_.find_child_process(own_id(), "Client.exe"), 0);

  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(grandchild));
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, 1);
  CloseHandle(process);
  EXPECT_EQ(parent->wait_for(kPatience), 0);
}

TEST_F(ClientProcesses, AClientThatHasEndedDoesNotCountWhileItsHandleIsOpen) {
  auto client = platform_.start_child({program("Client.exe"), {"exit", "0"}, {}, {}});
  ASSERT_NE(client, nullptr);
  // The handle keeps the ended process's object; the process is no running client.
  ASSERT_TRUE(wait_until([&] { return !client->running(); }, kPatience));
  EXPECT_EQ(platform_.find_child_process(own_id(), "Client.exe"), 0);
}

// --- Window titles ------------------------------------------------------------------------------

class WindowTitles : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HWND window : made_) DestroyWindow(window);
  }
  // A window of the system's STATIC class with a title given in GBK.
  HWND make(GbkView title, HWND parent = nullptr, bool visible = true) {
    const std::u16string units = gbk_to_units(title);
    const std::wstring wide(units.begin(), units.end());
    const DWORD style = (parent ? WS_CHILD : WS_OVERLAPPED) | (visible ? WS_VISIBLE : 0);
    HWND window = CreateWindowExW(0, L"STATIC", wide.c_str(), style, 0, 0, 100, 50, parent,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(window, nullptr);
    made_.push_back(window);
    return window;
  }

  WindowsPlatform platform_;
  std::vector<HWND> made_;
};

// "热血传奇", a title as a Chinese client has it, in GBK.
constexpr char kTitleGbk[] = "\xC8\xC8\xD1\xAA\xB4\xAB\xC6\xE6";

TEST_F(WindowTitles, CountsTopLevelWindowsWhoseTitleInGbkIsEqual) {
  EXPECT_EQ(platform_.count_windows_titled(kTitleGbk), 0);
  make(kTitleGbk);
  EXPECT_EQ(platform_.count_windows_titled(kTitleGbk), 1);
  make(kTitleGbk);
  make(kTitleGbk, nullptr, false);  // hidden windows are top-level windows as well
  EXPECT_EQ(platform_.count_windows_titled(kTitleGbk), 3);

  // Exactly equal: not a prefix, not another case, not the UTF-8 bytes themselves.
  make(std::string(kTitleGbk) + " - s1");
  make("Mir Client");
  EXPECT_EQ(platform_.count_windows_titled("\xC8\xC8\xD1\xAA"), 0);
  EXPECT_EQ(platform_.count_windows_titled("mir client"), 0);
  EXPECT_EQ(platform_.count_windows_titled("Mir Client"), 1);
  EXPECT_EQ(platform_.count_windows_titled(gbk_to_utf8_text(kTitleGbk)), 0);
  EXPECT_EQ(platform_.count_windows_titled(kTitleGbk), 3);

  // A titled window inside another is no top-level window.
  make(kTitleGbk, made_.front());
  EXPECT_EQ(platform_.count_windows_titled(kTitleGbk), 3);
}

TEST_F(WindowTitles, TheSingleInstanceWindowIsNotAmongThem) {
  const std::string name = "C:Gamespostern-test-titles-" + std::to_string(GetCurrentProcessId());
  const HWND own = make("");  // a top-level window the list must show
  ASSERT_TRUE(platform_.register_instance(name, [] {}));
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, instance_mapping_name(name).c_str());
  ASSERT_NE(mapping, nullptr);
  const auto* view = static_cast<const LONG*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4));
  ASSERT_NE(view, nullptr);
  const auto window = reinterpret_cast<HWND>(static_cast<INT_PTR>(*view));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  ASSERT_TRUE(IsWindow(window));

  std::vector<HWND> listed;
  EnumWindows(
      [](HWND each, LPARAM into) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(into)->push_back(each);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&listed));
  EXPECT_NE(std::find(listed.begin(), listed.end(), own), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), window), listed.end());
}

}  // namespace
}  // namespace postern
