/*
 * Builds the two account forms from one shared form class: AccountFormWindow lays out a column of
 * labelled entries and a centred submit button in a window from make_account_window, and connects
 * the submit button, the header's close control and the window manager's delete to its own static
 * handlers. Those handlers call the form's submitted and close_requested functions, which
 * report_to binds to the owning view's events_ pointer. Each view maps its field enum to a row
 * index with a plain cast, so the enum order must match the order of the rows passed to the form.
 */
#include "gui/gtk/password_windows.h"

namespace postern::gtk {
namespace {

// The first row starts 18 px below the shared account header.
constexpr int kFirstRowTop = kAccountHeaderHeight + 18;
constexpr int kRowPitch = 44;
constexpr int kSubmitWidth = 220;
constexpr int kSubmitHeight = 42;
constexpr int kBottomMargin = 28;

// The form's submit and close controls report to `events` (the window's member, read at each
// click); without events a close hides the window.
template <typename Events>
void report_to(AccountFormWindow& form, Events* const& events) {
  // Both lambdas hold a reference to the view's events_ member rather than a copy of its value, so
  // a later set_events is seen at the next click without rewiring; the form is captured by
  // reference, which holds because it is a member of the same view.
  form.submitted = [&events] {
    if (events != nullptr) events->on_submit();
  };
  // Closing prefers the core's on_close, which decides whether to hide; with no events the form
  // hides itself.
  form.close_requested = [&form, &events] {
    if (events != nullptr) {
      events->on_close();
    } else {
      form.hide();
    }
  };
}

}  // namespace

AccountFormWindow::AccountFormWindow(GtkWindow* owner, const char* name, const char* title,
                                     std::initializer_list<Row> rows, const char* submit_text)
    : owner_(owner) {
  // The height follows the row count. For the four-row change form: rows_end = header + 18 + 4 ×
  // 44 = header + 194, submit_top = header + 204, height_ = header + 204 + 42 + 28 = header + 274;
  // the six-row recovery form is 88 px taller.
  const int rows_end = kFirstRowTop + static_cast<int>(rows.size()) * kRowPitch;
  const int submit_top = rows_end + 10;
  height_ = submit_top + kSubmitHeight + kBottomMargin;
  parts_ = make_account_window(owner, name, title, kPasswordWindowWidth, height_, true);
  int top = kFirstRowTop;
  for (const Row& row : rows) {
    entries_.push_back(add_form_row(parts_.body, kPasswordWindowWidth, top, row.caption, row.secret));
    top += kRowPitch;
  }
  // Left edge (420 − 220) / 2 = 100 centres the submit button across the window.
  submit_ = add_form_button(parts_.body, submit_text, (kPasswordWindowWidth - kSubmitWidth) / 2,
                            submit_top, kSubmitWidth, kSubmitHeight);
  // Every handler gets `this` as its data, so the form must stay alive and unmoved for as long as
  // the window can emit signals.
  g_signal_connect(submit_, "clicked", G_CALLBACK(on_submit), this);
  g_signal_connect(parts_.close_button, "button-release-event", G_CALLBACK(on_close_control),
                   this);
  g_signal_connect(parts_.window, "delete-event", G_CALLBACK(on_delete), this);
}

AccountFormWindow::~AccountFormWindow() {
  destroy_account_window(parts_.window, this);
}

void AccountFormWindow::show() {
  present_account_window(parts_.window);
}

void AccountFormWindow::hide() {
  gtk_widget_hide(parts_.window);
}

void AccountFormWindow::centre() {
  // Uses height_ from the constructor, so the centring matches the window's real size.
  centre_over_owner(parts_.window, owner_, kPasswordWindowWidth, height_);
}

void AccountFormWindow::clear() {
  // Clears every row, the account row included.
  for (GtkWidget* entry : entries_) gtk_entry_set_text(GTK_ENTRY(entry), "");
}

void AccountFormWindow::set_submit_enabled(bool enabled) {
  gtk_widget_set_sensitive(submit_, enabled);
}

// Shared by the header control and the delete event, so both close paths behave the same.
void AccountFormWindow::close() {
  if (close_requested) {
    close_requested();
  } else {
    hide();
  }
}

void AccountFormWindow::on_submit(GtkButton*, gpointer data) {
  auto* self = static_cast<AccountFormWindow*>(data);
  if (self->submitted) self->submitted();
}

gboolean AccountFormWindow::on_close_control(GtkWidget*, GdkEventButton* event, gpointer data) {
  // Only a primary-button release closes; returning FALSE for any other event lets GTK go on
  // handling it.
  if (!is_primary_release(event)) return FALSE;
  static_cast<AccountFormWindow*>(data)->close();
  return TRUE;
}

gboolean AccountFormWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<AccountFormWindow*>(data)->close();
  return TRUE;  // never destroyed: the window is made once
}

// ---- password change ----

GtkPasswordChangeWindow::GtkPasswordChangeWindow(GtkWindow* owner)
    : form_(owner, "postern-password-change", "修改密码",
            {{"账　　号", false}, {"原密码", true}, {"新密码", true}, {"确认新密码", true}},
            "确认修改") {
  // Runs after events_ and form_ are both constructed, so the references the lambdas keep are
  // valid.
  report_to(form_, events_);
}

GtkWidget* GtkPasswordChangeWindow::entry(PasswordChangeField field) const {
  // at() throws std::out_of_range if a field's value is past the last row the form was built with.
  return form_.entry(static_cast<std::size_t>(field));
}

PasswordChangeForm GtkPasswordChangeWindow::form() {
  return {entry_gbk(entry(PasswordChangeField::account)),
          entry_gbk(entry(PasswordChangeField::old_password)),
          entry_gbk(entry(PasswordChangeField::new_password)),
          entry_gbk(entry(PasswordChangeField::confirmation))};
}

void GtkPasswordChangeWindow::set_account(GbkView text) {
  set_entry_gbk(entry(PasswordChangeField::account), text);
}

// The limit applies to the three password rows only; the account row keeps its own length. In GTK
// a limit of 0 means no limit.
void GtkPasswordChangeWindow::set_password_limit(int characters) {
  for (PasswordChangeField field : {PasswordChangeField::old_password,
                                    PasswordChangeField::new_password,
                                    PasswordChangeField::confirmation}) {
    gtk_entry_set_max_length(GTK_ENTRY(entry(field)), characters);
  }
}

void GtkPasswordChangeWindow::focus_field(PasswordChangeField field) {
  // Focuses without selecting the entry's text.
  focus_entry(entry(field), false);
}

// ---- password recovery ----

GtkPasswordRecoveryWindow::GtkPasswordRecoveryWindow(GtkWindow* owner)
    : form_(owner, "postern-password-recovery", "找回密码",
            {{"账　　号", false},
             {"出生日期", false},
             {"密保问题一", false},
             {"密保答案一", false},
             {"密保问题二", false},
             {"密保答案二", false}},
            "找回密码") {
  // The hint shows only while the birth-date entry is empty and unfocused, as GTK shows
  // placeholders.
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry(PasswordRecoveryField::birth_date)),
                                 "年/月/日，如 1990/01/01");
  // Wired after the placeholder; the order does not matter, since report_to touches only the
  // form's two functions.
  report_to(form_, events_);
}

GtkWidget* GtkPasswordRecoveryWindow::entry(PasswordRecoveryField field) const {
  return form_.entry(static_cast<std::size_t>(field));
}

PasswordRecoveryForm GtkPasswordRecoveryWindow::form() {
  return {entry_gbk(entry(PasswordRecoveryField::account)),
          entry_gbk(entry(PasswordRecoveryField::birth_date)),
          entry_gbk(entry(PasswordRecoveryField::question1)),
          entry_gbk(entry(PasswordRecoveryField::answer1)),
          entry_gbk(entry(PasswordRecoveryField::question2)),
          entry_gbk(entry(PasswordRecoveryField::answer2))};
}

void GtkPasswordRecoveryWindow::set_account(GbkView text) {
  set_entry_gbk(entry(PasswordRecoveryField::account), text);
}

void GtkPasswordRecoveryWindow::focus_field(PasswordRecoveryField field) {
  focus_entry(entry(field), false);
}

void GtkPasswordRecoveryWindow::select_field_text(PasswordRecoveryField field) {
  // From 0 to −1 selects the entry's whole text, so the next keystroke replaces it.
  gtk_editable_select_region(GTK_EDITABLE(entry(field)), 0, -1);
}

}  // namespace postern::gtk
