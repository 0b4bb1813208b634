/*
 * Wraps the two companion libraries' C entry points behind UI-thread calls and routes the
 * libraries' callbacks back to the UI thread. Each call first asks LazyLibrary for its entry
 * point, which loads the file on demand and reports a status when it cannot. A call that gets no
 * entry point returns that status without touching the library. Calls that take callbacks store
 * their C++ handlers in the library's ReceiverSlot before calling in, and hand the library one of
 * the file-local C callbacks. Those C callbacks copy their arguments, look up the slot's current
 * receiver and post a task carrying the copy through that receiver's PostGate.
 */
#include "gamelib/game_library.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/safe_paths.h"
#include "gamelib/game_interface.h"

namespace postern {
namespace {

// One library's receiver (see the header): who it is, its door to the UI thread and the C++
// callbacks of its latest calls. Any thread; everything under one lock, which is never held
// while a C++ callback runs (they only ever run from the posted tasks).
template <typename Handlers>
class ReceiverSlot {
 public:
  // Makes `owner` the receiver, replacing whichever wrapper held the slot; the handlers are
  // cleared so the new wrapper never gets the callbacks registered by the one it displaced.
  void take(const void* owner, const PostGate& gate) {
    std::lock_guard lock(mutex_);
    owner_ = owner;
    gate_ = gate;
    handlers_ = {};
  }
  // The gate is cleared along with the owner, so deliver, which stops at a null owner, never posts
  // through the gate of a wrapper that is gone.
  void release(const void* owner) {
    std::lock_guard lock(mutex_);
    if (owner_ != owner) return;  // a newer wrapper has taken over
    owner_ = nullptr;
    gate_.reset();
    handlers_ = {};
  }
  // Lets the receiver `owner` change its callbacks; nothing when it is no longer the receiver.
  template <typename Change>
  void update(const void* owner, Change change) {
    // Callers use this to install handlers; the owner check means a displaced wrapper changes
    // nothing and cannot overwrite the newer receiver's handlers.
    std::lock_guard lock(mutex_);
    if (owner_ == owner) change(handlers_);
  }
  // A library thread: `pick` makes the task that hands the callback's copied data to the current
  // C++ callback (an empty task when there is none); it is posted through the receiver's gate.
  template <typename Pick>
  void deliver(Pick pick) {
    // Choosing the handler and posting both happen under the lock, so release cannot clear the
    // gate in between; each pick copies the handler into its task, so a later update does not
    // alter a task already posted.
    std::lock_guard lock(mutex_);
    if (owner_ == nullptr) return;
    std::function<void()> task = pick(handlers_);
    if (task) gate_->post(std::move(task));
  }

 private:
  std::mutex mutex_;
  const void* owner_ = nullptr;
  std::optional<PostGate> gate_;
  Handlers handlers_;
};

// The C++ callbacks of the interface library's latest calls; each is replaced only by the call
// that takes it, so a new start_game leaves the unpack handlers in place.
struct InterfaceHandlers {
  GameInterfaceLibrary::ProgressHandler progress;
  GameInterfaceLibrary::DoneHandler done;
  GameInterfaceLibrary::GameEventHandler event;
  GameInterfaceLibrary::ReplyHandler reply;
};

struct HookHandlers {
  LoginHookLibrary::ReplyHandler reply;
};

// Made once and never destroyed: a library thread may call back while the process ends.
ReceiverSlot<InterfaceHandlers>& interface_receiver() {
  static auto* slot = new ReceiverSlot<InterfaceHandlers>;
  return *slot;
}
ReceiverSlot<HookHandlers>& hook_receiver() {
  static auto* slot = new ReceiverSlot<HookHandlers>;
  return *slot;
}

// A null text becomes an empty string instead of being read.
GbkString copy_text(const char* text) {
  return text != nullptr ? GbkString(text) : GbkString();
}

// A null pointer or a length of 0 or less yields empty bytes; otherwise exactly `length` bytes are
// copied, so the posted task owns its data.
Bytes copy_bytes(const void* data, std::int32_t length) {
  if (data == nullptr || length <= 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return Bytes(bytes, bytes + length);
}

// ---- The C callbacks: library threads. -------------------------------------------------------

void POSTERN_GAME_CALL unpack_done(std::int32_t value) {
  // The value is captured by copy; with no done handler pick returns an empty function and deliver
  // posts nothing.
  interface_receiver().deliver([value](const InterfaceHandlers& handlers) {
    std::function<void()> task;
    if (handlers.done) task = [handler = handlers.done, value] { handler(value); };
    return task;
  });
}

// The first argument is ignored; only the percent reaches the handler.
void POSTERN_GAME_CALL unpack_progress(std::int32_t /*value*/, std::int32_t percent) {
  interface_receiver().deliver([percent](const InterfaceHandlers& handlers) {
    std::function<void()> task;
    if (handlers.progress) task = [handler = handlers.progress, percent] { handler(percent); };
    return task;
  });
}

void POSTERN_GAME_CALL game_event(std::int32_t a, std::int32_t b, const char* text,
                                  std::int32_t d) {
  // The event and its text are built before taking the lock; pick captures it by reference and
  // moves it into the task, which works because deliver calls pick before returning, while `event`
  // still exists, and calls it at most once.
  GameEvent event{a, b, copy_text(text), d};
  interface_receiver().deliver([&event](const InterfaceHandlers& handlers) {
    std::function<void()> task;
    if (handlers.event) {
      task = [handler = handlers.event, event = std::move(event)] { handler(event); };
    }
    return task;
  });
}

void POSTERN_GAME_CALL decode_result(std::int32_t kind, std::uint32_t code_low,
                                     std::uint32_t code_high, const void* data,
                                     std::int32_t length) {
  // The halves join as high << 32 | low, read as signed: high 0xFFFFFFFF and low 0xFFFFFFFE give
  // -2, while high 1 and low 0 give 4294967296.
  const auto code = static_cast<std::int64_t>(static_cast<std::uint64_t>(code_high) << 32 |
                                              static_cast<std::uint64_t>(code_low));
  DecodedReply reply{kind, code, copy_bytes(data, length)};
  interface_receiver().deliver([&reply](const InterfaceHandlers& handlers) {
    std::function<void()> task;
    if (handlers.reply) {
      task = [handler = handlers.reply, reply = std::move(reply)] { handler(reply); };
    }
    return task;
  });
}

void POSTERN_GAME_CALL hook_result(std::int32_t byte_count, const void* data, std::int32_t value,
                                   const char* text, std::int32_t value2) {
  // The same pattern as the interface callbacks: all four values are copied first, then moved into
  // the task posted under the hook slot's lock.
  HookReply reply{copy_bytes(data, byte_count), value, copy_text(text), value2};
  hook_receiver().deliver([&reply](const HookHandlers& handlers) {
    std::function<void()> task;
    if (handlers.reply) {
      task = [handler = handlers.reply, reply = std::move(reply)] { handler(reply); };
    }
    return task;
  });
}

// ---- Arguments and results. -------------------------------------------------------------------

// The texts go to C as zero-terminated copies.
std::string c_text(GbkView text) {
  // The copy gives c_str() a zero terminator; used as a temporary inside a call expression, it
  // lives until that call returns, so the pointer stays valid for the library's whole call.
  return std::string(text);
}

// The payload of an output buffer: up to its first zero byte, or the whole buffer when it holds
// none (a library that filled it to the end); never beyond it.
Bytes payload_of(const std::vector<char>& buffer) {
  // A buffer starting "ab\0cd" gives the two bytes a and b; a buffer with no zero byte gives all
  // of its bytes.
  const auto end = std::find(buffer.begin(), buffer.end(), '\0');
  Bytes payload;
  payload.reserve(static_cast<std::size_t>(end - buffer.begin()));
  for (auto at = buffer.begin(); at != end; ++at) payload.push_back(static_cast<std::uint8_t>(*at));
  return payload;
}

// Calls `call` with a fresh zero-filled output buffer and its size.
template <typename Call>
AccountPayload with_output_buffer(Call call) {
  // Starting from zeros means any part the library leaves untouched reads as zero, and a payload
  // shorter than the buffer ends at a zero byte.
  std::vector<char> buffer(kGameOutputBufferSize, '\0');
  AccountPayload result;
  result.result = call(buffer.data(), static_cast<std::int32_t>(buffer.size()));
  result.payload = payload_of(buffer);
  // The whole buffer is kept as well, bytes past the first zero included.
  result.buffer.assign(buffer.begin(), buffer.end());
  return result;
}

template <typename Value>
GameCallResult<Value> not_reached(GameCallStatus status) {
  // The value stays value-initialised, so a failed init_game yields handle 0 and the other calls
  // yield 0 or an empty AccountPayload.
  GameCallResult<Value> result;
  result.status = status;
  return result;
}

template <typename Value>
GameCallResult<Value> reached(Value value) {
  return {GameCallStatus::called, std::move(value)};
}

}  // namespace

void* LazyLibrary::find(const char* name, GameCallStatus& status) {
  // Once loaded, the library stays loaded and later calls go straight to the symbol lookup; until
  // then every call retries the load.
  if (!library_.loaded()) {
    // The libraries come from Windows, where the letter case of a name does not matter: the
    // file's folder and the file are taken in the case that the run folder holds them, looked up
    // at each try, as the update window may have brought the file since the last one.
    FolderNames names(NameCase::match_existing);
    const std::filesystem::path folder = file_.parent_path();
    const std::filesystem::path in_case =
        names.child(names.child(folder.parent_path(), folder.filename().string()),
                    file_.filename().string());
    // A failed load leaves library_ unloaded, so the next call tries again; problem_ takes the
    // loader's reason.
    library_ = DynamicLibrary::load(in_case);
    if (!library_.loaded()) {
      status = GameCallStatus::not_loaded;
      problem_ = library_.problem();
      return nullptr;
    }
  }
  void* found = library_.symbol(name);
  if (found == nullptr) {
    status = GameCallStatus::no_entry_point;
    // The message names the file as the wrapper was given it, not in the case found on disk.
    problem_ = file_.string() + " has no entry point " + name;
    return nullptr;
  }
  // Success empties problem_, so problem() only ever describes the latest lookup.
  status = GameCallStatus::called;
  problem_.clear();
  return found;
}

// ---- The interface library. ------------------------------------------------------------------

GameInterfaceLibrary::GameInterfaceLibrary(std::filesystem::path file, PostFn post)
    : library_(std::move(file)), gate_(std::move(post)) {
  // Registration happens at construction, before anything loads, so a newer wrapper displaces an
  // older one at once.
  interface_receiver().take(this, gate_);
}

GameInterfaceLibrary::~GameInterfaceLibrary() {
  // Released before the gate is closed, so from here on deliver no longer picks this wrapper's
  // gate; callbacks arriving later stop at the null owner.
  interface_receiver().release(this);
  gate_.close();
}

GameCallResult<GameHandle> GameInterfaceLibrary::init_game(GbkView key, GbkView game_folder,
                                                           GbkView client_program,
                                                           GbkView client_data,
                                                           std::intptr_t window,
                                                           std::int32_t process_id) {
  GameCallStatus status;
  const auto init = library_.entry<PosternInitGame>(POSTERN_INIT_GAME, status);
  if (init == nullptr) return not_reached<GameHandle>(status);
  // Each c_text temporary lives until init returns, so all four C strings stay valid during the
  // call.
  return reached<GameHandle>(init(c_text(key).c_str(), c_text(game_folder).c_str(),
                                  c_text(client_program).c_str(), c_text(client_data).c_str(),
                                  window, process_id));
}

GameCallStatus GameInterfaceLibrary::unpack_game(GameHandle game, ProgressHandler on_progress,
                                                 DoneHandler on_done) {
  GameCallStatus status;
  const auto unpack = library_.entry<PosternUnpackGame>(POSTERN_UNPACK_GAME, status);
  if (unpack == nullptr) return status;
  // Handlers are installed before unpack is called because the library may call back before the
  // call returns; the status returned is the `called` set by the lookup.
  interface_receiver().update(this, [&](InterfaceHandlers& handlers) {
    handlers.progress = std::move(on_progress);
    handlers.done = std::move(on_done);
  });
  unpack(game, &unpack_done, &unpack_progress);
  return status;
}

GameCallResult<std::int32_t> GameInterfaceLibrary::start_game(GameHandle game,
                                                              ByteView start_record,
                                                              GameEventHandler on_event,
                                                              std::int32_t wait_ms) {
  // The size is checked before the lookup, so a wrong record neither loads the library nor reaches
  // it.
  if (start_record.size() != kGameStartRecordSize) {
    return not_reached<std::int32_t>(GameCallStatus::bad_argument);
  }
  GameCallStatus status;
  const auto start = library_.entry<PosternStartGame>(POSTERN_START_GAME, status);
  if (start == nullptr) return not_reached<std::int32_t>(status);
  interface_receiver().update(
      this, [&](InterfaceHandlers& handlers) { handlers.event = std::move(on_event); });
  // game_event delivers the game's reports to the handler installed just above; wait_ms is passed
  // through unchanged.
  return reached(start(game, start_record.data(), &game_event, wait_ms));
}

GameCallResult<AccountPayload> GameInterfaceLibrary::register_account(ByteView record) {
  if (record.size() != kRegistrationRecordSize) {
    return not_reached<AccountPayload>(GameCallStatus::bad_argument);
  }
  GameCallStatus status;
  const auto build = library_.entry<PosternRegisterAccount>(POSTERN_REGISTER_ACCOUNT, status);
  if (build == nullptr) return not_reached<AccountPayload>(status);
  return reached(with_output_buffer([&](char* output, std::int32_t size) {
    // The second pointer starts 174 bytes in, at the record's second part; the size check above
    // keeps both parts inside the record.
    return build(record.data(), record.data() + kRegistrationRecordHeadSize, output, size);
  }));
}

GameCallResult<AccountPayload> GameInterfaceLibrary::change_password(GbkView account,
                                                                     GbkView old_password,
                                                                     GbkView new_password) {
  GameCallStatus status;
  const auto build = library_.entry<PosternChangePassword>(POSTERN_CHANGE_PASSWORD, status);
  if (build == nullptr) return not_reached<AccountPayload>(status);
  return reached(with_output_buffer([&](char* output, std::int32_t size) {
    return build(c_text(account).c_str(), c_text(old_password).c_str(),
                 c_text(new_password).c_str(), output, size);
  }));
}

GameCallResult<AccountPayload> GameInterfaceLibrary::forgot_password(
    GbkView account, GbkView question1, GbkView answer1, GbkView question2, GbkView answer2,
    GbkView birth_date) {
  GameCallStatus status;
  const auto build = library_.entry<PosternForgotPassword>(POSTERN_FORGOT_PASSWORD, status);
  if (build == nullptr) return not_reached<AccountPayload>(status);
  return reached(with_output_buffer([&](char* output, std::int32_t size) {
    return build(c_text(account).c_str(), c_text(question1).c_str(), c_text(answer1).c_str(),
                 c_text(question2).c_str(), c_text(answer2).c_str(), c_text(birth_date).c_str(),
                 output, size);
  }));
}

GameCallResult<std::int32_t> GameInterfaceLibrary::decode_message_stream(ByteView data,
                                                                         ReplyHandler on_reply) {
  // The length goes to the library as an int32, so a larger view is refused rather than truncated.
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return not_reached<std::int32_t>(GameCallStatus::bad_argument);
  }
  GameCallStatus status;
  const auto decode =
      library_.entry<PosternDecodeMessageStream>(POSTERN_DECODE_MESSAGE_STREAM, status);
  if (decode == nullptr) return not_reached<std::int32_t>(status);
  interface_receiver().update(
      this, [&](InterfaceHandlers& handlers) { handlers.reply = std::move(on_reply); });
  // Replies delivered after this update go to the new handler; tasks already posted keep the
  // handler copied when they were made.
  return reached(decode(data.data(), static_cast<std::int32_t>(data.size()), &decode_result));
}

GameCallResult<AccountPayload> GameInterfaceLibrary::random_code(
    std::span<const RegionCorner> corners) {
  // The limit keeps corners.size() * 2, the number of int32 values, within int32; 3 corners become
  // the 6 values left0, top0, left1, top1, left2, top2.
  if (corners.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) {
    return not_reached<AccountPayload>(GameCallStatus::bad_argument);
  }
  GameCallStatus status;
  const auto build = library_.entry<PosternRandomCode>(POSTERN_RANDOM_CODE, status);
  if (build == nullptr) return not_reached<AccountPayload>(status);
  // The library reads (left, top) pairs of 32-bit values, 8 bytes each.
  std::vector<std::int32_t> pairs;
  pairs.reserve(corners.size() * 2);
  for (const RegionCorner& corner : corners) {
    pairs.push_back(corner.left);
    pairs.push_back(corner.top);
  }
  return reached(with_output_buffer([&](char* output, std::int32_t size) {
    // The library is given the corner count, not the value count.
    return build(pairs.data(), static_cast<std::int32_t>(corners.size()), output, size);
  }));
}

// ---- The login-hook library. -----------------------------------------------------------------

LoginHookLibrary::LoginHookLibrary(std::filesystem::path file, PostFn post)
    : library_(std::move(file)), gate_(std::move(post)) {
  hook_receiver().take(this, gate_);
}

LoginHookLibrary::~LoginHookLibrary() {
  hook_receiver().release(this);
  gate_.close();
}

GameCallResult<std::int32_t> LoginHookLibrary::init(GbkView host, std::int32_t port,
                                                    ReplyHandler on_reply) {
  // The host's length goes to the library as an int32.
  if (host.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return not_reached<std::int32_t>(GameCallStatus::bad_argument);
  }
  GameCallStatus status;
  const auto start = library_.entry<PosternHookInit>(POSTERN_HOOK_INIT, status);
  if (start == nullptr) return not_reached<std::int32_t>(status);
  hook_receiver().update(this,
                         [&](HookHandlers& handlers) { handlers.reply = std::move(on_reply); });
  const std::string text = c_text(host);
  // The length passed is that of the copied text, without its terminator.
  return reached(start(text.c_str(), static_cast<std::int32_t>(text.size()), port, &hook_result));
}

GameCallResult<std::int32_t> LoginHookLibrary::hook_process_msg_begin(GbkView text,
                                                                      HookRequestKind kind) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return not_reached<std::int32_t>(GameCallStatus::bad_argument);
  }
  GameCallStatus status;
  const auto send =
      library_.entry<PosternHookProcessMsgBegin>(POSTERN_HOOK_PROCESS_MSG_BEGIN, status);
  if (send == nullptr) return not_reached<std::int32_t>(status);
  const std::string request = c_text(text);
  // The kind is passed as its enum value, 1 to 3.
  return reached(send(request.c_str(), static_cast<std::int32_t>(request.size()),
                      static_cast<std::int32_t>(kind)));
}

// The status comes back even when nothing was called; this call also loads the library if it has
// not loaded yet.
GameCallStatus LoginHookLibrary::uninit() {
  GameCallStatus status;
  const auto end = library_.entry<PosternHookUnInit>(POSTERN_HOOK_UNINIT, status);
  if (end != nullptr) end();
  return status;
}

}  // namespace postern
