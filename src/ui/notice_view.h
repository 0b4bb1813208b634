#pragma once
// The notice window: the one place where outcomes are told to the player. UI thread.
#include "base/bytes.h"

namespace postern {

class NoticeView {
 public:
  NoticeView() = default;
  NoticeView(const NoticeView&) = delete;
  NoticeView& operator=(const NoticeView&) = delete;
  virtual ~NoticeView() = default;

  // Shows `text` (GBK, lines ended by CR LF); while a notice shows already, only its text
  // changes. It never blocks: the main window goes on working while it shows.
  virtual void show_notice(GbkView text) = 0;
};

}  // namespace postern
