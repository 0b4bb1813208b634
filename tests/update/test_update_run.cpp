// The update run against a fake Downloader that serves a folder, a fake remote size and a fake
// platform. The test thread plays the UI thread: it runs what the run posts.
#include "update/update_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "base/md5.h"
#include "base/text_codecs.h"
#include "support/fake_downloader.h"
#include "support/fake_platform.h"
#include "support/fake_ui.h"
#include "support/sandbox.h"
#include "update/client_package.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;

// Files of more than 100 bytes, which the size gate of game files lets through.
const std::string kServed = "served contents " + std::string(120, 's');
// Second served file, with contents that differ from kServed so its download can be told apart. It
// is also over 100 bytes so that it passes the game-file size gate.
const std::string kAfter = "a game file after the launcher " + std::string(120, 'a');

// Reads the whole file and turns its bytes into a string, so that the expectations can compare
// file contents directly.
std::string text_of(const fs::path& file) {
  return to_string(read_file(file));
}

// Upper-cases ASCII one character at a time, so a hex digest such as "ab12" becomes "AB12". The
// tests use it to check where digest comparison ignores letter case and where it does not.
std::string upper(std::string text) {
  for (char& c : text) c = ascii_upper(c);
  return text;
}

UpgradeEntry entry(UpgradeKind kind, std::string folder, std::string file, std::string md5,
                   std::string url, UpgradeSource source = UpgradeSource::server_list) {
  UpgradeEntry made;
  made.kind = kind;
  made.folder = std::move(folder);
  made.file = std::move(file);
  made.md5 = std::move(md5);
  made.url = "http://files/" + url;
  made.source = source;
  made.game = "Game";
  return made;
}

// Writes a ZIP archive of stored entries.
void make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
  // zip_source_buffer is called with freep 0, so libzip only borrows each data buffer. Those
  // buffers belong to `files`, which lives until zip_close has read them.
  int error = 0;
  zip_t* archive = zip_open(utf8_from_path(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // An ASSERT in a void helper returns only from this helper. The calling test goes on and then
  // fails on the missing archive.
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, data] : files) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  // zip_close is where libzip writes the archive and reads the added buffers. A failure here means
  // no usable archive exists on disk.
  ASSERT_EQ(zip_close(archive), 0);
}

// Everything the run's report callbacks recorded during one run, together with the result passed
// to `ended`.
struct RunSeen {
  UpdateRunResult result;
  std::vector<std::string> started;  // "i/n file"
  std::vector<std::string> statuses;
  std::vector<std::string> done;  // "i/n"
  std::vector<std::string> notices;
  std::vector<DownloadProgress> progress;
};

// Sandbox layout used by every test: run/ holds the running launcher "postern" and the game folder
// run/Game; served/ is what the fake downloader hands out; tmp/ is the platform's temp folder.
class UpdateRunTest : public testing::Sandbox {
 protected:
  // The fake platform reports the running launcher, a temp folder, and a shortcut "Postern" that
  // points at it. The launcher tests check whether that shortcut stays or goes.
  void SetUp() override {
    Sandbox::SetUp();
    run_folder = dir() / "run";
    game = run_folder / "Game";
    fs::create_directories(game);
    fs::create_directories(dir() / "served");
    fs::create_directories(dir() / "tmp");
    executable = write("run/postern", "the running launcher");
    platform.executable = executable;
    platform.temp = dir() / "tmp";
    platform.shortcuts["Postern"] = executable;
    // Built only after served/ exists, because the fake downloader serves from that folder.
    fake.emplace(dir() / "served");
  }

  // Puts a file where the fake downloader serves it. An entry with url `name` then fetches it.
  void serve(const std::string& name, std::string_view contents) {
    write("served/" + name, contents);
  }

  // The run's remote-size hook. A size set in remote_sizes wins. Otherwise it returns the served
  // file's real size, or -1 when the file is not served. It takes the same mutex as the other
  // hooks, because remote_sizes is shared with the test body.
  std::int64_t remote(const std::string& url) {
    std::lock_guard lock(mutex);
    if (auto found = remote_sizes.find(url); found != remote_sizes.end()) return found->second;
    std::error_code error;
    const auto size = fs::file_size(downloader().served(url), error);
    return error ? -1 : static_cast<std::int64_t>(size);
  }

  // Runs one update over `entries` and returns what the reports saw. It wires in fake hooks:
  // parsing a package only records the package and folder and reports success, and log lines are
  // collected. The test thread then runs posted work until `ended` fires.
  RunSeen run(UpgradeList entries, int account_mode = 0, Clock clock = {}) {
    testing::FakeLoopService loop;
    ManualClock manual;
    UpdateRunEnvironment environment;
    // A Clock without sleep_fn means the caller gave no clock, so the manual clock is used. Only
    // the stop test passes its own sleeping clock.
    environment.clock = clock.sleep_fn ? clock : manual.clock();
    environment.remote_length = [this](const std::string& url, std::stop_token) {
      return remote(url);
    };
    environment.parse_package = [this](const fs::path& package, const fs::path& folder,
                                       const std::function<void(GbkView)>&) {
      std::lock_guard lock(mutex);
      parsed.push_back(package);
      parsed_into.push_back(folder);
      return true;
    };
    environment.log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      log.push_back(line);
    };
    // A fixed restart number, so the new launcher's name is always the running name plus 417 (see
    // new_launcher()).
    environment.restart_number = [] { return 417u; };

    // del.dat sits in the temp folder. signing_key stays empty unless a test sets it, and empty
    // means no signature check.
    LauncherFiles files{run_folder, executable, "Postern", platform.temp / "del.dat", signing_key};
    RunSeen seen;
    bool ended = false;
    UpdateRunReports reports;
    reports.entry_started = [&](std::size_t i, std::size_t n, GbkView file) {
      seen.started.push_back(std::to_string(i) + "/" + std::to_string(n) + " " + std::string(file));
    };
    reports.status = [&](GbkView text) { seen.statuses.emplace_back(text); };
    reports.entry_done = [&](std::size_t i, std::size_t n) {
      seen.done.push_back(std::to_string(i) + "/" + std::to_string(n));
    };
    reports.notice = [&](GbkView text) { seen.notices.emplace_back(text); };
    reports.download_progress = [&](const DownloadProgress& p) { seen.progress.push_back(p); };
    reports.ended = [&](const UpdateRunResult& result) {
      seen.result = result;
      ended = true;
    };
    UpdateRun update(loop.poster(), platform, downloader(), files,
                     UpdateRunList{"Game", account_mode, std::move(entries)}, reports, environment);
    // stop_at_once asks the run to stop right after start. The run must still report `ended` for
    // the loop below to finish.
    EXPECT_TRUE(update.start());
    if (stop_at_once) update.stop();
    // Each turn waits for work the run posts and runs it on the test thread. The loop ends only
    // once the `ended` report has set `ended`.
    while (!ended) {
      EXPECT_TRUE(loop.wait_for_post());
      loop.run_posted();
    }
    // Once the end has been reported, the run must no longer count as running.
    EXPECT_FALSE(update.running());
    return seen;
  }

  // True when any collected log line contains `words` as a substring. It reads under the mutex
  // because the log hook writes the same vector.
  bool logged(std::string_view words) {
    std::lock_guard lock(mutex);
    for (const auto& line : log) {
      if (line.find(words) != std::string::npos) return true;
    }
    return false;
  }

  fs::path run_folder;
  fs::path game;
  fs::path executable;
  testing::FakePlatform platform;
  std::optional<testing::FakeDownloader> fake;
  testing::FakeDownloader& downloader() { return *fake; }
  // nullopt turns off the launcher signature check. WithAKeyOnlyASignedLauncherStarts sets it.
  std::optional<Ed25519PublicKey> signing_key;
  bool stop_at_once = false;

  // Guards remote_sizes, log, parsed and parsed_into, which the environment hooks fill.
  std::mutex mutex;
  std::map<std::string, std::int64_t> remote_sizes;
  std::vector<std::string> log;
  std::vector<fs::path> parsed;
  std::vector<fs::path> parsed_into;
};

// ---- the game's files, components and archives: skip, gate and write rules ----

enum class Md5Of { local, local_upper, served, served_upper };

// One row of the file rules: the entry kind, the target's contents before the run, which digest
// the entry carries, the size the server reports, and whether a download is expected.
struct FileCase {
  const char* what;
  UpgradeKind kind;
  const char* local;  // the target's contents before the run; nullptr: missing
  Md5Of md5;
  std::int64_t remote;  // the size the server gives; 0: the served file's
  bool downloads;
};

class FileRules : public UpdateRunTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileRules, SkipGateAndWrite) {
  const FileCase& c = GetParam();
  const std::string served = kServed;
  serve("file.dat", served);
  // Components go under the run folder's Modules/<folder>, while game files go under the game
  // folder.
  const bool component = c.kind == UpgradeKind::module_component;
  const fs::path folder = component ? run_folder / "Modules" / "sub" : game / "Data" / "sub";
  const fs::path target = folder / "file.dat";
  // write() takes a path relative to the sandbox, hence lexically_relative.
  if (c.local != nullptr) write(target.lexically_relative(dir()), c.local);
  std::string md5;
  // A digest of the local contents marks the file as current. A digest of the served contents
  // marks it as out of date, unless the local file already holds the served bytes.
  switch (c.md5) {
    case Md5Of::local:
      md5 = md5_hex(as_bytes(c.local));
      break;
    case Md5Of::local_upper:
      md5 = upper(md5_hex(as_bytes(c.local)));
      break;
    case Md5Of::served:
      md5 = md5_hex(as_bytes(served));
      break;
    case Md5Of::served_upper:
      md5 = upper(md5_hex(as_bytes(served)));
      break;
  }
  // With 0, remote() falls back to the served file's own size: "served contents " is 16 bytes plus
  // 120 's', so 136.
  if (c.remote != 0) remote_sizes["http://files/file.dat"] = c.remote;

  // Folder names arrive in Windows form with backslashes. The component folder "sub\" resolves to
  // run/Modules/sub, and "Data\sub" resolves to run/Game/Data/sub.
  const RunSeen seen =
      run({entry(c.kind, component ? "sub\\" : "Data\\sub", "file.dat", md5, "file.dat")});

  EXPECT_EQ(seen.result.end, UpdateEnd::done) << c.what;
  // Exactly one request, or none at all, per case. A downloaded file must land in the target
  // folder with the served bytes.
  ASSERT_EQ(downloader().requests().size(), c.downloads ? 1u : 0u) << c.what;
  if (c.downloads) {
    EXPECT_EQ(text_of(target), served) << c.what;
    EXPECT_EQ(downloader().requests()[0].folder, folder) << c.what;
  } else if (c.local != nullptr) {
    EXPECT_EQ(text_of(target), c.local) << c.what;
  }
  // No temp.bak may be left in the target folder after the run.
  EXPECT_FALSE(fs::exists(folder / "temp.bak")) << c.what;
  EXPECT_THAT(seen.started, ElementsAre("1/1 file.dat")) << c.what;
  EXPECT_THAT(seen.done, ElementsAre("1/1")) << c.what;
}

// Game files: an upper-case digest still matches; a remote size of 100 is skipped and 101
// downloads, so the size must be more than 100; -1, meaning no size, also skips. Components: a
// lower-case digest is never taken as current, even when the bytes match, and no size gate
// applies.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FileRules,
    ::testing::Values(
        FileCase{"game file current", UpgradeKind::game_file, "old", Md5Of::local, 0, false},
        FileCase{"game file, md5 in upper case, current", UpgradeKind::game_file, "old",
                 Md5Of::local_upper, 0, false},
        FileCase{"game file, server's file of 100 bytes", UpgradeKind::game_file, "old",
                 Md5Of::served, 100, false},
        FileCase{"game file, no size from the server", UpgradeKind::game_file, "old", Md5Of::served,
                 -1, false},
        FileCase{"game file out of date", UpgradeKind::game_file, "old", Md5Of::served, 101, true},
        FileCase{"game file missing, folders made", UpgradeKind::game_file, nullptr, Md5Of::served,
                 0, true},
        FileCase{"component, upper-case md5, current", UpgradeKind::module_component, "old",
                 Md5Of::local_upper, 0, false},
        FileCase{"component, lower-case md5 never matches", UpgradeKind::module_component,
                 kServed.c_str(), Md5Of::served, 0, true},
        FileCase{"component has no size gate", UpgradeKind::module_component, "old",
                 Md5Of::served_upper, 50, true},
        FileCase{"component missing", UpgradeKind::module_component, nullptr, Md5Of::served_upper,
                 0, true}),
    [](const ::testing::TestParamInfo<FileCase>& param) {
      // Cases are named by index, because the `what` texts hold spaces and commas that gtest does
      // not accept in test names.
      return "case" + std::to_string(param.index);
    });

// A current archive is not downloaded but is still extracted, into the folder it sits in (Data).
// The status then names the game folder and the archive.
TEST_F(UpdateRunTest, PatchArchiveIsExtractedAgainWhenCurrent) {
  make_zip(dir() / "served" / "patch.zip", {{"inner/new.txt", "patched"}});
  fs::create_directories(game / "Data");
  fs::copy_file(dir() / "served" / "patch.zip", game / "Data" / "patch.zip");
  // The digest of the local copy, upper-cased below to show that case does not matter for
  // archives.
  const std::string md5 = *md5_file_hex(game / "Data" / "patch.zip");

  const RunSeen seen =
      run({entry(UpgradeKind::patch_archive, "Data", "patch.zip", upper(md5), "patch.zip")});

  EXPECT_THAT(downloader().urls(), IsEmpty());
  EXPECT_EQ(text_of(game / "Data" / "inner" / "new.txt"), "patched");
  // "正在解压:" + the game's folder + "\" + the archive.
  EXPECT_THAT(seen.statuses, ElementsAre(std::string(kUnpackingPrefix) + "Game\\patch.zip"));
}

// With no local archive, the digest differs, so the archive is downloaded and then extracted into
// Data. Here the unpack status names only the archive, with no game folder before it. The last
// progress report must show the full size.
TEST_F(UpdateRunTest, PatchArchiveOutOfDateIsDownloadedThenExtracted) {
  make_zip(dir() / "served" / "patch.zip", {{"new.txt", "patched"}});
  const std::string md5 = *md5_file_hex(dir() / "served" / "patch.zip");

  const RunSeen seen =
      run({entry(UpgradeKind::patch_archive, "Data", "patch.zip", md5, "patch.zip")});

  EXPECT_THAT(downloader().urls(), ElementsAre("http://files/patch.zip"));
  EXPECT_EQ(text_of(game / "Data" / "new.txt"), "patched");
  EXPECT_THAT(seen.statuses, ElementsAre(std::string(kUpdatingPatchStatus),
                                         std::string(kUnpackingPrefix) + "patch.zip"));
  EXPECT_FALSE(seen.progress.empty());
  EXPECT_EQ(seen.progress.back().bytes_done, seen.progress.back().bytes_total);
}

// A size of 100 on the server fails the more-than-100 gate. The archive is neither fetched nor
// extracted, whatever its digest.
TEST_F(UpdateRunTest, PatchArchiveTooSmallOnTheServerIsLeftAlone) {
  make_zip(dir() / "served" / "patch.zip", {{"new.txt", "patched"}});
  remote_sizes["http://files/patch.zip"] = 100;

  run({entry(UpgradeKind::patch_archive, "Data", "patch.zip", "0123", "patch.zip")});

  EXPECT_THAT(downloader().urls(), IsEmpty());
  EXPECT_FALSE(fs::exists(game / "Data" / "new.txt"));
}

// Digests are computed ahead of the steps; what an earlier entry writes is seen by a later one.
TEST_F(UpdateRunTest, LaterEntriesSeeWhatEarlierOnesWrote) {
  // a.dat is out of date ("old a" locally), so the first entry fetches it. patch.zip has no local
  // copy, so it is fetched, and its extraction overwrites "old b" with "contents of b".
  serve("a.dat", kServed + "a");
  make_zip(dir() / "served" / "patch.zip", {{"b.dat", "contents of b"}});
  const std::string md5_a = md5_hex(as_bytes(kServed + "a"));
  const std::string md5_b = md5_hex(as_bytes(std::string_view("contents of b")));
  write("run/Game/a.dat", "old a");
  write("run/Game/b.dat", "old b");
  // 44 entries in all: a.dat, patch.zip, f0 to f39 (each file holds its own name, so each is
  // current), then a.dat and b.dat again. The last two must be judged on what the first two wrote.
  // Otherwise a.dat would be fetched twice, and b.dat, which is not served, would be requested.
  UpgradeList entries;
  // Many current files between, so that the pool is well ahead when the writes happen.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i);
    write("run/Game/" + name, name);
    entries.push_back(entry(UpgradeKind::game_file, "", name, md5_hex(as_bytes(name)), name));
  }
  // Inserted ahead of the 40 current files, so their writes happen while the later digests may
  // already be under way.
  entries.insert(entries.begin(), entry(UpgradeKind::game_file, "", "a.dat", md5_a, "a.dat"));
  entries.insert(entries.begin() + 1,
                 entry(UpgradeKind::patch_archive, "", "patch.zip",
                       *md5_file_hex(dir() / "served" / "patch.zip"), "patch.zip"));
  entries.push_back(entry(UpgradeKind::game_file, "", "a.dat", md5_a, "a.dat"));
  entries.push_back(entry(UpgradeKind::game_file, "", "b.dat", md5_b, "b.dat"));

  const RunSeen seen = run(entries);

  EXPECT_THAT(downloader().urls(), ElementsAre("http://files/a.dat", "http://files/patch.zip"));
  EXPECT_EQ(seen.done.size(), entries.size());
  EXPECT_EQ(seen.started.front(), "1/44 a.dat");
  EXPECT_EQ(seen.started.back(), "44/44 b.dat");
}

// ---- the client package ----

TEST_F(UpdateRunTest, PackageTwelveBytesLargerIsParsedFromDiskWithoutDownload) {
  // The served package is 35 bytes, and the stored one is 35 + 12 = 47. A local package exactly 12
  // bytes larger than the server's is taken as already marked. It is parsed in place, with no
  // download.
  serve("package.exe", "the package, as the server holds it");
  const std::string stored = "the package, as the server holds it" + std::string(12, 'M');
  write("run/Game/client.exe", stored);  // an existing name in another letter case is the one

  // Package entries carry no folder, file or digest. The package goes to the game folder under an
  // existing client name found in any letter case, or under Client.exe when none exists.
  run({entry(UpgradeKind::client_package, "", "", "", "package.exe")}, /*account_mode=*/0);

  EXPECT_THAT(downloader().urls(), IsEmpty());
  EXPECT_THAT(parsed, ElementsAre(game / "client.exe"));
  EXPECT_THAT(parsed_into, ElementsAre(game));
  EXPECT_EQ(text_of(game / "client.exe"), stored);
  EXPECT_FALSE(fs::exists(game / "Client.exe"));
}

// Same size as the server's but no marker, so it is fetched, kPackageMarker's bytes are appended,
// and it is parsed.
TEST_F(UpdateRunTest, PackageOfOtherSizeIsDownloadedMarkedAndParsed) {
  serve("package.exe", "the package");
  write("run/Game/Client.exe", "the package");  // the server's size, but no marker

  const RunSeen seen =
      run({entry(UpgradeKind::client_package, "", "", "", "package.exe")}, /*account_mode=*/0);

  EXPECT_THAT(downloader().urls(), ElementsAre("http://files/package.exe"));
  const std::string marker(kPackageMarker.begin(), kPackageMarker.end());
  EXPECT_EQ(text_of(game / "Client.exe"), "the package" + marker);
  EXPECT_THAT(parsed, ElementsAre(game / "Client.exe"));
  EXPECT_THAT(seen.statuses, ElementsAre(std::string(kUpdatingPackageStatus)));
}

// Three runs in a row on one fixture. Mode 1 keeps a package of the server's size. Mode 3 replaces
// an older one without appending a marker. Mode 4 fetches nothing even though the sizes differ, so
// the download count stays at 1. None of these three runs parses the package.
TEST_F(UpdateRunTest, PackageOnOtherAccountModesIsJudgedByItsSizeAlone) {
  serve("package.exe", "the package");
  write("run/Game/Client.exe", "the package");
  run({entry(UpgradeKind::client_package, "", "", "", "package.exe")}, /*account_mode=*/1);
  EXPECT_THAT(downloader().urls(), IsEmpty());

  write("run/Game/Client.exe", "an older package");
  run({entry(UpgradeKind::client_package, "", "", "", "package.exe")}, /*account_mode=*/3);
  EXPECT_THAT(downloader().urls(), ElementsAre("http://files/package.exe"));
  EXPECT_EQ(text_of(game / "Client.exe"), "the package");

  write("run/Game/Client.exe", "an older package");
  run({entry(UpgradeKind::client_package, "", "", "", "package.exe")}, /*account_mode=*/4);
  EXPECT_EQ(downloader().urls().size(), 1u);
  EXPECT_EQ(text_of(game / "Client.exe"), "an older package");
  EXPECT_THAT(parsed, IsEmpty());
}

// Whether the package is downloaded or kept, the run must leave Client.exe executable. Downloads
// are counted per round because the fixture's downloader keeps its history across rounds.
TEST_F(UpdateRunTest, TheClientPackageIsLeftRunnableAsTheGamesProgram) {
  serve("package.exe", "the package");
  // 11 bytes plus 12 is the marked size that mode 0 accepts without a download.
  const std::string marked = "the package" + std::string(12, 'M');
  struct Case {
    const char* name;
    int account_mode;
    const char* stored;  // nullptr: none yet
    bool downloaded;
  };
  for (const Case& c : {Case{"a loader-path package, downloaded", 0, nullptr, true},
                        Case{"a loader-path package already there", 0, marked.c_str(), false},
                        Case{"a plain package, downloaded", 3, "an older package", true},
                        Case{"a login-hook package already there", 1, "the package", false}}) {
    SCOPED_TRACE(c.name);
    // Starts each round with no package unless the case stores one.
    fs::remove(game / "Client.exe");
    if (c.stored != nullptr) {
      write("run/Game/Client.exe", c.stored);
      // 0644 removes every exec bit, so passing this check depends on the run setting them.
      fs::permissions(game / "Client.exe", fs::perms(0644));
    }
    const std::size_t before = downloader().urls().size();
    run({entry(UpgradeKind::client_package, "", "", "", "package.exe")}, c.account_mode);
    EXPECT_EQ(downloader().urls().size(), before + (c.downloaded ? 1 : 0));
    ASSERT_TRUE(fs::exists(game / "Client.exe"));
    const fs::perms perms = fs::status(game / "Client.exe").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    // Others may run it only where they may read it.
    EXPECT_EQ((perms & fs::perms::others_exec) != fs::perms::none,
              (perms & fs::perms::others_read) != fs::perms::none);
  }
}

// Entries of the kind `other` are still started and counted as done, one by one, but they download
// nothing.
TEST_F(UpdateRunTest, OtherKindsCountAndDoNothing) {
  UpgradeEntry odd = entry(UpgradeKind::other, "", "odd.dat", "", "odd.dat");
  const RunSeen seen = run({odd, odd});
  EXPECT_THAT(seen.started, ElementsAre("1/2 odd.dat", "2/2 odd.dat"));
  EXPECT_THAT(seen.done, ElementsAre("1/2", "2/2"));
  EXPECT_THAT(downloader().urls(), IsEmpty());
  EXPECT_EQ(seen.result.end, UpdateEnd::done);
}

// With no entries the run still ends, with `done`, and never reports a started entry.
TEST_F(UpdateRunTest, EmptyListEndsAtOnce) {
  const RunSeen seen = run({});
  EXPECT_EQ(seen.result.end, UpdateEnd::done);
  EXPECT_THAT(seen.started, IsEmpty());
}

// ---- names from outside ----

TEST_F(UpdateRunTest, NamesThatLeaveTheirFolderAreSkippedAndLogged) {
  // The six refused entries are: a folder climbing out with "..\..", a file climbing out, a rooted
  // "/abs", a drive path on a patch archive, a full path as a server-list component folder, and a
  // component file "..\file.dat". The last three are accepted, which accounts for the 3 requests.
  serve("file.dat", kServed);
  const std::string md5 = md5_hex(as_bytes(kServed));
  // A sibling of the run folder in the sandbox. No refused entry may create it.
  const fs::path outside = dir() / "outside";
  const RunSeen seen = run({
      entry(UpgradeKind::game_file, "..\\..\\outside", "file.dat", md5, "file.dat"),
      entry(UpgradeKind::game_file, "Data", "..\\..\\..\\outside\\file.dat", md5, "file.dat"),
      entry(UpgradeKind::game_file, "/abs", "file.dat", md5, "file.dat"),
      entry(UpgradeKind::patch_archive, "C:\\Windows", "file.dat", md5, "file.dat"),
      entry(UpgradeKind::module_component, (outside / "").string(), "file.dat", upper(md5),
            "file.dat"),
      entry(UpgradeKind::module_component, "sub\\", "..\\file.dat", upper(md5), "file.dat"),
      // A component folder from a server list is a name below the run folder's Modules.
      entry(UpgradeKind::module_component, "plug\\", "file.dat", upper(md5), "file.dat"),
      // The launch names its components' folder itself, as a full path.
      entry(UpgradeKind::module_component, (dir() / "modules" / "").string(), "file.dat",
            upper(md5), "file.dat", UpgradeSource::launch),
      // A GBK name becomes the UTF-8 file name.
      entry(UpgradeKind::game_file, "\xCA\xFD\xBE\xDD", "file.dat", md5, "file.dat"),
  });
  EXPECT_EQ(seen.result.end, UpdateEnd::done);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(run_folder / "file.dat"));
  EXPECT_EQ(downloader().requests().size(), 3u);
  EXPECT_TRUE(fs::exists(run_folder / "Modules" / "plug" / "file.dat"));
  // A component entry from the launch is written to the full folder path it names.
  EXPECT_TRUE(fs::exists(dir() / "modules" / "file.dat"));
  // The GBK-encoded folder name appears on disk as its UTF-8 form.
  EXPECT_TRUE(fs::exists(game / path_from_utf8("数据") / "file.dat"));
  // log is filled by the log hook, so it is read under the same mutex.
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count_if(
                log.begin(), log.end(),
                [](const std::string& line) { return line.find("refused") != std::string::npos; }),
            6);
}

// ---- the launcher ----

class SelfUpdateTest : public UpdateRunTest {
 protected:
  // Every launcher test serves after.dat, so an entry placed after the launcher shows whether the
  // run went on.
  void SetUp() override {
    UpdateRunTest::SetUp();
    serve("after.dat", kAfter);
  }
  // With no local after.dat, this entry always downloads whenever the run reaches it.
  UpgradeEntry after() {
    return entry(UpgradeKind::game_file, "", "after.dat", md5_hex(as_bytes(kAfter)), "after.dat");
  }
  // In these tests a digest of "111" makes the run replace even an identical launcher, downloading
  // it with no digest check. Any other digest is checked against the download.
  UpgradeEntry launcher_entry(std::string md5) {
    return entry(UpgradeKind::launcher, "", "", std::move(md5), "postern-new",
                 UpgradeSource::launcher);
  }
  // The running launcher's name with the restart number 417 appended, in the run folder.
  fs::path new_launcher() const { return run_folder / "postern417"; }
  // The launcher is still the one that runs, and nothing of a new one is left.
  void expect_launcher_stays() {
    EXPECT_EQ(text_of(executable), "the running launcher");
    EXPECT_FALSE(fs::exists(new_launcher()));
    EXPECT_FALSE(fs::exists(run_folder / "temp.bak"));
    EXPECT_FALSE(fs::exists(platform.temp / "del.dat"));
    EXPECT_EQ(platform.shortcuts.count("Postern"), 1u);
  }
};

// A forced update ends the run with `restart` and starts postern417 with mode 0755. It writes the
// old executable's path into del.dat and removes the "Postern" shortcut. The running launcher is
// left on disk, and no later entry is started or done.
TEST_F(SelfUpdateTest, ForcedUpdateReplacesEvenACurrentLauncher) {
  serve("postern-new", "the running launcher");
  const RunSeen seen = run({launcher_entry("111"), after()});

  EXPECT_EQ(seen.result.end, UpdateEnd::restart);
  EXPECT_THAT(platform.started, ElementsAre(new_launcher()));
  EXPECT_EQ(text_of(new_launcher()), "the running launcher");
  EXPECT_EQ(fs::status(new_launcher()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(text_of(platform.temp / "del.dat"), executable.string());
  EXPECT_EQ(platform.shortcuts.count("Postern"), 0u);
  // The entries after it are not processed; the running launcher is left for the next start.
  EXPECT_THAT(downloader().urls(), ElementsAre("http://files/postern-new"));
  EXPECT_FALSE(downloader().requests()[0].md5);
  EXPECT_THAT(seen.done, IsEmpty());
  EXPECT_TRUE(fs::exists(executable));
  EXPECT_THAT(seen.statuses, ElementsAre(std::string(kUpdatingLauncherStatus)));
}

// Three runs on one fixture. The served launcher is 6000 bytes of 'n', whose digest is `fits`.
TEST_F(SelfUpdateTest, CheckedUpdateRunsOnlyWhenNeededAndWhenItsDigestFits) {
  serve("postern-new", std::string(6000, 'n'));
  const std::string fits = md5_hex(as_bytes(std::string(6000, 'n')));

  // Current: nothing is downloaded.
  const std::string current = md5_hex(as_bytes(std::string_view("the running launcher")));
  // An upper-case digest of the running launcher counts as current, so nothing is fetched.
  run({launcher_entry(upper(current))});
  EXPECT_THAT(downloader().urls(), IsEmpty());

  // A launcher of 5,000 bytes or less on the server is none.
  remote_sizes["http://files/postern-new"] = 5000;
  run({launcher_entry(fits)});
  EXPECT_THAT(downloader().urls(), IsEmpty());
  // Back to the served size of 6000, which passes the gate.
  remote_sizes.clear();

  // Out of date and the digest fits: restart.
  const RunSeen seen = run({launcher_entry(upper(fits)), after()});
  EXPECT_EQ(seen.result.end, UpdateEnd::restart);
  EXPECT_THAT(platform.started, ElementsAre(new_launcher()));
}

// A downloaded launcher whose digest does not fit is not kept. A notice is shown and the run goes
// on with after.dat, ending `done`.
TEST_F(SelfUpdateTest, DigestMismatchLeavesTheLauncherAndGoesOn) {
  serve("postern-new", std::string(6000, 'x'));
  const RunSeen seen =
      run({launcher_entry(md5_hex(as_bytes(std::string_view("something else")))), after()});

  EXPECT_EQ(seen.result.end, UpdateEnd::done);
  EXPECT_THAT(platform.started, IsEmpty());
  expect_launcher_stays();
  EXPECT_THAT(seen.notices, ElementsAre(std::string(kLauncherCheckFailedNotice)));
  EXPECT_THAT(downloader().urls(),
              ElementsAre("http://files/postern-new", "http://files/after.dat"));
  EXPECT_THAT(seen.done, ElementsAre("1/2", "2/2"));
}

// When the new launcher fails to start, it is removed, the old one and its shortcut stay, a notice
// is shown, and the remaining entries run.
TEST_F(SelfUpdateTest, NewLauncherThatDoesNotStartLeavesEverythingInPlace) {
  serve("postern-new", "the new launcher");
  platform.start_succeeds = false;
  const RunSeen seen = run({launcher_entry("111"), after()});

  EXPECT_EQ(seen.result.end, UpdateEnd::done);
  EXPECT_THAT(platform.started, ElementsAre(new_launcher()));
  expect_launcher_stays();
  EXPECT_THAT(seen.notices, ElementsAre(std::string(kLauncherStartFailedNotice)));
  EXPECT_THAT(seen.done, ElementsAre("1/2", "2/2"));
}

// A shortcut that already points at the new launcher is not removed.
TEST_F(SelfUpdateTest, ShortcutTheNewLauncherMadeStays) {
  serve("postern-new", "the new launcher");
  platform.shortcuts["Postern"] = new_launcher();
  run({launcher_entry("111")});
  EXPECT_EQ(platform.shortcuts.at("Postern"), new_launcher());
}

// The number goes before the extension, and the extension comes out in lower case: "Launcher.EXE"
// with 999 gives "Launcher999.exe". A name with no extension just gets the number appended.
TEST_F(SelfUpdateTest, RestartNameFollowsTheOwnName) {
  EXPECT_EQ(launcher_restart_path("/opt/x/postern", 417), "/opt/x/postern417");
  EXPECT_EQ(launcher_restart_path("/opt/x/Launcher.exe", 5), "/opt/x/Launcher5.exe");
  EXPECT_EQ(launcher_restart_path("/opt/x/Launcher.EXE", 999), "/opt/x/Launcher999.exe");
}

// An Ed25519 key pair made for the test, and signatures with it.
class Signer {
 public:
  // Generates a fresh Ed25519 key pair through an OpenSSL key context. Each Signer holds its own
  // key, so Signer() below signs with another key.
  Signer() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(context.get()), 1);
    EXPECT_EQ(EVP_PKEY_keygen(context.get(), &made), 1);
    key_.reset(made);
  }
  // Copies the raw public key into the fixed-size key type. The length is checked through the
  // return code only.
  Ed25519PublicKey public_key() const {
    Ed25519PublicKey key{};
    std::size_t length = key.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), key.data(), &length), 1);
    return key;
  }
  // Ed25519 signs the message itself in one shot, so DigestSignInit takes no digest. The signature
  // is 64 bytes.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    EXPECT_EQ(
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()),
        1);
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

// With a key set, even a forced update must be signed. The signature is served next to the
// launcher as "postern-new.sig". A missing signature, a signature over other bytes, or one made by
// another key all leave the old launcher and end `done`. Only the right signature leads to
// `restart`.
TEST_F(SelfUpdateTest, WithAKeyOnlyASignedLauncherStarts) {
  const Signer signer;
  signing_key = signer.public_key();
  serve("postern-new", "the new launcher");

  // No signature at all.
  RunSeen seen = run({launcher_entry("111")});
  EXPECT_EQ(seen.result.end, UpdateEnd::done);
  EXPECT_THAT(seen.notices, ElementsAre(std::string(kLauncherCheckFailedNotice)));
  expect_launcher_stays();

  // A signature of other bytes, and one by another key.
  serve("postern-new.sig", signer.sign("other bytes"));
  seen = run({launcher_entry("111")});
  EXPECT_EQ(seen.result.end, UpdateEnd::done);
  serve("postern-new.sig", Signer().sign("the new launcher"));
  seen = run({launcher_entry("111")});
  EXPECT_EQ(seen.result.end, UpdateEnd::done);
  EXPECT_THAT(platform.started, IsEmpty());
  expect_launcher_stays();

  // The right one.
  serve("postern-new.sig", signer.sign("the new launcher"));
  seen = run({launcher_entry("111")});
  EXPECT_EQ(seen.result.end, UpdateEnd::restart);
  EXPECT_THAT(platform.started, ElementsAre(new_launcher()));
  EXPECT_EQ(text_of(new_launcher()), "the new launcher");
  EXPECT_FALSE(fs::exists(run_folder / "temp.bak"));
}

// 64 hex characters give 32 key bytes, and "aa" is 0xAA. 63 characters, or non-hex characters,
// give no key.
TEST(Ed25519Key, HexForm) {
  const auto key = ed25519_key_from_hex(std::string(64, 'a'));
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)[0], 0xAA);
  EXPECT_FALSE(ed25519_key_from_hex(std::string(63, 'a')));
  EXPECT_FALSE(ed25519_key_from_hex(std::string(62, 'a') + "zz"));
}

// ---- ends ----

TEST_F(UpdateRunTest, DownloadThatFailsEveryWayEndsTheRunWithItsMessage) {
  // A failing download ends the whole run with the downloader's message. b.dat is never requested,
  // and no partial a.dat is left. The digest "00" makes both files out of date.
  serve("a.dat", kServed);
  serve("b.dat", kServed);
  downloader().failing.insert("http://files/a.dat");
  downloader().failure_message = DownloadMessage::old_system_failed;
  const RunSeen seen = run({entry(UpgradeKind::game_file, "", "a.dat", "00", "a.dat"),
                            entry(UpgradeKind::game_file, "", "b.dat", "00", "b.dat")});
  EXPECT_EQ(seen.result.end, UpdateEnd::download_message);
  EXPECT_EQ(seen.result.message, DownloadMessage::old_system_failed);
  EXPECT_THAT(downloader().urls(), ElementsAre("http://files/a.dat"));
  EXPECT_FALSE(fs::exists(game / "a.dat"));
}

TEST_F(UpdateRunTest, StopEndsTheRunAfterTheStepUnderWay) {
  // The pause after each entry lasts until the stop.
  Clock waits_for_stop;
  // Waits on a stop-aware condition variable whose predicate is always false, so only a stop
  // request ends the wait. It then returns false.
  waits_for_stop.sleep_fn = [](std::chrono::nanoseconds, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return false;
  };
  // The stop comes before the first pause has begun. The run must end `stopped` without starting
  // all three entries.
  stop_at_once = true;
  UpgradeEntry odd = entry(UpgradeKind::other, "", "odd", "", "odd");
  const RunSeen seen = run({odd, odd, odd}, 0, waits_for_stop);
  EXPECT_EQ(seen.result.end, UpdateEnd::stopped);
  EXPECT_LT(seen.started.size(), 3u);
}

// ---- the copy a run works on ----

TEST(TakeUpgradeList, EntriesOfAnotherGameWait) {
  // Only entries for "Game", or with no game (the launcher entry), are taken, in their original
  // order. The "Other" entry is not in the copy.
  UpgradeEntry mine = entry(UpgradeKind::game_file, "", "a", "", "a");
  UpgradeEntry other = mine;
  other.game = "Other";
  UpgradeEntry self = entry(UpgradeKind::launcher, "", "", "111", "l", UpgradeSource::launcher);
  self.game.clear();
  const UpdateRunList taken = take_upgrade_list({other, self, mine}, "Game", 2);
  EXPECT_EQ(taken.game_folder, "Game");
  EXPECT_EQ(taken.account_mode, 2);
  EXPECT_THAT(taken.entries, ElementsAre(self, mine));
}

}  // namespace
}  // namespace postern
