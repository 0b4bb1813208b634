/*
 * Runs the password-change and password-recovery windows and, in account mode 2, the verification
 * picture, between their views and the account reply dispatcher. Three small event classes forward
 * view clicks to PasswordWindows; the constructor hands them to the views and attaches one set of
 * hooks per window to services_.replies, and the destructor detaches them again. A submit
 * lower-cases and checks the form, refuses a repeat within kSubmitIntervalMs, disables the submit
 * and sends by account mode: a framed request (mode 0), a TAB-joined text to the login-hook
 * library (mode 1), or the interface library's payload plus a poll timer for the picture (mode 2).
 * Replies return through the hooks to show a notice, hide the window or give the submit back.
 */
#include "account/password_windows.h"

#include <string_view>
#include <utility>

#include "account/password_forms.h"
#include "account/password_texts.h"
#include "account/registration_checks.h"
#include "account/registration_texts.h"
#include "account/registration_window.h"

namespace postern {
namespace {

// The interface library's results are told only when there is something to tell.
constexpr std::size_t kShortestLibraryNotice = 6;

// Texts shorter than kShortestLibraryNotice bytes are dropped without a notice: a 5-byte text
// shows nothing, a 6-byte one shows.
void tell_long(NoticeView& notice, GbkView text) {
  if (text.size() >= kShortestLibraryNotice) notice.show_notice(text);
}

// A reply's bytes read as text: up to the first zero byte.
GbkString text_of(ByteView bytes) {
  // The bytes may hold a zero-terminated string: "ab\0cd" gives "ab", and bytes without a zero are
  // kept whole.
  GbkString text = to_string(bytes);
  text.resize(text.find('\0') == GbkString::npos ? text.size() : text.find('\0'));
  return text;
}

// Refusal codes of the launcher's own protocol; any other code gives an empty text, which
// on_change_reply shows as nothing.
std::string_view change_refusal(std::int64_t code) {
  switch (code) {
    case 0:
      return kAccountMissing;
    case -1:
      return kOldPasswordIncorrect;
    case -2:
      return kAccountLocked;
    case -3:
      return kNewPasswordTooSimple;
    default:
      return {};
  }
}

// Unlike the change table, code 0 has no text here, so a recovery refusal with code 0 shows no
// notice.
std::string_view recovery_refusal(std::int64_t code) {
  switch (code) {
    case -1:
      return kAnswersIncorrect;
    case -2:
      return kAccountLockedTryLater;
    case -3:
      return kAnswerIncorrect;
    default:
      return {};
  }
}

// Every code gives a text here: an unknown one falls to kLibraryNewPasswordRefused rather than to
// an empty view.
std::string_view library_change_refusal(std::int64_t code) {
  switch (code) {
    case 0:
      return kAccountMissing;
    case -1:
      return kLibraryOldPasswordIncorrect;
    case -2:
      return kLibraryAccountLocked;
    case -3:
      return kNewPasswordTooSimple;
    default:
      return kLibraryNewPasswordRefused;
  }
}

// The same for recovery, with kLibraryUnknownError for codes outside 0 to -3.
std::string_view library_recovery_refusal(std::int64_t code) {
  switch (code) {
    case 0:
      return kLibraryAccountMissing;
    case -1:
      return kLibraryAnswersIncorrect;
    case -2:
      return kLibraryAccountLocked;
    case -3:
      return kLibraryAnswerIncorrect;
    default:
      return kLibraryUnknownError;
  }
}

// The login-hook library's answers that stand for a length: 28 bytes a refusal, 14 bytes a
// recovered password.
constexpr std::size_t kHookRefusalSize = 28;
constexpr std::size_t kHookRecoveredSize = 14;

}  // namespace

// ---- The views' events -------------------------------------------------------------------------

class PasswordWindows::ChangeEvents : public PasswordChangeEvents {
 public:
  // Forwards the change view's submit and close to the owning windows; the view keeps a raw
  // pointer to this object, which the destructor clears before the object goes.
  explicit ChangeEvents(PasswordWindows& windows) : windows_(windows) {}
  void on_submit() override { windows_.submit_change(); }
  void on_close() override { windows_.close_change(); }

 private:
  PasswordWindows& windows_;
};

class PasswordWindows::RecoveryEvents : public PasswordRecoveryEvents {
 public:
  explicit RecoveryEvents(PasswordWindows& windows) : windows_(windows) {}
  void on_submit() override { windows_.submit_recovery(); }
  void on_close() override { windows_.close_recovery(); }

 private:
  PasswordWindows& windows_;
};

// Closing the picture window is abandon_verification, which ends the stopped request and gives the
// submits back, not close_verification.
class PasswordWindows::PictureEvents : public VerificationEvents {
 public:
  explicit PictureEvents(PasswordWindows& windows) : windows_(windows) {}
  void on_choose(int x, int y) override { windows_.choose_region(x, y); }
  void on_unchoose(int x, int y) override { windows_.unchoose_region(x, y); }
  void on_confirm() override { windows_.confirm_verification(); }
  void on_close() override { windows_.abandon_verification(); }

 private:
  PasswordWindows& windows_;
};

PasswordWindows::PasswordWindows(PasswordServices services, PasswordChangeView& change_view,
                                 PasswordRecoveryView& recovery_view,
                                 VerificationView& verification_view)
    : services_(std::move(services)),
      change_view_(change_view),
      recovery_view_(recovery_view),
      verification_view_(verification_view),
      change_events_(std::make_unique<ChangeEvents>(*this)),
      recovery_events_(std::make_unique<RecoveryEvents>(*this)),
      picture_events_(std::make_unique<PictureEvents>(*this)) {
  // The body runs after every member is built, so the pointers handed to the views are valid; the
  // reply hooks are attached last, once the views can take events.
  change_view_.set_events(change_events_.get());
  recovery_view_.set_events(recovery_events_.get());
  verification_view_.set_events(picture_events_.get());
  attach_to_replies();
}

PasswordWindows::~PasswordWindows() {
  // The hooks capture this, so they leave the dispatcher before the windows go; the views then
  // lose their event pointers, whose objects die with the windows.
  services_.replies.detach(AccountWindow::password_change);
  services_.replies.detach(AccountWindow::recovery);
  services_.replies.detach(AccountWindow::verification);
  change_view_.set_events(nullptr);
  recovery_view_.set_events(nullptr);
  verification_view_.set_events(nullptr);
}

void PasswordWindows::attach_to_replies() {
  const auto kind = [](DecodedKind value) { return static_cast<std::int32_t>(value); };
  AccountWindowHooks change;
  change.visible = [this] { return change_visible_; };
  change.enable_submit = [this](bool enabled) { change_view_.set_submit_enabled(enabled); };
  // Success and refusal share one handler, which tells them apart by message_id; the body of a
  // change reply is not used.
  for (const std::uint16_t id : {MSG_PASSWORD_CHANGED, MSG_CHANGE_REFUSED}) {
    change.messages[id] = [this](const MessageHeader& header, const GbkString&) {
      on_change_reply(header);
    };
  }
  for (const DecodedKind handled : {DecodedKind::password_changed, DecodedKind::change_refused}) {
    change.kinds[kind(handled)] = [this](const DecodedReply& reply) { on_change_result(reply); };
  }
  change.hook_reply = [this](const HookReply& reply) { on_change_hook_reply(reply); };
  services_.replies.attach(AccountWindow::password_change, std::move(change));

  AccountWindowHooks recovery;
  recovery.visible = [this] { return recovery_visible_; };
  recovery.enable_submit = [this](bool enabled) { recovery_view_.set_submit_enabled(enabled); };
  // The recovery handler takes the body too, because a success carries the recovered password in
  // it, encoded in 6-bit groups.
  for (const std::uint16_t id : {MSG_RECOVERY_SUCCEEDED, MSG_RECOVERY_REFUSED}) {
    recovery.messages[id] = [this](const MessageHeader& header, const GbkString& body) {
      on_recovery_reply(header, body);
    };
  }
  for (const DecodedKind handled : {DecodedKind::recovered, DecodedKind::recovery_refused}) {
    recovery.kinds[kind(handled)] = [this](const DecodedReply& reply) {
      on_recovery_result(reply);
    };
  }
  recovery.hook_reply = [this](const HookReply& reply) { on_recovery_hook_reply(reply); };
  services_.replies.attach(AccountWindow::recovery, std::move(recovery));

  // The picture has no submit of its own; it takes the picture and the end of the verification.
  AccountWindowHooks picture;
  // visible follows verification_open_, which only open_verification sets and close_verification
  // clears.
  picture.visible = [this] { return verification_open_; };
  for (const DecodedKind handled :
       {DecodedKind::verification_picture, DecodedKind::verification_finished}) {
    picture.kinds[kind(handled)] = [this](const DecodedReply& reply) {
      on_verification_result(reply);
    };
  }
  services_.replies.attach(AccountWindow::verification, std::move(picture));
}

// ---- Shared ------------------------------------------------------------------------------------

GameInterfaceLibrary* PasswordWindows::interface_library() const {
  // Either getter may be empty; callers then treat the library as absent, the same as a getter
  // that returns null.
  return services_.interface_library ? services_.interface_library() : nullptr;
}

LoginHookLibrary* PasswordWindows::hook_library() const {
  return services_.hook_library ? services_.hook_library() : nullptr;
}

// Mode 1: the library connects to the picked server's login server and says how that went.
void PasswordWindows::init_hook() {
  LoginHookLibrary* library = hook_library();
  if (library == nullptr) return;
  // The library connects to the server picked last; its report comes back through the hook reply
  // handler as kHookConnected or kHookNotConnected and turns the submit on or off.
  const ServerEntry& server = services_.login.chosen_server;
  library->init(server.address, server.port, services_.replies.hook_reply_handler());
}

void PasswordWindows::send_frame(ByteView payload) {
  // Wraps the payload in the login frame; with no send function the request is dropped and the
  // submit stays disabled.
  if (services_.send) services_.send(build_frame(payload));
}

void PasswordWindows::tell(GbkView text) {
  services_.notice.show_notice(text);
}

void PasswordWindows::message_box(GbkView text) {
  services_.loop.show_message(services_.box_title, text, MessageIcon::warning);
}

void PasswordWindows::mask(bool on) {
  if (services_.backdrop_mask) services_.backdrop_mask(on);
}

std::uint64_t PasswordWindows::now_ms() const {
  return services_.uptime_ms ? services_.uptime_ms() : 0;
}

// ---- Password change ---------------------------------------------------------------------------

void PasswordWindows::open_password_change() {
  mask(true);
  change_view_.clear_fields();
  if (account_mode() == 1) {
    // The submit waits for the library to report its connection.
    change_view_.set_submit_enabled(false);
    init_hook();
    change_view_.set_password_limit(kHookPasswordLimit);
  } else {
    change_view_.set_password_limit(kPasswordLimit);
    change_view_.centre_window();
    change_view_.focus_field(PasswordChangeField::account);
    // Other modes offer the submit only while the login connection is up (state 1).
    change_view_.set_submit_enabled(services_.login.login_connection_state == 1);
  }
  change_view_.show_window();
  change_visible_ = true;
}

void PasswordWindows::submit_change() {
  // The lower-cased account goes back into the field, so what the player sees is what is checked
  // and sent.
  const PasswordChangeForm form = lower_cased(change_view_.form());
  change_view_.set_account(form.account);
  if (const auto problem = check_password_change(form)) {
    tell(problem->text);
    change_view_.focus_field(problem->field);
    return;
  }
  const std::uint64_t now = now_ms();
  // Unsigned difference: with the last submit at 10000 ms and now at 10400 ms the gap is 400,
  // refused when under kSubmitIntervalMs; a refused submit does not move last_change_submit_.
  if (now - last_change_submit_ < kSubmitIntervalMs) {
    tell(kSubmitTooFast);
    return;
  }
  // Disabled before sending; a reply, a failed library call or the end of a verification gives it
  // back.
  change_view_.set_submit_enabled(false);
  last_change_submit_ = now;
  send_change(form);
}

void PasswordWindows::send_change(const PasswordChangeForm& form) {
  switch (account_mode()) {
    case 0: {
      const GbkString body =
          change_password_body(form.account, form.old_password, form.new_password);
      // Mode 0: the change body goes as a request payload, framed, onto the login connection.
      send_frame(as_bytes(request_payload(MSG_CHANGE_PASSWORD, as_bytes(body))));
      return;
    }
    case 1: {
      LoginHookLibrary* library = hook_library();
      const bool sent =
          library != nullptr &&
          library->hook_process_msg_begin(hook_change_text(form), HookRequestKind::password_change)
              .called();
      // Nothing will answer a request that never reached the library.
      if (!sent) change_view_.set_submit_enabled(true);
      return;
    }
    case 2: {
      GameInterfaceLibrary* library = interface_library();
      GameCallResult<AccountPayload> request;
      if (library != nullptr) {
        request = library->change_password(form.account, form.old_password, form.new_password);
      }
      // A library that is absent, not called, or returning a result of 0 or less ends the request
      // here with a message box.
      if (!request.called() || request.value.result <= 0) {
        message_box(kChangePasswordError);
        change_view_.set_submit_enabled(true);
        return;
      }
      // The poll timer starts with the request, so a picture that the server answers with is
      // opened by poll_verification.
      change_polls_ = start_verification_polls();
      send_frame(request.value.buffer);
      return;
    }
    default:
      return;
  }
}

void PasswordWindows::hide_change() {
  // Guarded by change_visible_, so the mask is lifted once per opening even when both a reply and
  // a close hide the window.
  if (!change_visible_) return;
  change_view_.hide_window();
  change_visible_ = false;
  mask(false);
}

void PasswordWindows::close_change() {
  change_polls_.reset();
  hide_change();
}

void PasswordWindows::enable_change_submit(bool enabled) {
  // Only a visible window takes the submit back, so the end of a picture leaves a hidden window
  // alone.
  if (change_visible_) change_view_.set_submit_enabled(enabled);
}

// ---- Password recovery -------------------------------------------------------------------------

void PasswordWindows::open_password_recovery() {
  mask(true);
  recovery_view_.clear_fields();
  recovery_view_.centre_window();
  // Recovery centres its window in every mode, and in mode 1 waits for the library's connection
  // report as the change window does.
  if (account_mode() == 1) {
    recovery_view_.set_submit_enabled(false);
    init_hook();
  } else {
    recovery_view_.set_submit_enabled(services_.login.login_connection_state == 1);
  }
  recovery_view_.show_window();
  recovery_visible_ = true;
}

void PasswordWindows::submit_recovery() {
  const PasswordRecoveryForm form = lower_cased(recovery_view_.form());
  recovery_view_.set_account(form.account);
  if (const auto problem = check_recovery_fields(form)) {
    tell(problem->text);
    recovery_view_.focus_field(problem->field);
    return;
  }
  // The birth date's format is checked as registration checks it; a bad one shows no notice and
  // only focuses and selects the field.
  if (!is_birth_date(form.birth_date)) {
    recovery_view_.focus_field(PasswordRecoveryField::birth_date);
    recovery_view_.select_field_text(PasswordRecoveryField::birth_date);
    return;
  }
  const std::uint64_t now = now_ms();
  if (now - last_recovery_submit_ < kSubmitIntervalMs) {
    tell(kSubmitTooFast);
    return;
  }
  recovery_view_.set_submit_enabled(false);
  last_recovery_submit_ = now;
  send_recovery(form);
}

void PasswordWindows::send_recovery(const PasswordRecoveryForm& form) {
  switch (account_mode()) {
    case 0: {
      const GbkString body = recover_password_body(form.account, form.question1, form.answer1,
                                                   form.question2, form.answer2, form.birth_date);
      send_frame(as_bytes(request_payload(MSG_RECOVER_PASSWORD, as_bytes(body))));
      return;
    }
    case 1: {
      LoginHookLibrary* library = hook_library();
      const bool sent =
          library != nullptr &&
          library->hook_process_msg_begin(hook_recovery_text(form), HookRequestKind::recovery)
              .called();
      if (!sent) recovery_view_.set_submit_enabled(true);
      return;
    }
    case 2: {
      GameInterfaceLibrary* library = interface_library();
      GameCallResult<AccountPayload> request;
      if (library != nullptr) {
        request = library->forgot_password(form.account, form.question1, form.answer1,
                                           form.question2, form.answer2, form.birth_date);
      }
      if (!request.called() || request.value.result <= 0) {
        message_box(kForgotPasswordError);
        recovery_view_.set_submit_enabled(true);
        return;
      }
      recovery_polls_ = start_verification_polls();
      send_frame(request.value.buffer);
      return;
    }
    default:
      return;
  }
}

void PasswordWindows::hide_recovery() {
  if (!recovery_visible_) return;
  recovery_view_.hide_window();
  recovery_visible_ = false;
  mask(false);
}

void PasswordWindows::close_recovery() {
  recovery_polls_.reset();
  // Only recovery shuts the hook library down on close; closing the change window leaves it
  // initialised.
  if (account_mode() == 1) {
    if (LoginHookLibrary* library = hook_library()) library->uninit();
  }
  hide_recovery();
}

void PasswordWindows::enable_recovery_submit(bool enabled) {
  if (recovery_visible_) recovery_view_.set_submit_enabled(enabled);
}

// ---- Replies -----------------------------------------------------------------------------------
// The dispatcher has given the submits back (or taken them) before any of these runs.

void PasswordWindows::on_change_reply(const MessageHeader& header) {
  if (header.message_id == MSG_PASSWORD_CHANGED) {
    tell(kPasswordChanged);
    hide_change();
    return;
  }
  // A refusal code outside the table shows nothing, and the window stays open.
  if (const std::string_view text = change_refusal(header.result_code); !text.empty()) tell(text);
}

void PasswordWindows::on_recovery_reply(const MessageHeader& header, GbkView body) {
  if (header.message_id == MSG_RECOVERY_SUCCEEDED) {
    // The success body is decoded from its 6-bit groups and cut at its first zero byte before it
    // follows kPasswordRecovered.
    tell(GbkString(kPasswordRecovered) + text_of(decode_6bit_groups(body)));
    hide_recovery();
    return;
  }
  if (const std::string_view text = recovery_refusal(header.result_code); !text.empty()) {
    tell(text);
  }
}

void PasswordWindows::on_change_result(const DecodedReply& reply) {
  // Interface-library results: success hides the window, while a refusal tells its text and gives
  // the submit back.
  if (reply.kind == static_cast<std::int32_t>(DecodedKind::password_changed)) {
    tell_long(services_.notice, kLibraryPasswordChanged);
    hide_change();
    return;
  }
  tell_long(services_.notice, library_change_refusal(reply.code));
  enable_change_submit(true);
}

void PasswordWindows::on_recovery_result(const DecodedReply& reply) {
  if (reply.kind == static_cast<std::int32_t>(DecodedKind::recovered)) {
    // A recovered password is told but the window stays open, and neither branch touches the
    // recovery submit.
    tell_long(services_.notice, GbkString(kPasswordRecovered) + text_of(reply.data));
    return;
  }
  tell_long(services_.notice, library_recovery_refusal(reply.code));
}

void PasswordWindows::on_change_hook_reply(const HookReply& reply) {
  const GbkString text = text_of(reply.data);
  // Order matters: the exact texts are compared first and lengths after, so a 28-byte text that
  // equals none of them is a refusal and gets the submit back; any other text over 2 bytes is only
  // told, and 2 bytes or fewer are ignored.
  if (text == kHookNotConnected) {
    change_view_.set_submit_enabled(false);
  } else if (text == kHookConnected) {
    change_view_.set_submit_enabled(true);
  } else if (text == kLibraryPasswordChanged) {
    tell(text);
    // close_change rather than hide_change, so the poll timer handle is dropped along with the
    // window.
    close_change();
  } else if (text.size() == kHookRefusalSize) {
    tell(text);
    change_view_.set_submit_enabled(true);
  } else if (text.size() > 2) {
    tell(text);
  }
}

void PasswordWindows::on_recovery_hook_reply(const HookReply& reply) {
  const GbkString text = text_of(reply.data);
  if (text == kHookNotConnected) {
    recovery_view_.set_submit_enabled(false);
  } else if (text == kHookConnected) {
    recovery_view_.set_submit_enabled(true);
  } else if (text.size() == kHookRefusalSize) {
    tell(text);
    recovery_view_.set_submit_enabled(true);
  } else if (text.size() == kHookRecoveredSize) {
    tell(GbkString(kHookPasswordRecovered) + reply.text);
    hide_recovery();
  } else if (text.size() > 2) {
    tell(text);
  }
}

// ---- The verification picture (account mode 2) -------------------------------------------------

TimerHandle PasswordWindows::start_verification_polls() {
  return services_.loop.start_timer(kVerificationPollInterval, [this] { poll_verification(); });
}

void PasswordWindows::poll_verification() {
  // Opens the picture only when none is open, at least 3 bytes of data are waiting and the game is
  // still in mode 2; otherwise the tick does nothing.
  if (verification_open_ || verification_data_.size() < 3 || account_mode() != 2) return;
  open_verification();
}

void PasswordWindows::open_verification() {
  // The data is taken out, so the next tick finds it empty and does not open the same picture
  // twice.
  const Bytes data = std::exchange(verification_data_, {});
  std::optional<VerificationPicture> picture = read_verification_data(data);
  if (!picture) {
    // Data without a count that fits is no picture to answer; the request it stopped is over,
    // and the player may send it again.
    selection_ = VerificationSelection();
    enable_change_submit(true);
    enable_recovery_submit(true);
    return;
  }
  selection_ = VerificationSelection(std::move(picture->regions));
  const PictureSize size = verification_view_.set_picture(picture->image);
  verification_view_.set_layout(verification_layout(size));
  // A new picture starts with no region drawn; selection_ was replaced above.
  verification_view_.draw_regions({});
  verification_open_ = true;
  verification_view_.show_window();
}

void PasswordWindows::choose_region(int x, int y) {
  // Redraws only when choose accepts the point, whereas an unchoose redraws every time.
  if (selection_.choose(x, y)) verification_view_.draw_regions(selection_.chosen_regions());
}

void PasswordWindows::unchoose_region(int x, int y) {
  selection_.unchoose(x, y);
  verification_view_.draw_regions(selection_.chosen_regions());
}

void PasswordWindows::confirm_verification() {
  GameInterfaceLibrary* library = interface_library();
  if (library == nullptr) return;
  const std::vector<RegionCorner> corners = selection_.chosen_corners();
  // The chosen corners go to the interface library; a call that does not happen sends nothing and
  // leaves the picture open.
  const GameCallResult<AccountPayload> answer = library->random_code(corners);
  if (answer.called()) send_frame(answer.value.buffer);
}

void PasswordWindows::close_verification() {
  verification_view_.close_window();
  verification_open_ = false;
}

void PasswordWindows::on_verification_result(const DecodedReply& reply) {
  if (reply.kind == static_cast<std::int32_t>(DecodedKind::verification_picture)) {
    // A picture is only stored here; the poll timer opens it on its next tick.
    verification_data_ = reply.data;
    return;
  }
  // The server has the answer: the request goes again, through every check.
  if (verification_open_) close_verification();
  // The resubmit runs the same checks and interval as a click, measured from the first submit of
  // the request.
  if (change_visible_) submit_change();
  if (recovery_visible_) submit_recovery();
}

// The player closed the picture unanswered: the request it stopped is over.
void PasswordWindows::abandon_verification() {
  close_verification();
  // Both submits come back, but each enabler acts only on a window that is still visible.
  enable_change_submit(true);
  enable_recovery_submit(true);
}

}  // namespace postern
