// The stand-in interface library; what it does is described in interface_standin.h.
#include "interface_standin.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "account/account_record.h"
#include "account/login_codec.h"
#include "base/bytes.h"
#include "base/text_codecs.h"
#include "gamelib/game_interface.h"
#include "launch/client_records.h"
#include "standin_client.h"
#include "standin_support.h"

// extern "C" keeps the exported names unmangled, so they can be looked up by these plain names.
#define STANDIN_EXPORT extern "C" POSTERN_GAME_EXPORT

namespace postern::standin {
namespace {

namespace fs = std::filesystem;

// The pause between unpack progress reports. There are 11 reports with 10 pauses between them, so
// the default unpack takes about one second.
constexpr int kDefaultStepMs = 100;
// At most 4096 pairs: 8192 integers, or 32768 bytes before encoding, which also keeps pair_count *
// 2 far from overflow.
constexpr std::int32_t kMostPairs = 4096;

// Copies of InitGame's texts, in GBK as the launcher gives them.
struct Game {
  std::string key;
  std::string folder;  // ends in "/"
  std::string program;
  std::string data;
};

// The games InitGame has prepared; a handle is an index + 1. Games are never forgotten: the
// interface has no call that ends one.
std::mutex& games_mutex() {
  // Allocated once and never deleted, so the lock and the list are never destroyed while exports
  // can still be called.
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<Game>& games() {
  static auto* all = new std::vector<Game>;
  return *all;
}

// Returns a copy taken under the lock, so the caller uses it without the lock while a later
// push_back may move the vector. Handle 3 reads index 2; handles 0 and below, and any past the
// end, give nothing.
std::optional<Game> find_game(std::intptr_t handle) {
  std::lock_guard lock(games_mutex());
  if (handle < 1 || static_cast<std::size_t>(handle) > games().size()) return std::nullopt;
  return games()[static_cast<std::size_t>(handle) - 1];
}

// Fixed on the first call from an address inside this library; initialising a function-local
// static is thread-safe.
const fs::path& calls_file() {
  static const fs::path file = calls_file_of(reinterpret_cast<const void*>(&find_game));
  return file;
}

// A null pointer counts as an empty text, so the checks below treat it like "".
std::string text_of(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

std::string number(long long value) {
  return std::to_string(value);
}

// The launcher's texts are GBK; the file system's names are not.
fs::path on_disk(const std::string& gbk_path) {
  return path_from_gbk(gbk_path);
}

// The separators of a path in the launcher's texts: "/", and on Windows "\\" too.
bool is_separator(char c) {
  // On POSIX the preferred separator is "/" too, so there only "/" counts.
  return c == '/' || c == static_cast<char>(fs::path::preferred_separator);
}

// A plain file name directly inside `folder` (which ends in a separator). The two separators of
// Windows are alike here: the launcher there names the folder ending in "/" and the files in it
// with "\\". The name is judged as a path, since the second byte of a GBK character may be a
// "\\".
bool directly_inside(std::string_view path, std::string_view folder) {
  // Compared byte by byte, with any two separators treated as equal: folder "C:/run/GameA/"
  // matches the start of "C:/run/GameA\\Client.exe".
  const auto alike = [](char a, char b) { return a == b || (is_separator(a) && is_separator(b)); };
  if (path.size() <= folder.size() ||
      !std::equal(folder.begin(), folder.end(), path.begin(), alike)) {
    return false;
  }
  // The rest after the folder must be a single non-empty name that is neither "." nor "..":
  // "sub/x.exe" fails because it has a parent.
  const fs::path name = on_disk(std::string(path.substr(folder.size())));
  return !name.empty() && name == name.filename() && name != "." && name != "..";
}

// The key must be non-empty, the folder at least two characters, ending in a separator and
// absolute, and the program and data must both sit directly in it.
bool good_arguments(const Game& game) {
  if (game.key.empty()) return false;
  if (game.folder.size() < 2 || !is_separator(game.folder.back()) ||
      !on_disk(game.folder).is_absolute()) {
    return false;
  }
  return directly_inside(game.program, game.folder) && directly_inside(game.data, game.folder);
}

// Unset, empty, non-numeric, followed by other text, or outside 0..60000 gives the default of 100;
// "0" means no pause at all.
int unpack_step_ms() {
  const char* value = std::getenv(kUnpackStepVariable);
  if (value == nullptr || *value == '\0') return kDefaultStepMs;
  char* end = nullptr;
  const long step = std::strtol(value, &end, 10);
  if (*end != '\0' || step < 0 || step > 60000) return kDefaultStepMs;
  return static_cast<int>(step);
}

// "0" gives 0 and "-3" gives -3, but "12x" or an empty value gives nothing, which is the same as a
// missing knob.
std::optional<long> knob_number(const std::map<std::string, std::string>& knobs,
                                const std::string& name) {
  const auto found = knobs.find(name);
  if (found == knobs.end()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(found->second.c_str(), &end, 10);
  if (found->second.empty() || *end != '\0') return std::nullopt;
  return value;
}

// The name of the game folder ("/run/GameA/" gives "GameA").
std::string folder_name(const std::string& folder) {
  // A trailing separator leaves an empty file name, so parent_path drops only that separator; the
  // name is turned back into GBK to be compared with the record's text.
  return gbk_from_path(on_disk(folder).parent_path().filename());
}

// The start record's values when they are good for this game: its folder's name, an address
// and a port, a size, and the record's fixed byte.
std::optional<BoxStartRecord> read_start_record(const Game& game, const void* start_record) {
  // Reads exactly kBoxStartRecordSize bytes from the caller's pointer, which must hold that many.
  // If any check fails the result is nothing, and StartGame returns -1.
  auto record = read_box_start_record(
      ByteView(static_cast<const std::uint8_t*>(start_record), kBoxStartRecordSize));
  if (!record || record->game_folder != folder_name(game.folder) || record->address.empty() ||
      record->port == 0 || record->width == 0 || record->height == 0 || record->fixed_flag != 1) {
    return std::nullopt;
  }
  return record;
}

// The game's program as the launcher names it: a GBK text.
std::string client_program(const Game& game) {
  // The folder ends in a separator, so this names a file inside it. InitGame's program argument is
  // checked there but not used here.
  return game.folder + "Client.exe";
}

// Writes `payload` and its terminating zero into the output buffer; its length, or 0 when it
// does not fit (nothing is written then).
std::int32_t put_payload(const std::string& payload, char* output, std::int32_t output_size) {
  // A 10-byte payload needs output_size of at least 11; with 10 the result is 0 and the buffer is
  // untouched. The length returned leaves out the terminating zero.
  if (output == nullptr || output_size < 1 ||
      payload.size() + 1 > static_cast<std::size_t>(output_size)) {
    return 0;
  }
  std::memcpy(output, payload.data(), payload.size());
  output[payload.size()] = '\0';
  return static_cast<std::int32_t>(payload.size());
}

// Adds the result as the last argument, records the call, and returns the result unchanged so each
// export can return it directly.
std::int32_t result_of_call(std::string_view name, CallArguments arguments, std::int32_t result) {
  arguments.emplace_back("result", number(result));
  record_call(calls_file(), name, arguments);
  return result;
}

// The kind of a reply message, or nothing for an id the library does not report.
std::optional<std::int32_t> kind_of(std::uint16_t message_id) {
  // Reply ids map to kinds 0 to 7; any other id gives nothing and report_reply stays silent.
  switch (message_id) {
    case MSG_ACCOUNT_CREATED:
      return 0;
    case MSG_ACCOUNT_REFUSED:
      return 1;
    case MSG_PASSWORD_CHANGED:
      return 2;
    case MSG_CHANGE_REFUSED:
      return 3;
    case MSG_RECOVERY_SUCCEEDED:
      return 4;
    case MSG_RECOVERY_REFUSED:
      return 5;
    case kVerifyPictureReply:
      return 6;
    case kVerifyFinishedReply:
      return 7;
    default:
      return std::nullopt;
  }
}

// The header's result code is widened to 64 bits and passed as its low and high 32-bit halves, so
// 5 gives 5 and 0. Only kinds 4 and 6 carry data, decoded from the body's 6-bit groups; empty data
// is passed as null with length 0. With a null callback the frame is decoded but nothing is
// reported.
void report_reply(std::string_view frame, PosternDecodeResult result) {
  const SplitReply parts = split_reply(as_bytes(frame));
  const MessageHeader header = decode_header(parts.header);
  const auto kind = kind_of(header.message_id);
  if (!kind) return;
  const auto code = static_cast<std::uint64_t>(static_cast<std::int64_t>(header.result_code));
  std::string data;
  if (*kind == 4 || *kind == 6) data = to_string(decode_6bit_groups(parts.body));
  if (result != nullptr) {
    result(*kind, static_cast<std::uint32_t>(code & 0xFFFFFFFFu),
           static_cast<std::uint32_t>(code >> 32), data.empty() ? nullptr : data.c_str(),
           static_cast<std::int32_t>(data.size()));
  }
}

}  // namespace
}  // namespace postern::standin

using namespace postern;
using namespace postern::standin;

STANDIN_EXPORT intptr_t POSTERN_GAME_CALL InitGame(const char* key, const char* game_folder,
                                                   const char* client_program,
                                                   const char* client_data, intptr_t window,
                                                   int32_t process_id) {
  Game game{text_of(key), text_of(game_folder), text_of(client_program), text_of(client_data)};
  // These arguments are recorded with every result, failures included.
  const CallArguments arguments{{"key", game.key},          {"folder", game.folder},
                                {"program", game.program},  {"data", game.data},
                                {"window", number(window)}, {"pid", number(process_id)}};
  bool fails = !good_arguments(game);
  // A knob "init_game" of 0 in the game folder forces a failure; any other value, or none, lets
  // the game through.
  if (!fails) fails = knob_number(read_knobs(on_disk(game.folder)), "init_game") == 0;
  intptr_t handle = 0;
  if (!fails) {
    // The handle is the list's size after the push, that is index + 1, so the first game gets 1
    // and 0 always means failure.
    std::lock_guard lock(games_mutex());
    games().push_back(std::move(game));
    handle = static_cast<intptr_t>(games().size());
  }
  result_of_call("InitGame", arguments, static_cast<std::int32_t>(handle));
  return handle;
}

STANDIN_EXPORT void POSTERN_GAME_CALL UnpackGame(intptr_t handle, PosternUnpackDone done,
                                                 PosternUnpackProgress progress) {
  // Recorded before any check, even when `done` is null.
  record_call(calls_file(), "UnpackGame", {{"game", number(handle)}});
  if (done == nullptr) return;
  // An unknown handle reports failure at once, on the caller's thread.
  if (!find_game(handle)) {
    done(0);
    return;
  }
  const int step_ms = unpack_step_ms();
  const auto value = static_cast<std::int32_t>(handle);
  try {
    // The detached thread reports 0, 10, ..., 100 (11 calls), pausing after each but the last,
    // then calls done(1); the callbacks run on that thread, not the caller's.
    std::thread([done, progress, step_ms, value] {
      for (int percent = 0; percent <= 100; percent += 10) {
        if (progress != nullptr) progress(value, percent);
        if (percent < 100) std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
      }
      done(1);
    }).detach();
  } catch (const std::system_error&) {
    done(0);
  }
}

STANDIN_EXPORT int32_t POSTERN_GAME_CALL StartGame(intptr_t handle, const void* start_record,
                                                   PosternGameCallback callback, int32_t wait_ms) {
  // The results are -1 for an unknown game, a null or unusable start record, or parameters that
  // cannot be built; -4 when the client does not start; 0 on success.
  CallArguments arguments{{"game", number(handle)}, {"wait", number(wait_ms)}};
  const auto game = find_game(handle);
  if (!game || start_record == nullptr) return result_of_call("StartGame", arguments, -1);
  const auto knobs = read_knobs(on_disk(game->folder));
  // Any parseable "start_game" knob, 0 included, is returned as it is, without reading the record
  // or starting a client.
  if (const auto forced = knob_number(knobs, "start_game")) {
    return result_of_call("StartGame", arguments, static_cast<std::int32_t>(*forced));
  }
  const auto record = read_start_record(*game, start_record);
  if (!record) return result_of_call("StartGame", arguments, -1);
  arguments.insert(arguments.end(), {{"folder", record->game_folder},
                                     {"address", record->address},
                                     {"port", number(record->port)},
                                     {"address2", record->address2},
                                     {"port2", number(record->port2)},
                                     {"width", number(record->width)},
                                     {"height", number(record->height)},
                                     {"window_mode", record->window_mode ? "1" : "0"}});
  const auto parameters =
      hook_parameter_text({record->game_folder, record->address, record->port, record->address2,
                           record->port2, record->width, record->height, record->window_mode});
  if (!parameters) return result_of_call("StartGame", arguments, -1);
  const std::string program = client_program(*game);
  // With the knob "game_callback" set to "at_end", the callback gets (1, exit code, program, id)
  // when the client ends; otherwise it gets (0, 0, program, child id) right after the start.
  // `program` is captured by value, so its text outlives this call.
  const bool at_end = knobs.count("game_callback") > 0 && knobs.at("game_callback") == "at_end";
  ClientEnded ended;
  if (at_end && callback != nullptr) {
    ended = [callback, program](std::int32_t id, int code) {
      callback(1, code, program.c_str(), id);
    };
  }
  const auto child =
      start_client(on_disk(program), on_disk(game->folder), *parameters, std::move(ended));
  if (!child) return result_of_call("StartGame", arguments, -4);
  arguments.emplace_back("client", number(*child));
  if (!at_end && callback != nullptr) callback(0, 0, program.c_str(), *child);
  return result_of_call("StartGame", arguments, 0);
}

STANDIN_EXPORT int32_t POSTERN_GAME_CALL RegisterAccount(const void* record_head,
                                                         const void* record_tail, char* output,
                                                         int32_t output_size) {
  if (record_head == nullptr || record_tail == nullptr) {
    return result_of_call("RegisterAccount", {}, 0);
  }
  const auto* head = static_cast<const std::uint8_t*>(record_head);
  const auto* tail = static_cast<const std::uint8_t*>(record_tail);
  // The record is the first kAccountRecordFirstPartSize bytes from `record_head` and the rest up
  // to kAccountRecordSize from `record_tail`; both pointers must hold that many bytes.
  Bytes record(head, head + kAccountRecordFirstPartSize);
  record.insert(record.end(), tail, tail + (kAccountRecordSize - kAccountRecordFirstPartSize));
  const CallArguments arguments{{"record", to_string(record)}};
  // A record whose first byte is zero gets 0 and no payload.
  if (record[0] == 0) return result_of_call("RegisterAccount", arguments, 0);
  const std::string payload = request_payload(MSG_REGISTER_ACCOUNT, record);
  return result_of_call("RegisterAccount", arguments, put_payload(payload, output, output_size));
}

STANDIN_EXPORT int32_t POSTERN_GAME_CALL ChangePassword(const char* account,
                                                        const char* old_password,
                                                        const char* new_password, char* output,
                                                        int32_t output_size) {
  const CallArguments arguments{{"account", text_of(account)},
                                {"old", text_of(old_password)},
                                {"new", text_of(new_password)}};
  // Only an empty or null account is refused; the passwords may be empty.
  if (text_of(account).empty()) return result_of_call("ChangePassword", arguments, 0);
  const GbkString body =
      change_password_body(text_of(account), text_of(old_password), text_of(new_password));
  return result_of_call(
      "ChangePassword", arguments,
      put_payload(request_payload(MSG_CHANGE_PASSWORD, as_bytes(body)), output, output_size));
}

STANDIN_EXPORT int32_t POSTERN_GAME_CALL ForgotPassword(const char* account, const char* question1,
                                                        const char* answer1, const char* question2,
                                                        const char* answer2, const char* birth_date,
                                                        char* output, int32_t output_size) {
  const CallArguments arguments{{"account", text_of(account)}, {"question1", text_of(question1)},
                                {"answer1", text_of(answer1)}, {"question2", text_of(question2)},
                                {"answer2", text_of(answer2)}, {"birth", text_of(birth_date)}};
  // As in ChangePassword, only the account must be non-empty.
  if (text_of(account).empty()) return result_of_call("ForgotPassword", arguments, 0);
  const GbkString body =
      recover_password_body(text_of(account), text_of(question1), text_of(answer1),
                            text_of(question2), text_of(answer2), text_of(birth_date));
  return result_of_call(
      "ForgotPassword", arguments,
      put_payload(request_payload(MSG_RECOVER_PASSWORD, as_bytes(body)), output, output_size));
}

STANDIN_EXPORT int32_t POSTERN_GAME_CALL DecodeMessageStream(const void* data, int32_t length,
                                                             PosternDecodeResult result) {
  // Null data or a length of zero or less gives 0, recorded without arguments.
  if (data == nullptr || length <= 0) return result_of_call("DecodeMessageStream", {}, 0);
  std::string_view rest(static_cast<const char*>(data), static_cast<std::size_t>(length));
  const CallArguments arguments{{"data", std::string(rest)}};
  std::int32_t consumed = 0;
  // Each frame runs from a '#' to the next '!', both included; bytes before a '#' are skipped and
  // an unfinished last frame is left alone. "xx#a!#b!#c" reports "#a!" and "#b!" and returns 1,
  // since the result is 1 once any frame is found, not a byte count.
  while (true) {
    const std::size_t start = rest.find('#');
    if (start == std::string_view::npos) break;
    const std::size_t end = rest.find('!', start);
    if (end == std::string_view::npos) break;
    report_reply(rest.substr(start, end - start + 1), result);
    consumed = 1;
    rest.remove_prefix(end + 1);
  }
  return result_of_call("DecodeMessageStream", arguments, consumed);
}

STANDIN_EXPORT int32_t POSTERN_GAME_CALL RandomCode(const int32_t* pairs, int32_t pair_count,
                                                    char* output, int32_t output_size) {
  // More pairs than an output buffer could ever answer are refused before they are read.
  if (pairs == nullptr || pair_count < 1 || pair_count > kMostPairs) {
    return result_of_call("RandomCode", {{"count", number(pair_count)}}, 0);
  }
  Bytes body;
  // Each of the pair_count * 2 integers becomes four bytes, lowest first: 0x01020304 becomes 04 03
  // 02 01, and two pairs give 16 bytes.
  for (int32_t i = 0; i < pair_count * 2; ++i) {
    const auto value = static_cast<std::uint32_t>(pairs[i]);
    for (int shift = 0; shift < 32; shift += 8) {
      body.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  const CallArguments arguments{{"pairs", to_string(body)}};
  // The header carries 0 and kVerifyAnswerRequest, followed by the body in 6-bit encoding; the
  // output gets it zero-terminated, or nothing if it does not fit.
  const std::string payload = encode_header({0, kVerifyAnswerRequest}) + encode_6bit(body);
  return result_of_call("RandomCode", arguments, put_payload(payload, output, output_size));
}

// The exports have exactly the types the launcher calls them through.
static_assert(std::is_same_v<decltype(&InitGame), PosternInitGame>);
static_assert(std::is_same_v<decltype(&UnpackGame), PosternUnpackGame>);
static_assert(std::is_same_v<decltype(&StartGame), PosternStartGame>);
static_assert(std::is_same_v<decltype(&RegisterAccount), PosternRegisterAccount>);
static_assert(std::is_same_v<decltype(&ChangePassword), PosternChangePassword>);
static_assert(std::is_same_v<decltype(&ForgotPassword), PosternForgotPassword>);
static_assert(std::is_same_v<decltype(&DecodeMessageStream), PosternDecodeMessageStream>);
static_assert(std::is_same_v<decltype(&RandomCode), PosternRandomCode>);
