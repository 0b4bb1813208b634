#pragma once
// The front end's main loop as the core uses it: posting to the UI thread, repeating timers,
// the nested wait, running the loop, and the modal message box.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "base/bytes.h"

namespace postern {

enum class MessageIcon { information, warning, error };

class LoopService;

// A running timer. Resetting or destroying the handle stops the timer, so a timer lives exactly
// as long as whoever holds its handle; a handle that outlives its loop service does nothing.
// UI thread only.
class TimerHandle {
 public:
  TimerHandle() = default;
  TimerHandle(TimerHandle&& other) noexcept
      : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}
  TimerHandle& operator=(TimerHandle&& other) noexcept {
    if (this != &other) {
      reset();
      owner_ = std::move(other.owner_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;
  ~TimerHandle() { reset(); }

  // Stops the timer; a tick under way finishes, no other follows.
  void reset();
  // True while the handle holds a timer of a loop service that still exists.
  bool running() const { return id_ != 0 && !owner_.expired(); }

 private:
  friend class LoopService;
  TimerHandle(std::weak_ptr<LoopService*> owner, std::uint64_t id)
      : owner_(std::move(owner)), id_(id) {}

  std::weak_ptr<LoopService*> owner_;
  std::uint64_t id_ = 0;
};

class LoopService {
 public:
  LoopService() : self_(std::make_shared<LoopService*>(this)) {}
  LoopService(const LoopService&) = delete;
  LoopService& operator=(const LoopService&) = delete;
  virtual ~LoopService() = default;

  // Runs `task` on the UI thread, later, never inside post() itself. Callable from any thread;
  // the one way results reach the UI.
  virtual void post(std::function<void()> task) = 0;

  // Starts a timer that calls `tick` on the UI thread every `interval` until its handle goes.
  // `tick` may reset its own handle or replace it with a new timer. UI thread.
  [[nodiscard]] TimerHandle start_timer(std::chrono::milliseconds interval,
                                        std::function<void()> tick) {
    return TimerHandle(self_, add_timer(interval, std::move(tick)));
  }

  // Waits while the main loop goes on handling events (the launcher's pauses on its UI thread):
  // posted tasks, timers and the windows' events run meanwhile. UI thread.
  virtual void wait_processing_events(std::chrono::milliseconds duration) = 0;

  // Runs the main loop until the main window is closed. UI thread.
  virtual void run() = 0;

  // A modal message box; returns when the user has closed it. UI thread.
  virtual void show_message(GbkView title, GbkView text, MessageIcon icon) = 0;

 protected:
  // A front end's timers: add_timer returns an id other than 0 that no other running timer
  // has; remove_timer with an id that is not running does nothing.
  virtual std::uint64_t add_timer(std::chrono::milliseconds interval,
                                  std::function<void()> tick) = 0;
  virtual void remove_timer(std::uint64_t id) = 0;

  // Makes every handle inert. A front end calls it first in its destructor, so that no handle
  // reaches a service that is half gone.
  void retire_timer_handles() { self_.reset(); }

 private:
  friend class TimerHandle;
  std::shared_ptr<LoopService*> self_;
};

inline void TimerHandle::reset() {
  const std::uint64_t id = std::exchange(id_, 0);
  if (id == 0) return;
  if (const auto owner = owner_.lock()) (*owner)->remove_timer(id);
  owner_.reset();
}

}  // namespace postern
