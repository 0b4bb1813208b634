#pragma once
// The password-change window (account, old password, new password and its confirmation) and the
// password-recovery window (account, birth date, two questions with their answers): a form and a
// submit button each, made once, hidden, owned by the main window. Their close controls (the
// header's and the window manager's) only report on_close, and the core hides the window;
// without events they hide it themselves. UI thread.
#include <gtk/gtk.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "gui/gtk/account_form.h"
#include "ui/password_views.h"

namespace postern::gtk {

inline constexpr int kPasswordWindowWidth = 420;

// The parts both windows share: the window, its rows, its submit button and its close controls.
class AccountFormWindow {
 public:
  struct Row {
    const char* caption;
    bool secret;
  };
  AccountFormWindow(GtkWindow* owner, const char* name, const char* title,
                    std::initializer_list<Row> rows, const char* submit_text);
  ~AccountFormWindow();
  AccountFormWindow(const AccountFormWindow&) = delete;
  AccountFormWindow& operator=(const AccountFormWindow&) = delete;

  // What the submit button and the close controls do.
  std::function<void()> submitted;
  std::function<void()> close_requested;

  void show();
  void hide();
  void centre();
  void clear();
  void set_submit_enabled(bool enabled);

  GtkWidget* window() const { return parts_.window; }
  GtkWidget* entry(std::size_t row) const { return entries_.at(row); }
  GtkWidget* submit() const { return submit_; }
  GtkWidget* close_control() const { return parts_.close_button; }
  int height() const { return height_; }

 private:
  static void on_submit(GtkButton*, gpointer data);
  static gboolean on_close_control(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  void close();

  GtkWindow* owner_;
  AccountWindowParts parts_;
  std::vector<GtkWidget*> entries_;
  GtkWidget* submit_ = nullptr;
  int height_ = 0;
};

class GtkPasswordChangeWindow : public PasswordChangeView {
 public:
  explicit GtkPasswordChangeWindow(GtkWindow* owner);

  void set_events(PasswordChangeEvents* events) override { events_ = events; }
  void show_window() override { form_.show(); }
  void hide_window() override { form_.hide(); }
  // Centred over the main window while it shows (else on the screen).
  void centre_window() override { form_.centre(); }
  PasswordChangeForm form() override;
  void clear_fields() override { form_.clear(); }
  void set_account(GbkView text) override;
  void set_password_limit(int characters) override;
  void focus_field(PasswordChangeField field) override;
  void set_submit_enabled(bool enabled) override { form_.set_submit_enabled(enabled); }

  // For the tests and the screenshots.
  GtkWidget* window() const { return form_.window(); }
  GtkWidget* entry(PasswordChangeField field) const;
  GtkWidget* submit() const { return form_.submit(); }
  GtkWidget* close_control() const { return form_.close_control(); }

 private:
  PasswordChangeEvents* events_ = nullptr;
  AccountFormWindow form_;
};

class GtkPasswordRecoveryWindow : public PasswordRecoveryView {
 public:
  explicit GtkPasswordRecoveryWindow(GtkWindow* owner);

  void set_events(PasswordRecoveryEvents* events) override { events_ = events; }
  void show_window() override { form_.show(); }
  void hide_window() override { form_.hide(); }
  // Centred over the main window while it shows (else on the screen).
  void centre_window() override { form_.centre(); }
  PasswordRecoveryForm form() override;
  void clear_fields() override { form_.clear(); }
  void set_account(GbkView text) override;
  void focus_field(PasswordRecoveryField field) override;
  void select_field_text(PasswordRecoveryField field) override;
  void set_submit_enabled(bool enabled) override { form_.set_submit_enabled(enabled); }

  // For the tests and the screenshots.
  GtkWidget* window() const { return form_.window(); }
  GtkWidget* entry(PasswordRecoveryField field) const;
  GtkWidget* submit() const { return form_.submit(); }
  GtkWidget* close_control() const { return form_.close_control(); }

 private:
  PasswordRecoveryEvents* events_ = nullptr;
  AccountFormWindow form_;
};

}  // namespace postern::gtk
