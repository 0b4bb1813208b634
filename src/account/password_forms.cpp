/*
 * Checks the password-change and password-recovery forms and builds the login-hook library's
 * request texts, each a pure function of the form it is given. The windows lower-case the account
 * with lower_cased first, then run a check, which returns the first failing rule as a notice text
 * and a field to focus; only a passing form reaches the request builders.
 */
#include "account/password_forms.h"

#include <initializer_list>

#include "account/login_codec.h"
#include "account/password_texts.h"

namespace postern {
namespace {

// Appends a TAB after every field and then one more, so {"ab", "cd"} gives "ab\tcd\t\t"; an empty
// list gives a single TAB.
GbkString tab_joined(std::initializer_list<GbkView> fields) {
  GbkString text;
  for (GbkView field : fields) {
    text += field;
    text += '\t';
  }
  return text + '\t';
}

// The recovery form's text in `field`.
const GbkString& recovery_field_text(const PasswordRecoveryForm& form,
                                     PasswordRecoveryField field) {
  // Maps each recovery field to its member so that the check table below can name fields rather
  // than texts.
  switch (field) {
    case PasswordRecoveryField::account:
      return form.account;
    case PasswordRecoveryField::birth_date:
      return form.birth_date;
    case PasswordRecoveryField::question1:
      return form.question1;
    case PasswordRecoveryField::answer1:
      return form.answer1;
    case PasswordRecoveryField::question2:
      return form.question2;
    case PasswordRecoveryField::answer2:
      return form.answer2;
  }
  return form.account;  // not reached: every field is named above
}

}  // namespace

PasswordChangeForm lower_cased(PasswordChangeForm form) {
  form.account = lower_case_account(form.account);
  return form;
}

PasswordRecoveryForm lower_cased(PasswordRecoveryForm form) {
  form.account = lower_case_account(form.account);
  return form;
}

std::optional<PasswordFormProblem<PasswordChangeField>> check_password_change(
    const PasswordChangeForm& form) {
  using Field = PasswordChangeField;
  if (form.account.empty()) return PasswordFormProblem<Field>{kChangeAccountWrong, Field::account};
  if (form.old_password.empty())
    return PasswordFormProblem<Field>{kOldPasswordWrong, Field::old_password};
  // Counts bytes, not characters: a GBK password of two Chinese characters is 4 bytes and passes.
  if (form.new_password.size() < 4) {
    return PasswordFormProblem<Field>{kNewPasswordTooShort, Field::new_password};
  }
  // A mismatch focuses the new password, not the confirmation.
  if (form.new_password != form.confirmation) {
    return PasswordFormProblem<Field>{kNewPasswordsDiffer, Field::new_password};
  }
  return std::nullopt;
}

std::optional<PasswordFormProblem<PasswordRecoveryField>> check_recovery_fields(
    const PasswordRecoveryForm& form) {
  using Field = PasswordRecoveryField;
  // Table order, not form order, decides which empty field is reported: with both answer 1 and
  // question 2 empty, question 2 is reported.
  const PasswordFormProblem<Field> checks[] = {
      {kRecoveryAccountWrong, Field::account}, {kQuestion1Wrong, Field::question1},
      {kQuestion2Wrong, Field::question2},     {kAnswer1Wrong, Field::answer1},
      {kAnswer2Wrong, Field::answer2},         {kRecoveryBirthDateWrong, Field::birth_date},
  };
  for (const PasswordFormProblem<Field>& check : checks) {
    if (recovery_field_text(form, check.field).empty()) return check;
  }
  return std::nullopt;
}

GbkString hook_change_text(const PasswordChangeForm& form) {
  return tab_joined({form.account, form.old_password, form.new_password});
}

GbkString hook_recovery_text(const PasswordRecoveryForm& form) {
  return tab_joined(
      {form.account, form.question1, form.answer1, form.question2, form.answer2, form.birth_date});
}

}  // namespace postern
