#pragma once
// The registration form's checks, in the order the submit makes them; the first that fails
// names its text and the field that gets the focus. The five-second rule and the real-name check
// come after these, in the window. GBK texts throughout; lengths are bytes.
#include <optional>
#include <string_view>

#include "account/account_record.h"
#include "base/bytes.h"
#include "ui/registration_view.h"

namespace postern {

// The form as the window holds it: the request's fields and the password's confirmation.
struct RegistrationEntries {
  RegistrationForm form;
  GbkString password_confirmation;
};

struct FormProblem {
  std::string_view text;
  std::optional<RegistrationField> focus;  // none: the focus stays where it is
  bool select_all = false;                 // the focused field's text is selected
};

// Whether the agreement must be ticked, and whether it is.
struct AgreementState {
  bool required = true;
  bool ticked = false;
};

// Checks 1 to 10 of the submit. Reaching the length check of the account lower-cases
// `entries.form.account` in place (the window then shows it so), whatever the checks after it
// find. Nothing when the form passes.
std::optional<FormProblem> check_registration_form(RegistrationEntries& entries,
                                                   AgreementState agreement);

// A Chinese character as the account check sees one: a pair of bytes, read from the start of the
// text, in one of four GBK ranges. A pair of two bytes of 0x80 or more outside them is skipped
// whole, any other byte alone; a last single byte is not examined.
bool contains_chinese_character(GbkView text);

// Year "/" month "/" day, as the whole text: a year of one to three digits without a leading
// zero or of four from 0000 to 2099, a month 0 to 12 and a day 0 to 31 of one or two digits.
bool is_birth_date(GbkView text);

}  // namespace postern
