#include "account/password_forms.h"

#include <initializer_list>
#include <regex>

#include "account/login_codec.h"
#include "account/password_texts.h"

namespace postern {
namespace {

// Digits and "/" are single bytes that no GBK character contains, so the expression runs on the
// GBK bytes as they are: a text holding any other byte fails it.
const std::regex& birth_date_expression() {
  static const std::regex expression(
      R"(^(0|[1-9]\d{0,2}|[0-1]\d{3}|20\d{2}|20[0-4]\d|2050)/(\d|0\d|1[0-2])/(\d|[0-2]\d|3[0-1])$)",
      std::regex::ECMAScript | std::regex::optimize);
  return expression;
}

GbkString tab_joined(std::initializer_list<GbkView> fields) {
  GbkString text;
  for (GbkView field : fields) {
    text += field;
    text += '\t';
  }
  return text + '\t';
}

}  // namespace

bool valid_birth_date(GbkView text) {
  return std::regex_match(text.begin(), text.end(), birth_date_expression());
}

PasswordChangeForm lower_cased(PasswordChangeForm form) {
  form.account = lower_case_account(form.account);
  return form;
}

PasswordRecoveryForm lower_cased(PasswordRecoveryForm form) {
  form.account = lower_case_account(form.account);
  return form;
}

std::optional<FormProblem<PasswordChangeField>> check_password_change(
    const PasswordChangeForm& form) {
  using Field = PasswordChangeField;
  if (form.account.empty()) return FormProblem<Field>{kChangeAccountWrong, Field::account};
  if (form.old_password.empty()) return FormProblem<Field>{kOldPasswordWrong, Field::old_password};
  if (form.new_password.size() < 4) {
    return FormProblem<Field>{kNewPasswordTooShort, Field::new_password};
  }
  if (form.new_password != form.confirmation) {
    return FormProblem<Field>{kNewPasswordsDiffer, Field::new_password};
  }
  return std::nullopt;
}

std::optional<FormProblem<PasswordRecoveryField>> check_recovery_fields(
    const PasswordRecoveryForm& form) {
  using Field = PasswordRecoveryField;
  const FormProblem<Field> checks[] = {
      {kRecoveryAccountWrong, Field::account}, {kQuestion1Wrong, Field::question1},
      {kQuestion2Wrong, Field::question2},     {kAnswer1Wrong, Field::answer1},
      {kAnswer2Wrong, Field::answer2},         {kBirthDateWrong, Field::birth_date},
  };
  for (const FormProblem<Field>& check : checks) {
    const GbkString* text = nullptr;
    switch (check.field) {
      case Field::account:
        text = &form.account;
        break;
      case Field::birth_date:
        text = &form.birth_date;
        break;
      case Field::question1:
        text = &form.question1;
        break;
      case Field::answer1:
        text = &form.answer1;
        break;
      case Field::question2:
        text = &form.question2;
        break;
      case Field::answer2:
        text = &form.answer2;
        break;
    }
    if (text->empty()) return check;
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
