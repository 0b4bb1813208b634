/*
 * Drives the registration window. open() lays out the agreement row from the catalogue's two
 * addresses, pre-fills the form and, by account mode, either arms a three-step countdown that
 * enables the submit or waits for the login-hook library's connect answer. on_submit() checks the
 * form, throttles repeats, then runs the real-name check on a worker whose verdict returns through
 * gate_ to real_name_done(). real_name_done() remembers the form and sends it by the mode's path.
 * Replies reach the hooks attached to replies_ in the constructor and end either in a notice that
 * gives the submit back or in close().
 */
#include "account/registration_window.h"

#include <utility>

#include "account/account_record.h"
#include "account/gbk_characters.h"
#include "account/login_codec.h"
#include "account/registration_texts.h"
#include "account/remembered_form.h"
#include "base/ascii.h"
#include "base/text_codecs.h"
#include "postern/profile.h"

namespace postern {
namespace {

// The values game_.account_mode takes; open() and send() choose their path by them, and any other
// mode neither starts the countdown nor sends.
constexpr int kOwnProtocol = 0;
constexpr int kHookLibrary = 1;
constexpr int kInterfaceLibrary = 2;

// The agreement row's rules, in characters of the addresses.
constexpr std::size_t kLinkShownFrom = 6;
constexpr std::size_t kRowHiddenUpTo = 4;
// Where the remaining link goes when the other is hidden, plus the shorter window's height and
// submit top, all handed to the view through RegistrationLayout.
constexpr int kMovedLinkLeft = 171;
constexpr int kCompactHeight = 555;
constexpr int kCompactSubmitTop = 482;

constexpr char kTab = '\t';

// Counts GBK characters rather than bytes by stepping over each character's byte size, so a
// two-byte character counts once toward the link and row thresholds.
std::size_t character_count(GbkView text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += gbk_character_size(text, at)) ++count;
  return count;
}

// Appends the decimal code straight after head: head "x" and code -7 give "x-7". Callers that want
// a space put it in head.
GbkString with_code(std::string_view head, std::int64_t code) {
  return GbkString(head) + std::to_string(code);
}

// The request text of the login-hook library: the fields separated by TABs, the full name and
// the identity-card number joined by "@", an empty field before question 2.
GbkString hook_registration_text(const RegistrationForm& form) {
  // Ten fields give nine TABs. Each field's position is the request layout described above, so
  // moving one shifts every field after it.
  const GbkString fields[] = {
      form.account,    form.password,  form.full_name,
      form.question1,  form.answer1,   form.full_name + "@" + form.identity_card,
      GbkString(),     form.question2, form.answer2,
      form.birth_date,
  };
  GbkString text;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) text += kTab;
    text += fields[i];
  }
  return text;
}

// The record the interface library takes: the identity-card number and the full name in the
// record's last slots, nothing in the identity-card and placeholder slots of its first part.
AccountRecord library_registration_record(const RegistrationForm& form) {
  // Slots not set here stay as a default AccountRecord leaves them. full_name goes both to its own
  // slot and to spare_233.
  AccountRecord record;
  record.set(AccountSlot::account, form.account);
  record.set(AccountSlot::password, form.password);
  record.set(AccountSlot::full_name, form.full_name);
  record.set(AccountSlot::question1, form.question1);
  record.set(AccountSlot::answer1, form.answer1);
  record.set(AccountSlot::question2, form.question2);
  record.set(AccountSlot::answer2, form.answer2);
  record.set(AccountSlot::birth_date, form.birth_date);
  record.set(AccountSlot::spare_233, form.full_name);
  record.set(AccountSlot::spare_254, form.identity_card);
  return record;
}

}  // namespace

// Example: a 10-character user-agreement address and a 3-character privacy address show only the
// first link, drop the separator and move the link to 171. The row stays, since 10 exceeds 4. Two
// addresses of at most 4 characters each hide both links and the row, and the window takes the
// compact height.
RegistrationLayout registration_layout(GbkView user_agreement, GbkView privacy) {
  const std::size_t user_length = character_count(user_agreement);
  const std::size_t privacy_length = character_count(privacy);
  RegistrationLayout layout;
  layout.user_agreement_link = user_length >= kLinkShownFrom;
  layout.privacy_link = privacy_length >= kLinkShownFrom;
  if (!layout.user_agreement_link || !layout.privacy_link) {
    layout.link_separator = false;
    layout.moved_link_left = kMovedLinkLeft;
  }
  // Checked apart from the link test above. Two lengths of 5 hide both links yet keep the row;
  // lengths up to 4 take both branches.
  if (user_length <= kRowHiddenUpTo && privacy_length <= kRowHiddenUpTo) {
    layout.agreement_row = false;
    layout.compact_height = kCompactHeight;
    layout.compact_submit_top = kCompactSubmitTop;
  }
  return layout;
}

// The three replacements run in this order, each on the result of the one before, and the middle
// one deletes kOthers outright.
GbkString shortened_hook_success(GbkView text) {
  GbkString shortened = gbk_replace_all(text, kAnd, kAndShort);
  shortened = gbk_replace_all(shortened, kOthers, "");
  return gbk_replace_all(shortened, kForgotten, kForgottenShort);
}

// gate_ hands its tasks to the loop's post, so the worker's verdict runs on the UI thread. The
// loop is captured by reference and must outlive the window.
RegistrationWindow::RegistrationWindow(RegistrationView& view, LoopService& loop,
                                       NoticeView& notice, AccountReplies& replies,
                                       const CurrentGame& game, const LoginState& login,
                                       const CatalogueConfig& catalogue,
                                       RegistrationServices services)
    : view_(view),
      loop_(loop),
      notice_(notice),
      replies_(replies),
      game_(game),
      login_(login),
      catalogue_(catalogue),
      services_(std::move(services)),
      gate_([&loop](std::function<void()> task) { loop.post(std::move(task)); }) {
  // Every hook captures this, which is why the destructor detaches them from replies_. Created and
  // refused answers arrive both as login-server messages and as decoded library replies, and both
  // created paths end in on_created().
  AccountWindowHooks hooks;
  hooks.visible = [this] { return visible_; };
  hooks.enable_submit = [this](bool enabled) { view_.set_submit_enabled(enabled); };
  hooks.messages[MSG_ACCOUNT_CREATED] = [this](const MessageHeader&, const GbkString&) {
    on_created();
  };
  hooks.messages[MSG_ACCOUNT_REFUSED] = [this](const MessageHeader& header, const GbkString&) {
    on_refused(header.result_code);
  };
  hooks.kinds[static_cast<std::int32_t>(DecodedKind::registered)] = [this](const DecodedReply&) {
    on_created();
  };
  hooks.kinds[static_cast<std::int32_t>(DecodedKind::registration_refused)] =
      [this](const DecodedReply& reply) { on_library_refused(reply.code); };
  hooks.hook_reply = [this](const HookReply& reply) { on_hook_reply(reply); };
  replies_.attach(AccountWindow::registration, std::move(hooks));
  view_.set_events(this);
}

RegistrationWindow::~RegistrationWindow() {
  // The order matters. Closing gate_ first keeps a worker that finishes during join_all from
  // reaching the window. join_all then waits for it, and only after that are the timer and the
  // reply hooks, which call back into this, let go.
  gate_.close();
  workers_.join_all();
  countdown_.reset();
  replies_.detach(AccountWindow::registration);
}

std::uint64_t RegistrationWindow::now() const {
  // An injected uptime clock takes precedence, which lets tests set the time; otherwise the steady
  // clock's milliseconds are used.
  if (services_.uptime_ms) return services_.uptime_ms();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void RegistrationWindow::notice(GbkView text) {
  notice_.show_notice(text);
}

// ---- opening and closing ----

void RegistrationWindow::open() {
  // A second open while showing only re-centres the window. The countdown, the tick and the typed
  // fields are left as they are.
  if (visible_) {
    view_.show_centred();
    return;
  }
  // Every fresh opening starts disabled, at the first countdown picture, in state 2, with an
  // unticked agreement, whatever the last opening left.
  view_.set_submit_picture(RegistrationSubmitPicture::countdown_first);
  view_.set_submit_enabled(false);
  countdown_state_ = 2;
  agreement_ = {};
  view_.set_agreement_ticked(false);

  const RegistrationLayout layout = registration_layout(catalogue_.yhxy, catalogue_.yszc);
  // The tick is asked for only while the agreement row shows.
  agreement_.required = layout.agreement_row;
  view_.set_layout(layout);

  prefill();

  // The mask goes up before visible_ is set and the window shows; close() gives it up last.
  if (services_.backdrop_mask) services_.backdrop_mask(true);
  visible_ = true;
  view_.show_centred();
  view_.focus_field(RegistrationField::account, false);

  const int mode = game_.account_mode;
  // Modes 0 and 2 start the countdown only when the login connection state is 1; otherwise the
  // submit shows unavailable and stays disabled. Mode 1 starts nothing here: init gets replies_'
  // handler, and on_hook_reply starts the countdown once the connect answer comes.
  if (mode == kOwnProtocol || mode == kInterfaceLibrary) {
    view_.set_password_limit(kPasswordLimit);
    if (login_.login_connection_state == 1) {
      start_countdown();
    } else {
      view_.set_submit_picture(RegistrationSubmitPicture::unavailable);
    }
  } else if (mode == kHookLibrary) {
    // The library answers "连接服务器成功！", which starts the countdown, or that it failed.
    const ServerEntry& server = login_.chosen_server;
    // called() is false both with no library and when the call did not reach it. Either way no
    // connect answer will come, so the submit is marked unavailable at once.
    const bool called =
        services_.login_hook != nullptr &&
        services_.login_hook->init(server.address, server.port, replies_.hook_reply_handler())
            .called();
    if (!called) view_.set_submit_picture(RegistrationSubmitPicture::unavailable);
    view_.set_password_limit(kHookPasswordLimit);
  }
}

void RegistrationWindow::prefill() {
  // No database, no row or a failed query leave the fields as the view has them. A remembered text
  // that held a password is written back without it straight away.
  if (services_.local_db == nullptr) return;
  const std::optional<GbkString> remembered = read_remembered_form(*services_.local_db);
  if (!remembered) return;
  const RegistrationPrefill prefill = registration_prefill(*remembered);
  for (const auto& [field, text] : prefill.fields) view_.set_field_text(field, text);
  if (prefill.rewrite) write_remembered_form(*services_.local_db, *prefill.rewrite);
}

void RegistrationWindow::close() {
  // Closing a hidden window does nothing, so on_close, on_created and a hook success can each call
  // it.
  if (!visible_) return;
  visible_ = false;
  countdown_.reset();
  // Advancing gate_ drops any verdict posted under the earlier generation. Stop is only requested,
  // not waited for, so the UI thread does not wait on the worker here.
  gate_.advance();
  workers_.request_stop_all();
  // Cleared here because the dropped verdict will never clear it. Left set, it would make
  // on_submit ignore every press at the next opening.
  real_name_pending_ = false;
  view_.hide();
  // Pairs with init in open() for mode 1.
  if (game_.account_mode == kHookLibrary && services_.login_hook != nullptr) {
    services_.login_hook->uninit();
  }
  if (services_.backdrop_mask) services_.backdrop_mask(false);
}

void RegistrationWindow::on_close() {
  close();
}

// ---- the countdown ----

void RegistrationWindow::start_countdown() {
  // Assigns a new repeating timer to countdown_; each tick runs countdown_tick through loop_.
  countdown_ = loop_.start_timer(kRegistrationCountdownTick, [this] { countdown_tick(); });
}

void RegistrationWindow::countdown_tick() {
  // Trace from open(): it sets state 2 with the first picture. Tick one shows the second picture
  // and sets 1. Tick two shows the third and sets 0. Tick three enables the submit and stops the
  // timer, so the submit opens after three ticks.
  switch (countdown_state_) {
    case 2:
      view_.set_submit_picture(RegistrationSubmitPicture::countdown_second);
      countdown_state_ = 1;
      break;
    case 1:
      view_.set_submit_picture(RegistrationSubmitPicture::countdown_third);
      countdown_state_ = 0;
      break;
    default:
      view_.set_submit_enabled(true);
      countdown_.reset();
      break;
  }
}

// ---- the agreement row ----

void RegistrationWindow::on_agreement_clicked() {
  // The view only mirrors agreement_, which check_registration_form reads on submit.
  agreement_.ticked = !agreement_.ticked;
  view_.set_agreement_ticked(agreement_.ticked);
}

void RegistrationWindow::open_address(GbkView address) {
  // The address is kept as GBK and converted only for the browser. Anything is_web_address
  // rejects, or a missing open_link, is ignored without a notice.
  const Utf8String url = gbk_to_utf8_text(address);
  if (!is_web_address(url) || !services_.open_link) return;
  services_.open_link(url);
}

void RegistrationWindow::on_user_agreement_link() {
  open_address(catalogue_.yhxy);
}

void RegistrationWindow::on_privacy_link() {
  open_address(catalogue_.yszc);
}

// ---- the submit ----

RegistrationEntries RegistrationWindow::read_entries() {
  RegistrationEntries entries;
  RegistrationForm& form = entries.form;
  // Every field is read as it stands. The confirmation goes beside the form, not into it.
  form.account = view_.field_text(RegistrationField::account);
  form.password = view_.field_text(RegistrationField::password);
  entries.password_confirmation = view_.field_text(RegistrationField::password_confirmation);
  form.full_name = view_.field_text(RegistrationField::full_name);
  form.identity_card = view_.field_text(RegistrationField::identity_card);
  form.birth_date = view_.field_text(RegistrationField::birth_date);
  form.question1 = view_.field_text(RegistrationField::question1);
  form.answer1 = view_.field_text(RegistrationField::answer1);
  form.question2 = view_.field_text(RegistrationField::question2);
  form.answer2 = view_.field_text(RegistrationField::answer2);
  return entries;
}

void RegistrationWindow::show_problem(const FormProblem& problem) {
  notice(problem.text);
  if (problem.focus) view_.focus_field(*problem.focus, problem.select_all);
}

void RegistrationWindow::on_submit() {
  // One real-name check at a time: a press while one is under way does nothing.
  if (!visible_ || real_name_pending_) return;
  RegistrationEntries entries = read_entries();
  // Copied before the check because check_registration_form may change the account in entries. A
  // changed account is written back to the field even when the check then reports a problem.
  const GbkString typed_account = entries.form.account;
  const std::optional<FormProblem> problem = check_registration_form(entries, agreement_);
  if (entries.form.account != typed_account) {
    view_.set_field_text(RegistrationField::account, entries.form.account);
  }
  if (problem) return show_problem(*problem);
  const std::uint64_t time = now();
  // last_submit_ is set only in real_name_done, when a request is about to go out, so rejected
  // forms never start the gap. Example: a request sent at uptime 10000 and a press at 13000 give
  // 3000, under 5000, so only the notice shows.
  if (last_submit_ && time - *last_submit_ < kRegistrationSubmitGapMs) {
    return notice(kSubmitTooFast);
  }

  // The real-name check, off the UI thread; the window stays usable meanwhile.
  const RegistrationForm form = entries.form;
  RealNameRequest request;
  request.group_name = game_.folder;
  request.server_name = login_.chosen_server.name;
  request.card_no = form.identity_card;
  request.real_name = form.full_name;
  request.game_account = form.account;
  // Set, with the submit disabled, before the worker starts, so further presses are ignored until
  // real_name_done runs.
  real_name_pending_ = true;
  view_.set_submit_enabled(false);
  // Drops finished workers from earlier checks. The generation taken from gate_ ties this verdict
  // to the current opening.
  workers_.reap();
  const std::uint64_t generation = gate_.advance();
  const bool started =
      workers_.start([this, gate = gate_, generation, service = services_.real_name, request,
                      form](std::stop_token stop) {
        const RealNameVerdict verdict = submit_real_name(service, request, stop);
        // A stop requested by close() ends the task without posting. A verdict posted anyway
        // passes gate_ only if no close has advanced the generation since.
        if (stop.stop_requested()) return;
        gate.post(generation, [this, verdict, form] { real_name_done(verdict, form); });
      });
  // When no worker could start, the verdict for an answer that never arrived goes through
  // real_name_done at once, so real_name_pending_ is cleared.
  if (!started) real_name_done(judge_real_name_answer(false, 0, {}), form);
}

void RegistrationWindow::real_name_done(const RealNameVerdict& verdict,
                                        const RegistrationForm& form) {
  real_name_pending_ = false;
  // Any outcome other than accepted gives the submit back with the verdict's notice; nothing is
  // remembered or sent.
  if (verdict.outcome != RealNameOutcome::accepted) {
    notice(verdict.notice);
    view_.set_submit_enabled(true);
    return;
  }
  if (services_.local_db != nullptr) {
    // The form is remembered, without its password, before sending, whatever the server later
    // answers.
    write_remembered_form(*services_.local_db, remembered_form_text(form));
  }
  // The submit stays disabled until a reply gives it back or closes the window.
  view_.set_submit_picture(RegistrationSubmitPicture::unavailable);
  view_.set_submit_enabled(false);
  last_submit_ = now();
  send(form);
}

void RegistrationWindow::send(const RegistrationForm& form) {
  // Mode 0 frames the request itself; modes 1 and 2 go through their libraries; other modes send
  // nothing.
  switch (game_.account_mode) {
    case kOwnProtocol:
      if (services_.send_to_login_server) {
        services_.send_to_login_server(
            build_frame(request_payload(MSG_REGISTER_ACCOUNT, registration_record(form).bytes())));
      }
      return;
    case kHookLibrary:
      return send_by_hook(form);
    case kInterfaceLibrary:
      return send_by_library(form);
    default:
      return;
  }
}

void RegistrationWindow::send_by_hook(const RegistrationForm& form) {
  const bool called =
      services_.login_hook != nullptr &&
      services_.login_hook
          ->hook_process_msg_begin(hook_registration_text(form), HookRequestKind::registration)
          .called();
  // No answer can come from a library that was not reached: the submit is the player's again.
  if (!called) view_.set_submit_enabled(true);
}

void RegistrationWindow::send_by_library(const RegistrationForm& form) {
  GameCallResult<AccountPayload> built;
  if (services_.interface_library != nullptr) {
    built =
        services_.interface_library->register_account(library_registration_record(form).bytes());
  }
  // Only a call that reached the library and returned a positive result is sent, framed from the
  // payload the library built.
  if (built.called() && built.value.result > 0) {
    if (services_.send_to_login_server) {
      services_.send_to_login_server(build_frame(ByteView(built.value.payload)));
    }
    return;
  }
  // Every other case lands here: no library, an unreached call, or a result of zero or below.
  loop_.show_message(utf8_to_gbk(Utf8View(profile::kBoxTitle)), kRegisterAccountError,
                     MessageIcon::information);
  // Nothing was sent, so no reply will give the submit back.
  view_.set_submit_enabled(true);
}

// ---- the login server's answers ----

void RegistrationWindow::on_created() {
  notice(kAccountCreated);
  close();
}

void RegistrationWindow::on_refused(std::int32_t code) {
  // Codes -1 to -5 get their own notices; -2 also shows its code after a space.
  switch (code) {
    case -1:
      return notice(kAccountForbidden);
    case -2:
      return notice(with_code(GbkString(kAccountNotCreated) + " ", code));
    case -3:
      return notice(kAccountEqualsPassword);
    case -4:
      return notice(kQuestionsEqual);
    case -5:
      return notice(kPasswordTooSimple);
    default:
      break;
  }
  // Other negative codes show the generic notice with the code, so -7 gives kAccountNotCreated
  // followed by -7. Zero and positive codes say the account is taken and name it as still typed in
  // the field, which needs the window open.
  if (code < 0) return notice(with_code(kAccountNotCreated, code));
  if (!visible_) return;
  notice(GbkString(kAccountWord) + '"' + view_.field_text(RegistrationField::account) + '"' +
         GbkString(kAccountTaken));
}

void RegistrationWindow::on_library_refused(std::int64_t code) {
  // Unlike on_refused, 0 means taken here and names no account. -1 has no case of its own and
  // falls to the generic notice, and -5 uses kNewPasswordTooSimple.
  switch (code) {
    case 0:
      return notice(GbkString(kAccountWord) + GbkString(kAccountTaken));
    case -2:
      return notice(kAccountForbidden);
    case -3:
      return notice(kAccountEqualsPassword);
    case -4:
      return notice(kQuestionsEqual);
    case -5:
      return notice(kNewPasswordTooSimple);
    default:
      return notice(with_code(kAccountNotCreated, code));
  }
}

void RegistrationWindow::on_hook_reply(const HookReply& reply) {
  // Checked in order. A connect failure disables the submit and a connect success starts the
  // countdown. A text of exactly kHookRegisteredLength bytes is a success and closes the window.
  // Any other text longer than two bytes is shown with the submit given back, and shorter texts
  // are ignored.
  const GbkString text = to_string(reply.data);
  if (text == kServerConnectFailed) return view_.set_submit_enabled(false);
  if (text == kServerConnected) return start_countdown();
  if (text.size() == kHookRegisteredLength) {
    notice(shortened_hook_success(text));
    return close();
  }
  if (text.size() > 2) {
    notice(text);
    view_.set_submit_enabled(true);
  }
}

}  // namespace postern
