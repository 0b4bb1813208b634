#include "base/task.h"

#include <utility>

namespace postern {

void TaskContext::progress(std::uint64_t current, std::uint64_t total) const {
  if (!reports_.progress) return;
  gate_.post([&reports = reports_, current, total] { reports.progress(current, total); });
}

void TaskContext::status(std::string text) const {
  if (!reports_.status) return;
  gate_.post([&reports = reports_, text = std::move(text)] { reports.status(text); });
}

Task::Task(PostFn post, std::vector<TaskStep> steps, TaskReports reports)
    : gate_(std::move(post)), steps_(std::move(steps)), reports_(std::move(reports)) {}

Task::~Task() {
  // Closed first: the reports refer to this object, and the worker may still post while it ends.
  gate_.close();
  workers_.join_all();
}

bool Task::start() {
  if (started_) return false;
  started_ = true;
  running_ = true;
  if (reports_.started) reports_.started();
  // The worker reads the steps and the reports, which stay unchanged while it runs, and posts
  // only through the gate, whose tasks run while this object exists.
  const bool started = workers_.start([this](std::stop_token stop) {
    const TaskContext context(gate_, reports_, stop);
    std::optional<std::string> failure;
    for (const TaskStep& step : steps_) {
      if (!stop.stop_requested()) failure = step(context);
      // A step cut short by the stop fails for that reason, whatever it says.
      if (stop.stop_requested()) failure = std::string(kTaskStopped);
      if (failure) break;
    }
    gate_.post([this, failure = std::move(failure)] {
      running_ = false;
      if (failure) {
        if (reports_.failed) reports_.failed(*failure);
      } else if (reports_.succeeded) {
        reports_.succeeded();
      }
    });
  });
  if (!started) {
    running_ = false;
    if (reports_.failed) reports_.failed("no thread");
  }
  return started;
}

}  // namespace postern
