/*
 * PostGate wraps the UI thread's post function so that each task checks when it runs whether the
 * gate is still open and, for a task posted under a generation, whether that generation is still
 * the newest. Copies of a gate share one State through a shared_ptr, and close() takes the same
 * mutex as post, so after close() returns the post function is not called again. WorkerGroup owns
 * one jthread per piece of work. Each thread sets a shared atomic flag when its work returns,
 * which lets the owning thread count finished workers and erase them.
 */
#include "base/workers.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

namespace postern {

struct PostGate::State {
  std::mutex mutex;  // orders close() against a post that is calling `post`
  PostFn post;       // emptied by close()
  std::atomic<bool> open{true};
  Generation generation;
};

PostGate::PostGate(PostFn post) : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
}

void PostGate::post(std::function<void()> task) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->post) return;
  // The lambda captures the shared State rather than this gate, so a task still queued after every
  // PostGate copy has gone still reads a live `open` flag.
  state_->post([state = state_, task = std::move(task)] {
    if (state->open.load()) task();
  });
}

void PostGate::post(std::uint64_t generation, std::function<void()> task) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->post) return;
  state_->post([state = state_, generation, task = std::move(task)] {
    // The generation is compared when the task runs. For example, a task posted under 3 is dropped
    // if advance() has returned 4 before its turn comes.
    if (state->open.load() && state->generation.is_newest(generation)) task();
  });
}

std::uint64_t PostGate::advance() const {
  return state_->generation.advance();
}

std::uint64_t PostGate::newest() const {
  return state_->generation.newest();
}

bool PostGate::is_newest(std::uint64_t generation) const {
  return state_->generation.is_newest(generation);
}

bool PostGate::open() const {
  return state_->open.load();
}

void PostGate::close() const {
  std::lock_guard lock(state_->mutex);
  state_->open = false;
  // Clearing the function under the lock lets a post that already holds the mutex finish its call
  // first. Any post that comes later finds an empty function and returns.
  state_->post = nullptr;
}

WorkerGroup::~WorkerGroup() {
  join_all();
}

bool WorkerGroup::start(std::function<void(std::stop_token)> work) {
  reap();
  // The flag sits behind a shared_ptr because the thread sets it after the work returns while the
  // group reads it, and it has to survive moves of the Worker inside the vector.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([work = std::move(work), finished](std::stop_token stop) {
      work(stop);
      finished->store(true);
    });
    workers_.push_back({std::move(thread), std::move(finished)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void WorkerGroup::request_stop_all() {
  for (auto& worker : workers_) worker.thread.request_stop();
}

void WorkerGroup::join_all() {
  // Stop is requested before clear() so that each join waits only until the work honours its
  // token.
  request_stop_all();
  workers_.clear();  // each jthread joins
}

std::size_t WorkerGroup::running() const {
  return static_cast<std::size_t>(std::count_if(
      workers_.begin(), workers_.end(), [](const Worker& worker) { return !worker.finished->load(); }));
}

void WorkerGroup::reap() {
  std::erase_if(workers_, [](const Worker& worker) { return worker.finished->load(); });
}

}  // namespace postern
