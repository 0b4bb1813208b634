/*
 * Turns an update run's reports into what the update window shows, plus the GBK transfer line that
 * amount and duration build. Every model call does nothing once finish has set closed_.
 * file_start_time_ is cleared by entry_started and entry_done and set again by the next download
 * report, giving show_transfer a baseline for its own speed. last_progress_time_ spaces the shown
 * percentages.
 */
#include "update/update_window_model.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "update/update_texts.h"

namespace postern {
namespace {

constexpr char kTimeLeft[] = "\xCA\xA3\xD3\xE0";  // "剩余"

std::string amount(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  std::size_t unit = 0;
  // Divides by 1024 while a larger unit is left, so 1536 gives "1.5 KB" and 1000 gives "1000 B";
  // anything past the last unit stays in TB.
  while (bytes >= 1024.0 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

std::string duration(std::uint64_t seconds) {
  char text[32];
  // 3725 seconds gives "1:02:05" and 125 gives "2:05"; minutes under an hour are not padded.
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
  }
  return text;
}

}  // namespace

GbkString transfer_text(std::uint64_t done, std::uint64_t total, std::uint64_t bytes_per_second) {
  GbkString text = amount(static_cast<double>(done));
  // A zero total is taken as unknown, so only the bytes done are shown.
  if (total > 0) text += " / " + amount(static_cast<double>(total));
  if (bytes_per_second > 0) {
    text += "  " + amount(static_cast<double>(bytes_per_second)) + "/s";
    if (total > done) {
      // Rounds the seconds left up: 1000 bytes left at 300 B/s gives (1000 + 299) / 300 = 4.
      const std::uint64_t left = (total - done + bytes_per_second - 1) / bytes_per_second;
      text += std::string("  ") + kTimeLeft + " " + duration(left);
    }
  }
  return text;
}

UpdateWindowModel::UpdateWindowModel(UpdateWindowView& view, Clock clock)
    : view_(view), clock_(std::move(clock)) {}

void UpdateWindowModel::opened() {
  if (closed_) return;
  view_.set_file_bar(0);
  view_.set_overall_bar(0);
  view_.set_percent_text("0%");
}

void UpdateWindowModel::entry_started(std::size_t index, std::size_t count, GbkView file) {
  if (closed_) return;
  view_.set_counter(std::to_string(index) + "/" + std::to_string(count));
  view_.set_file_bar(0);
  view_.set_status(kUpdatingPrefix + GbkString(file));
  view_.set_transfer("");
  file_start_time_.reset();
}

void UpdateWindowModel::status(GbkView text) {
  if (!closed_) view_.set_status(text);
}

void UpdateWindowModel::entry_done(std::size_t index, std::size_t count) {
  if (closed_ || count == 0) return;
  // Computed in 64 bits before dividing, so entry 3 of 4 gives three quarters of kUpdateBarFull;
  // the min keeps an index above count from overfilling the bar.
  const auto overall = static_cast<std::uint64_t>(kUpdateBarFull) * index / count;
  view_.set_overall_bar(static_cast<int>(std::min<std::uint64_t>(overall, kUpdateBarFull)));
  view_.set_file_bar(kUpdateBarFull);
  view_.set_transfer("");
  file_start_time_.reset();
}

void UpdateWindowModel::show_file_progress(int percent) {
  if (closed_ || percent < 1 || percent > 100) return;
  view_.set_percent_text(std::to_string(percent) + "%");
  // 100 % gives 400, so the cap is what fills the bar exactly.
  view_.set_file_bar(std::min(percent * 4, kUpdateBarFull));
}

void UpdateWindowModel::download_progress(const DownloadProgress& progress) {
  if (closed_) return;
  const SteadyTime now = clock_.now();
  // The first report of a file sets the baseline even when it carries zero bytes.
  if (!file_start_time_) {
    file_start_time_ = now;
    file_start_bytes_ = progress.bytes_done;
  }
  if (progress.bytes_done == 0) return;
  if (progress.bytes_total == 0) {
    // No size known: no percentage, but the bytes and the speed still move.
    if (last_progress_time_ && now - *last_progress_time_ < kProgressInterval) return;
    last_progress_time_ = now;
    show_transfer(progress);
    return;
  }
  const std::uint64_t percent = progress.bytes_done * 100 / progress.bytes_total;
  if (percent < 1) return;
  // Completion skips the interval check, so the final 100 % is always shown.
  if (percent >= 100) {
    show_file_progress(100);
    show_transfer(progress);
    return;
  }
  if (last_progress_time_ && now - *last_progress_time_ < kProgressInterval) return;
  last_progress_time_ = now;
  show_file_progress(static_cast<int>(percent));
  show_transfer(progress);
}

void UpdateWindowModel::show_transfer(const DownloadProgress& progress) {
  std::uint64_t speed = progress.bytes_per_second;
  // With no speed from the downloader: 600000 bytes since the baseline over 2000 ms gives 300000
  // B/s.
  if (speed == 0 && file_start_time_ && progress.bytes_done > file_start_bytes_) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - *file_start_time_);
    if (elapsed.count() > 0) {
      speed = (progress.bytes_done - file_start_bytes_) * 1000 /
              static_cast<std::uint64_t>(elapsed.count());
    }
  }
  view_.set_transfer(transfer_text(progress.bytes_done, progress.bytes_total, speed));
}

void UpdateWindowModel::finish() {
  if (closed_) return;
  view_.set_overall_bar(kUpdateBarFull);
  view_.set_file_bar(kUpdateBarFull);
  view_.set_transfer("");
  // Set before the view closes, so any later call leaves the view alone.
  closed_ = true;
  view_.close();
}

}  // namespace postern
