// A small interface library for the wrapper's tests. It keeps the callbacks it is given and calls
// them when the test asks, from a thread of its own, with data that it destroys as soon as the
// callback has returned (a wrapper that kept the pointer would read freed memory, which the
// address sanitizer reports). It lacks ForgotPassword, RandomCode and every login-hook entry
// point. It counts the calls of each entry point.
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "gamelib/game_interface.h"

#define PROBE_EXPORT extern "C" POSTERN_GAME_EXPORT

namespace {

struct Kept {
  std::mutex mutex;
  PosternUnpackDone done = nullptr;
  PosternUnpackProgress progress = nullptr;
  PosternGameCallback game = nullptr;
  PosternDecodeResult decoded = nullptr;
  std::map<std::string, int> calls;
};

Kept& kept() {
  static auto* state = new Kept;
  return *state;
}

void count(const char* name) {
  std::lock_guard lock(kept().mutex);
  ++kept().calls[name];
}

template <typename Fire>
void on_own_thread(Fire fire) {
  std::thread(fire).join();
}

}  // namespace

PROBE_EXPORT intptr_t POSTERN_GAME_CALL InitGame(const char*, const char*, const char*, const char*,
                                                 intptr_t, int32_t) {
  count("InitGame");
  return 42;
}

PROBE_EXPORT void POSTERN_GAME_CALL UnpackGame(intptr_t, PosternUnpackDone done,
                                               PosternUnpackProgress progress) {
  count("UnpackGame");
  std::lock_guard lock(kept().mutex);
  kept().done = done;
  kept().progress = progress;
}

PROBE_EXPORT int32_t POSTERN_GAME_CALL StartGame(intptr_t, const void*,
                                                 PosternGameCallback callback, int32_t wait_ms) {
  count("StartGame");
  std::lock_guard lock(kept().mutex);
  kept().game = callback;
  return wait_ms;
}

// Fills the whole buffer, leaving no zero byte in it.
PROBE_EXPORT int32_t POSTERN_GAME_CALL RegisterAccount(const void*, const void*, char* output,
                                                       int32_t size) {
  count("RegisterAccount");
  std::memset(output, 'R', static_cast<std::size_t>(size));
  return size;
}

// A payload that ends at its zero byte, with more bytes after it.
PROBE_EXPORT int32_t POSTERN_GAME_CALL ChangePassword(const char*, const char*, const char*,
                                                      char* output, int32_t size) {
  count("ChangePassword");
  std::memcpy(output, "abc\0def", 8);
  return size;
}

PROBE_EXPORT int32_t POSTERN_GAME_CALL DecodeMessageStream(const void*, int32_t length,
                                                           PosternDecodeResult result) {
  count("DecodeMessageStream");
  std::lock_guard lock(kept().mutex);
  kept().decoded = result;
  return length;
}

// ---- What the tests call. ----

PROBE_EXPORT int32_t ProbeCalls(const char* name) {
  std::lock_guard lock(kept().mutex);
  return kept().calls[name];
}

PROBE_EXPORT void ProbeFireProgress(int32_t percent) {
  on_own_thread([percent] { kept().progress(7, percent); });
}

PROBE_EXPORT void ProbeFireDone(int32_t value) {
  on_own_thread([value] { kept().done(value); });
}

PROBE_EXPORT void ProbeFireGameEvent(int32_t a, int32_t b, const char* text, int32_t d) {
  const std::string copy = text;
  on_own_thread([&] {
    auto* owned = new char[copy.size() + 1];
    std::memcpy(owned, copy.c_str(), copy.size() + 1);
    kept().game(a, b, owned, d);
    delete[] owned;
  });
}

PROBE_EXPORT void ProbeFireDecoded(int32_t kind, uint32_t low, uint32_t high, const char* data,
                                   int32_t length) {
  on_own_thread([&] {
    auto* owned = new char[static_cast<std::size_t>(length) + 1];
    std::memcpy(owned, data, static_cast<std::size_t>(length));
    kept().decoded(kind, low, high, owned, length);
    delete[] owned;
  });
}
