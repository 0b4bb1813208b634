/*
 * Runs the registration form's checks in a fixed order and returns the first failure with its
 * text, the field to focus and whether to select its text. The GBK Chinese-character scan and the
 * birth-date pattern serve the account and date checks. The form is taken by non-const reference
 * because the account is lower-cased in place partway through.
 */
#include "account/registration_checks.h"

#include <cstdint>

#include "account/login_codec.h"
#include "account/registration_texts.h"
#include "data/regex_matcher.h"

namespace postern {
namespace {

constexpr std::size_t kMinFullName = 2;
constexpr std::size_t kIdentityCardLength = 18;
constexpr std::size_t kMinAccount = 4;
constexpr std::size_t kMinPassword = 4;

// Anchored at both ends and run without multiline, so "1990/5/17" matches while "1990/05/32" fails
// on the day.
constexpr std::string_view kBirthDatePattern =
    R"(^(0|[1-9]\d{0,2}|[0-1]\d{3}|20\d{2}|20[0-4]\d|2050)/(\d|0\d|1[0-2])/(\d|[0-2]\d|3[0-1])$)";

// Both bounds are inclusive.
bool within(std::uint8_t byte, std::uint8_t low, std::uint8_t high) {
  return byte >= low && byte <= high;
}

bool chinese_pair(std::uint8_t b1, std::uint8_t b2) {
  return (within(b1, 0xB0, 0xF7) && within(b2, 0xA1, 0xFE)) ||
         (within(b1, 0x81, 0xA0) && (within(b2, 0x40, 0x7E) || within(b2, 0x80, 0xFE))) ||
         (within(b1, 0xAA, 0xFE) && (within(b2, 0x40, 0x7E) || within(b2, 0x80, 0xA0))) ||
         (within(b1, 0xAA, 0xAF) && b2 == 0xA1);
}

FormProblem problem(std::string_view text, std::optional<RegistrationField> focus = std::nullopt,
                    bool select_all = false) {
  return {text, focus, select_all};
}

}  // namespace

bool contains_chinese_character(GbkView text) {
  std::size_t at = 0;
  // Two high bytes step over a pair, anything else one byte: for 'a', 0x81, 0x40 the pair at 0
  // fails and steps one, then 0x81, 0x40 at 1 falls in the second range.
  while (at + 1 < text.size()) {
    const auto b1 = static_cast<std::uint8_t>(text[at]);
    const auto b2 = static_cast<std::uint8_t>(text[at + 1]);
    if (chinese_pair(b1, b2)) return true;
    at += b1 >= 0x80 && b2 >= 0x80 ? 2 : 1;
  }
  return false;
}

bool is_birth_date(GbkView text) {
  RegexMatcher matcher;
  // A successful execute alone is not enough; exactly one match is required.
  return matcher.execute(kBirthDatePattern, text, /*case_sensitive=*/true, /*multiline=*/false,
                         /*global=*/false) &&
         matcher.match_count() == 1;
}

std::optional<FormProblem> check_registration_form(RegistrationEntries& entries,
                                                   AgreementState agreement) {
  RegistrationForm& form = entries.form;
  // The first three checks give no focus field.
  if (form.account.empty()) return problem(kAccountEmpty);
  if (contains_chinese_character(form.account)) return problem(kAccountHasChinese);
  if (agreement.required && !agreement.ticked) return problem(kAgreementNotTicked);
  // Lengths are bytes, so one double-byte GBK character meets the two-byte minimum; the card check
  // accepts any length of 18 or more.
  if (form.full_name.size() < kMinFullName) {
    return problem(kFullNameEmpty, RegistrationField::full_name);
  }
  if (form.identity_card.size() < kIdentityCardLength) {
    return problem(kIdentityCardWrong, RegistrationField::identity_card);
  }
  // Lower-casing comes before the length check, so the length is measured on the lower-cased text;
  // a failure earlier leaves the account as typed.
  form.account = lower_case_account(form.account);
  if (form.account.size() < kMinAccount) {
    return problem(kAccountTooShort, RegistrationField::account);
  }
  if (!is_birth_date(form.birth_date)) {
    return problem(kBirthDateWrong, RegistrationField::birth_date, true);
  }
  if (form.password.size() < kMinPassword) return problem(kPasswordTooShort);
  if (form.password != entries.password_confirmation) {
    return problem(kPasswordsDiffer, RegistrationField::password_confirmation, true);
  }
  // The references point into the form and line up with kEmptyTexts by index, so the first empty
  // field in question1, answer1, question2, answer2 order is reported.
  const std::pair<const GbkString&, RegistrationField> answers[] = {
      {form.question1, RegistrationField::question1},
      {form.answer1, RegistrationField::answer1},
      {form.question2, RegistrationField::question2},
      {form.answer2, RegistrationField::answer2},
  };
  constexpr std::string_view kEmptyTexts[] = {kQuestion1Empty, kAnswer1Empty, kQuestion2Empty,
                                              kAnswer2Empty};
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    if (answers[i].first.empty()) return problem(kEmptyTexts[i], answers[i].second);
  }
  return std::nullopt;
}

}  // namespace postern
