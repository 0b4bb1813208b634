#pragma once
// The supervision of the game clients the launcher starts: after a start, a timer looks once a
// second for a running "Client.dat" (the loader) or "Client.exe" whose parent is the launcher and,
// when there is none any more, brings the main window back and stops. The handles of the clients
// started are kept until their programs end, then let go.
//
// UI thread, all of it (the timer ticks there).
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "ui/loop_service.h"

namespace postern {

inline constexpr std::chrono::milliseconds kSupervisionInterval{1000};
// The names looked for, in this order.
inline constexpr std::string_view kLoaderProcessName = "Client.dat";
inline constexpr std::string_view kClientProcessName = "Client.exe";

class ClientSupervision {
 public:
  // `restore` brings the main window back from its minimised state. The platform and the loop
  // must outlive the supervision.
  ClientSupervision(Platform& platform, LoopService& loop, std::function<void()> restore);
  ClientSupervision(const ClientSupervision&) = delete;
  ClientSupervision& operator=(const ClientSupervision&) = delete;

  // A client the launch started: its handle is kept until its program has ended.
  void adopt(std::unique_ptr<ChildProcess> child);
  // Starts the timer; one that runs already goes on (a second client while supervising).
  void start();
  bool supervising() const { return timer_.running(); }
  // The timer's work: lets go of ended clients, then restores the main window and stops when no
  // client of the launcher runs. A process list that cannot be read counts as a client found.
  void tick();
  // Handles of clients still kept.
  std::size_t clients_kept() const { return children_.size(); }

 private:
  void reap();

  Platform& platform_;
  LoopService& loop_;
  std::function<void()> restore_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
  TimerHandle timer_;  // last: it stops before what its tick uses goes
};

}  // namespace postern
