#pragma once
// The game's companion libraries as the launcher calls them: the interface library
// (RizIzaravedu), which starts the game and serves the account requests of account mode 2, and
// the login-hook library (Vornlog), which carries those of account mode 1. Wrappers over the C
// entry points of gamelib/game_interface.h.
//
// Loading: a wrapper is given the library's absolute path (the run folder's Modules/ and the
// library's file name) and loads it on its first call. Until the library has loaded, every call
// tries again, so a library that an update brings later is found by the next call. A call whose
// library cannot be loaded, or lacks the call's entry point, does not reach the library and says
// so in its status; the caller turns that into its message.
//
// Threads: every call on the UI thread. The libraries call their callbacks on any thread of
// theirs, also before the call that was given them has returned. The wrapper copies what a
// callback carries (texts, buffers) before the library's callback returns and posts the C++
// callback to the UI thread; no C++ callback ever runs inside a library's call.
//
// Receivers: the C callbacks carry no pointer of ours, so they find their wrapper in a
// process-wide registry that holds one receiver per library (one for the interface library, one
// for the login-hook library): the live wrapper, its door to the UI thread (PostGate) and the C++
// callbacks of its latest calls. A wrapper becomes its library's receiver when it is made (a
// newer wrapper takes over from an older one) and stops being it when it goes. A callback that
// arrives when there is no receiver is dropped; so is one whose posted task comes due after its
// wrapper has gone.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/workers.h"
#include "gamelib/dynamic_library.h"

namespace postern {

// What InitGame returns and the other game calls take; 0 is no game.
using GameHandle = std::intptr_t;

// The output buffer that each account request is given.
inline constexpr std::size_t kGameOutputBufferSize = 8192;
// StartGame reads a start record of exactly this many bytes.
inline constexpr std::size_t kGameStartRecordSize = 756;
// StartGame's last argument, as the launch passes it.
inline constexpr std::int32_t kStartGameWaitMs = 5000;
// RegisterAccount reads a registration record of 275 bytes as two parts: its first 174 bytes and
// the 101 after them.
inline constexpr std::size_t kRegistrationRecordSize = 275;
inline constexpr std::size_t kRegistrationRecordHeadSize = 174;

enum class GameCallStatus {
  called,          // the library ran the call; see its value
  not_loaded,      // the library file is missing or cannot be loaded
  no_entry_point,  // the library lacks the call's entry point
  bad_argument,    // a record of the wrong size, never handed to a library that reads a fixed size
};

template <typename Value>
struct GameCallResult {
  GameCallStatus status = GameCallStatus::not_loaded;
  Value value{};  // the library's answer when called, else the value's zero
  bool called() const { return status == GameCallStatus::called; }
};

// What the started game reports through StartGame's callback: four values, the third a text.
struct GameEvent {
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
  GbkString text;
  std::int32_t value4 = 0;
};

// The kinds of login-server reply that DecodeMessageStream reports.
enum class DecodedKind : std::int32_t {
  registered = 0,
  registration_refused = 1,
  password_changed = 2,
  change_refused = 3,
  recovered = 4,  // data: the password text
  recovery_refused = 5,
  verification_picture = 6,  // data: the picture, its regions and their count
  verification_finished = 7,
};

struct DecodedReply {
  std::int32_t kind = 0;  // a DecodedKind, or a value of the library's own
  std::int64_t code = 0;  // signed, from the callback's two 32-bit halves
  Bytes data;
};

// An account request built by the library: its return value (above 0 when it built one), the
// buffer's bytes up to the first zero byte (all 8192 when it holds none), and the whole buffer as
// the library left it. A registration is sent as its payload; a password change, a recovery and a
// verification answer are sent as the whole buffer, whose bytes after a zero are the library's too.
struct AccountPayload {
  std::int32_t result = 0;
  Bytes payload;
  Bytes buffer;  // kGameOutputBufferSize bytes
};

// A verification region's corner, as RandomCode takes the chosen ones.
struct RegionCorner {
  std::int32_t left = 0;
  std::int32_t top = 0;
};

// The library file of a wrapper, loaded by the first call that finds it. UI thread.
class LazyLibrary {
 public:
  explicit LazyLibrary(std::filesystem::path file) : file_(std::move(file)) {}

  // The entry point `name` as `Function`, the library loaded first if it is not yet; nullptr,
  // with `status` and problem() saying why, when there is none.
  template <typename Function>
  Function entry(const char* name, GameCallStatus& status) {
    return reinterpret_cast<Function>(find(name, status));
  }
  // Why the latest lookup found nothing; empty after one that found its entry point.
  const std::string& problem() const { return problem_; }

 private:
  void* find(const char* name, GameCallStatus& status);

  std::filesystem::path file_;
  DynamicLibrary library_;
  std::string problem_;
};

class GameInterfaceLibrary {
 public:
  // UI thread, as everything the wrapper posts.
  using ProgressHandler = std::function<void(std::int32_t percent)>;
  using DoneHandler = std::function<void(std::int32_t value)>;
  using GameEventHandler = std::function<void(const GameEvent& event)>;
  using ReplyHandler = std::function<void(const DecodedReply& reply)>;

  // `file`: the library's absolute path; `post`: the UI thread's post (LoopService::post).
  // Loads nothing yet; the wrapper becomes the interface library's receiver.
  GameInterfaceLibrary(std::filesystem::path file, PostFn post);
  ~GameInterfaceLibrary();
  GameInterfaceLibrary(const GameInterfaceLibrary&) = delete;
  GameInterfaceLibrary& operator=(const GameInterfaceLibrary&) = delete;

  // InitGame: the operator's key, the game folder ending in "/", the client program's and the
  // client data's paths, the main window's handle and the launcher's process id. The value is the
  // library's game handle, 0 when it failed.
  GameCallResult<GameHandle> init_game(GbkView key, GbkView game_folder, GbkView client_program,
                                       GbkView client_data, std::intptr_t window,
                                       std::int32_t process_id);
  // UnpackGame: returns at once; `on_progress` gets the percent done, `on_done` the library's
  // value when the unpack has finished. Neither comes when the call did not reach the library.
  GameCallStatus unpack_game(GameHandle game, ProgressHandler on_progress, DoneHandler on_done);
  // StartGame with the start record (kGameStartRecordSize bytes, else bad_argument). The value:
  // 0 or more started, -1 to -4 the library's errors. `on_event` gets what the game reports.
  GameCallResult<std::int32_t> start_game(GameHandle game, ByteView start_record,
                                          GameEventHandler on_event,
                                          std::int32_t wait_ms = kStartGameWaitMs);

  // The account requests. RegisterAccount takes the whole registration record
  // (kRegistrationRecordSize bytes, else bad_argument) and hands the library its two parts.
  GameCallResult<AccountPayload> register_account(ByteView record);
  GameCallResult<AccountPayload> change_password(GbkView account, GbkView old_password,
                                                 GbkView new_password);
  GameCallResult<AccountPayload> forgot_password(GbkView account, GbkView question1,
                                                 GbkView answer1, GbkView question2,
                                                 GbkView answer2, GbkView birth_date);
  // Feeds received bytes; `on_reply` gets each reply the library decodes from them. The value is
  // non-zero when a whole reply was consumed.
  GameCallResult<std::int32_t> decode_message_stream(ByteView data, ReplyHandler on_reply);
  // The verification answer: the chosen regions' corners, in the order they were chosen.
  GameCallResult<AccountPayload> random_code(std::span<const RegionCorner> corners);

  // Why the latest call did not reach the library (for the log); empty after one that did.
  const std::string& problem() const { return library_.problem(); }

 private:
  LazyLibrary library_;
  PostGate gate_;
};

// HookProcessMsgBegin's request kinds.
enum class HookRequestKind : std::int32_t { registration = 1, recovery = 2, password_change = 3 };

// A reply of the login-hook library: its bytes, a value, a text and a value.
struct HookReply {
  Bytes data;
  std::int32_t value = 0;
  GbkString text;
  std::int32_t value2 = 0;
};

class LoginHookLibrary {
 public:
  // UI thread.
  using ReplyHandler = std::function<void(const HookReply& reply)>;

  // As GameInterfaceLibrary's: loads nothing yet, becomes the login-hook library's receiver.
  LoginHookLibrary(std::filesystem::path file, PostFn post);
  ~LoginHookLibrary();
  LoginHookLibrary(const LoginHookLibrary&) = delete;
  LoginHookLibrary& operator=(const LoginHookLibrary&) = delete;

  // Init with the login host (and its length) and port; `on_reply` gets every reply of the
  // library from now on, until the next init.
  GameCallResult<std::int32_t> init(GbkView host, std::int32_t port, ReplyHandler on_reply);
  // HookProcessMsgBegin: the request's text (and its length) and kind.
  GameCallResult<std::int32_t> hook_process_msg_begin(GbkView text, HookRequestKind kind);
  // UnInit.
  GameCallStatus uninit();

  const std::string& problem() const { return library_.problem(); }

 private:
  LazyLibrary library_;
  PostGate gate_;
};

}  // namespace postern
