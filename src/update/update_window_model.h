#pragma once
// The update window's logic: what its status line, counter, percentage, bars and transfer line
// show while a run works through its entries. UI thread; the run's reports arrive here.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/clock.h"
#include "ui/update_window_view.h"
#include "update/downloader.h"

namespace postern {

// "12.3 MB / 40.0 MB  2.1 MB/s  剩余 0:13" (GBK): bytes done, of the total when it is known, the
// speed and the time left when the speed is known.
GbkString transfer_text(std::uint64_t done, std::uint64_t total, std::uint64_t bytes_per_second);

class UpdateWindowModel {
 public:
  // Percentages of a download closer together than this are shown once; 100 % shows at once.
  static constexpr std::chrono::milliseconds kProgressInterval{300};

  // `view` must outlive the model or be closed through it.
  explicit UpdateWindowModel(UpdateWindowView& view, Clock clock = {});

  // The window has opened: both bars empty, "0%".
  void opened();
  // Entry `index` (1-based) of `count`: "i/n", an empty file bar, "正在更新:" + `file`.
  void entry_started(std::size_t index, std::size_t count, GbkView file);
  void status(GbkView text);
  // Entry `index` of `count` is done: the overall bar at 392 × i / n and a full file bar.
  void entry_done(std::size_t index, std::size_t count);
  // p from 1 to 100: "p%" and a file bar of p × 4 (at most 392); other values change nothing.
  void show_file_progress(int percent);
  // A download's progress: its percentage through show_file_progress, no more often than every
  // kProgressInterval except at 100 %, and the transfer line with it.
  void download_progress(const DownloadProgress& progress);
  // The run has ended: both bars full, then the window goes.
  void finish();
  bool closed() const { return closed_; }

 private:
  void show_transfer(const DownloadProgress& progress);

  UpdateWindowView& view_;
  Clock clock_;
  bool closed_ = false;
  std::optional<SteadyTime> last_progress_time_;
  // Where the current file's download stood at its first report, for a speed of our own when
  // the downloader gives none.
  std::optional<SteadyTime> file_start_time_;
  std::uint64_t file_start_bytes_ = 0;
};

}  // namespace postern
