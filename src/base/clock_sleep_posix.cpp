#include <condition_variable>
#include <mutex>

#include "base/clock.h"

namespace postern {

bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing but the stop ever wakes it: the predicate stays false for the whole duration.
  woken.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace postern
