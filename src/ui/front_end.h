#pragma once
// The whole front end, as the launcher's entry hands it to the wiring. Subsystems take the part
// they use, never this.
#include "ui/account_views.h"
#include "ui/backdrop_mask_view.h"
#include "ui/loop_service.h"
#include "ui/main_window_view.h"
#include "ui/notice_view.h"
#include "ui/update_window_view.h"

namespace postern {

struct FrontEnd {
  LoopService& loop;
  MainWindowView& main_window;
  NoticeView& notice;
  UpdateWindows& update_windows;
  BackdropMaskView& backdrop_mask;
  AccountViews accounts;
};

}  // namespace postern
