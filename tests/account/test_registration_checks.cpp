// The registration form's checks: their order and texts, the Chinese-character ranges of the
// account check and the birth-date expression.
#include "account/registration_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/text_codecs.h"

namespace postern {
namespace {

// Turns a UTF-8 literal into the GBK bytes the form fields hold, so expected texts can be written
// readably in the source.
GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(as_bytes(utf8));
}

// A form that passes every check.
RegistrationEntries good_entries() {
  // Every field here passes its check. Each case below breaks one or two fields of a fresh copy,
  // so a failure points at the change and not at this baseline.
  RegistrationEntries entries;
  RegistrationForm& form = entries.form;
  form.account = "Walker01";
  form.password = "Tr4ilMix";
  entries.password_confirmation = "Tr4ilMix";
  form.full_name = gbk("张三");
  form.identity_card = "11010519491231002X";
  // Slashes with an unpadded month and day are accepted by the birth-date expression.
  form.birth_date = "1990/5/1";
  form.question1 = gbk("我的生日?");
  form.answer1 = gbk("五月");
  form.question2 = gbk("我的家乡?");
  form.answer2 = gbk("北京");
  return entries;
}

// The cases follow the order in which the checks run. The cases with several faults show that only
// the first failing check in that order is reported.
TEST(RegistrationChecks, EachCheckStopsTheSubmitWithItsTextAndFocusInOrder) {
  using F = RegistrationField;
  struct Case {
    const char* what;
    // Mutates the copied entries; the empty lambda leaves the form as it passes.
    std::function<void(RegistrationEntries&)> change;
    // The first flag says whether the tick is asked for, the second whether it is ticked: {true,
    // false} is refused, while {false, false} passes.
    AgreementState agreement;
    const char* text;  // UTF-8; nullptr: the form passes
    // An empty focus means the problem moves the focus nowhere; select_all says whether the
    // focused field's text is selected too.
    std::optional<F> focus;
    bool select_all;
  };
  // The tick is asked for and given, so the agreement check passes unless a case brings its own
  // state.
  const AgreementState ticked{true, true};
  const Case cases[] = {
      {"good", [](auto&) {}, ticked, nullptr, std::nullopt, false},
      {"empty account", [](auto& e) { e.form.account.clear(); }, ticked, "提示:账号不能为空.",
       std::nullopt, false},
      {"Chinese account", [](auto& e) { e.form.account = gbk("玩家01"); }, ticked,
       "提示：账号中不能含有中文字符,请重新编辑!", std::nullopt, false},
      {"agreement not ticked",
       [](auto&) {},
       {true, false},
       "提示：请阅读并同意《用户服务协议》和《隐私政策》",
       std::nullopt,
       false},
      {"agreement not asked for", [](auto&) {}, {false, false}, nullptr, std::nullopt, false},
      {"full name of one byte", [](auto& e) { e.form.full_name = "Z"; }, ticked,
       "实名制认证:姓名不能为空!", F::full_name, false},
      {"full name of one Chinese character", [](auto& e) { e.form.full_name = gbk("张"); }, ticked,
       nullptr, std::nullopt, false},
      {"identity card of 17", [](auto& e) { e.form.identity_card = "11010519491231002"; }, ticked,
       "实名制认证:身份证输入不正确,请重新输入!", F::identity_card, false},
      {"identity card of 18 of any characters",
       [](auto& e) { e.form.identity_card = "abcdefghijklmnopqr"; }, ticked, nullptr, std::nullopt,
       false},
      {"account of 3", [](auto& e) { e.form.account = "abc"; }, ticked,
       "登陆帐号的长度必须大于3位！！", F::account, false},
      {"bad birth date", [](auto& e) { e.form.birth_date = "1990-01-01"; }, ticked,
       "出生日期信息输入不正确.", F::birth_date, true},
      {"password of 3", [](auto& e) { e.form.password = e.password_confirmation = "abc"; }, ticked,
       "登陆密码的长度必须大于3位！！", std::nullopt, false},
      {"confirmation differs", [](auto& e) { e.password_confirmation = "Tr4ilMiX"; }, ticked,
       "两次密码输入不一致,请重新输入.", F::password_confirmation, true},
      {"empty question 1", [](auto& e) { e.form.question1.clear(); }, ticked,
       "问题1不能为空,请重新输入.", F::question1, false},
      {"empty answer 1", [](auto& e) { e.form.answer1.clear(); }, ticked,
       "答案1不能为空,请重新输入.", F::answer1, false},
      {"empty question 2", [](auto& e) { e.form.question2.clear(); }, ticked,
       "问题2不能为空,请重新输入.", F::question2, false},
      {"empty answer 2", [](auto& e) { e.form.answer2.clear(); }, ticked,
       "答案2不能为空,请重新输入.", F::answer2, false},
      // Several faults: the first in the order is named.
      {"short account and no tick",
       [](auto& e) {
         // An account of 2 would fail the length check and the empty answer 2 would fail later,
         // but the missing tick comes earlier in the order and is the one named.
         e.form.account = "ab";
         e.form.answer2.clear();
       },
       {true, false},
       "提示：请阅读并同意《用户服务协议》和《隐私政策》",
       std::nullopt,
       false},
      {"bad birth date and short password",
       [](auto& e) {
         // Month 13 fails the date check, which runs before the password length check, so the
         // one-byte password goes unreported.
         e.form.birth_date = "1990/13/1";
         e.form.password = "x";
       },
       ticked, "出生日期信息输入不正确.", F::birth_date, true},
      {"answer 1 and question 2 empty",
       [](auto& e) {
         // Answer 1 is checked before question 2, so its text and focus win.
         e.form.answer1.clear();
         e.form.question2.clear();
       },
       ticked, "答案1不能为空,请重新输入.", F::answer1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy each time, so one case's change never carries into the next.
    RegistrationEntries entries = good_entries();
    c.change(entries);
    // The entries are passed mutable because the check can lower-case the account in place, as the
    // next test shows.
    const auto problem = check_registration_form(entries, c.agreement);
    if (c.text == nullptr) {
      // The streamed text is only evaluated when the expectation fails, that is, when a problem
      // exists, so the dereference is reached only then.
      EXPECT_FALSE(problem) << problem->text;
      continue;
    }
    // ASSERT stops this case before the dereferences below if no problem came back.
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->text, gbk(c.text));
    EXPECT_EQ(problem->focus, c.focus);
    EXPECT_EQ(problem->select_all, c.select_all);
  }
}

// The account is lower-cased in place only once checking reaches the length check: "ABC" is
// lowered and then fails there, while a short identity card stops the check earlier and leaves
// "ABCD" as typed.
TEST(RegistrationChecks, TheAccountIsLowerCasedOnceTheLengthCheckIsReached) {
  struct Case {
    std::string account;
    std::string identity_card;
    std::string after;
    bool passes;
  };
  const Case cases[] = {
      {"ABCD", "11010519491231002X", "abcd", true},
      {"ABC", "11010519491231002X", "abc", false},
      // Stopped before the length check: the account stays as typed.
      {"ABCD", "short", "ABCD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account + " " + c.identity_card);
    RegistrationEntries entries = good_entries();
    entries.form.account = c.account;
    entries.form.identity_card = c.identity_card;
    // A passing form returns an empty result, so !result is true exactly when the form passes.
    EXPECT_EQ(!check_registration_form(entries, {true, true}), c.passes);
    EXPECT_EQ(entries.form.account, c.after);
  }
}

// The cases pin the edges of each byte-pair range, e.g. in the third range a second byte of 0x40
// or 0xFE counts while 0x7F does not, and show how a pair outside the ranges, or a lone high byte,
// moves the scan on.
TEST(RegistrationChecks, ChineseCharactersAreThePairsOfTheFourRanges) {
  struct Case {
    const char* what;
    std::string bytes;
    bool chinese;
  };
  const Case cases[] = {
      {"ASCII", "walker_01", false},
      {"GB2312 character", "a\xB0\xA1", true},
      {"GB2312 range ends", "\xF7\xFE", true},
      {"below GB2312's second bytes", "\xB0\xA0", true},  // also in the third range
      {"GBK/3 low second byte", "\x81\x40", true},
      {"GBK/3 second byte 0x7F", "\x81\x7F", false},
      {"GBK/3 high second byte", "\xA0\xFE", true},
      {"GBK/4 second byte 0xA0", "\xFE\xA0", true},
      {"GBK/4 second byte 0xA1 outside AA..AF", "\xFE\xA1", false},
      {"AA..AF with second byte A1", "\xAF\xA1", true},
      {"full-width punctuation", "\xA3\xAC\xA1\xA3", false},
      // A pair outside the ranges is skipped whole, so its second byte never starts a pair.
      {"skipped pair hides what its second byte would start", "\xA3\xB0\xA1", false},
      // A high byte before an ASCII byte is skipped alone.
      {"lone high byte then a character",
       "\xA3"
       "a\xB0\xA1",
       true},
      {"last single byte", "ab\xB0", false},
      {"empty", "", false},
  };
  // One byte string per case; the expectation is whether any pair the scan reaches lies in a
  // range, and an empty string holds none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(contains_chinese_character(c.bytes), c.chinese);
  }
}

// The expression must match the whole text: a trailing space, a leading letter or a second line
// all fail. Years run up to 2099 (2100 fails), "01" fails while "0" and "0000" pass, month 00
// passes but 13 fails, day 32 fails.
TEST(RegistrationChecks, BirthDatesFollowTheExpressionAsAWholeText) {
  const std::pair<const char*, bool> cases[] = {
      {"2099/12/31", true},
      {"0/1/1", true},
      {"1990/00/00", true},
      {"1990/01/01", true},
      {"999/9/9", true},
      {"0000/0/0", true},
      {"2050/1/1", true},
      {"2100/1/1", false},
      {"1990/13/1", false},
      {"1990/1/32", false},
      {"1990-01-01", false},
      {"01/1/1", false},
      {"1990/1/1 ", false},
      {"x1990/1/1", false},
      {"1990/1/1\n1990/1/1", false},
      {"", false},
      {"\xA3\xB1\xA3\xB9\xA3\xB9\xA3\xB0/1/1", false},  // full-width digits
  };
  // Each pair holds a text and whether it should pass.
  for (const auto& [date, passes] : cases) {
    SCOPED_TRACE(date);
    EXPECT_EQ(is_birth_date(date), passes);
  }
}

}  // namespace
}  // namespace postern
