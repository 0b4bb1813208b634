#pragma once
// The registration window's logic: what it shows when it opens (the agreement row by the
// operator's addresses, the remembered form, the submit button's countdown), the submit with its
// checks in order, the real-name check on a worker, the remembered form, the request by the
// current game's account mode (0 the launcher's own protocol, 1 the login-hook library, 2 the
// game's interface library; any other mode sends nothing), and every answer told in the notice
// window.
//
// Threads: UI thread, all of it. The real-name request runs on a worker of the window's own; its
// verdict comes back through the loop service's post and is dropped when the window has closed
// (or gone) meanwhile. Replies come through the dispatcher (account_replies.h).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "account/account_replies.h"
#include "account/login_state.h"
#include "account/real_name.h"
#include "account/registration_checks.h"
#include "base/bytes.h"
#include "base/workers.h"
#include "catalogue/game_record.h"
#include "data/sqlite_database.h"
#include "gamelib/game_library.h"
#include "ui/loop_service.h"
#include "ui/notice_view.h"
#include "ui/registration_view.h"

namespace postern {

// The submit's tick of the start-up countdown, and the least time between two submits that
// reached the login server.
inline constexpr std::chrono::milliseconds kRegistrationCountdownTick{1000};
inline constexpr std::uint64_t kRegistrationSubmitGapMs = 5000;
// The password fields' limits: 10 characters for the login-hook library, else 16.
inline constexpr int kPasswordLimit = 16;
inline constexpr int kHookPasswordLimit = 10;
// The length of the login-hook library's answer to a registration that succeeded.
inline constexpr std::size_t kHookRegisteredLength = 143;

// The agreement row for the operator's user-agreement and privacy-policy addresses: a link shows
// when its address has at least 6 characters; with one hidden, the control between them goes
// and the other link moves left; when both have 4 characters or fewer, the row goes, no tick is
// asked for, and the window is the shorter one.
RegistrationLayout registration_layout(GbkView user_agreement, GbkView privacy);

// The login-hook library's text for a registration that succeeded, as the notice shows it.
GbkString shortened_hook_success(GbkView text);

// What the window uses besides its view. Empty members do nothing.
struct RegistrationServices {
  // The local database with the remembered form; null: nothing is remembered or pre-filled.
  SqliteDatabase* local_db = nullptr;
  // The launcher's 64-bit uptime clock in milliseconds (Platform::uptime_ms).
  std::function<std::uint64_t()> uptime_ms;
  // The login connection's send (account modes 0 and 2).
  std::function<void(ByteView frame)> send_to_login_server;
  // The game's libraries (account modes 2 and 1); null: the calls fail as a missing library.
  GameInterfaceLibrary* interface_library = nullptr;
  LoginHookLibrary* login_hook = nullptr;
  // Opens an address in the user's browser (Platform::open_with_default_handler); only http and
  // https addresses are handed to it.
  std::function<bool(const std::string& url)> open_link;
  // Puts the backdrop mask over the main window (true) or gives up this window's need of it
  // (false; the notice window keeps it while it shows).
  std::function<void(bool on)> backdrop_mask;
  RealNameService real_name;
};

class RegistrationWindow : public RegistrationEvents {
 public:
  // Every reference must outlive the window. The window attaches itself to `replies` and to the
  // view's events, and detaches when it goes.
  RegistrationWindow(RegistrationView& view, LoopService& loop, NoticeView& notice,
                     AccountReplies& replies, const CurrentGame& game, const LoginState& login,
                     const CatalogueConfig& catalogue, RegistrationServices services = {});
  // Stops the countdown and the real-name worker (waiting for it); touches no view.
  ~RegistrationWindow() override;
  RegistrationWindow(const RegistrationWindow&) = delete;
  RegistrationWindow& operator=(const RegistrationWindow&) = delete;

  // The main window's registration button. Opening a window that shows already only brings it
  // up again.
  void open();
  // Closes the window: the countdown stops, a real-name check under way is dropped, the
  // login-hook library is let go (account mode 1) and the mask is given up.
  void close();
  bool visible() const { return visible_; }

  // ---- RegistrationEvents ----
  void on_submit() override;
  void on_agreement_clicked() override;
  void on_user_agreement_link() override;
  void on_privacy_link() override;
  void on_close() override;

  // ---- what the window holds, for the tests ----
  // 2, 1 or 0: the countdown's step.
  int countdown_state() const { return countdown_state_; }
  bool countdown_running() const { return countdown_.running(); }
  AgreementState agreement() const { return agreement_; }
  // The uptime of the last submit that reached the login server's request.
  std::optional<std::uint64_t> last_submit() const { return last_submit_; }
  bool real_name_pending() const { return real_name_pending_; }

 private:
  void start_countdown();
  void countdown_tick();
  void prefill();
  void show_problem(const FormProblem& problem);
  RegistrationEntries read_entries();
  void real_name_done(const RealNameVerdict& verdict, const RegistrationForm& form);
  void send(const RegistrationForm& form);
  void send_by_hook(const RegistrationForm& form);
  void send_by_library(const RegistrationForm& form);
  void open_address(GbkView address);
  void notice(GbkView text);
  std::uint64_t now() const;

  // The login server's answers.
  void on_created();
  void on_refused(std::int32_t code);
  void on_library_refused(std::int64_t code);
  void on_hook_reply(const HookReply& reply);

  RegistrationView& view_;
  LoopService& loop_;
  NoticeView& notice_;
  AccountReplies& replies_;
  const CurrentGame& game_;
  const LoginState& login_;
  const CatalogueConfig& catalogue_;
  RegistrationServices services_;

  bool visible_ = false;
  int countdown_state_ = 0;
  TimerHandle countdown_;
  AgreementState agreement_;
  std::optional<std::uint64_t> last_submit_;
  bool real_name_pending_ = false;
  // The real-name worker's way back; a close advances it, so a late verdict is dropped.
  PostGate gate_;
  WorkerGroup workers_;
};

}  // namespace postern
