#pragma once
// The update window: a top-level window shown over the main window while the launcher keeps a
// game (or itself) current. The core decides every text and width; the view only draws them.
// UI thread.
#include <memory>

#include "base/bytes.h"

namespace postern {

// The bars are drawn to the window's width; the core counts their fill in these units.
inline constexpr int kUpdateBarFull = 392;

class UpdateWindowView {
 public:
  UpdateWindowView() = default;
  UpdateWindowView(const UpdateWindowView&) = delete;
  UpdateWindowView& operator=(const UpdateWindowView&) = delete;
  virtual ~UpdateWindowView() = default;

  // The status line (GBK), e.g. "正在更新:" + a file name.
  virtual void set_status(GbkView text) = 0;
  // The current file's percentage text, "n%".
  virtual void set_percent_text(GbkView text) = 0;
  // The fill of the current file's bar and of the whole run's bar, 0 to kUpdateBarFull.
  virtual void set_file_bar(int units) = 0;
  virtual void set_overall_bar(int units) = 0;
  // The counter "i/n": the entry under way and the number of entries.
  virtual void set_counter(GbkView text) = 0;
  // The current file's transfer: bytes done, speed and time left as one line (GBK); empty when
  // nothing is being downloaded.
  virtual void set_transfer(GbkView text) = 0;
  // Takes the window away; nothing is called on the view after this.
  virtual void close() = 0;
};

// Opens update windows over the main window. UI thread.
class UpdateWindows {
 public:
  UpdateWindows() = default;
  UpdateWindows(const UpdateWindows&) = delete;
  UpdateWindows& operator=(const UpdateWindows&) = delete;
  virtual ~UpdateWindows() = default;

  // A new update window, shown over the main window with both bars empty and "0%"; it stays
  // until its view's close().
  virtual std::unique_ptr<UpdateWindowView> open_update_window() = 0;
};

}  // namespace postern
