#pragma once
// The password-change window, the password-recovery window and the verification picture window
// of account mode 2, as the core runs them: opening and closing, the forms' checks with their
// texts, one accepted submit every five seconds, the request sent the way the current game's
// account mode chooses (0 the launcher's own login protocol, 1 the login-hook library, 2 the
// game's interface library; any other mode sends nothing), and the replies turned into notices.
//
//   PasswordWindows windows(services, change_view, recovery_view, verification_view);
//   windows.open_password_change();  // the main window's button
//
// The windows attach themselves to the account replies' dispatcher (services.replies) when they
// are made and detach when they go: the replies of their message ids and library kinds, the
// login-hook library's replies while they show, and their submits, which the dispatcher gives
// back on a receive or a reply and takes on a close.
//
// Threads: everything on the UI thread. The libraries' callbacks and the connection's replies
// come here already posted to it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "account/account_replies.h"
#include "account/login_codec.h"
#include "account/login_state.h"
#include "account/verification.h"
#include "base/bytes.h"
#include "catalogue/game_record.h"
#include "gamelib/game_library.h"
#include "ui/loop_service.h"
#include "ui/notice_view.h"
#include "ui/password_views.h"

namespace postern {

// Both windows take five seconds between two accepted submits of their own.
inline constexpr std::uint64_t kSubmitIntervalMs = 5000;
// While a mode-2 request waits, this often the windows look for a verification picture to show.
inline constexpr std::chrono::milliseconds kVerificationPollInterval{200};
// The password fields take registration's limits (kPasswordLimit, kHookPasswordLimit in
// account/registration_window.h).

// What the windows use of the rest of the launcher. The references must outlive the windows.
struct PasswordServices {
  AccountReplies& replies;  // where the login server's answers come from
  LoopService& loop;        // timers and message boxes
  NoticeView& notice;       // every outcome is told here
  const CurrentGame& game;  // its account mode, read at each use
  const LoginState& login;  // the connection state and the picked server entry
  // The launcher's uptime clock in milliseconds (Platform::uptime_ms).
  std::function<std::uint64_t()> uptime_ms;
  // Sends a frame to the login server (LoginConnection::send_to_login_server); a frame sent
  // without a connection is dropped there.
  std::function<void(ByteView frame)> send;
  // The current game's interface library (account mode 2) and login-hook library (mode 1);
  // nullptr, or an empty function, when there is none.
  std::function<GameInterfaceLibrary*()> interface_library;
  std::function<LoginHookLibrary*()> hook_library;
  // A window comes (true) or goes (false). The mask over the main window stays while another
  // account window or the notice window still shows; the owner of the mask decides that.
  std::function<void(bool on)> backdrop_mask;
  // The title of the message boxes.
  GbkString box_title;
};

class PasswordWindows {
 public:
  PasswordWindows(PasswordServices services, PasswordChangeView& change_view,
                  PasswordRecoveryView& recovery_view, VerificationView& verification_view);
  ~PasswordWindows();
  PasswordWindows(const PasswordWindows&) = delete;
  PasswordWindows& operator=(const PasswordWindows&) = delete;

  // The main window's buttons.
  void open_password_change();
  void open_password_recovery();

  bool password_change_visible() const { return change_visible_; }
  bool password_recovery_visible() const { return recovery_visible_; }
  bool verification_open() const { return verification_open_; }

 private:
  class ChangeEvents;
  class RecoveryEvents;
  class PictureEvents;

  int account_mode() const { return services_.game.account_mode; }
  std::uint64_t now_ms() const;
  GameInterfaceLibrary* interface_library() const;
  LoginHookLibrary* hook_library() const;
  void init_hook();
  void send_frame(ByteView payload);
  void tell(GbkView text);
  void message_box(GbkView text);
  void mask(bool on);

  // What the windows attach to the dispatcher.
  void attach_to_replies();

  // Password change.
  void submit_change();
  void send_change(const PasswordChangeForm& form);
  void hide_change();
  void close_change();
  void enable_change_submit(bool enabled);
  void on_change_reply(const MessageHeader& header);
  void on_change_result(const DecodedReply& reply);
  void on_change_hook_reply(const HookReply& reply);

  // Password recovery.
  void submit_recovery();
  void send_recovery(const PasswordRecoveryForm& form);
  void hide_recovery();
  void close_recovery();
  void enable_recovery_submit(bool enabled);
  void on_recovery_reply(const MessageHeader& header, GbkView body);
  void on_recovery_result(const DecodedReply& reply);
  void on_recovery_hook_reply(const HookReply& reply);

  // Account mode 2.
  [[nodiscard]] TimerHandle start_verification_polls();
  void poll_verification();
  void open_verification();
  void choose_region(int x, int y);
  void unchoose_region(int x, int y);
  void confirm_verification();
  void close_verification();
  void abandon_verification();
  void on_verification_result(const DecodedReply& reply);

  PasswordServices services_;
  PasswordChangeView& change_view_;
  PasswordRecoveryView& recovery_view_;
  VerificationView& verification_view_;
  std::unique_ptr<ChangeEvents> change_events_;
  std::unique_ptr<RecoveryEvents> recovery_events_;
  std::unique_ptr<PictureEvents> picture_events_;

  bool change_visible_ = false;
  bool recovery_visible_ = false;
  bool verification_open_ = false;
  // Uptime of the last accepted submit of each window; 0 before the first.
  std::uint64_t last_change_submit_ = 0;
  std::uint64_t last_recovery_submit_ = 0;
  TimerHandle change_polls_;
  TimerHandle recovery_polls_;
  // What the interface library last delivered as a verification picture; empty when none waits.
  Bytes verification_data_;
  VerificationSelection selection_;
};

}  // namespace postern
