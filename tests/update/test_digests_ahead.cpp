// The digests an update run computes ahead of its steps: a write that may have reached a target
// after its digest began makes the step compute it again.
#include "update/digests_ahead.h"

#include <gtest/gtest.h>

#include "base/md5.h"
#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

class DigestsAheadTest : public testing::Sandbox {
 protected:
  std::string md5_of(std::string_view text) { return md5_hex(as_bytes(text)); }
};

TEST_F(DigestsAheadTest, WritesAfterTheDigestBeganAreSeen) {
  const fs::path a = write("game/a.dat", "old a");
  const fs::path b = write("game/Data/b.dat", "old b");
  const fs::path c = write("game/c.dat", "old c");
  const std::vector<fs::path> targets{a, b, c, a};
  DigestsAhead digests(targets.size(), [&](std::size_t i, FolderNames&) {
    return std::optional<fs::path>(targets[i]);
  });
  digests.work({});  // the pool, all the way ahead

  // Entry 0 takes its digest from the pool, then rewrites its file; the archive of another
  // entry rewrites what is below "data" (in another letter case).
  EXPECT_EQ(digests.digest(0, a, {}), md5_of("old a"));
  write("game/a.dat", "new a");
  digests.written(a, false);
  write("game/Data/b.dat", "new b");
  digests.written(dir() / "game" / "DATA", true);

  EXPECT_EQ(digests.digest(1, b, {}), md5_of("new b"));
  EXPECT_EQ(digests.digest(2, c, {}), md5_of("old c"));
  EXPECT_EQ(digests.digest(3, a, {}), md5_of("new a"));
}

TEST_F(DigestsAheadTest, StepComputesWhatThePoolHasNotReached) {
  const fs::path a = write("a.dat", "a");
  DigestsAhead digests(2, [&](std::size_t, FolderNames&) { return std::optional<fs::path>(a); });
  EXPECT_EQ(digests.digest(0, a, {}), md5_of("a"));
  // Another target than the pool found: the step's own is digested.
  digests.work({});
  const fs::path other = write("other.dat", "other");
  EXPECT_EQ(digests.digest(1, other, {}), md5_of("other"));
  EXPECT_EQ(digests.digest(1, dir() / "missing", {}), std::nullopt);
}

}  // namespace
}  // namespace postern
