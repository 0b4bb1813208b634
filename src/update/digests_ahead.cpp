/*
 * Lets pool threads compute target digests ahead of the steps that use them; one mutex guards the
 * slots, the next-slot cursor and the list of recorded writes. A pool thread claims the next
 * waiting slot, digests outside the lock and stores the result together with the number of writes
 * seen when it began. digest() takes that result only when the target is the same and no later
 * write covers it, and otherwise computes the digest itself. A step that reaches its slot first
 * marks it taken, so the pool skips it.
 */
#include "update/digests_ahead.h"

#include "base/ascii.h"
#include "base/md5.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// Names in a game folder match in any letter case, so a write to "DATA" may be what "data" reads.
bool same_or_below(const fs::path& path, const fs::path& base, bool subtree) {
  // Example: base "game/Data" with subtree matches "game/data/a.pak" after lowering, while the '/'
  // appended below keeps "game/database" from matching.
  const std::string a = ascii_lower(path.lexically_normal().generic_string());
  std::string b = ascii_lower(base.lexically_normal().generic_string());
  if (a == b) return true;
  if (!subtree) return false;
  if (!b.empty() && b.back() != '/') b += '/';
  return a.starts_with(b);
}

}  // namespace

DigestsAhead::DigestsAhead(std::size_t count, TargetOf target_of)
    : slots_(count), target_of_(std::move(target_of)) {}

void DigestsAhead::work(std::stop_token stop) {
  FolderNames names(NameCase::match_existing);
  while (!stop.stop_requested()) {
    std::size_t index = 0;
    std::size_t writes = 0;
    {
      std::lock_guard lock(mutex_);
      while (next_ < slots_.size() && slots_[next_].state != Slot::waiting) ++next_;
      if (next_ == slots_.size()) return;
      index = next_++;
      slots_[index].state = Slot::working;
      // The write count is read before the target is looked up, so any write that lands while the
      // target is found or read counts as later.
      writes = writes_.size();
    }
    // Target lookup and hashing run without the lock, so steps can record writes and other threads
    // can claim slots in the meantime.
    std::optional<fs::path> target = target_of_(index, names);
    std::optional<std::string> digest;
    if (target) digest = md5_file_hex(*target, stop);
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[index];
    // A digest cut short by the stop is no answer: the step computes its own.
    slot.state = stop.stop_requested() ? Slot::taken : Slot::done;
    slot.target = std::move(target);
    slot.digest = std::move(digest);
    slot.writes_before = writes;
    // Wakes a step that is blocked in digest() on this slot.
    changed_.notify_all();
  }
}

std::optional<std::string> DigestsAhead::digest(std::size_t index, const fs::path& target,
                                                std::stop_token stop) {
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[index];
  // Marking the slot taken keeps the pool from starting work that the step is about to do itself.
  if (slot.state == Slot::waiting) slot.state = Slot::taken;
  // wait returns the predicate's value; it is false only when the stop came first, and the step
  // then gives up.
  if (slot.state == Slot::working &&
      !changed_.wait(lock, stop, [&slot] { return slot.state != Slot::working; })) {
    return std::nullopt;
  }
  // A pooled nullopt, from an unreadable file, is returned as well while it is still good.
  if (slot.state == Slot::done && slot.target == target && !written_since(slot, target)) {
    return slot.digest;
  }
  lock.unlock();
  return md5_file_hex(target, stop);
}

void DigestsAhead::written(const fs::path& path, bool subtree) {
  std::lock_guard lock(mutex_);
  writes_.push_back({path, subtree});
}

bool DigestsAhead::written_since(const Slot& slot, const fs::path& target) const {
  for (std::size_t i = slot.writes_before; i < writes_.size(); ++i) {
    if (same_or_below(target, writes_[i].path, writes_[i].subtree)) return true;
  }
  return false;
}

}  // namespace postern
