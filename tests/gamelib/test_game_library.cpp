// The wrappers of the game libraries against the probe library (probe_library.cpp) and against
// files that are no library: loading, calls that cannot reach a library, callbacks posted from the
// library's thread, copies of what they carry, and callbacks that come after the wrapper is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gamelib/dynamic_library.h"
#include "gamelib/game_library.h"
#include "support/fake_ui.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using testing::FakeLoopService;

const Bytes kStartRecord(kGameStartRecordSize, 0);
const Bytes kRegistrationRecord(kRegistrationRecordSize, 0);

// The probe's own controls, reached through the same loaded library as the wrapper's calls.
class Probe {
 public:
  explicit Probe(const fs::path& file) : library_(DynamicLibrary::load(file)) {
    EXPECT_TRUE(library_.loaded()) << library_.problem();
  }
  int calls(const char* entry) const {
    return library_.function<std::int32_t (*)(const char*)>("ProbeCalls")(entry);
  }
  void fire_progress(std::int32_t percent) const {
    library_.function<void (*)(std::int32_t)>("ProbeFireProgress")(percent);
  }
  void fire_done(std::int32_t value) const {
    library_.function<void (*)(std::int32_t)>("ProbeFireDone")(value);
  }
  void fire_game_event(std::int32_t a, std::int32_t b, const char* text, std::int32_t d) const {
    library_.function<void (*)(std::int32_t, std::int32_t, const char*, std::int32_t)>(
        "ProbeFireGameEvent")(a, b, text, d);
  }
  void fire_decoded(std::int32_t kind, std::uint32_t low, std::uint32_t high,
                    std::string_view data) const {
    library_
        .function<void (*)(std::int32_t, std::uint32_t, std::uint32_t, const char*, std::int32_t)>(
            "ProbeFireDecoded")(kind, low, high, data.data(),
                                static_cast<std::int32_t>(data.size()));
  }

 private:
  DynamicLibrary library_;
};

class GameLibraryTest : public testing::Sandbox {
 protected:
  fs::path library_file() const { return dir() / "Modules" / "RizIzaravedu.dll"; }

  // Copies the built probe into the sandbox's Modules/, as an update would bring a library.
  fs::path install_probe() {
    fs::create_directories(library_file().parent_path());
    fs::copy_file(POSTERN_GAMELIB_PROBE, library_file(), fs::copy_options::overwrite_existing);
    return library_file();
  }

  FakeLoopService ui;
};

TEST_F(GameLibraryTest, LoadsOnTheFirstCallThatFindsTheLibrary) {
  GameInterfaceLibrary library(library_file(), ui.poster());

  const auto before =
      library.init_game("key", "/games/a/", "/games/a/Client.exe", "/games/a/Client.dat", 0, 1);
  EXPECT_EQ(before.status, GameCallStatus::not_loaded);
  EXPECT_EQ(before.value, 0);
  EXPECT_FALSE(library.problem().empty());

  const Probe probe(install_probe());
  const auto after =
      library.init_game("key", "/games/a/", "/games/a/Client.exe", "/games/a/Client.dat", 0, 1);
  EXPECT_EQ(after.status, GameCallStatus::called);
  EXPECT_EQ(after.value, 42);
  EXPECT_TRUE(library.problem().empty());
  EXPECT_EQ(probe.calls("InitGame"), 1);
}

// The library's folder and file are found whatever their letter case, as on Windows.
TEST_F(GameLibraryTest, FindsTheLibraryInAnotherLetterCase) {
  const fs::path lower = dir() / "modules" / "rizizaravedu.dll";
  fs::create_directories(lower.parent_path());
  fs::copy_file(POSTERN_GAMELIB_PROBE, lower);
  const Probe probe(lower);

  GameInterfaceLibrary library(library_file(), ui.poster());
  const auto result =
      library.init_game("key", "/games/a/", "/games/a/Client.exe", "/games/a/Client.dat", 0, 1);
  EXPECT_EQ(result.status, GameCallStatus::called) << library.problem();
  EXPECT_EQ(probe.calls("InitGame"), 1);
}

// Every call of both wrappers fails the same way when the file is no library it can load, and
// nothing is ever posted.
TEST_F(GameLibraryTest, FilesThatAreNoLibraryFailEveryCall) {
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: no file; "/": a folder in its place
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"text", std::string("this is not a library\n")},
      {"empty", std::string()},
      {"elf header only", std::string("\x7F"
                                      "ELF\x02\x01\x01",
                                      7) +
                              std::string(57, '\0')},
      {"folder", std::string("/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir() / c.name / "RizIzaravedu.dll";
    fs::create_directories(file.parent_path());
    if (c.contents == "/") {
      fs::create_directories(file);
    } else if (c.contents) {
      write(fs::relative(file, dir()), *c.contents);
    }
    GameInterfaceLibrary library(file, ui.poster());
    EXPECT_EQ(library.init_game("k", "/g/", "/g/Client.exe", "/g/Client.dat", 0, 1).status,
              GameCallStatus::not_loaded);
    EXPECT_EQ(library.unpack_game(
                  1, [](std::int32_t) {}, [](std::int32_t) {}),
              GameCallStatus::not_loaded);
    EXPECT_EQ(library.start_game(1, kStartRecord, [](const GameEvent&) {}).status,
              GameCallStatus::not_loaded);
    EXPECT_EQ(library.register_account(kRegistrationRecord).status, GameCallStatus::not_loaded);
    EXPECT_EQ(library.change_password("a", "b", "c").status, GameCallStatus::not_loaded);
    EXPECT_EQ(library.forgot_password("a", "b", "c", "d", "e", "f").status,
              GameCallStatus::not_loaded);
    EXPECT_EQ(library.decode_message_stream(as_bytes("#x!"), [](const DecodedReply&) {}).status,
              GameCallStatus::not_loaded);
    const std::array<RegionCorner, 1> corners{{{1, 2}}};
    EXPECT_EQ(library.random_code(corners).status, GameCallStatus::not_loaded);
    EXPECT_FALSE(library.problem().empty());

    LoginHookLibrary hook(file, ui.poster());
    EXPECT_EQ(hook.init("127.0.0.1", 7000, [](const HookReply&) {}).status,
              GameCallStatus::not_loaded);
    EXPECT_EQ(hook.hook_process_msg_begin("a", HookRequestKind::registration).status,
              GameCallStatus::not_loaded);
    EXPECT_EQ(hook.uninit(), GameCallStatus::not_loaded);
  }
  EXPECT_EQ(ui.total_posts(), 0u);
}

// A relative path is never handed to the loader, which would look for it from the current
// folder or along the system's library path, even when it names a real library from here.
TEST_F(GameLibraryTest, LoadsOnlyByAbsolutePath) {
  // From the library's own folder: on Windows the temporary folder may be on another drive than
  // the test's working folder, with no relative path between them.
  const fs::path installed = install_probe();
  const testing::ScopedCurrentFolder in_folder(installed.parent_path());
  const fs::path relative = installed.filename();
  ASSERT_TRUE(relative.is_relative());
  ASSERT_TRUE(fs::exists(relative));

  GameInterfaceLibrary library(relative, ui.poster());
  EXPECT_EQ(library.init_game("k", "/g/", "/g/Client.exe", "/g/Client.dat", 0, 1).status,
            GameCallStatus::not_loaded);
  EXPECT_NE(library.problem().find("absolute"), std::string::npos) << library.problem();
}

TEST_F(GameLibraryTest, AMissingEntryPointFailsOnlyItsCall) {
  const Probe probe(install_probe());
  GameInterfaceLibrary library(library_file(), ui.poster());

  EXPECT_EQ(library.forgot_password("a", "b", "c", "d", "e", "f").status,
            GameCallStatus::no_entry_point);
  EXPECT_NE(library.problem().find("ForgotPassword"), std::string::npos) << library.problem();
  const std::array<RegionCorner, 2> corners{{{1, 2}, {3, 4}}};
  const auto code = library.random_code(corners);
  EXPECT_EQ(code.status, GameCallStatus::no_entry_point);
  EXPECT_TRUE(code.value.payload.empty());

  EXPECT_EQ(library.init_game("k", "/g/", "/g/Client.exe", "/g/Client.dat", 0, 1).status,
            GameCallStatus::called);
  EXPECT_TRUE(library.problem().empty());

  // The probe has none of the login-hook library's entry points.
  LoginHookLibrary hook(library_file(), ui.poster());
  EXPECT_EQ(hook.init("127.0.0.1", 7000, [](const HookReply&) { FAIL(); }).status,
            GameCallStatus::no_entry_point);
  EXPECT_EQ(hook.hook_process_msg_begin("a", HookRequestKind::recovery).status,
            GameCallStatus::no_entry_point);
  EXPECT_EQ(hook.uninit(), GameCallStatus::no_entry_point);
  EXPECT_EQ(ui.total_posts(), 0u);
}

TEST_F(GameLibraryTest, CallbacksFromTheLibrarysThreadRunOnTheUiThreadLater) {
  const Probe probe(install_probe());
  GameInterfaceLibrary library(library_file(), ui.poster());
  std::vector<std::int32_t> progress;
  std::optional<std::int32_t> done;
  std::vector<std::thread::id> ran_on;
  ASSERT_EQ(library.unpack_game(
                42,
                [&](std::int32_t percent) {
                  progress.push_back(percent);
                  ran_on.push_back(std::this_thread::get_id());
                },
                [&](std::int32_t value) {
                  done = value;
                  ran_on.push_back(std::this_thread::get_id());
                }),
            GameCallStatus::called);

  probe.fire_progress(40);  // each from a thread of the library's, ended before it returns
  probe.fire_progress(100);
  probe.fire_done(1);
  EXPECT_TRUE(progress.empty());
  EXPECT_FALSE(done);
  EXPECT_EQ(ui.pending_posts(), 3u);

  EXPECT_EQ(ui.run_posted(), 3u);
  EXPECT_EQ(progress, (std::vector<std::int32_t>{40, 100}));
  EXPECT_EQ(done, 1);
  for (const auto& thread : ran_on) EXPECT_EQ(thread, std::this_thread::get_id());
}

// The library frees what it passed as soon as its callback returns; the C++ callbacks get
// copies (the address sanitizer would report a read of the freed bytes).
TEST_F(GameLibraryTest, CallbacksCarryCopiesOfTheirData) {
  const Probe probe(install_probe());
  GameInterfaceLibrary library(library_file(), ui.poster());

  std::vector<GameEvent> events;
  const auto started = library.start_game(42, kStartRecord,
                                          [&](const GameEvent& event) { events.push_back(event); });
  ASSERT_EQ(started.status, GameCallStatus::called);
  EXPECT_EQ(started.value, kStartGameWaitMs);  // the probe answers with the wait it was given
  probe.fire_game_event(1, -3, "\xD3\xCE\xCF\xB7", 4711);  // "游戏"
  ui.run_posted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value1, 1);
  EXPECT_EQ(events[0].value2, -3);
  EXPECT_EQ(events[0].text, "\xD3\xCE\xCF\xB7");
  EXPECT_EQ(events[0].value4, 4711);

  std::vector<DecodedReply> replies;
  ASSERT_EQ(library
                .decode_message_stream(as_bytes("#anything!"),
                                       [&](const DecodedReply& reply) { replies.push_back(reply); })
                .status,
            GameCallStatus::called);
  struct Case {
    std::uint32_t low;
    std::uint32_t high;
    std::int64_t code;
  };
  const Case codes[] = {
      {0, 0, 0},
      {5, 0, 5},
      {0xFFFFFFFEu, 0xFFFFFFFFu, -2},
      {0, 1, 4294967296LL},
      {0xFFFFFFFFu, 0x7FFFFFFFu, INT64_MAX},
      {0, 0x80000000u, INT64_MIN},
  };
  for (const Case& c : codes) probe.fire_decoded(4, c.low, c.high, std::string_view("pw\0x", 4));
  ui.run_posted();
  ASSERT_EQ(replies.size(), std::size(codes));
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[i].kind, 4);
    EXPECT_EQ(replies[i].code, codes[i].code);
    EXPECT_EQ(replies[i].data, to_bytes(std::string_view("pw\0x", 4)));
  }
}

TEST_F(GameLibraryTest, CallbacksAfterTheWrapperIsGoneAreDropped) {
  const Probe probe(install_probe());
  int old_calls = 0;
  {
    GameInterfaceLibrary library(library_file(), ui.poster());
    ASSERT_EQ(library.unpack_game(
                  42, [&](std::int32_t) { ++old_calls; }, [&](std::int32_t) { ++old_calls; }),
              GameCallStatus::called);
    probe.fire_progress(10);  // queued while the wrapper lives, due after it has gone
    EXPECT_EQ(ui.pending_posts(), 1u);
  }
  ui.run_posted();
  EXPECT_EQ(old_calls, 0);

  const std::size_t posts = ui.total_posts();
  probe.fire_progress(20);  // no wrapper at all
  probe.fire_done(1);
  EXPECT_EQ(ui.total_posts(), posts);

  // A new wrapper is the receiver from now on; the old callbacks stay gone.
  GameInterfaceLibrary library(library_file(), ui.poster());
  std::vector<std::int32_t> progress;
  ASSERT_EQ(
      library.unpack_game(
          42, [&](std::int32_t percent) { progress.push_back(percent); }, [](std::int32_t) {}),
      GameCallStatus::called);
  probe.fire_progress(30);
  ui.run_posted();
  EXPECT_EQ(progress, (std::vector<std::int32_t>{30}));
  EXPECT_EQ(old_calls, 0);
}

TEST_F(GameLibraryTest, OutputBuffersGiveThePayloadUpToTheFirstZeroByteAndTheWholeBuffer) {
  const Probe probe(install_probe());
  GameInterfaceLibrary library(library_file(), ui.poster());

  // A buffer filled to its end: all of it, and not a byte more.
  const auto full = library.register_account(kRegistrationRecord);
  ASSERT_EQ(full.status, GameCallStatus::called);
  EXPECT_EQ(full.value.result, static_cast<std::int32_t>(kGameOutputBufferSize));
  EXPECT_EQ(full.value.payload, Bytes(kGameOutputBufferSize, 'R'));

  const auto cut = library.change_password("a", "b", "c");
  ASSERT_EQ(cut.status, GameCallStatus::called);
  EXPECT_EQ(cut.value.result, static_cast<std::int32_t>(kGameOutputBufferSize));
  EXPECT_EQ(cut.value.payload, to_bytes("abc"));
  // The whole buffer is kept too: what the library wrote after its zero byte, then zeros.
  Bytes whole(kGameOutputBufferSize, 0);
  std::copy_n("abc\0def", 7, whole.begin());
  EXPECT_EQ(cut.value.buffer, whole);
  EXPECT_EQ(full.value.buffer, full.value.payload);
}

// The library reads its records at their fixed sizes: a record of another size never reaches it.
TEST_F(GameLibraryTest, RecordsOfTheWrongSizeNeverReachTheLibrary) {
  const Probe probe(install_probe());
  GameInterfaceLibrary library(library_file(), ui.poster());
  for (const std::size_t size : {std::size_t{0}, kRegistrationRecordHeadSize,
                                 kRegistrationRecordSize - 1, kRegistrationRecordSize + 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(library.register_account(Bytes(size, 0)).status, GameCallStatus::bad_argument);
  }
  for (const std::size_t size :
       {std::size_t{0}, kGameStartRecordSize - 1, kGameStartRecordSize + 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(library.start_game(42, Bytes(size, 0), [](const GameEvent&) {}).status,
              GameCallStatus::bad_argument);
  }
  EXPECT_EQ(probe.calls("RegisterAccount"), 0);
  EXPECT_EQ(probe.calls("StartGame"), 0);
}

}  // namespace
}  // namespace postern
