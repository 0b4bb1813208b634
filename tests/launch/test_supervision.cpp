// The supervision timer with a fake platform's process list and the fake loop's timers.
#include "launch/supervision.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "support/fake_ui.h"

namespace postern {
namespace {

using Process = testing::FakePlatform::Process;

// Each test gets a fresh fake platform whose own pid is kOwn, a fake loop whose timers the test
// fires by hand with fire_timer, and a supervision whose restore callback only counts its calls in
// `restored`.
class SupervisionTest : public ::testing::Test {
 protected:
  SupervisionTest() { platform.pid = kOwn; }

  static constexpr std::int64_t kOwn = 4242;
  testing::FakePlatform platform;
  testing::FakeLoopService loop;
  int restored = 0;
  // Declared after platform, loop and restored, since members are built in declaration order and
  // the supervision takes all three.
  ClientSupervision supervision{platform, loop, [this] { ++restored; }};
};

// One tick scenario: processes entries read as (parent pid, name, pid), list_fails makes the
// process listing fail, and restored says whether that tick should bring the window back.
struct TickCase {
  const char* name;
  std::vector<Process> processes;
  bool list_fails;
  bool restored;
};

// Only a process named Client.dat or Client.exe, in any letter case, whose parent is kOwn keeps
// supervision going; an unreadable process list neither restores nor stops the timer.
TEST_F(SupervisionTest, ATickRestoresTheWindowOnlyWhenNoClientOfOursRuns) {
  const std::vector<TickCase> cases = {
      {"nothing runs", {}, false, true},
      {"the loader", {{kOwn, "Client.dat", 7}}, false, false},
      {"the client", {{kOwn, "Client.exe", 7}}, false, false},
      {"the name in another letter case", {{kOwn, "CLIENT.EXE", 7}}, false, false},
      {"a client of another launcher", {{kOwn + 1, "Client.exe", 7}}, false, true},
      // The loader has ended and left its client behind: the client's parent is the loader.
      {"the client under the loader", {{7, "Client.exe", 8}}, false, true},
      {"another program of ours", {{kOwn, "Client.exe.bak", 7}, {kOwn, "aria2c", 9}}, false, true},
      {"no process list", {}, true, false},
  };
  // One supervision serves every case, so start() must rearm a timer that a restoring case
  // stopped, which the ASSERT checks before each tick.
  for (const TickCase& c : cases) {
    platform.processes = c.processes;
    platform.process_list_fails = c.list_fails;
    restored = 0;
    supervision.start();
    ASSERT_TRUE(loop.timer_running(kSupervisionInterval)) << c.name;
    EXPECT_EQ(loop.fire_timer(kSupervisionInterval), 1) << c.name;
    EXPECT_EQ(restored, c.restored ? 1 : 0) << c.name;
    EXPECT_EQ(supervision.supervising(), !c.restored) << c.name;
    EXPECT_EQ(loop.timer_running(kSupervisionInterval), !c.restored) << c.name;
  }
}

TEST_F(SupervisionTest, ASecondStartKeepsTheOneTimerAndTheWindowComesBackWhenTheLastClientEnds) {
  platform.processes = {{kOwn, "Client.exe", 7}};
  supervision.start();
  platform.processes.push_back({kOwn, "Client.exe", 8});
  supervision.start();
  // Starting again while already supervising must not add a second timer at the same interval.
  EXPECT_EQ(loop.running_timers().count(kSupervisionInterval), 1u);

  // One of the two clients is still listed, so this tick keeps supervising and restores nothing.
  platform.processes.erase(platform.processes.begin());
  loop.fire_timer(kSupervisionInterval);
  EXPECT_EQ(restored, 0);
  platform.processes.clear();
  loop.fire_timer(kSupervisionInterval);
  EXPECT_EQ(restored, 1);
  EXPECT_FALSE(supervision.supervising());
  // A stopped timer ticks no more.
  EXPECT_EQ(loop.fire_timer(kSupervisionInterval), 0);
  EXPECT_EQ(restored, 1);
}

TEST_F(SupervisionTest, HandlesAreKeptWhileTheirProgramsRunAndLetGoOnceEnded) {
  ProcessStart start;
  start.program = "/games/Game/Client.exe";
  ClientStart first = platform.start_client(start);
  ClientStart second = platform.start_client(start);
  ASSERT_TRUE(first.child && second.child);
  ChildProcess& first_process = *first.child;
  supervision.adopt(std::move(first.child));
  supervision.adopt(std::move(second.child));
  supervision.adopt(nullptr);  // a start that gave no handle keeps nothing
  EXPECT_EQ(supervision.clients_kept(), 2u);

  // The list shows only the client that still runs, so the tick keeps supervising yet lets go of
  // the ended first handle, leaving one kept.
  first_process.terminate();
  platform.processes = {{kOwn, "Client.exe", 10002}};
  supervision.start();
  loop.fire_timer(kSupervisionInterval);
  EXPECT_EQ(supervision.clients_kept(), 1u);
  EXPECT_EQ(restored, 0);
}

}  // namespace
}  // namespace postern
