/*
 * Keeps a test clock's time, total sleep and sleep count in one State behind a mutex. Each Clock
 * from clock() holds its own shared reference to that State, so it keeps working after the
 * ManualClock is gone, and advance() or a sleep through any copy moves the same time.
 */
#include "base/clock.h"

#include <mutex>

namespace postern {

struct ManualClock::State {
  mutable std::mutex mutex;
  SteadyTime now{};
  std::chrono::nanoseconds slept{0};
  std::uint64_t sleeps = 0;
};

ManualClock::ManualClock() : state_(std::make_shared<State>()) {}

Clock ManualClock::clock() const {
  Clock out;
  out.now_fn = [state = state_] {
    std::lock_guard lock(state->mutex);
    return state->now;
  };
  out.sleep_fn = [state = state_](std::chrono::nanoseconds duration, std::stop_token stop) {
    // A stop requested before the sleep returns false without moving time or counting a sleep.
    if (stop.stop_requested()) return false;
    std::lock_guard lock(state->mutex);
    state->now += duration;
    state->slept += duration;
    ++state->sleeps;
    return true;
  };
  return out;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(state_->mutex);
  state_->now += duration;
}

SteadyTime ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

std::chrono::nanoseconds ManualClock::slept() const {
  std::lock_guard lock(state_->mutex);
  return state_->slept;
}

std::uint64_t ManualClock::sleeps() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleeps;
}

}  // namespace postern
