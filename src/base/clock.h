#pragma once
// Time as the workers see it: a steady "now" and a sleep that a stop request cuts short. Code
// that waits takes a Clock so that a test can run its pauses and time-outs on a clock of its own
// instead of waiting them out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace postern {

using SteadyTime = std::chrono::steady_clock::time_point;

// Sleeps for `duration` unless a stop is requested first. False when a stop was requested, at
// once when it already had been; true when the whole duration passed. Any thread.
bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop);

// An empty member stands for the real one (steady_clock, sleep_for above). Copies share nothing
// but the functions they hold; both are called from any thread.
struct Clock {
  std::function<SteadyTime()> now_fn;
  std::function<bool(std::chrono::nanoseconds, std::stop_token)> sleep_fn;

  SteadyTime now() const { return now_fn ? now_fn() : std::chrono::steady_clock::now(); }
  bool sleep(std::chrono::nanoseconds duration, std::stop_token stop) const {
    return sleep_fn ? sleep_fn(duration, std::move(stop)) : sleep_for(duration, std::move(stop));
  }
};

// A clock for tests whose time moves only when someone sleeps on it or calls advance(): a sleep
// returns at once (false on a stop) with the time moved on by its duration. The Clock it hands
// out stays usable after the ManualClock has gone. Thread-safe.
class ManualClock {
 public:
  ManualClock();
  Clock clock() const;
  void advance(std::chrono::nanoseconds duration);
  SteadyTime now() const;
  // All the time slept on it so far, and how many sleeps that was.
  std::chrono::nanoseconds slept() const;
  std::uint64_t sleeps() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace postern
