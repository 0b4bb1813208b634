// The password forms without their windows: the checks in their order with their texts and the
// fields they focus, and the login-hook library's request texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/password_forms.h"
#include "base/text_codecs.h"

namespace postern {
namespace {

// Converts the UTF-8 literals into the GBK bytes the forms and their texts use.
GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}

// Fields in the order account, old password, new password, confirmation.
PasswordChangeForm change_form(std::string account, std::string old_password,
                               std::string new_password, std::string confirmation) {
  return {std::move(account), std::move(old_password), std::move(new_password),
          std::move(confirmation)};
}

// The checks run in the order account, old password, new password length, confirmation; the first
// failure decides the text and the field.
TEST(PasswordChangeForm, TheFirstFailingCheckGivesItsTextAndField) {
  using Field = PasswordChangeField;
  struct Case {
    const char* what;
    PasswordChangeForm form;
    std::optional<std::pair<std::string, Field>> problem;
  };
  // A differing confirmation has its own text but focuses the new password field, as the length
  // check does; "abc" fails on length before the confirmation is compared.
  const Case cases[] = {
      {"all empty", change_form("", "", "", ""),
       std::pair{gbk("登陆帐号输入不正确！！！"), Field::account}},
      {"no old password", change_form("walker", "", "", ""),
       std::pair{gbk("旧密码输入不正确！！！"), Field::old_password}},
      {"new password of 3 bytes", change_form("walker", "old", "abc", "abc"),
       std::pair{gbk("新密码位数小于四位！！！"), Field::new_password}},
      {"confirmation differs", change_form("walker", "old", "abcd", "abce"),
       std::pair{gbk("二次输入的密码不匹配！！！。"), Field::new_password}},
      {"new password of 4 bytes", change_form("walker", "old", "abcd", "abcd"), std::nullopt},
      // Bytes are counted, not characters: two Chinese characters are four bytes.
      {"two Chinese characters", change_form("walker", "old", gbk("密码"), gbk("密码")),
       std::nullopt},
      {"one Chinese character", change_form("walker", "old", gbk("密"), gbk("密")),
       std::pair{gbk("新密码位数小于四位！！！"), Field::new_password}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto problem = check_password_change(c.form);
    // Asserting first keeps the optional from being read when no problem is expected.
    ASSERT_EQ(problem.has_value(), c.problem.has_value());
    if (!problem) continue;
    EXPECT_EQ(std::string(problem->text), c.problem->first);
    EXPECT_EQ(problem->field, c.problem->second);
  }
}

// Empty fields are reported in the order account, question 1, question 2, answer 1, answer 2,
// birth date, whatever order the struct keeps them in.
TEST(PasswordRecoveryForm, EmptyFieldsAreFoundQuestionsBeforeAnswers) {
  using Field = PasswordRecoveryField;
  // Struct order: account, birth date, question 1, answer 1, question 2, answer 2.
  const PasswordRecoveryForm full{"walker", "1990/1/1", "q1", "a1", "q2", "a2"};
  struct Case {
    const char* what;
    PasswordRecoveryForm form;
    std::optional<std::pair<std::string, Field>> problem;
  };
  // Copies the complete form and blanks one field through a pointer to member, so each case
  // differs from full in that field only.
  auto without = [&](auto member) {
    PasswordRecoveryForm form = full;
    form.*member = "";
    return form;
  };
  // With question 2 and answer 1 both empty, the question is reported although answer 1 comes
  // before it in the form.
  PasswordRecoveryForm no_question2_no_answer1 = without(&PasswordRecoveryForm::question2);
  no_question2_no_answer1.answer1 = "";
  const Case cases[] = {
      {"no account", without(&PasswordRecoveryForm::account),
       std::pair{gbk("帐号输入不正确！！"), Field::account}},
      {"no question 1", without(&PasswordRecoveryForm::question1),
       std::pair{gbk("问题1输入不正确！！"), Field::question1}},
      {"no question 2 and no answer 1", no_question2_no_answer1,
       std::pair{gbk("问题2输入不正确！！"), Field::question2}},
      {"no answer 1", without(&PasswordRecoveryForm::answer1),
       std::pair{gbk("答案1输入不正确！！"), Field::answer1}},
      {"no answer 2", without(&PasswordRecoveryForm::answer2),
       std::pair{gbk("答案2输入不正确！！"), Field::answer2}},
      {"no birth date", without(&PasswordRecoveryForm::birth_date),
       std::pair{gbk("出生日期输入不正确！！"), Field::birth_date}},
      {"complete", full, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto problem = check_recovery_fields(c.form);
    ASSERT_EQ(problem.has_value(), c.problem.has_value());
    if (!problem) continue;
    EXPECT_EQ(std::string(problem->text), c.problem->first);
    EXPECT_EQ(problem->field, c.problem->second);
  }
}

// lower_cased returns a copy in which only the account changes; passwords and questions keep their
// case.
TEST(PasswordForms, OnlyTheAccountIsLowerCased) {
  const PasswordChangeForm change = lower_cased(change_form("WaLker", "OldPW", "NewPW", "NewPW"));
  EXPECT_EQ(change.account, "walker");
  EXPECT_EQ(change.old_password, "OldPW");
  EXPECT_EQ(change.new_password, "NewPW");
  // The second byte of a GBK character may look like a capital letter; it stays.
  const GbkString chinese = gbk("帐A");  // "帐" is D5 CA; "A" a letter of its own
  const PasswordRecoveryForm recovery =
      lower_cased(PasswordRecoveryForm{chinese, "1990/1/1", "Q1", "A1", "Q2", "A2"});
  EXPECT_EQ(recovery.account, gbk("帐a"));
  EXPECT_EQ(recovery.question1, "Q1");
  // A lead byte followed by a byte in the capital-letter range form one character, so nothing in
  // it is lowered.
  EXPECT_EQ(lower_cased(PasswordChangeForm{"\xB0\x41", "", "", ""}).account, "\xB0\x41");
}

TEST(PasswordForms, HookRequestTextsEndInTwoTabs) {
  // Fields joined by tabs and closed by two more tabs; the confirmation is not part of the text.
  EXPECT_EQ(hook_change_text(change_form("walker", "old1", "new2", "new2")),
            "walker\told1\tnew2\t\t");
  // The recovery text puts the birth date last, after both answers, not second as the form holds
  // it.
  EXPECT_EQ(hook_recovery_text(
                PasswordRecoveryForm{"walker", "1990/1/1", gbk("问题一"), "a1", "q2", "a2"}),
            "walker\t" + gbk("问题一") + "\ta1\tq2\ta2\t1990/1/1\t\t");
}

}  // namespace
}  // namespace postern
