#pragma once
// The local digests of an update run's targets, computed by a small pool ahead of the step that
// needs them, so that checking a large current game keeps both cores busy while the steps still
// go in order. The steps record what they write (a file put in place, an archive extracted, a
// package's payloads); a digest that began before a write that may have reached its target is
// computed again by the step.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/safe_paths.h"

namespace postern {

class DigestsAhead {
 public:
  // The target of entry `index` (nullopt: none to digest), found with a pool thread's own names.
  using TargetOf = std::function<std::optional<std::filesystem::path>(std::size_t, FolderNames&)>;

  DigestsAhead(std::size_t count, TargetOf target_of);

  // A pool thread: digests the entries nobody has taken yet, in order, until none is left or
  // `stop` is requested.
  void work(std::stop_token stop);

  // The step of entry `index`: the MD5 (lower-case hex) of `target`, from the pool when it
  // is still good, else computed now; nullopt when the file cannot be read or on a stop.
  std::optional<std::string> digest(std::size_t index, const std::filesystem::path& target,
                                    std::stop_token stop);

  // A step has written `path` (with `subtree`, anything below it too).
  void written(const std::filesystem::path& path, bool subtree);

 private:
  struct Slot {
    enum State { waiting, working, done, taken } state = waiting;
    std::optional<std::filesystem::path> target;
    std::optional<std::string> digest;
    std::size_t writes_before = 0;  // the writes recorded when its digest began
  };
  struct Write {
    std::filesystem::path path;
    bool subtree = false;
  };

  bool written_since(const Slot& slot, const std::filesystem::path& target) const;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  std::vector<Write> writes_;
  TargetOf target_of_;
};

}  // namespace postern
