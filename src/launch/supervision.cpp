/*
 * Holds started clients' handles until they end and, on a repeating loop timer, looks for loader
 * or client processes under the launcher's own process id; finding neither stops the timer and
 * calls restore.
 */
#include "launch/supervision.h"

#include <utility>

namespace postern {

ClientSupervision::ClientSupervision(Platform& platform, LoopService& loop,
                                     std::function<void()> restore)
    : platform_(platform), loop_(loop), restore_(std::move(restore)) {}

void ClientSupervision::adopt(std::unique_ptr<ChildProcess> child) {
  reap();
  if (child) children_.push_back(std::move(child));
}

void ClientSupervision::start() {
  // A running timer is kept, so a second client never adds a second tick.
  if (timer_.running()) return;
  timer_ = loop_.start_timer(kSupervisionInterval, [this] { tick(); });
}

void ClientSupervision::tick() {
  reap();
  const std::int64_t own = platform_.process_id();
  // -1 (no process list) is not 0: it counts as found.
  if (platform_.find_child_process(own, kLoaderProcessName) != 0) return;
  if (platform_.find_child_process(own, kClientProcessName) != 0) return;
  // Reset first, so a later start() begins a fresh timer instead of returning early.
  timer_.reset();
  if (restore_) restore_();
}

void ClientSupervision::reap() {
  std::erase_if(children_,
                [](const std::unique_ptr<ChildProcess>& child) { return !child->running(); });
}

}  // namespace postern
