/*
 * Tests the Linux platform helpers apart from game clients. It covers reading install roots from a
 * mount table, making private folders and picking a private temp folder, and writing, reading and
 * removing desktop shortcuts. It also covers the single-instance lock and socket, starting
 * detached programs, free space and the program's own path. Each fixture test runs in its own
 * Sandbox folder. ScopedEnv changes an environment variable for its lifetime, which points HOME,
 * XDG and TMPDIR folders into that sandbox. Most cases are tables checked one by one, with the
 * case text printed on failure.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <set>

#include "platform/linux/linux_platform.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "support/wait.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::ScopedEnv;

// lstat reports a link itself rather than its target. Masking with 07777 keeps the permission,
// setuid, setgid and sticky bits, so a folder compares as 0700 whatever its type bits. A path that
// does not exist fails the test but still returns.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// --- Mount table ------------------------------------------------------------------------------

TEST(MountTable, DecodesOctalEscapes) {
  struct Case {
    std::string field, decoded;
  };
  // Only a backslash followed by exactly three octal digits is replaced; "\040" becomes a space.
  // Anything shorter or with a digit 8 or 9 stays unchanged.
  const std::vector<Case> cases = {
      {"/media/me/My\\040Disk", "/media/me/My Disk"},
      {"/a\\011b\\012c", "/a\tb\nc"},
      {"/back\\134slash", "/back\\slash"},
      {"/short\\04", "/short\\04"},  // too few digits: left as it is
      {"/not\\089octal", "/not\\089octal"},
      {"/plain", "/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_mount_field(c.field), c.decoded) << c.field;
}

TEST(MountTable, KeepsWritableLocalDiskMountsOnly) {
  struct Case {
    std::string line;
    bool kept;
  };
  // A line is kept only if it is a writable mount of local storage outside system places. Pseudo
  // and memory file systems, /boot and everything below it, removable media, snaps, disc images,
  // /tmp and network shares are dropped. So are read-only mounts, relative mount points and lines
  // with too few fields. A root overlay counts, but a container overlay does not.
  const std::vector<Case> cases = {
      {"/dev/sda1 / ext4 rw,relatime 0 0", true},
      {"/dev/sdb1 /media/me/My\\040Disk ext4 rw 0 0", true},
      {"/dev/mapper/vg-home /home btrfs rw 0 0", true},
      {"/dev/sda3 /bootleg ext4 rw 0 0", true},  // only the /boot tree itself is the system's
      {"tank/data /data zfs rw 0 0", true},
      {"overlay / overlay rw,lowerdir=/l 0 0", true},
      {"overlay /var/lib/docker/overlay2/x/merged overlay rw 0 0", false},
      {"proc /proc proc rw 0 0", false},
      {"sysfs /sys sysfs rw 0 0", false},
      {"tmpfs /home/me/scratch tmpfs rw 0 0", false},
      {"devtmpfs /dev devtmpfs rw 0 0", false},
      {"cgroup2 /sys/fs/cgroup cgroup2 rw 0 0", false},
      {"/dev/sda2 /boot ext4 rw 0 0", false},
      {"/dev/sda4 /boot/efi vfat rw 0 0", false},
      {"/dev/sdd1 /run/media/me/stick vfat rw 0 0", false},
      {"/dev/loop3 /snap/core/1 squashfs ro 0 0", false},
      {"/dev/sr0 /media/cdrom iso9660 ro 0 0", false},
      {"/dev/sde1 /tmp ext4 rw 0 0", false},
      {"server:/export /mnt/nfs nfs4 rw 0 0", false},
      {"/dev/sdf1 /mnt/readonly ext4 ro 0 0", false},  // the user may not write there
      {"/dev/sdg1 relative ext4 rw 0 0", false},
      {"/dev/sdh1", false},
  };
  // The check answers for a mount point. Most dropped points are in this set, which shows that
  // type and place rules drop them even when the check would say writable.
  const std::set<fs::path> writable = {"/",
                                       "/media/me/My Disk",
                                       "/home",
                                       "/bootleg",
                                       "/data",
                                       "/var/lib/docker/overlay2/x/merged",
                                       "/proc",
                                       "/home/me/scratch",
                                       "/boot",
                                       "/boot/efi",
                                       "/run/media/me/stick",
                                       "/media/cdrom",
                                       "/tmp",
                                       "/mnt/nfs"};
  auto check = [&](const fs::path& point) { return writable.count(point) != 0; };
  for (const auto& c : cases) {
    auto roots = parse_install_roots(c.line, check);
    EXPECT_EQ(roots.size(), c.kept ? 1u : 0u) << c.line;
  }
  // The kept root is the decoded mount point, with "\040" turned into a space.
  auto roots = parse_install_roots(cases[1].line, check);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0], fs::path("/media/me/My Disk"));
}

TEST(MountTable, ListsInTableOrderAndALaterMountHidesAnEarlierOne) {
  // /data is mounted twice. The later line replaces the earlier one and takes its place in the
  // order, which gives /srv, /data, /games. The blank line and the proc mount add nothing.
  const std::string mounts =
      "/dev/sda1 /data ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "\n"
      "/dev/sdb1 /srv ext4 rw 0 0\n"
      "/dev/sdc1 /data xfs rw 0 0\n"
      "/dev/sdd1 /games ext4 rw 0 0\n";
  auto roots = parse_install_roots(mounts, [](const fs::path&) { return true; });
  EXPECT_EQ(roots, (std::vector<fs::path>{"/srv", "/data", "/games"}));

  // A point re-mounted read-only disappears even though its first mount was writable.
  const std::string remounted =
      "/dev/sda1 /data ext4 rw 0 0\n"
      "/dev/sda1 /data ext4 ro 0 0\n";
  int calls = 0;
  // The check says writable only on its first call, so the second /data line is judged unwritable
  // and its removal takes /data out altogether.
  roots = parse_install_roots(remounted, [&](const fs::path&) { return ++calls == 1; });
  EXPECT_TRUE(roots.empty());
}

// --- Private folder ---------------------------------------------------------------------------

class PrivateFolder : public testing::Sandbox {};

TEST_F(PrivateFolder, IsCreatedWithMode0700) {
  const auto folder = dir() / "mine";
  // The folder is created with mode 0700, and a second call on the existing private folder
  // succeeds.
  ASSERT_TRUE(make_private_folder(folder, getuid()));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(make_private_folder(folder, getuid()));  // existing and private: fine
}

TEST_F(PrivateFolder, RefusesOpenForeignAndLinkedFolders) {
  const auto open = dir() / "open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  EXPECT_FALSE(is_private_folder(open, getuid()));
  EXPECT_FALSE(make_private_folder(open, getuid()));
  // A refused folder keeps its 0777 mode; make_private_folder does not tighten it.
  EXPECT_EQ(mode_of(open), 0777u) << "a refused folder is left alone, not adopted";

  const auto group_readable = dir() / "group";
  ASSERT_EQ(mkdir(group_readable.c_str(), 0700), 0);
  ASSERT_EQ(chmod(group_readable.c_str(), 0750), 0);
  EXPECT_FALSE(is_private_folder(group_readable, getuid()));

  const auto mine = dir() / "mine";
  ASSERT_TRUE(make_private_folder(mine, getuid()));
  // The owner must be the uid asked for, so getuid() + 1 is refused.
  EXPECT_FALSE(is_private_folder(mine, getuid() + 1)) << "someone else's folder";

  const auto link = dir() / "link";
  fs::create_directory_symlink(mine, link);
  // A link is refused even when it points to a private folder.
  EXPECT_FALSE(is_private_folder(link, getuid()));
  EXPECT_FALSE(make_private_folder(link, getuid()));

  const auto file = write("file", "x");
  chmod(file.c_str(), 0600);
  // A private mode is not enough; the path must be a folder.
  EXPECT_FALSE(is_private_folder(file, getuid()));
}

TEST_F(PrivateFolder, TempFolderPrefersAPrivateRuntimeFolder) {
  const auto runtime = dir() / "runtime";
  ASSERT_TRUE(make_private_folder(runtime, getuid()));
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
  ScopedEnv tmp("TMPDIR", dir().string());
  LinuxPlatform platform;
  // With a private XDG_RUNTIME_DIR, the temp folder is "postern" inside it, even though TMPDIR is
  // also set.
  const auto folder = platform.private_temp_folder();
  EXPECT_EQ(folder, runtime / "postern");
  EXPECT_TRUE(is_private_folder(folder, getuid()));
}

TEST_F(PrivateFolder, TempFolderNeverUsesAnOpenFolder) {
  const auto runtime = dir() / "runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(chmod(runtime.c_str(), 0777), 0);
  const auto temp = dir() / "tmp";
  fs::create_directory(temp);
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
  ScopedEnv tmp("TMPDIR", temp.string());
  ScopedEnv home("HOME", (dir() / "home").string());
  LinuxPlatform platform;

  // The runtime folder is open to all, so the choice falls to TMPDIR, named after the user id.
  const auto own = temp / ("postern-" + std::to_string(getuid()));
  EXPECT_EQ(platform.private_temp_folder(), own);
  EXPECT_EQ(mode_of(own), 0700u);

  // Someone planted the expected name, open to all: it is not taken over.
  fs::remove(own);
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(chmod(own.c_str(), 0777), 0);
  // The next choice is some other private folder, neither the planted one nor one under the open
  // runtime folder.
  const auto fallback = platform.private_temp_folder();
  EXPECT_NE(fallback, own);
  EXPECT_NE(fallback.parent_path(), runtime);
  EXPECT_TRUE(is_private_folder(fallback, getuid())) << fallback;
}

// --- Desktop shortcut -------------------------------------------------------------------------

TEST(DesktopEntry, ExecValueQuotesAndEscapes) {
  struct Case {
    std::string program, value;
  };
  // Inside the quotes '"', '`', '$' and '\' take a backslash; the string escapes of the file
  // then double every backslash; '%' is doubled for the field codes.
  const std::vector<Case> cases = {
      {"/opt/My Games/postern", R"("/opt/My Games/postern")"},
      {"/opt/a$b", R"("/opt/a\\$b")"},
      {"/opt/a\\b", R"("/opt/a\\\\b")"},
      {"/opt/say \"hi\"", R"("/opt/say \\"hi\\"")"},
      {"/opt/100%", R"("/opt/100%%")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_exec_value(c.program), c.value) << c.program;
    // Reading the program back from each written value must give the original path.
    EXPECT_EQ(program_from_exec_value(c.value), fs::path(c.program)) << c.value;
  }
}

TEST(DesktopEntry, ReadsTheProgramOfExecValuesWrittenByOthers) {
  struct Case {
    std::string value;
    std::optional<fs::path> program;
  };
  // An unquoted value ends at its first blank, so "%U" is not part of the program. A quoted one
  // ends at its closing quote. Empty, blank-only and unterminated values give nothing.
  const std::vector<Case> cases = {
      {"/usr/bin/postern %U", fs::path("/usr/bin/postern")},
      {R"("/opt/My Games/postern" --flag)", fs::path("/opt/My Games/postern")},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"("/opt/unterminated)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(program_from_exec_value(c.value), c.program) << c.value;
}

TEST(DesktopEntry, DesktopFolderFromUserDirs) {
  const fs::path home = "/home/me";
  struct Case {
    std::string text;
    std::optional<fs::path> folder;
  };
  // Only an uncommented XDG_DESKTOP_DIR line counts. "$HOME/" alone means the desktop is disabled.
  // "$HOMEWORK" is not "$HOME" followed by '/', and values that are not absolute are refused.
  // Escaped quotes inside the value are unescaped.
  const std::vector<Case> cases = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", fs::path("/home/me/Desktop")},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       fs::path("/home/me/Schreibtisch")},
      {"XDG_DESKTOP_DIR=\"/data/desk\"\n", fs::path("/data/desk")},
      {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n", fs::path("/home/me/My \"Desk\"")},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", std::nullopt},  // disabled
      {"#XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"relative/desk\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_folder_from_user_dirs(c.text, home), c.folder) << c.text;
  }
}

class Shortcut : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    home_ = dir() / "home";
    fs::create_directories(home_);
    // HOME and the config folder point into the sandbox. These are optionals so TearDown can
    // restore the variables before Sandbox removes the folder.
    home_env_.emplace("HOME", home_.string());
    config_env_.emplace("XDG_CONFIG_HOME", (dir() / "config").string());
  }
  void TearDown() override {
    config_env_.reset();
    home_env_.reset();
    Sandbox::TearDown();
  }

  fs::path home_;
  std::optional<ScopedEnv> home_env_;
  std::optional<ScopedEnv> config_env_;
  LinuxPlatform platform_;
};

TEST_F(Shortcut, RoundTripsATargetWithSpacesAndQuotes) {
  fs::create_directory(home_ / "Desktop");
  const fs::path target = dir() / "My Games/Mir \"2\" $x/postern";
  ASSERT_TRUE(platform_.create_shortcut("Mir Legend", target));
  const auto file = home_ / "Desktop" / "Mir Legend.desktop";
  ASSERT_TRUE(fs::exists(file));
  // A shortcut file gets mode 0755.
  EXPECT_EQ(mode_of(file), 0755u);
  // The target read back from the entry must match the one written, spaces, quotes and "$x"
  // included.
  EXPECT_EQ(platform_.shortcut_target("Mir Legend"), target);
  EXPECT_FALSE(platform_.shortcut_target("Other").has_value());

  // Recreated for another target, the shortcut follows.
  const fs::path moved = dir() / "elsewhere/postern";
  ASSERT_TRUE(platform_.create_shortcut("Mir Legend", moved));
  EXPECT_EQ(platform_.shortcut_target("Mir Legend"), moved);
  // Rewriting for a new target leaves no ".part" file behind.
  EXPECT_FALSE(fs::exists(file.string() + ".part"));
}

TEST_F(Shortcut, FollowsTheDesktopFolderOfUserDirs) {
  fs::create_directories(dir() / "config");
  // user-dirs.dirs in XDG_CONFIG_HOME names the desktop, so the shortcut goes to Bureau rather
  // than Desktop.
  write("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  fs::create_directory(home_ / "Bureau");
  ASSERT_TRUE(platform_.create_shortcut("Mir", "/opt/postern"));
  EXPECT_TRUE(fs::exists(home_ / "Bureau" / "Mir.desktop"));
  EXPECT_EQ(platform_.shortcut_target("Mir"), fs::path("/opt/postern"));
}

TEST_F(Shortcut, WithoutADesktopFolderNothingIsMade) {
  EXPECT_FALSE(platform_.create_shortcut("Mir", "/opt/postern"));
  EXPECT_FALSE(platform_.shortcut_target("Mir").has_value());
  // Without a desktop folder, none is created to hold a shortcut.
  EXPECT_FALSE(fs::exists(home_ / "Desktop"));
}

TEST_F(Shortcut, RefusesNamesThatLeaveTheDesktopFolder) {
  fs::create_directory(home_ / "Desktop");
  // Names with a '/', "..", or no name at all are refused. No file appears in or beside the
  // desktop.
  for (const std::string name : {"../escape", "a/b", "..", ""}) {
    EXPECT_FALSE(platform_.create_shortcut(name, "/opt/postern")) << name;
  }
  EXPECT_FALSE(fs::exists(home_ / "escape.desktop"));
  EXPECT_TRUE(fs::is_empty(home_ / "Desktop"));
}

TEST_F(Shortcut, RemovingByTargetDeletesTheFirstEntryInFolderOrderThatStartsIt) {
  const fs::path desktop = home_ / "Desktop";
  fs::create_directory(desktop);
  const fs::path client = dir() / "Mir Games/legend/Client.exe";
  ASSERT_TRUE(platform_.create_shortcut("First", client));
  ASSERT_TRUE(platform_.create_shortcut("Second", client));
  ASSERT_TRUE(platform_.create_shortcut("Other", dir() / "Mir Games/legend/Client.dat"));
  // Not shortcuts of the client: another file type, and Exec outside the entry's own group.
  write("home/Desktop/notes.txt", "[Desktop Entry]\nExec=" + desktop_exec_value(client) + "\n");
  write("home/Desktop/Actions.desktop",
        "[Desktop Entry]\nExec=/bin/true\n[Desktop Action x]\nExec=" + desktop_exec_value(client) +
            "\n");

  // The folder's own order, as a directory listing gives it.
  std::vector<std::string> starting_client;
  // A directory listing has no set order, so the test first notes which of the two shortcuts the
  // listing gives first.
  for (const auto& item : fs::directory_iterator(desktop)) {
    const auto name = item.path().filename().string();
    if (name == "First.desktop" || name == "Second.desktop") starting_client.push_back(name);
  }
  ASSERT_EQ(starting_client.size(), 2u);

  EXPECT_TRUE(platform_.remove_shortcut_to(client));
  EXPECT_FALSE(fs::exists(desktop / starting_client[0]));
  EXPECT_TRUE(fs::exists(desktop / starting_client[1]));
  EXPECT_TRUE(platform_.remove_shortcut_to(client));
  EXPECT_FALSE(fs::exists(desktop / starting_client[1]));
  EXPECT_FALSE(platform_.remove_shortcut_to(client));
  // A folder on the client's path is no target of any shortcut.
  EXPECT_FALSE(platform_.remove_shortcut_to(dir() / "Mir Games/legend"));

  std::set<std::string> left;
  for (const auto& item : fs::directory_iterator(desktop)) left.insert(item.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"Other.desktop", "notes.txt", "Actions.desktop"}));
}

TEST_F(Shortcut, RemovingByTargetWithoutADesktopFolderFindsNothing) {
  EXPECT_FALSE(platform_.remove_shortcut_to("/opt/postern"));
}

// --- Single instance --------------------------------------------------------------------------

class SingleInstance : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Unsetting XDG_RUNTIME_DIR sends the instance files to TMPDIR, in the folder that folder()
    // names.
    runtime_env_.emplace("XDG_RUNTIME_DIR", std::nullopt);
    tmp_env_.emplace("TMPDIR", dir().string());
  }
  void TearDown() override {
    tmp_env_.reset();
    runtime_env_.reset();
    Sandbox::TearDown();
  }

  fs::path folder() { return dir() / ("postern-" + std::to_string(getuid())); }

  std::optional<ScopedEnv> runtime_env_;
  std::optional<ScopedEnv> tmp_env_;
};

TEST_F(SingleInstance, ALaterStartReachesTheRegisteredInstance) {
  std::atomic<int> presented{0};
  LinuxPlatform first;
  // With nothing registered, this finds no instance. It also holds the lock (see the test below),
  // so the following register succeeds.
  EXPECT_FALSE(first.signal_running_instance("/games/Mir/postern"));
  ASSERT_TRUE(first.register_instance("/games/Mir/postern", [&] { ++presented; }));

  LinuxPlatform second;
  EXPECT_TRUE(second.signal_running_instance("/games/Mir/postern"));
  // The callback has already run by the time signal_running_instance returns true.
  EXPECT_EQ(presented.load(), 1);
  EXPECT_TRUE(first.signal_running_instance("/games/Mir/postern")) << "asking oneself works too";
  EXPECT_EQ(presented.load(), 2);

  // Another copy is another instance, and it cannot take this copy's place.
  EXPECT_FALSE(second.signal_running_instance("/games/Other/postern"));
  // Another platform cannot register the same program path while the first holds it, and the
  // callback is not run.
  EXPECT_FALSE(second.register_instance("/games/Mir/postern", [] {}));
  EXPECT_EQ(presented.load(), 2);
}

TEST_F(SingleInstance, NothingRegisteredMeansNoInstance) {
  LinuxPlatform platform;
  EXPECT_FALSE(platform.signal_running_instance("/games/Mir/postern"));
}

TEST_F(SingleInstance, AStaleSocketIsReplaced) {
  {
    // Called only so that the private folder exists before a socket file is bound inside it.
    LinuxPlatform probe;  // makes the private folder
    probe.private_temp_folder();
  }
  // Gives the lock and socket paths for this program path in that folder.
  const auto files = instance_files(folder(), "/games/Mir/postern");
  // A socket file whose listener is gone, as a crash leaves it.
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, files.socket.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound socket leaves its file in place with nothing listening, as a crash would.
    close(fd);
  }
  ASSERT_TRUE(fs::exists(files.socket));

  std::atomic<int> presented{0};
  LinuxPlatform first;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(first.signal_running_instance("/games/Mir/postern"));
  // A free lock means no running instance, so the call returns at once instead of waiting for one.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a free lock means no one waits";
  ASSERT_TRUE(first.register_instance("/games/Mir/postern", [&] { ++presented; }));
  LinuxPlatform second;
  EXPECT_TRUE(second.signal_running_instance("/games/Mir/postern"));
  EXPECT_EQ(presented.load(), 1);
}

TEST_F(SingleInstance, AStartWaitsForAnInstanceThatIsStillStarting) {
  std::atomic<int> presented{0};
  LinuxPlatform first;
  ASSERT_FALSE(first.signal_running_instance("/games/Mir/postern"));  // holds the lock now

  LinuxPlatform second;
  auto asked = std::async(std::launch::async,
                          [&] { return second.signal_running_instance("/games/Mir/postern"); });
  // The second start blocks while the lock is held and nobody listens yet.
  EXPECT_EQ(asked.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(first.register_instance("/games/Mir/postern", [&] { ++presented; }));
  // Registering releases the waiting start, which then reaches the new instance.
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(presented.load(), 1);
}

TEST_F(SingleInstance, EndingTheInstanceFreesTheName) {
  const auto files = instance_files(folder(), "/games/Mir/postern");
  {
    LinuxPlatform first;
    ASSERT_TRUE(first.register_instance("/games/Mir/postern", [] {}));
    EXPECT_TRUE(fs::exists(files.socket));
  }
  // Destroying the registered platform removes the socket file.
  EXPECT_FALSE(fs::exists(files.socket));
  LinuxPlatform second;
  EXPECT_FALSE(second.signal_running_instance("/games/Mir/postern"));
  EXPECT_TRUE(second.register_instance("/games/Mir/postern", [] {}));
}

TEST_F(SingleInstance, FilesAreNamedAfterTheDigestAndFitASocketAddress) {
  const std::string long_name(500, 'x');
  const auto files = instance_files("/run/user/1000/postern", long_name);
  EXPECT_EQ(files.lock.parent_path(), fs::path("/run/user/1000/postern"));
  EXPECT_EQ(files.lock.stem(), files.socket.stem());
  // A 500-character program path still gives a socket path shorter than sun_path, because the file
  // name does not contain the path itself. Different paths give different files.
  EXPECT_LT(files.socket.string().size(), sizeof(sockaddr_un::sun_path));
  EXPECT_NE(instance_files("/f", "a").socket, instance_files("/f", "b").socket);
}

// --- Processes and the rest -------------------------------------------------------------------

class Processes : public testing::Sandbox {};

TEST_F(Processes, StartsWithoutWaitingAndLeavesNoChild) {
  LinuxPlatform platform;
  const auto marker = dir() / "started";
  // The script sleeps first, so start_process must return before the program has finished.
  ASSERT_TRUE(platform.start_process(
      "/bin/sh", {"-c", "sleep 0.2; echo \"$0\" > \"$1\"", "hello world", marker.string()}));
  // The program is not our child: nothing is left for us to reap, now or later.
  errno = 0;
  // The program is not left as a child of this process, so there is nothing to collect.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // Polls until the marker holds the first argument, written by the shell as $0.
  EXPECT_TRUE(
      testing::wait_until([&] { return testing::read_file(marker) == to_bytes("hello world\n"); }));
  EXPECT_EQ(testing::read_file(marker), to_bytes("hello world\n"));
}

TEST_F(Processes, AProgramThatCannotRunIsAFailure) {
  LinuxPlatform platform;
  EXPECT_FALSE(platform.start_process(dir() / "missing", {}));
  const auto not_executable = write("data.txt", "just text");
  EXPECT_FALSE(platform.start_process(not_executable, {}));
  // A failed start does not leave a child behind either.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(Processes, FreeSpaceIsReadForFoldersThatExist) {
  LinuxPlatform platform;
  auto space = platform.free_space_kib(dir());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0);
  // A folder that does not exist gives no value rather than zero.
  EXPECT_FALSE(platform.free_space_kib(dir() / "missing").has_value());
}

TEST(Platform, ExecutablePathIsThisProgram) {
  LinuxPlatform platform;
  const auto path = platform.executable_path();
  EXPECT_TRUE(path.is_absolute());
  // The test binary is named test_platform, so the path must end in that name.
  EXPECT_EQ(path.filename(), "test_platform");
}

}  // namespace
}  // namespace postern
