/*
 * BackdropMask keeps one bit per holder and shows the mask while any bit is set. MaskedNotice
 * holds it while its notice is open.
 */
#include "window/backdrop_mask.h"

namespace postern {

void BackdropMask::hold(MaskHolder holder) {
  const bool was_shown = shown();
  held_.set(index(holder));
  // Only the first holder shows the mask; later holders just add their bit.
  if (!was_shown) view_.show_backdrop_mask();
}

void BackdropMask::release(MaskHolder holder) {
  // Releasing a holder that holds nothing changes nothing, so it cannot remove a mask someone else
  // holds.
  if (!holds(holder)) return;
  held_.reset(index(holder));
  if (!shown()) view_.remove_backdrop_masks();
}

std::function<void(bool on)> BackdropMask::holder(MaskHolder holder) {
  return [this, holder](bool on) {
    if (on) {
      hold(holder);
    } else {
      release(holder);
    }
  };
}

MaskedNotice::MaskedNotice(NoticeView& view, BackdropMask& mask) : view_(view), mask_(mask) {
  view_.set_notice_events(this);
}

MaskedNotice::~MaskedNotice() {
  // Clears the registration made in the constructor.
  view_.set_notice_events(nullptr);
}

void MaskedNotice::show_notice(GbkView text) {
  // The mask first: its picture is of the main window without the notice over it.
  mask_.hold(MaskHolder::notice);
  view_.show_notice(text);
}

void MaskedNotice::on_notice_closed() {
  mask_.release(MaskHolder::notice);
  if (events_ != nullptr) events_->on_notice_closed();
}

}  // namespace postern
