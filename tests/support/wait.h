#pragma once
// Waiting on a condition that another thread or process makes true: asked again and again until
// it holds or the limit has passed, never a fixed number of ticks. Header only, so that the
// helper programs of the tests can use it without the test libraries.
#include <chrono>
#include <functional>
#include <thread>

namespace postern::testing {

// Asks `condition` until it holds (true) or `limit` has passed (false). Between two tries it runs
// `between` (which may itself wait for something to happen), or sleeps 10 ms without one.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20),
                       const std::function<void()>& between = {}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return true;
}

}  // namespace postern::testing
