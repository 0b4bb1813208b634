#pragma once
// The one place where worker threads, their stop requests and the hand-over of their results to
// the UI thread are written. Everything that runs work off the UI thread (the catalogue, the
// login connection, the server-list fetch, the tasks of the update and the launch) builds on it.
//
// The rule for results: a task a worker posts runs on the UI thread only if, when its turn
// comes there, its receiver is still open and, for a task posted under a generation, that
// generation is still the newest. Anything else is dropped without running. The check is made
// when the task runs, not when it is posted, so a request that supersedes an older one, or a
// receiver that ends, also stops what was already queued.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

namespace postern {

// What the UI thread offers other threads: run a task on the UI thread, later. The front end's
// post (Ui::post) is one; tests queue the tasks and run them themselves. Any thread may call it.
using PostFn = std::function<void(std::function<void()>)>;

// Numbers requests so that a newer one supersedes the older: advance() on a new request, and a
// result is wanted only while its number is the newest. Read from any thread.
class Generation {
 public:
  std::uint64_t advance() { return ++newest_; }
  std::uint64_t newest() const { return newest_.load(); }
  bool is_newest(std::uint64_t generation) const { return generation == newest_.load(); }

 private:
  std::atomic<std::uint64_t> newest_{0};
};

// A receiver's door to the UI thread (see the rule above). Copies share one door: the receiver
// keeps one, and each worker takes its own copy, which stays valid after the receiver has gone.
// After close() the PostFn is not called any more either, so a worker that finishes late never
// posts into a front end that may have gone with its receiver.
class PostGate {
 public:
  explicit PostGate(PostFn post);

  // Any thread. Runs `task` on the UI thread while the receiver is open.
  void post(std::function<void()> task) const;
  // Any thread. Runs `task` on the UI thread while the receiver is open and `generation` is
  // still the newest.
  void post(std::uint64_t generation, std::function<void()> task) const;

  // The receiver's requests. advance() on the UI thread; the others from any thread.
  std::uint64_t advance() const;
  std::uint64_t newest() const;
  bool is_newest(std::uint64_t generation) const;

  // UI thread: the receiver is going. Queued and later tasks are dropped.
  void close() const;
  bool open() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Threads that each run one piece of work with a stop token. Owned and used on one thread (the
// UI thread); the work runs on its own std::jthread. Ending the group asks every worker to stop
// and waits for it, so every wait inside the work must be bounded or honour the stop.
class WorkerGroup {
 public:
  WorkerGroup() = default;
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // Starts `work` on a new thread. False when no thread can be had (the work then never runs).
  bool start(std::function<void(std::stop_token)> work);
  // Asks every worker to stop; returns at once.
  void request_stop_all();
  // Asks every worker to stop and waits for each.
  void join_all();
  // Workers whose work has not returned yet, stopped ones included.
  std::size_t running() const;
  // Forgets the workers that have ended (their threads are joined, which is then immediate).
  void reap();

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Worker> workers_;
};

}  // namespace postern
