#pragma once
// Which navigations of the web view go ahead. The launcher approves each of its own page loads
// before it starts it; a page's own navigations never take that approval:
// - a main-frame navigation to an address the launcher approved goes ahead, once for each
//   approval; approvals older than the one it takes are dropped, since the view shows only the
//   newest load;
// - a redirect in the main frame goes ahead while the main frame is on an approved load (the
//   server moved the launcher's page);
// - a link the player clicked, http or https, is handed to the user's browser, at most
//   kBrowserHandoffsPerSecond in any second, and cancelled here;
// - everything else is cancelled quietly: scripts that navigate, frames (the launcher's pages
//   have none, and a frame's load is never the player's choice), other schemes, and clicks past
//   the limit.
//
// Threads: UI thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "ui/main_window_view.h"

namespace postern {

enum class NavigationVerdict { allow, cancel, hand_to_browser };

class NavigationRule {
 public:
  // A player clicks a link once or twice a second at most; a page that fires more is not the
  // player, and each handoff starts a program.
  static constexpr std::size_t kBrowserHandoffsPerSecond = 2;
  // Approvals whose loads never reached the view (superseded before WebKit asked) are not kept
  // for ever.
  static constexpr std::size_t kMaxPendingApprovals = 8;

  // The launcher is about to load `url` (as it hands it to Ui::load_url).
  void approve(Utf8View url);
  // `now_ms`: a monotonic clock in milliseconds, for the handoff limit.
  NavigationVerdict decide(const Navigation& navigation, std::uint64_t now_ms);

  // The approved addresses not yet taken, oldest first.
  const std::vector<Utf8String>& approvals() const { return approved_; }

 private:
  std::vector<Utf8String> approved_;  // oldest first
  bool main_frame_approved_ = false;  // the main frame's current load was approved
  std::array<std::uint64_t, kBrowserHandoffsPerSecond> handoffs_{};  // times, oldest first
  std::size_t handoff_count_ = 0;
};

}  // namespace postern
