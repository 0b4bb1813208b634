/*
 * Tests the threading helpers: stop-aware sleeps, real and manual clocks, the generation-checked
 * PostGate, WorkerGroup and Task. PostQueue stands in for the UI thread. Workers post closures to
 * it from any thread, and the test thread runs them, so a task's reports reach TaskLog only on the
 * test thread and in posting order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/task.h"
#include "base/workers.h"
#include "support/wait.h"

namespace postern {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Plays the UI thread's queue: posts from any thread wait until the test runs them.
class PostQueue {
 public:
  PostFn poster() {
    // The closure captures `this`, so the queue must outlive every copy of the poster. Notifying
    // after the lock is released wakes a waiting run_until.
    return [this](std::function<void()> task) {
      {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        ++posted_;
      }
      arrived_.notify_all();
    };
  }
  // Each task is popped under the lock but run outside it. A task that posts again therefore does
  // not deadlock, and its new task runs within the same call. Returns how many tasks ran.
  std::size_t run() {
    std::size_t ran = 0;
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }
  // Runs what arrives until `until` holds, or gives up after `limit`. `until` may also turn true
  // without a post, so it is looked at again every few milliseconds.
  bool run_until(const std::function<bool()>& until, milliseconds limit = seconds(10)) {
    return testing::wait_until(
        [&] {
          run();
          return until();
        },
        limit,
        [this] {
          std::unique_lock lock(mutex_);
          // The predicate returns at once if a task is already queued, so a post made before the
          // wait began is not missed; otherwise the wait lasts at most 5 ms.
          arrived_.wait_for(lock, milliseconds(5), [this] { return !tasks_.empty(); });
        });
  }
  // Counts every post ever made and never goes down with run(), so a test can tell whether
  // anything reached the queue.
  std::size_t posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  // Mutable so that the const posted() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> tasks_;
  std::size_t posted_ = 0;
};

// ---- sleeps and clocks ----

TEST(Sleep, ReturnsFalseOnlyWhenAStopCutsItShort) {
  std::stop_source none;
  // With no stop requested, the full sleep runs and sleep_for returns true.
  EXPECT_TRUE(sleep_for(milliseconds(1), none.get_token()));

  std::stop_source already;
  already.request_stop();
  // Already stopped: it returns false at once instead of sleeping the hour, which would hang the
  // test.
  EXPECT_FALSE(sleep_for(seconds(3600), already.get_token()));

  // A stop that comes while it sleeps wakes it: an hour's sleep ends when asked.
  std::stop_source later;
  auto sleeping =
      std::async(std::launch::async, [&] { return sleep_for(seconds(3600), later.get_token()); });
  // Still pending after 50 ms shows the thread really sleeps before the stop is requested.
  EXPECT_EQ(sleeping.wait_for(milliseconds(50)), std::future_status::timeout);
  later.request_stop();
  ASSERT_EQ(sleeping.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_FALSE(sleeping.get());
}

TEST(Clock, AnEmptyClockIsTheRealOneAndAManualClockMovesOnlyWhenSlept) {
  // A default-constructed Clock reads the real steady clock.
  const Clock real;
  const SteadyTime before = std::chrono::steady_clock::now();
  EXPECT_GE(real.now(), before);

  ManualClock manual;
  const Clock clock = manual.clock();
  const SteadyTime start = clock.now();
  // A manual sleep returns at once and moves the clock forward by the slept time.
  EXPECT_TRUE(clock.sleep(seconds(30), {}));  // returns at once
  EXPECT_EQ(clock.now() - start, seconds(30));
  manual.advance(milliseconds(5));
  EXPECT_EQ(clock.now() - start, seconds(30) + milliseconds(5));
  std::stop_source stopped;
  stopped.request_stop();
  // A stopped sleep returns false and does not move the clock or count as a sleep: slept() stays
  // 30 s and sleeps() stays 1.
  EXPECT_FALSE(clock.sleep(seconds(30), stopped.get_token()));
  EXPECT_EQ(manual.slept(), seconds(30));
  EXPECT_EQ(manual.sleeps(), 1u);
}

// ---- the gate ----

TEST(PostGate, DeliversOnlyToAnOpenReceiverAndTheNewestGeneration) {
  PostQueue queue;
  PostGate gate(queue.poster());
  std::vector<std::string> delivered;

  // Each advance() starts a new generation. A post tagged with an older generation is still
  // queued, but it is dropped when it runs, as "first" shows.
  const std::uint64_t first = gate.advance();
  gate.post(first, [&] { delivered.push_back("first, superseded before it ran"); });
  const std::uint64_t second = gate.advance();
  gate.post(second, [&] { delivered.push_back("second"); });
  gate.post([&] { delivered.push_back("plain"); });
  queue.run();
  EXPECT_EQ(delivered, (std::vector<std::string>{"second", "plain"}));
  EXPECT_TRUE(gate.is_newest(second));
  EXPECT_FALSE(gate.is_newest(first));

  // Queued before the close, run after it: dropped. Posted after it: never queued.
  delivered.clear();
  // Closing drops posts already queued when they run. Posts made after the close never reach the
  // poster, so the posted count stays the same.
  gate.post([&] { delivered.push_back("queued"); });
  gate.post(second, [&] { delivered.push_back("queued, newest"); });
  gate.close();
  const std::size_t posted = queue.posted();
  gate.post([&] { delivered.push_back("late"); });
  EXPECT_EQ(queue.posted(), posted);
  queue.run();
  EXPECT_TRUE(delivered.empty());
  EXPECT_FALSE(gate.open());
}

TEST(PostGate, ACopyHeldByAWorkerOutlivesItsReceiver) {
  PostQueue queue;
  std::optional<PostGate> receiver(std::in_place, queue.poster());
  // The copy shares the original's state: closing the original closes the copy too, even after the
  // original is destroyed.
  const PostGate worker_copy = *receiver;
  receiver->close();
  receiver.reset();
  int delivered = 0;
  worker_copy.post([&] { ++delivered; });
  queue.run();
  EXPECT_EQ(delivered, 0);
}

// ---- workers ----

TEST(WorkerGroup, RunsStopsCountsReapsAndJoins) {
  // Atomic because both worker threads increment it.
  std::atomic<int> ended{0};
  {
    WorkerGroup group;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // This worker ignores its stop token, so it ends only when the promise is set.
    ASSERT_TRUE(group.start([released, &ended](std::stop_token) {
      released.wait();
      ++ended;
    }));
    ASSERT_TRUE(group.start([&ended](std::stop_token stop) {
      sleep_for(seconds(3600), stop);
      ++ended;
    }));
    EXPECT_EQ(group.running(), 2u);

    release.set_value();
    // running() drops as soon as a worker returns, without reap(). reap() then leaves the live
    // sleeper counted.
    EXPECT_TRUE(testing::wait_until([&] { return group.running() <= 1; }));
    EXPECT_EQ(group.running(), 1u);
    group.reap();
    EXPECT_EQ(group.running(), 1u);

    // Ending the group stops the hour-long sleeper and waits for it.
    group.request_stop_all();
  }
  // Both workers ended by the time the group's scope closed, so the sleeper was woken by the stop
  // and joined.
  EXPECT_EQ(ended.load(), 2);
}

// ---- tasks ----

struct TaskLog {
  std::vector<std::string> events;
  // Each callback appends one line, so `events` records the order in which reports were delivered.
  // The callbacks capture `this`, so the log must outlive the task and its queued posts.
  TaskReports reports() {
    TaskReports out;
    out.started = [this] { events.push_back("started"); };
    out.progress = [this](std::uint64_t current, std::uint64_t total) {
      events.push_back("progress " + std::to_string(current) + "/" + std::to_string(total));
    };
    out.status = [this](const std::string& text) { events.push_back("status " + text); };
    out.succeeded = [this] { events.push_back("succeeded"); };
    out.failed = [this](const std::string& reason) { events.push_back("failed " + reason); };
    return out;
  }
};

TEST(Task, RunsItsStepsInOrderAndReportsThroughThePoster) {
  PostQueue queue;
  TaskLog log;
  std::vector<int> order;  // written by the worker only, read after it has reported
  std::vector<TaskStep> steps = {
      [&](const TaskContext& task) -> std::optional<std::string> {
        order.push_back(1);
        task.status("checking");
        task.progress(1, 2);
        return {};
      },
      [&](const TaskContext& task) -> std::optional<std::string> {
        order.push_back(2);
        task.progress(2, 2);
        return {};
      },
  };
  // Reports go through the poster, so they arrive only when the test runs the queue.
  Task task(queue.poster(), std::move(steps), log.reports());
  ASSERT_TRUE(task.start());
  // start() succeeds once only; a second call returns false.
  EXPECT_FALSE(task.start());  // once only
  EXPECT_TRUE(task.running());
  // Runs the posted reports until the task says it has stopped running.
  ASSERT_TRUE(queue.run_until([&] { return !task.running(); }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // "started" comes first, then each step's reports in order, and "succeeded" only after the last
  // step returns.
  EXPECT_EQ(log.events, (std::vector<std::string>{"started", "status checking", "progress 1/2",
                                                  "progress 2/2", "succeeded"}));
}

TEST(Task, EndsAtAFailingStepOrAStop) {
  struct Case {
    const char* what;
    bool stop;          // stop while the second step waits
    bool second_fails;  // the second step fails on its own
    std::vector<std::string> expected;
  };
  // A step that returns a string fails the task with that string as the reason. A stop gives the
  // reason "stopped". In both cases the third step never runs.
  const std::vector<Case> cases = {
      {"failing step", false, true, {"started", "failed disk full"}},
      {"stopped", true, false, {"started", "failed stopped"}},
  };
  for (const Case& c : cases) {
    PostQueue queue;
    TaskLog log;
    std::atomic<bool> second_waiting{false};
    std::atomic<bool> third_ran{false};
    std::vector<TaskStep> steps = {
        [](const TaskContext&) -> std::optional<std::string> { return {}; },
        [&](const TaskContext& task) -> std::optional<std::string> {
          if (c.second_fails) return std::string("disk full");
          second_waiting = true;
          // The step sleeps on the task's own stop token, so task.stop() wakes it.
          sleep_for(seconds(3600), task.stop());
          return {};
        },
        [&](const TaskContext&) -> std::optional<std::string> {
          third_ran = true;
          return {};
        },
    };
    Task task(queue.poster(), std::move(steps), log.reports());
    ASSERT_TRUE(task.start()) << c.what;
    if (c.stop) {
      // Wait until the second step is asleep, so the stop lands in the middle of a step.
      ASSERT_TRUE(queue.run_until([&] { return second_waiting.load(); })) << c.what;
      task.stop();
    }
    ASSERT_TRUE(queue.run_until([&] { return !task.running(); })) << c.what;
    EXPECT_EQ(log.events, c.expected) << c.what;
    EXPECT_FALSE(third_ran.load()) << c.what;
  }
}

TEST(Task, EndingATaskReportsNothingMore) {
  PostQueue queue;
  TaskLog log;
  {
    std::vector<TaskStep> steps = {[](const TaskContext& task) -> std::optional<std::string> {
      sleep_for(seconds(3600), task.stop());
      return {};
    }};
    Task task(queue.poster(), std::move(steps), log.reports());
    ASSERT_TRUE(task.start());
  }  // stops, joins; its "stopped" report may be queued but must not run
  // The queue runs only after the task is gone: "started" was posted before the end and still
  // arrives, but no failure report follows.
  queue.run();
  EXPECT_EQ(log.events, std::vector<std::string>{"started"});
}

}  // namespace
}  // namespace postern
