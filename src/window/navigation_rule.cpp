/*
 * Decides in a fixed order: frames are cancelled, redirects follow the main frame's approval
 * state, then the approval queue is searched, then clicked web addresses are checked against a
 * two-slot ring of handoff times.
 */
#include "window/navigation_rule.h"

#include <algorithm>

#include "base/ascii.h"

namespace postern {
namespace {

constexpr std::uint64_t kHandoffWindowMs = 1000;

}  // namespace

void NavigationRule::approve(Utf8View url) {
  if (approved_.size() == kMaxPendingApprovals) approved_.erase(approved_.begin());
  approved_.emplace_back(url);
}

NavigationVerdict NavigationRule::decide(const Navigation& navigation, std::uint64_t now_ms) {
  if (!navigation.main_frame) return NavigationVerdict::cancel;
  if (navigation.redirect) {
    return main_frame_approved_ ? NavigationVerdict::allow : NavigationVerdict::cancel;
  }
  const auto approval = std::find(approved_.begin(), approved_.end(), navigation.url);
  if (approval != approved_.end()) {
    // Erasing through the match drops the taken approval and every older one; a later duplicate of
    // the same address stays for its own load.
    approved_.erase(approved_.begin(), approval + 1);
    main_frame_approved_ = true;
    return NavigationVerdict::allow;
  }
  if (!navigation.user_click || !is_web_address(navigation.url)) return NavigationVerdict::cancel;

  // The handoffs of the last second, the oldest first; a full set within the second refuses.
  if (handoff_count_ == handoffs_.size()) {
    // With times 100 and 600 held, a click at 900 (800 ms after the oldest) is cancelled; one at
    // 1200 drops 100 and stores 1200.
    if (now_ms - handoffs_.front() < kHandoffWindowMs) return NavigationVerdict::cancel;
    std::rotate(handoffs_.begin(), handoffs_.begin() + 1, handoffs_.end());
    --handoff_count_;
  }
  handoffs_[handoff_count_++] = now_ms;
  return NavigationVerdict::hand_to_browser;
}

}  // namespace postern
