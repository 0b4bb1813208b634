#pragma once
// Long work (an update run, a launch) as a task: steps that run one after the other on a worker
// thread and report to the UI thread how far they are. Each step returns its failure reason, or
// nothing when it succeeded; the first failure ends the task. A stop request ends it after the
// step under way (steps that wait should honour `stop()`), reported as failed(kTaskStopped).
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/workers.h"

namespace postern {

// The reason of a task that ended because it was asked to stop.
inline constexpr std::string_view kTaskStopped = "stopped";

// What a task tells its owner. Each runs on the UI thread, only while the task exists; an empty
// one is not called. Exactly one of succeeded and failed ends every started task.
struct TaskReports {
  std::function<void()> started;
  std::function<void(std::uint64_t current, std::uint64_t total)> progress;
  std::function<void(const std::string& text)> status;
  std::function<void()> succeeded;
  std::function<void(const std::string& reason)> failed;
};

// A step's view of its task, on the worker thread.
class TaskContext {
 public:
  TaskContext(PostGate gate, const TaskReports& reports, std::stop_token stop)
      : gate_(std::move(gate)), reports_(reports), stop_(std::move(stop)) {}
  const std::stop_token& stop() const { return stop_; }
  void progress(std::uint64_t current, std::uint64_t total) const;
  void status(std::string text) const;

 private:
  PostGate gate_;
  const TaskReports& reports_;
  std::stop_token stop_;
};

// Empty: the step succeeded; otherwise why it failed.
using TaskStep = std::function<std::optional<std::string>(const TaskContext&)>;

// Owned and driven on the UI thread. Ending it stops the worker and waits for it; nothing is
// reported after that.
class Task {
 public:
  Task(PostFn post, std::vector<TaskStep> steps, TaskReports reports);
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Runs the steps once; false when no thread can be had or it was started before.
  bool start();
  // Asks the task to stop; it reports failed(kTaskStopped) unless it has already ended.
  void stop() { workers_.request_stop_all(); }
  // From start() until its last report has run on the UI thread.
  bool running() const { return running_; }

 private:
  PostGate gate_;
  std::vector<TaskStep> steps_;
  TaskReports reports_;
  bool started_ = false;
  bool running_ = false;
  WorkerGroup workers_;
};

}  // namespace postern
