// The remembered registration form: its text (no password, a field holding "|" left empty), the
// pre-fill rules by the number of parts, and the row in the local database written with a bound
// parameter.
#include "account/remembered_form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using F = RegistrationField;
using Fields = std::vector<std::pair<RegistrationField, GbkString>>;

// Converts a UTF-8 literal to GBK bytes, so the expected texts are in the same encoding as the
// form's fields.
GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(as_bytes(utf8));
}

// "亅" is the GBK pair 0x81 0x7C: its second byte is "|".
const std::string kBarInside = "\x81\x7C";

// A form with every field filled, including a non-empty password, so each test can check that the
// password is left out.
RegistrationForm form() {
  RegistrationForm form;
  form.account = "walker01";
  form.password = "Tr4ilMix";
  form.full_name = gbk("张三");
  form.identity_card = "11010519491231002X";
  form.question1 = gbk("我的生日?");
  form.answer1 = gbk("五月");
  form.question2 = gbk("我的家乡?");
  form.answer2 = gbk("北京");
  form.birth_date = "1990/5/1";
  return form;
}

// Nine parts joined by "|": the account, an empty password slot, the name, the birth date, the two
// question and answer pairs, and the identity card last.
TEST(RememberedForm, KeepsEveryFieldButThePasswordInItsPlace) {
  EXPECT_EQ(remembered_form_text(form()), "walker01||" + gbk("张三") + "|1990/5/1|" +
                                              gbk("我的生日?|五月|我的家乡?|北京|") +
                                              "11010519491231002X");

  // A field holding "|" is remembered empty; a character whose second byte is "|" is none.
  RegistrationForm odd = form();
  // A bar inside the first question, and an answer that is only a bar, are both expected back as
  // empty slots rather than extra parts.
  odd.question1 = "a|b";
  odd.answer2 = "|";
  // The name starts with a two-byte character whose trailing byte is 0x7C; it must stay whole.
  odd.full_name = kBarInside + gbk("三");
  // The text is split again so each field can be checked in its own slot.
  const std::vector<GbkString> parts = split_remembered_form(remembered_form_text(odd));
  // The split still gives the full count, so emptying a field never shifts the fields after it.
  ASSERT_EQ(parts.size(), kRememberedFormParts);
  EXPECT_EQ(parts[0], "walker01");
  EXPECT_EQ(parts[1], "");
  // The split steps over GBK lead and trail pairs, so the embedded 0x7C is not taken as a
  // separator.
  EXPECT_EQ(parts[2], kBarInside + gbk("三"));
  // The first question sits in slot 4 and the second answer in slot 7.
  EXPECT_EQ(parts[4], "");
  EXPECT_EQ(parts[7], "");
  EXPECT_EQ(parts[8], "11010519491231002X");
}

TEST(RememberedForm, SplitsAtBarCharactersOnly) {
  const std::pair<std::string, std::vector<GbkString>> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a||b|", {"a", "", "b", ""}},
      {kBarInside + "|" + kBarInside, {kBarInside, kBarInside}},
      // A lone lead byte at the end is a character of its own.
      {"a|\x81", {"a", "\x81"}},
  };
  // Empty text gives no parts rather than one empty part; a trailing bar gives a trailing empty
  // part.
  for (const auto& [text, parts] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(split_remembered_form(text), parts);
  }
}

TEST(RememberedForm, PrefillsByTheNumberOfParts) {
  const GbkString name = gbk("张三");
  // Eight parts fill the password and its confirmation as empty, and fill the other seven fields
  // in text order.
  const Fields eight = {
      {F::account, "walker01"}, {F::password, ""},           {F::password_confirmation, ""},
      {F::full_name, name},     {F::birth_date, "1990/5/1"}, {F::question1, "q1"},
      {F::answer1, "a1"},       {F::question2, "q2"},        {F::answer2, "a2"},
  };
  Fields nine = eight;
  // With nine parts, the name is given a second time, followed by the identity card.
  nine.emplace_back(F::full_name, name);
  nine.emplace_back(F::identity_card, "11010519491231002X");
  const GbkString base = "walker01||" + name + "|1990/5/1|q1|a1|q2|a2";
  struct Case {
    const char* what;
    GbkString text;
    Fields fields;
  };
  // Fewer than eight parts, or an empty text, fills only a default birth date of 1990/01/01; ten
  // parts are read as eight and drop the identity card.
  const Case cases[] = {
      {"empty store", "", {{F::birth_date, "1990/01/01"}}},
      {"seven parts", "a|b|c|d|e|f|g", {{F::birth_date, "1990/01/01"}}},
      {"eight parts: everything but the identity card", base, eight},
      {"nine parts: the identity card too", base + "|11010519491231002X", nine},
      {"ten parts: as eight", base + "|11010519491231002X|more", eight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RegistrationPrefill prefill = registration_prefill(c.text);
    EXPECT_EQ(prefill.fields, c.fields);
    // None of these texts holds a password, so no rewrite is asked for.
    EXPECT_FALSE(prefill.rewrite);
  }
}

// Slot 1 holds "Secret99": the password fields come out empty, and the rewrite is the same text
// with only that slot cleared.
TEST(RememberedForm, ARowThatStillHoldsAPasswordFillsNoPasswordAndIsRewrittenWithoutIt) {
  const RegistrationPrefill prefill =
      registration_prefill("walker01|Secret99|name|1990/5/1|q1|a1|q2|a2|11010519491231002X");
  for (const auto& [field, text] : prefill.fields) {
    if (field == F::password || field == F::password_confirmation) {
      EXPECT_EQ(text, "");
    }
  }
  EXPECT_EQ(prefill.rewrite, "walker01||name|1990/5/1|q1|a1|q2|a2|11010519491231002X");
}

// Each test gets a new database file in the sandbox folder, seeded with one User row, id 1, whose
// text is empty.
class RememberedFormStore : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    const std::string file = (dir() / "Ziridizidir.db").string();
    ASSERT_TRUE(db.open(file, kSqliteOpenReadWrite | kSqliteOpenCreate));
    // The local database's seed schema.
    ASSERT_TRUE(
        db.exec("CREATE TABLE User (usertext TEXT NOT NULL, id INTEGER PRIMARY KEY "
                "AUTOINCREMENT NOT NULL UNIQUE);"
                "INSERT INTO User (usertext, id) VALUES ('', 1);"));
  }

  SqliteDatabase db;
};

TEST_F(RememberedFormStore, ATextOfAnyCharactersGoesInAndComesBackAsItWas) {
  // The seed row reads back as an empty text, which is different from nothing.
  EXPECT_EQ(read_remembered_form(db), "");
  const GbkString texts[] = {
      remembered_form_text(form()),
      // An apostrophe and what would end a concatenated statement stay text.
      "o'brien||x'; DROP TABLE User; --|1990/5/1|q|a|q|a|1",
      gbk("玩家|张三|") + kBarInside,
  };
  for (const GbkString& text : texts) {
    SCOPED_TRACE(text);
    // The text is bound as a parameter, so the apostrophe and the statement-like fragment are
    // stored as data and the table survives.
    EXPECT_TRUE(write_remembered_form(db, text));
    EXPECT_EQ(read_remembered_form(db), text);
  }
  EXPECT_TRUE(db.table_exists("User"));
}

TEST_F(RememberedFormStore, AStoreWithoutItsRowOrTableGivesNothing) {
  // With no row left, reads give nothing and a write fails; the write does not insert a row of its
  // own.
  ASSERT_TRUE(db.exec("DELETE FROM User"));
  EXPECT_FALSE(read_remembered_form(db));
  EXPECT_FALSE(write_remembered_form(db, "a"));
  ASSERT_TRUE(db.exec("DROP TABLE User"));
  EXPECT_FALSE(read_remembered_form(db));
  // A database that was never opened fails both ways as well.
  SqliteDatabase none;
  EXPECT_FALSE(read_remembered_form(none));
  EXPECT_FALSE(write_remembered_form(none, "a"));
}

}  // namespace
}  // namespace postern
