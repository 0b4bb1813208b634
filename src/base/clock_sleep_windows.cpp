// The sleep looks at the stop every few milliseconds instead of waiting on it. The wait on a stop
// token registers a stop callback, and with the MinGW-w64 GCC 12 runtime the callback's removal
// could wait forever for a stop request that ran it on another thread at that moment (the
// semaphore it waits on lost the wake-up): a refresh thread that was told to end never did.
#include <algorithm>
#include <thread>

#include "base/clock.h"

namespace postern {

bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  constexpr std::chrono::nanoseconds kStep = std::chrono::milliseconds(5);
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (!stop.stop_requested()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, kStep));
  }
  return false;
}

}  // namespace postern
