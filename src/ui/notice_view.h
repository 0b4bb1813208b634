#pragma once
// The notice window: the one place where outcomes are told to the player (NoticeView), and what
// the player does with it (NoticeEvents). UI thread.
#include "base/bytes.h"

namespace postern {

class NoticeEvents {
 public:
  virtual ~NoticeEvents() = default;
  // The window has closed: by its button, its close control, or Space or Enter pressed in it.
  virtual void on_notice_closed() = 0;
};

class NoticeView {
 public:
  NoticeView() = default;
  NoticeView(const NoticeView&) = delete;
  NoticeView& operator=(const NoticeView&) = delete;
  virtual ~NoticeView() = default;

  // Shows `text` (GBK, lines ended by CR LF) centred over the main window; while a notice shows
  // already, only its text changes. It never blocks: the main window goes on working while it
  // shows.
  virtual void show_notice(GbkView text) = 0;
  // Where the window tells that it closed; nullptr: nowhere.
  virtual void set_notice_events(NoticeEvents* events) = 0;
};

}  // namespace postern
