#pragma once
// The password-change and password-recovery forms without their windows: the checks in the
// order the windows run them, each with the text it shows and the field it focuses, and the
// request texts of the login-hook library. No state; everything here is a function of the form.
// The birth date is checked as registration checks it (account/registration_checks.h).
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "ui/password_views.h"

namespace postern {

// The first check a form fails: the text for the notice and the field to focus.
template <typename Field>
struct PasswordFormProblem {
  std::string_view text;
  Field field;
  bool operator==(const PasswordFormProblem&) const = default;
};

// The account lower-cased (login servers compare accounts in lower case); the window writes it
// back into its account field before the checks.
PasswordChangeForm lower_cased(PasswordChangeForm form);
PasswordRecoveryForm lower_cased(PasswordRecoveryForm form);

// Account empty, old password empty, new password shorter than 4 bytes, new password and its
// confirmation different; nothing when the form passes.
std::optional<PasswordFormProblem<PasswordChangeField>> check_password_change(
    const PasswordChangeForm& form);

// An empty field, in the order account, question 1, question 2, answer 1, answer 2, birth date;
// nothing when every field holds something.
std::optional<PasswordFormProblem<PasswordRecoveryField>> check_recovery_fields(
    const PasswordRecoveryForm& form);

// The login-hook library's request texts: the fields separated by TABs, then two TABs more.
GbkString hook_change_text(const PasswordChangeForm& form);
GbkString hook_recovery_text(const PasswordRecoveryForm& form);

}  // namespace postern
