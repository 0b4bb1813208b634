// The Windows platform's folders, drives, shortcuts, registry flag and single instance, on the
// system itself (under Wine on the build machine).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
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

constexpr auto kPatience = 20s;

// "传奇" in GBK.
constexpr char kLegendGbk[] = "\xB4\xAB\xC6\xE6";

fs::path utf8_path(std::string_view text) {
  return path_from_utf8(text);
}

// --- Drives and folders -----------------------------------------------------------------------

TEST(Drives, FixedDrivesAsRootsInLetterOrderWithTheirFreeSpace) {
  WindowsPlatform platform;
  const auto roots = platform.install_roots();
  ASSERT_FALSE(roots.empty()) << "every Windows system has its own drive";
  std::wstring previous;
  for (const auto& root : roots) {
    const std::wstring& text = root.native();
    ASSERT_EQ(text.size(), 3u) << root;
    EXPECT_TRUE(text[0] >= L'A' && text[0] <= L'Z' && text.substr(1) == L":\\") << root;
    EXPECT_EQ(GetDriveTypeW(text.c_str()), static_cast<UINT>(DRIVE_FIXED)) << root;
    EXPECT_LT(previous, text) << "the system's order, one entry a drive";
    previous = text;
    const auto space = platform.free_space_kib(root);
    ASSERT_TRUE(space.has_value()) << root;
    EXPECT_GE(*space, 0);
  }
  EXPECT_EQ(platform.system_root(), fs::path(L"C:\\"));
}

class Folders : public testing::Sandbox {};

TEST_F(Folders, FreeSpaceIsReadInKibForFoldersThatExist) {
  WindowsPlatform platform;
  const auto space = platform.free_space_kib(dir());
  ASSERT_TRUE(space.has_value());
  ULARGE_INTEGER available{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir().c_str(), &available, nullptr, nullptr));
  // Files come and go on the disk between the two looks; the unit is what matters.
  EXPECT_NEAR(static_cast<double>(*space), static_cast<double>(available.QuadPart / 1024),
              64.0 * 1024);
  EXPECT_GT(*space, 0);
  EXPECT_FALSE(platform.free_space_kib(dir() / "missing").has_value());
}

TEST_F(Folders, TheTempFolderIsTheUsersOwnAndIsMadeWhenMissing) {
  WindowsPlatform platform;
  {
    const fs::path folder = platform.private_temp_folder();
    std::wstring expected(MAX_PATH + 1, L'\0');
    expected.resize(GetTempPathW(static_cast<DWORD>(expected.size()), expected.data()));
    EXPECT_EQ(folder / "", fs::path(expected));
    EXPECT_TRUE(fs::is_directory(folder));
  }
  // GetTempPathW reads TMP, then TEMP.
  const fs::path missing = dir() / utf8_path("临时 folder") / "deeper";
  ScopedWindowsEnv tmp(L"TMP", missing.native());
  ScopedWindowsEnv temp(L"TEMP", missing.native());
  const fs::path folder = platform.private_temp_folder();
  EXPECT_EQ(folder, missing) << "a folder's name, not one ending in a separator";
  EXPECT_TRUE(fs::is_directory(missing));
}

TEST(Platform, ExecutablePathIdUptimeAndVersion) {
  WindowsPlatform platform;
  const auto path = platform.executable_path();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.filename(), "test_platform_windows.exe");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(platform.process_id(), static_cast<std::int64_t>(GetCurrentProcessId()));

  // Milliseconds: after 200 ms it has moved on by about that much, never by more than the time
  // that has passed. Under Wine the count is refreshed on the Wine server's timer, which a busy
  // machine can run late, so it is asked until it has caught up.
  const auto before = platform.uptime_ms();
  const auto started = std::chrono::steady_clock::now();
  Sleep(200);
  EXPECT_TRUE(testing::wait_until([&] { return platform.uptime_ms() >= before + 150; }, kPatience));
  const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  EXPECT_LE(platform.uptime_ms() - before, static_cast<std::uint64_t>(passed.count()) + 100);

  // Major in the high byte: every system this runs on is Windows 7 (6.1) or later.
  const auto version = platform.os_version();
  EXPECT_GE(version >> 8, 6) << std::hex << version;
}

TEST(Platform, OnlyWebAddressesGoToTheShell) {
  WindowsPlatform platform;
  // Each of these would make the shell start a program or open a local file. (A web address is
  // not opened here: the test would start the machine's browser.)
  for (const std::string url :
       {"C:\\Windows\\notepad.exe", "file:///C:/Windows/notepad.exe", "notepad.exe",
        "javascript:alert(1)", "mailto:someone@example.com", "", "ftp://example.com/"}) {
    EXPECT_FALSE(platform.open_with_default_handler(url)) << url;
  }
}

// --- Shortcuts ----------------------------------------------------------------------------------

// The tests give the platform a desktop folder of their own: under Wine the user's desktop is a
// link to the home folder of the machine's user, which a test must not write into. So the way
// the real desktop folder is found (SHGetKnownFolderPath) is not shown here, nor how the
// Windows shell shows the shortcut.
class Shortcut : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    fs::create_directory(desktop());
    platform_.emplace(desktop());
  }
  fs::path desktop() const { return dir() / "Desktop"; }
  fs::path target(std::string_view relative) const { return dir() / utf8_path(relative); }

  std::optional<WindowsPlatform> platform_;
};

TEST_F(Shortcut, IsALinkFileWhoseTargetReadsBack) {
  const std::string name = "Mir " + gbk_to_utf8_text(kLegendGbk);
  const fs::path program = target("Games/热血 传奇/postern.exe");
  // The program exists, as the launcher's own file does when its shortcut is made. (Wine keeps
  // the path of a link to a missing file only in the ANSI code page, where these characters are
  // lost; Windows keeps it in UTF-16 as well.)
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "x";
  EXPECT_EQ(platform_->shortcut_target(name), std::nullopt);
  ASSERT_TRUE(platform_->create_shortcut(name, program));
  EXPECT_TRUE(fs::is_regular_file(desktop() / utf8_path(name + ".lnk")));
  EXPECT_EQ(platform_->shortcut_target(name), program);

  // Made again: replaced, not added beside.
  const fs::path moved = target("Other/postern.exe");
  ASSERT_TRUE(platform_->create_shortcut(name, moved));
  EXPECT_EQ(platform_->shortcut_target(name), moved);
  EXPECT_EQ(std::distance(fs::directory_iterator(desktop()), fs::directory_iterator()), 1);

  EXPECT_TRUE(platform_->remove_shortcut(name));
  EXPECT_FALSE(platform_->remove_shortcut(name));
  EXPECT_EQ(platform_->shortcut_target(name), std::nullopt);
}

TEST_F(Shortcut, NamesThatLeaveTheFolderOrThatWindowsRefusesMakeNoShortcut) {
  write("outside.lnk", "");  // what "../outside" would reach
  for (const std::string name :
       {"", ".", "..", "../outside", "a\\b", "a/b", "C:name", "a*b", "a?b", "a|b", "a\"b",
        "a<b>", "tab\there", "\xB4\xAB"}) {  // the last: GBK bytes, not UTF-8
    EXPECT_FALSE(platform_->create_shortcut(name, target("postern.exe"))) << name;
    EXPECT_EQ(platform_->shortcut_target(name), std::nullopt) << name;
    EXPECT_FALSE(platform_->remove_shortcut(name)) << name;
  }
  EXPECT_TRUE(fs::is_empty(desktop()));
  EXPECT_TRUE(fs::exists(dir() / "outside.lnk"));
}

TEST_F(Shortcut, WithoutADesktopFolderNothingIsMade) {
  WindowsPlatform platform(dir() / "no desktop");
  EXPECT_FALSE(platform.create_shortcut("Mir", target("postern.exe")));
  EXPECT_FALSE(fs::exists(dir() / "no desktop"));
  EXPECT_EQ(platform.shortcut_target("Mir"), std::nullopt);
  EXPECT_FALSE(platform.remove_shortcut_to(target("postern.exe")));
}

TEST_F(Shortcut, RemovingByTargetDeletesTheFirstLinkInFolderOrderThatStartsIt) {
  const fs::path client = target("Mir/Client.exe");
  ASSERT_TRUE(platform_->create_shortcut("a other", target("Mir/Other.exe")));
  ASSERT_TRUE(platform_->create_shortcut("b client", client));
  // The same file named in other letter cases is the same program on Windows.
  ASSERT_TRUE(platform_->create_shortcut("c client again", target("MIR/client.EXE")));
  write("Desktop/d broken.lnk", "not a link");
  write("Desktop/e client.txt", "");

  std::vector<std::wstring> order;
  WIN32_FIND_DATAW entry{};
  HANDLE listing = FindFirstFileW((desktop() / L"*.lnk").c_str(), &entry);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  do {
    order.emplace_back(entry.cFileName);
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  const bool b_first = std::find(order.begin(), order.end(), L"b client.lnk") <
                       std::find(order.begin(), order.end(), L"c client again.lnk");

  EXPECT_TRUE(platform_->remove_shortcut_to(client));
  EXPECT_NE(fs::exists(desktop() / "b client.lnk"), b_first);
  EXPECT_EQ(fs::exists(desktop() / "c client again.lnk"), b_first);
  EXPECT_TRUE(platform_->remove_shortcut_to(client));
  EXPECT_FALSE(fs::exists(desktop() / "b client.lnk"));
  EXPECT_FALSE(fs::exists(desktop() / "c client again.lnk"));
  EXPECT_FALSE(platform_->remove_shortcut_to(client));

  EXPECT_TRUE(fs::exists(desktop() / "a other.lnk"));
  EXPECT_TRUE(fs::exists(desktop() / "d broken.lnk"));
  EXPECT_TRUE(fs::exists(desktop() / "e client.txt"));
}

// --- Registry -----------------------------------------------------------------------------------

// Under Wine every program may write HKEY_LOCAL_MACHINE, so the fall-back to the user's key that
// a Windows user without an administrator's rights takes is not shown here.
TEST(CompatibilityFlag, IsTheLayerValueNamedByTheProgramsPath) {
  constexpr wchar_t kLayers[] =
      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
  const fs::path program = utf8_path("D:\\传奇 Games\\postern-test-flag.exe");
  auto read_back = [&](HKEY hive, REGSAM view) -> std::optional<std::pair<DWORD, std::wstring>> {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, kLayers, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    DWORD type = 0;
    std::wstring data(64, L'\0');
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LSTATUS status = RegQueryValueExW(key, program.c_str(), nullptr, &type,
                                            reinterpret_cast<BYTE*>(data.data()), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    data.resize(bytes / sizeof(wchar_t));
    return std::make_pair(type, data);
  };
  auto remove = [&](HKEY hive, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, kLayers, 0, KEY_SET_VALUE | view, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, program.c_str());
      RegCloseKey(key);
    }
  };
  remove(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY);
  remove(HKEY_CURRENT_USER, 0);

  WindowsPlatform platform;
  platform.set_compatibility_flag(program);
  auto machine = read_back(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY);
  auto user = read_back(HKEY_CURRENT_USER, 0);
  remove(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY);
  remove(HKEY_CURRENT_USER, 0);

  ASSERT_TRUE(machine.has_value());
  EXPECT_EQ(machine->first, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(machine->second, std::wstring(L"DisableNXShowUI") + L'\0') << "with its terminator";
  EXPECT_FALSE(user.has_value()) << "the machine's key took it";

  // A path that cannot name a value writes nothing, and says nothing.
  platform.set_compatibility_flag(fs::path());
}

// --- Single instance ----------------------------------------------------------------------------

TEST(SingleInstance, TheMappingIsNamedAfterTheRunPathWhileThatMakesAValidName) {
  struct Case {
    std::string name;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"D:Mirpostern.exe", true},
      {"C:Games" + gbk_to_utf8_text(kLegendGbk) + "postern.exe", true},
      {"D:\\Mir\\postern.exe", false},  // a backslash would name a namespace
      {std::string(300, 'x'), false},   // longer than a kernel object's name may be
      {"", false},
      {"\xB4\xAB", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    const std::wstring name = instance_mapping_name(c.name);
    if (c.kept) {
      EXPECT_EQ(name, utf8_path(c.name).native()) << c.name;
    } else {
      EXPECT_EQ(name.rfind(L"Postern-", 0), 0u) << c.name;
      EXPECT_EQ(name.size(), 8u + 32u) << c.name;
    }
    EXPECT_EQ(name.find(L'\\'), std::wstring::npos) << c.name;
  }
  EXPECT_NE(instance_mapping_name(std::string(300, 'x')),
            instance_mapping_name(std::string(300, 'y')));
}

// Each test its own copy's name, so that a test left running elsewhere cannot answer for it.
std::string copy_name(const char* test) {
  return std::string("C:Gamespostern-test-") + test + "-" + std::to_string(GetCurrentProcessId());
}

TEST(SingleInstance, ALaterStartReachesTheRegisteredInstance) {
  const std::string name = copy_name("reach");
  std::atomic<int> presented{0};
  WindowsPlatform first;
  EXPECT_FALSE(first.signal_running_instance(name));
  ASSERT_TRUE(first.register_instance(name, [&] { ++presented; }));

  WindowsPlatform second;
  EXPECT_TRUE(second.signal_running_instance(name));
  EXPECT_EQ(presented.load(), 1);
  EXPECT_TRUE(first.signal_running_instance(name)) << "asking oneself works too";
  EXPECT_EQ(presented.load(), 2);

  // Another copy is another instance, and it cannot take this copy's place.
  EXPECT_FALSE(second.signal_running_instance(copy_name("other")));
  EXPECT_FALSE(second.register_instance(name, [] {}));
  EXPECT_EQ(presented.load(), 2);
}

TEST(SingleInstance, AStartWaitsForAnInstanceThatIsStillStarting) {
  const std::string name = copy_name("starting");
  std::atomic<int> presented{0};
  WindowsPlatform first;
  ASSERT_FALSE(first.signal_running_instance(name));  // holds the mapping now

  WindowsPlatform second;
  auto asked = std::async(std::launch::async, [&] { return second.signal_running_instance(name); });
  EXPECT_EQ(asked.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(first.register_instance(name, [&] { ++presented; }));
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(presented.load(), 1);
}

TEST(SingleInstance, EndingTheInstanceFreesTheName) {
  const std::string name = copy_name("ending");
  {
    WindowsPlatform first;
    ASSERT_TRUE(first.register_instance(name, [] {}));
  }
  WindowsPlatform second;
  EXPECT_FALSE(second.signal_running_instance(name));
  EXPECT_TRUE(second.register_instance(name, [] {}));
}

class SingleInstanceProcesses : public testing::Sandbox {};

// The launcher's own case: two processes. Wine cannot show how Windows' foreground rules treat
// the first copy's window once it has been allowed to the front.
TEST_F(SingleInstanceProcesses, TheSecondStartAsksTheFirstAndEndsWithCodeZero) {
  const std::string name = copy_name("processes");
  WindowsPlatform platform;
  const fs::path state = dir() / "first.state";
  auto first = platform.start_child({helper_program(), {"instance", name, utf8_from_path(state)},
                                     {}, {}});
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(testing::wait_until([&] { return text_of(state) == "registered"; }, kPatience));

  auto second = platform.start_child({helper_program(), {"signal", name}, {}, {}});
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->wait_for(kPatience), 0);
  EXPECT_EQ(first->wait_for(kPatience), 0);
  EXPECT_EQ(text_of(state), "presented");

  // With the first gone, a start finds no one and ends with its own code for that.
  auto alone = platform.start_child({helper_program(), {"signal", name}, {}, {}});
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->wait_for(kPatience), 1);
}

}  // namespace
}  // namespace postern
