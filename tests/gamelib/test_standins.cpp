// Our stand-in game libraries, loaded through the wrappers from a Modules/ folder of the test's
// own, as the launcher loads them: the game calls with their checks and knobs, a stand-in client
// started as a child of this process, the account payloads and replies in the launcher's own login
// format, and the login-hook stand-in's answers.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "account/account_record.h"
#include "account/login_codec.h"
#include "base/text_codecs.h"
#include "gamelib/game_library.h"
#include "gamelib/process_facts.h"
#include "interface_standin.h"
#include "launch/client_records.h"
#include "login_hook_standin.h"
#include "standin_support.h"
#include "support/client_start.h"
#include "support/fake_ui.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using standin::read_calls;
using standin::RecordedCall;
using testing::FakeLoopService;
using testing::pump_until;

// The wrapper's sizes are the records' own.
static_assert(kGameStartRecordSize == kBoxStartRecordSize);
// Registration records are the account code's records, so a size mismatch here fails the build
// instead of every record from AccountRecord being turned away by register_account as
// bad_argument.
static_assert(kRegistrationRecordSize == kAccountRecordSize);
// The head size must also agree with the account record's first part.
static_assert(kRegistrationRecordHeadSize == kAccountRecordFirstPartSize);

// Each test gets both libraries copied into its own Modules/ folder under the names the wrappers
// are given. Each library logs its calls to a file beside itself named after it plus ".calls".
class StandinTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    // The base setup runs before anything is created under dir().
    Sandbox::SetUp();
    fs::create_directories(dir() / "Modules");
    // copy_file with default options fails if the target already exists, so this relies on each
    // test starting from an empty sandbox.
    fs::copy_file(POSTERN_INTERFACE_STANDIN, interface_file());
    fs::copy_file(POSTERN_LOGIN_HOOK_STANDIN, hook_file());
    // An absolute folder ending in a slash, which InitGame requires; the "folder without its
    // slash" case below is refused.
    game_folder = (dir() / "GameA").string() + "/";
  }

  fs::path interface_file() const { return dir() / "Modules" / "RizIzaravedu.dll"; }
  fs::path hook_file() const { return dir() / "Modules" / "gxxvornlog.dll"; }
  std::vector<RecordedCall> interface_calls() const {
    // The recorded calls come back in the order the library made them, so back() is the most
    // recent call.
    return read_calls(interface_file().string() + ".calls");
  }

  // The tests' client (support/client_start.h) as the game folder's Client.exe.
  void install_client(const fs::path& folder = "GameA") {
    // The folder is relative to the sandbox; the Chinese-name test passes its own folder instead
    // of GameA.
    fs::create_directories(dir() / folder);
    fs::copy_file(POSTERN_TEST_CLIENT, dir() / folder / "Client.exe");
  }
  // Replaces the whole knob file in the game folder, one name=value per line; for example
  // "init_game=0" makes InitGame return 0 even for good arguments.
  void set_knobs(std::string_view knobs) { write("GameA/standin-knobs.txt", knobs); }

  // Uses window 77 and process id 4242 so the recorded arguments can be checked against them.
  // EXPECT rather than ASSERT lets the handle be returned even when the call fails.
  GameHandle init_game(GameInterfaceLibrary& library) {
    const auto handle = library.init_game("operator-key", game_folder, game_folder + "Client.exe",
                                          game_folder + "Client.dat", 77, 4242);
    EXPECT_EQ(handle.status, GameCallStatus::called) << library.problem();
    return handle.value;
  }

  // Every field passes StartGame's checks. StartGameRefusesABadRecordOrGame spoils one field at a
  // time. game_folder is the bare name matching the last part of the folder given to init_game.
  static BoxStartRecord good_record() {
    BoxStartRecord record;
    record.game_folder = "GameA";
    record.address = "127.0.0.1";
    record.port = 7000;
    record.address2 = "127.0.0.2";
    record.port2 = 7001;
    record.width = 1024;
    record.height = 768;
    record.window_mode = true;
    return record;
  }

  FakeLoopService ui;
  std::string game_folder;
};

TEST_F(StandinTest, InitGameChecksItsArguments) {
  GameInterfaceLibrary library(interface_file(), ui.poster());
  const std::string f = game_folder;
  struct Case {
    const char* name;
    std::string key, folder, program, data;
    bool good;
  };
  // Each bad case breaks one rule: the folder must be absolute and end in a slash, the program
  // must sit directly in the folder, and the data file must also be in it. "program is its parent"
  // resolves to the sandbox itself, which is outside the folder.
  const Case cases[] = {
      {"good", "k", f, f + "Client.exe", f + "Client.dat", true},
      {"empty key", "", f, f + "Client.exe", f + "Client.dat", false},
      {"folder without its slash", "k", f.substr(0, f.size() - 1), f + "Client.exe",
       f + "Client.dat", false},
      {"relative folder", "k", "GameA/", "GameA/Client.exe", "GameA/Client.dat", false},
      {"program elsewhere", "k", f, "/usr/bin/Client.exe", f + "Client.dat", false},
      {"program in a sub-folder", "k", f, f + "Data/Client.exe", f + "Client.dat", false},
      {"program is the folder", "k", f, f, f + "Client.dat", false},
      {"program is its parent", "k", f, f + "..", f + "Client.dat", false},
      {"data elsewhere", "k", f, f + "Client.exe", "/tmp/Client.dat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto handle = library.init_game(c.key, c.folder, c.program, c.data, 0, 1);
    // The library was found, so the wrapper reports called even for refused arguments. The
    // library's verdict is only in the value: a positive handle means accepted, and anything else
    // means refused.
    ASSERT_EQ(handle.status, GameCallStatus::called);
    EXPECT_EQ(handle.value > 0, c.good) << handle.value;
  }

  // The launcher's values arrive as it gave them, and each game gets its own handle.
  const GameHandle first = init_game(library);
  // Identical arguments still give a new handle, so two games started from one folder are kept
  // apart.
  const GameHandle second = init_game(library);
  EXPECT_GT(first, 0);
  EXPECT_NE(first, second);
  const auto calls = interface_calls();
  ASSERT_FALSE(calls.empty());
  // The last entry is the second init_game, because the calls are appended in order.
  const RecordedCall& last = calls.back();
  EXPECT_EQ(last.name, "InitGame");
  EXPECT_EQ(last.arguments.at("key"), "operator-key");
  EXPECT_EQ(last.arguments.at("folder"), game_folder);
  EXPECT_EQ(last.arguments.at("program"), game_folder + "Client.exe");
  EXPECT_EQ(last.arguments.at("data"), game_folder + "Client.dat");
  EXPECT_EQ(last.arguments.at("window"), "77");
  EXPECT_EQ(last.arguments.at("pid"), "4242");
  // The handle the wrapper returned is exactly what the library logged as its result, so the value
  // passes through unchanged.
  EXPECT_EQ(last.arguments.at("result"), std::to_string(second));

  set_knobs("init_game=0\n");
  EXPECT_EQ(init_game(library), 0);
}

TEST_F(StandinTest, UnpackReportsEveryTenthPercentThenDone) {
  // Sets the library's unpack-step variable to 1 for this test only; the ScopedEnv restores the
  // environment when it goes out of scope.
  const testing::ScopedEnv fast(standin::kUnpackStepVariable, "1");
  GameInterfaceLibrary library(interface_file(), ui.poster());
  const GameHandle game = init_game(library);

  std::vector<std::int32_t> progress;
  std::optional<std::int32_t> done;
  std::size_t progress_at_done = 0;
  // Clears the results of any earlier unpack so the second call's reports are not mixed with the
  // first's.
  const auto unpack = [&](GameHandle handle) {
    progress.clear();
    done.reset();
    return library.unpack_game(
        handle, [&](std::int32_t percent) { progress.push_back(percent); },
        [&](std::int32_t value) {
          done = value;
          // Storing the progress count at the time of done shows that done ran after every
          // progress report, since the posts run in the order they were made.
          progress_at_done = progress.size();
        });
  };

  ASSERT_EQ(unpack(game), GameCallStatus::called);
  // The library reports from its own thread, so the posted callbacks are run until done arrives
  // rather than a fixed number of times.
  ASSERT_TRUE(pump_until(ui, [&] { return done.has_value(); }));
  // Eleven reports in steps of ten, 0 through 100, including both ends.
  EXPECT_EQ(progress, (std::vector<std::int32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_EQ(progress_at_done, progress.size());
  EXPECT_EQ(done, 1);

  // game + 100 was never returned by init_game, because only one handle was issued. The call still
  // reaches the library, which reports done with 0 and no progress at all.
  ASSERT_EQ(unpack(game + 100), GameCallStatus::called);
  ASSERT_TRUE(pump_until(ui, [&] { return done.has_value(); }));
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(progress.empty());
}

TEST_F(StandinTest, StartGameStartsTheClientAsAChildInTheGameFolder) {
  install_client();
  // With this knob, the event seen first is the client's end (value1 1), not its start (value1 0)
  // as in TheStartIsReportedBeforeStartGameReturns.
  set_knobs("game_callback=at_end\n");
  GameInterfaceLibrary library(interface_file(), ui.poster());
  const GameHandle game = init_game(library);

  std::vector<GameEvent> events;
  const auto started = library.start_game(game, box_start_record_bytes(good_record()),
                                          [&](const GameEvent& event) { events.push_back(event); });
  ASSERT_EQ(started.status, GameCallStatus::called);
  // 0 is the library's answer for a client it has started.
  EXPECT_EQ(started.value, 0);
  ASSERT_TRUE(pump_until(ui, [&] { return !events.empty(); }));

  const auto calls = interface_calls();
  ASSERT_EQ(calls.back().name, "StartGame");
  // The library logs the process id of the client it started; the event's value4 must carry the
  // same id.
  const std::string client_id = calls.back().arguments.at("client");
  EXPECT_EQ(events[0].value1, 1);  // the client has ended
  EXPECT_EQ(events[0].value2, testing::kClientExitCode);
  EXPECT_EQ(events[0].text, game_folder + "Client.exe");
  EXPECT_EQ(std::to_string(events[0].value4), client_id);
  // start_game takes no wait of its own, so the library must receive the wrapper's
  // kStartGameWaitMs.
  EXPECT_EQ(calls.back().arguments.at("wait"), std::to_string(kStartGameWaitMs));
  EXPECT_EQ(calls.back().arguments.at("address2"), "127.0.0.2");

  // The test client writes into the game folder how it was started. Both paths go through
  // canonical so that symbolic links in the temporary folder do not break the comparison.
  const auto how = testing::read_client_start(dir() / "GameA");
  EXPECT_EQ(how.at("cwd"), utf8_from_path(fs::canonical(dir() / "GameA")));
  // The client's parent is this test process, so it was started as a direct child of the library's
  // host.
  EXPECT_EQ(how.at("parent"), std::to_string(testing::own_process_id()));
  // The client receives exactly one argument, the hook parameter text, which must decode back into
  // the record's fields.
  EXPECT_EQ(how.at("argc"), "1");
  const auto parameters = read_hook_parameter_text(how.at("arg"));
  ASSERT_TRUE(parameters);
  EXPECT_EQ(*parameters,
            (HookParams{"GameA", "127.0.0.1", 7000, "127.0.0.2", 7001, 1024, 768, true}));
}

TEST_F(StandinTest, AGameFolderWithAChineseNameIsFoundByItsNameOnDisk) {
  // The launcher names the folder in GBK; on disk its name is the system's own. The second byte
  // of 運 in GBK is a backslash, no separator.
  const fs::path name = path_from_utf8("運城");
  install_client(name);
  write(name / "standin-knobs.txt", "game_callback=at_end\n");
  // The library is given the folder in GBK bytes, while on disk the folder has its UTF-8 name from
  // path_from_utf8.
  const std::string folder = gbk_from_path(dir() / name) + "/";
  GameInterfaceLibrary library(interface_file(), ui.poster());
  const auto game = library.init_game("operator-key", folder, folder + "Client.exe",
                                      folder + "Client.dat", 77, 4242);
  ASSERT_NE(game.value, 0);
  BoxStartRecord record = good_record();
  // The record names the folder in GBK too, matching the last part of the folder given to
  // init_game.
  record.game_folder = utf8_to_gbk(Utf8View("運城"));

  std::vector<GameEvent> events;
  const auto started = library.start_game(game.value, box_start_record_bytes(record),
                                          [&](const GameEvent& event) { events.push_back(event); });
  // A 0 result shows that the library found the on-disk folder from its GBK name.
  EXPECT_EQ(started.value, 0);
  ASSERT_TRUE(pump_until(ui, [&] { return !events.empty(); }));
  EXPECT_EQ(events[0].text, folder + "Client.exe");  // as the launcher named it
  const auto how = testing::read_client_start(dir() / name);
  EXPECT_EQ(how.at("cwd"), utf8_from_path(fs::canonical(dir() / name)));
}

TEST_F(StandinTest, StartGameRefusesABadRecordOrGame) {
  install_client();
  GameInterfaceLibrary library(interface_file(), ui.poster());
  const GameHandle game = init_game(library);
  struct Case {
    const char* name;
    void (*spoil)(BoxStartRecord&);
  };
  // Each case spoils one field of an otherwise good record, and each spoiled record must be
  // answered with -1.
  const Case cases[] = {
      {"another game's folder", [](BoxStartRecord& r) { r.game_folder = "GameB"; }},
      {"no address", [](BoxStartRecord& r) { r.address.clear(); }},
      {"port 0", [](BoxStartRecord& r) { r.port = 0; }},
      {"width 0", [](BoxStartRecord& r) { r.width = 0; }},
      {"height 0", [](BoxStartRecord& r) { r.height = 0; }},
      {"fixed byte 0", [](BoxStartRecord& r) { r.fixed_flag = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxStartRecord record = good_record();
    c.spoil(record);
    const auto started =
        library.start_game(game, box_start_record_bytes(record), [](const GameEvent&) {});
    EXPECT_EQ(started.value, -1);
  }
  // A handle that init_game never gave is refused with the same -1.
  const auto unknown = library.start_game(game + 100, box_start_record_bytes(good_record()),
                                          [](const GameEvent&) {});
  EXPECT_EQ(unknown.value, -1);
  // No started.txt means no client ran. No posts means a refused start reports no event at all.
  EXPECT_FALSE(fs::exists(dir() / "GameA" / "started.txt"));
  EXPECT_EQ(ui.total_posts(), 0u);
}

TEST_F(StandinTest, AClientThatCannotStartIsAnInternalError) {
  GameInterfaceLibrary library(interface_file(), ui.poster());
  const GameHandle game = init_game(library);
  const Bytes record = box_start_record_bytes(good_record());

  // No Client.exe exists in GameA yet, because this test never calls install_client.
  EXPECT_EQ(library.start_game(game, record, [](const GameEvent&) {}).value, -4);  // none there
  const fs::path client = write("GameA/Client.exe", "no program\n");
  // The file now exists but has no execute permission, and it is not a program either; this gives
  // the same -4 as a missing file.
  fs::permissions(client, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(library.start_game(game, record, [](const GameEvent&) {}).value, -4);  // not runnable
  EXPECT_EQ(ui.total_posts(), 0u);
}

TEST_F(StandinTest, TheStartKnobGivesAnyResultWithoutAClient) {
  install_client();
  GameInterfaceLibrary library(interface_file(), ui.poster());
  const GameHandle game = init_game(library);
  // Whatever the knob names, negative or positive, is returned as it is.
  for (const int result : {-1, -2, -3, -4, -9, 5}) {
    SCOPED_TRACE(result);
    set_knobs("start_game=" + std::to_string(result) + "\n");
    EXPECT_EQ(
        library.start_game(game, box_start_record_bytes(good_record()), [](const GameEvent&) {})
            .value,
        result);
  }
  // The client is installed, yet no started.txt appears: with the knob set, no client is launched.
  EXPECT_FALSE(fs::exists(dir() / "GameA" / "started.txt"));
}

// Without the at_end knob, the start event is posted during the call itself, which is why one post
// is already pending when start_game returns.
TEST_F(StandinTest, TheStartIsReportedBeforeStartGameReturns) {
  install_client();
  GameInterfaceLibrary library(interface_file(), ui.poster());
  const GameHandle game = init_game(library);

  std::vector<GameEvent> events;
  const auto started = library.start_game(game, box_start_record_bytes(good_record()),
                                          [&](const GameEvent& event) { events.push_back(event); });
  EXPECT_EQ(started.value, 0);
  EXPECT_EQ(ui.pending_posts(), 1u);  // posted inside the call
  ui.run_posted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value1, 0);
  EXPECT_EQ(events[0].text, game_folder + "Client.exe");
  EXPECT_EQ(std::to_string(events[0].value4), interface_calls().back().arguments.at("client"));

  // The client still runs and is reaped by the library.
  const std::int64_t client = events[0].value4;
  // wait_until polls for the client's exit. started.txt shows the client actually ran and did not
  // just fail to start.
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_is_gone(client); }));
  EXPECT_TRUE(fs::exists(dir() / "GameA" / "started.txt"));
}

TEST_F(StandinTest, AccountRequestsAreTheLaunchersOwnLoginRequests) {
  GameInterfaceLibrary library(interface_file(), ui.poster());

  AccountRecord record;
  record.set(AccountSlot::account, "player1");
  record.set(AccountSlot::password, "secret");
  record.set(AccountSlot::question2, "q2");
  record.set(AccountSlot::spare_254, "110101199001011234");
  const Bytes bytes = record.bytes();
  const auto registration = library.register_account(bytes);
  ASSERT_EQ(registration.status, GameCallStatus::called);
  // The payload must be exactly the launcher's own registration request built over the record's
  // bytes, and the result is its length in bytes.
  const std::string expected_registration = request_payload(MSG_REGISTER_ACCOUNT, bytes);
  EXPECT_EQ(to_string(registration.value.payload), expected_registration);
  EXPECT_EQ(registration.value.result, static_cast<std::int32_t>(expected_registration.size()));

  // The account "Player1" is sent as "player1", and the three fields are joined by tabs.
  const auto change = library.change_password("Player1", "old", "new");
  EXPECT_EQ(to_string(change.value.payload),
            request_payload(MSG_CHANGE_PASSWORD, as_bytes("player1\told\tnew")));
  EXPECT_GT(change.value.result, 0);

  const auto recovery = library.forgot_password("player1", "q1", "a1", "q2", "a2", "1990/1/1");
  EXPECT_EQ(to_string(recovery.value.payload),
            request_payload(MSG_RECOVER_PASSWORD, as_bytes("player1\tq1\ta1\tq2\ta2\t1990/1/1")));
  EXPECT_GT(recovery.value.result, 0);

  const std::array<RegionCorner, 2> corners{{{10, 20}, {-1, 300}}};
  const auto answer = library.random_code(corners);
  // Each corner becomes two little-endian 32-bit integers: 10 and 20 give 0A00 0000 and 1400 0000
  // in the first eight bytes, -1 becomes FF FF FF FF, and 300 = 0x012C becomes 2C 01 00 00.
  const Bytes pairs{10, 0, 0, 0, 20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0, 0};
  EXPECT_EQ(to_string(answer.value.payload),
            encode_header({0, standin::kVerifyAnswerRequest}) + encode_6bit(pairs));
  EXPECT_GT(answer.value.result, 0);

  // Nothing to send: the launcher then tells the player and sends nothing.
  for (const auto& refused :
       {library.register_account(AccountRecord().bytes()), library.change_password("", "o", "n"),
        library.forgot_password("", "q1", "a1", "q2", "a2", "1990/1/1"), library.random_code({})}) {
    EXPECT_EQ(refused.status, GameCallStatus::called);
    EXPECT_EQ(refused.value.result, 0);
    EXPECT_TRUE(refused.value.payload.empty());
  }
}

TEST_F(StandinTest, DecodeMessageStreamReportsEachReplyOfTheLaunchersOwnForm) {
  GameInterfaceLibrary library(interface_file(), ui.poster());
  // A frame is '#', the encoded header of code and message id, an optional body, then '!'.
  const auto frame = [](std::uint16_t id, std::int32_t code, std::string_view body = {}) {
    return "#" + encode_header({code, id}) + std::string(body) + "!";
  };
  // Built with an explicit length of 6 so the zero byte and the byte after it stay in the string;
  // the reply must carry them, not stop at the zero.
  const std::string picture("\x89PNG\0\x01", 6);
  struct Case {
    std::string frame;
    std::int32_t kind;
    std::int64_t code;
    std::string data;
  };
  // Each known message maps to its own kind, 0 to 7 in the order listed. The code comes from the
  // frame's header, and the data is the decoded body.
  const Case cases[] = {
      {frame(MSG_ACCOUNT_CREATED, 0), 0, 0, ""},
      {frame(MSG_ACCOUNT_REFUSED, -2), 1, -2, ""},
      {frame(MSG_PASSWORD_CHANGED, 0), 2, 0, ""},
      {frame(MSG_CHANGE_REFUSED, -1), 3, -1, ""},
      {frame(MSG_RECOVERY_SUCCEEDED, 0, encode_6bit(as_bytes("pass99"))), 4, 0, "pass99"},
      {frame(MSG_RECOVERY_REFUSED, -3), 5, -3, ""},
      {frame(standin::kVerifyPictureReply, 0, encode_6bit(as_bytes(picture))), 6, 0, picture},
      {frame(standin::kVerifyFinishedReply, 7), 7, 7, ""},
  };
  // Bytes before the first '#' are skipped, not reported.
  std::string stream = "noise before the first frame";
  for (const Case& c : cases) stream += c.frame;
  std::vector<DecodedReply> replies;
  const auto collect = [&](const DecodedReply& reply) { replies.push_back(reply); };

  const auto whole = library.decode_message_stream(as_bytes(stream), collect);
  // 1 once the stream held complete frames, and every one of them is reported after the posts run.
  EXPECT_EQ(whole.value, 1);
  ui.run_posted();
  ASSERT_EQ(replies.size(), std::size(cases));
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[i].kind, cases[i].kind);
    EXPECT_EQ(replies[i].code, cases[i].code);
    EXPECT_EQ(to_string(replies[i].data), cases[i].data);
  }

  // Half a frame is left for the launcher to feed again whole; an unknown message is consumed
  // without a report.
  replies.clear();
  // The first 10 characters are less than one frame, so the library answers 0 and reports nothing.
  const std::string half = frame(MSG_ACCOUNT_CREATED, 0).substr(0, 10);
  EXPECT_EQ(library.decode_message_stream(as_bytes(half), collect).value, 0);
  // Message id 1999 is not among the known ones, so the frame is consumed with a 1 but produces no
  // reply.
  EXPECT_EQ(library.decode_message_stream(as_bytes(frame(1999, 0)), collect).value, 1);
  ui.run_posted();
  EXPECT_TRUE(replies.empty());
}

TEST_F(StandinTest, TheLoginHookAnswersLikeALoginServer) {
  LoginHookLibrary hook(hook_file(), ui.poster());
  std::vector<HookReply> replies;
  const auto collect = [&](const HookReply& reply) { replies.push_back(reply); };
  // Sends a request and gives its one answer.
  const auto ask = [&](std::string_view text, HookRequestKind kind) {
    replies.clear();
    EXPECT_EQ(hook.hook_process_msg_begin(text, kind).value, 1);
    ui.run_posted();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? HookReply{} : replies[0];
  };

  // With port 0 the library does not connect: it returns 0 and posts the not-connected answer
  // once.
  EXPECT_EQ(hook.init("127.0.0.1", 0, collect).value, 0);
  ui.run_posted();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(to_string(replies[0].data), standin::kNotConnectedAnswer);
  // Requests are turned away with 0 until an Init has connected.
  EXPECT_EQ(hook.hook_process_msg_begin("a", HookRequestKind::registration).value, 0);

  replies.clear();
  // With a real port the library connects, returns 1, and puts the connected answer in both the
  // data and the text.
  EXPECT_EQ(hook.init("127.0.0.1", 7000, collect).value, 1);
  ui.run_posted();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(to_string(replies[0].data), standin::kConnectedAnswer);
  EXPECT_EQ(replies[0].text, standin::kConnectedAnswer);

  const std::string registration =
      "player1\tsecret\tname\tq1\ta1\tname@110101199001011234\t\tq2\ta2\t1990/1/1";
  const HookReply registered = ask(registration, HookRequestKind::registration);
  EXPECT_EQ(registered.data.size(), 143u);  // the length the launcher knows success by
  EXPECT_EQ(to_string(registered.data), standin::kRegisteredAnswer);
  // The same registration a second time finds the account already taken.
  EXPECT_EQ(to_string(ask(registration, HookRequestKind::registration).data),
            standin::kAccountTakenAnswer);
  // A registration with an empty password fails.
  EXPECT_EQ(to_string(ask("player2\t\tname", HookRequestKind::registration).data),
            standin::kRegistrationFailedAnswer);

  // A wrong old password gives a 28-byte refusal. With the right one, the password becomes newpw.
  const HookReply wrong_old = ask("player1\twrong\tnewpw\t\t", HookRequestKind::password_change);
  EXPECT_EQ(wrong_old.data.size(), 28u);
  EXPECT_EQ(to_string(ask("player1\tsecret\tnewpw\t\t", HookRequestKind::password_change).data),
            standin::kPasswordChangedAnswer);

  const HookReply wrong_answer =
      ask("player1\tq1\tWRONG\tq2\ta2\t1990/1/1\t\t", HookRequestKind::recovery);
  EXPECT_EQ(wrong_answer.data.size(), 28u);
  // The recovery's text is the password set by the change above, which shows the library keeps
  // accounts between calls.
  const HookReply recovered =
      ask("player1\tq1\ta1\tq2\ta2\t1990/1/1\t\t", HookRequestKind::recovery);
  EXPECT_EQ(recovered.data.size(), 14u);
  EXPECT_EQ(to_string(recovered.data), standin::kRecoveredAnswer);
  EXPECT_EQ(recovered.text, "newpw");

  EXPECT_EQ(hook.uninit(), GameCallStatus::called);
  // After UnInit, requests are turned away with 0 again.
  EXPECT_EQ(hook.hook_process_msg_begin(registration, HookRequestKind::registration).value, 0);
  ui.run_posted();

  // What the library got, in order.
  const auto calls = read_calls(hook_file().string() + ".calls");
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[2].name, "Init");
  EXPECT_EQ(calls[2].arguments.at("host"), "127.0.0.1");
  EXPECT_EQ(calls[2].arguments.at("length"), "9");
  EXPECT_EQ(calls[2].arguments.at("port"), "7000");
  EXPECT_EQ(calls[3].name, "HookProcessMsgBegin");
  EXPECT_EQ(calls[3].arguments.at("text"), registration);
  // A registration request is logged as kind 1.
  EXPECT_EQ(calls[3].arguments.at("kind"), "1");
  // UnInit is second to last because the request refused after it is logged last.
  EXPECT_EQ(calls.end()[-2].name, "UnInit");
}

// The call record keeps any bytes of a value on one line and gives them back unchanged.
TEST(StandinRecord, ValuesKeepEveryByte) {
  // The value holds a tab, a newline, a literal "%25", non-ASCII bytes and a zero byte.
  static constexpr char kAwkward[] = "tab\there new\nline %25 \xB5\xC7\x00\x01 end";
  // sizeof minus one keeps the embedded zero byte and leaves out the literal's terminator.
  const std::string awkward(kAwkward, sizeof kAwkward - 1);
  const std::string line = standin::format_call("Call", {{"value", awkward}, {"empty", ""}});
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto call = standin::parse_call(line);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "Call");
  // Getting "%25" back as those three characters means the format escapes its own '%' as well.
  EXPECT_EQ(call->arguments.at("value"), awkward);
  EXPECT_EQ(call->arguments.at("empty"), "");
  // An escape with a non-hex digit, or one cut short, makes the whole line unreadable rather than
  // being taken literally.
  EXPECT_FALSE(standin::parse_call("Call value=%G1"));
  EXPECT_FALSE(standin::parse_call("Call value=%4"));
}

}  // namespace
}  // namespace postern
