#pragma once
// Who puts the backdrop mask over the main window and who takes it off. The update window, the
// registration window, the password windows (change and recovery, together) and the notice
// window each hold the mask while they show; the mask comes when the first of them takes it and goes
// when the last of them lets it go. So the notice closing over an account window (or over the
// update window) leaves the mask, and an account window closing while the notice or another
// account window still shows leaves it too.
//
// The picture under the mask is taken when the mask comes, so it shows the main window alone;
// a window that comes while the mask is on does not take a new one (it would be a picture of the
// mask).
//
//   BackdropMask mask(front_end.backdrop_mask);
//   MaskedNotice notice(front_end.notice, mask);   // hand `notice` to whoever tells the player
//   update_hooks.backdrop_mask = mask.holder(MaskHolder::update_window);
//
// Threads: UI thread, all of it.
#include <bitset>
#include <functional>

#include "base/bytes.h"
#include "ui/backdrop_mask_view.h"
#include "ui/notice_view.h"

namespace postern {

enum class MaskHolder { update_window, registration, password_windows, notice };
inline constexpr std::size_t kMaskHolderCount = 4;

class BackdropMask {
 public:
  // `view` must outlive the rules.
  explicit BackdropMask(BackdropMaskView& view) : view_(view) {}
  BackdropMask(const BackdropMask&) = delete;
  BackdropMask& operator=(const BackdropMask&) = delete;

  // `holder` shows: the mask comes unless another holder has it on already. Taking it twice
  // is taking it once.
  void hold(MaskHolder holder);
  // `holder` has gone: the mask goes when no other holder still shows. A holder that held
  // nothing changes nothing.
  void release(MaskHolder holder);

  bool shown() const { return held_.any(); }
  bool holds(MaskHolder holder) const { return held_.test(index(holder)); }

  // The windows' hook for `holder`: true holds, false releases. The rules must outlive it.
  std::function<void(bool on)> holder(MaskHolder holder);

 private:
  static std::size_t index(MaskHolder holder) { return static_cast<std::size_t>(holder); }

  BackdropMaskView& view_;
  std::bitset<kMaskHolderCount> held_;
};

// The notice window with the mask's rules: a notice takes the mask before it shows, and gives
// it up when the player closes it. The view's close is reported here (set_notice_events on the
// view), then passed on to whoever asked through set_notice_events.
class MaskedNotice : public NoticeView, private NoticeEvents {
 public:
  // Both must outlive the notice.
  MaskedNotice(NoticeView& view, BackdropMask& mask);
  ~MaskedNotice() override;

  void show_notice(GbkView text) override;
  void set_notice_events(NoticeEvents* events) override { events_ = events; }

 private:
  void on_notice_closed() override;

  NoticeView& view_;
  BackdropMask& mask_;
  NoticeEvents* events_ = nullptr;
};

}  // namespace postern
