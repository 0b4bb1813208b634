// The update window's model on a recording view and a manual clock.
#include "update/update_window_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_ui.h"
#include "update/update_texts.h"

namespace postern {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeUpdateWindowView;

// The view records everything the model shows into `record`, which the test reads. The model's
// clock is the manual clock, advanced by hand.
class UpdateWindowModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeUpdateWindowView::Record> record =
      std::make_shared<FakeUpdateWindowView::Record>();
  FakeUpdateWindowView view{record};
  ManualClock clock;
  UpdateWindowModel model{view, clock.clock()};
};

// 392 is a full bar. The overall bar goes 0, then 392·1/3 = 130, 392·2/3 = 261, then 392 at
// finish. The file bar is 0 when an entry starts and full when it is done.
TEST_F(UpdateWindowModelTest, EntriesMoveTheCounterTheStatusAndTheBars) {
  model.opened();
  model.entry_started(1, 3, "a.dat");
  model.entry_done(1, 3);
  model.entry_started(2, 3, "b.dat");
  model.entry_done(2, 3);
  model.finish();
  EXPECT_THAT(record->counters, ElementsAre("1/3", "2/3"));
  EXPECT_THAT(record->statuses, ElementsAre(std::string(kUpdatingPrefix) + "a.dat",
                                            std::string(kUpdatingPrefix) + "b.dat"));
  EXPECT_THAT(record->overall_bars, ElementsAre(0, 130, 261, 392));
  EXPECT_THAT(record->file_bars, ElementsAre(0, 0, 392, 0, 392, 392));
  EXPECT_THAT(record->percent_texts, ElementsAre("0%"));
  EXPECT_TRUE(record->closed);
  EXPECT_TRUE(model.closed());
  // Nothing reaches a closed window.
  model.status("late");
  EXPECT_EQ(record->statuses.size(), 2u);
}

TEST_F(UpdateWindowModelTest, FileProgressTakesOneToOneHundred) {
  // Values outside 1 to 100 (here 0, 101 and -5) are dropped. The bar is 4 per percent, capped at
  // 392: 1 gives 4, 50 gives 200, and 98 already gives 392.
  for (int p : {0, 1, 50, 98, 99, 100, 101, -5}) model.show_file_progress(p);
  EXPECT_THAT(record->percent_texts, ElementsAre("1%", "50%", "98%", "99%", "100%"));
  EXPECT_THAT(record->file_bars, ElementsAre(4, 200, 392, 392, 392));
}

TEST_F(UpdateWindowModelTest, ProgressCloserThanTheIntervalShowsOnceExceptAtTheEnd) {
  const std::uint64_t total = 1000;
  // Shown updates are 10 % (bar 40) at 0 ms and 40 % (bar 160) at 300 ms. Updates 100 ms and 250
  // ms after the last shown one are dropped. 100 % shows just 10 ms later, at 4·100 capped to 392.
  // Each shown update also adds one transfer line.
  model.download_progress({0, total, 0});    // nothing received: nothing shown
  model.download_progress({5, total, 0});    // below 1 %
  model.download_progress({100, total, 0});  // 10 %: shown
  clock.advance(100ms);
  model.download_progress({200, total, 0});  // 100 ms later: not shown
  clock.advance(150ms);
  model.download_progress({300, total, 0});  // 250 ms after the last shown: not shown
  clock.advance(50ms);
  model.download_progress({400, total, 0});  // 300 ms: shown
  clock.advance(10ms);
  model.download_progress({1000, total, 0});  // 100 %: shown at once
  EXPECT_THAT(record->percent_texts, ElementsAre("10%", "40%", "100%"));
  EXPECT_THAT(record->file_bars, ElementsAre(40, 160, 392));
  ASSERT_EQ(record->transfers.size(), 3u);
}

TEST_F(UpdateWindowModelTest, TransferLineSaysBytesSpeedAndTimeLeft) {
  // 27.7 MB left at about 2.1 MB/s is about 13.2 s, shown rounded up as 0:14. 3 GB at 1 KB/s is
  // 3,145,728 s, shown as 873:48:48. With a total of 0, only the bytes are shown. The fixed GBK
  // bytes come before the time.
  const std::uint64_t mb = 1024 * 1024;
  EXPECT_EQ(transfer_text(12 * mb + 300 * 1024, 40 * mb, 2 * mb + 100 * 1024),
            "12.3 MB / 40.0 MB  2.1 MB/s  \xCA\xA3\xD3\xE0 0:14");
  EXPECT_EQ(transfer_text(512, 0, 0), "512 B");
  EXPECT_EQ(transfer_text(0, 3ull << 30, 1024),
            "0 B / 3.0 GB  1.0 KB/s  \xCA\xA3\xD3\xE0 873:48:48");

  // Without a speed from the downloader, the model measures its own.
  model.download_progress({mb, 10 * mb, 0});
  clock.advance(1s);
  model.download_progress({3 * mb, 10 * mb, 0});
  EXPECT_EQ(record->transfers.back(), "3.0 MB / 10.0 MB  2.0 MB/s  \xCA\xA3\xD3\xE0 0:04");
}

}  // namespace
}  // namespace postern
