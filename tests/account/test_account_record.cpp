/*
 * Checks the account record against a layout table kept in the test: a length byte at each slot's
 * offset followed by its text, overlong text that runs on only through following empty slots and
 * never past byte 173 or the record's end, cuts between two-byte characters, and a registration
 * record turned into a framed request. record_with builds expected bytes apart from the code under
 * test, and filler gives each slot its own letter so a spill into a neighbour shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "account/account_record.h"
#include "account/login_codec.h"

namespace postern {
namespace {

// The record's layout as login servers read it, kept here apart from the code under test.
struct SlotCase {
  AccountSlot slot;
  std::size_t offset;
  std::size_t width;
};
// Each next offset is the previous offset plus its length byte plus its width, e.g. account 0 + 1
// + 30 = 31 for password; spare_254 ends the record at 254 + 1 + 20 = 275 bytes.
constexpr std::array<SlotCase, 14> kSlots = {{
    {AccountSlot::account, 0, 30},
    {AccountSlot::password, 31, 16},
    {AccountSlot::full_name, 48, 20},
    {AccountSlot::identity_card, 69, 14},
    {AccountSlot::spare_84, 84, 14},
    {AccountSlot::question1, 99, 20},
    {AccountSlot::answer1, 120, 12},
    {AccountSlot::placeholder_domain, 133, 40},
    {AccountSlot::question2, 174, 20},
    {AccountSlot::answer2, 195, 12},
    {AccountSlot::birth_date, 208, 10},
    {AccountSlot::spare_219, 219, 13},
    {AccountSlot::spare_233, 233, 20},
    {AccountSlot::spare_254, 254, 20},
}};

// A record with `text` as a short string at `offset` and zero everywhere else.
Bytes record_with(std::size_t offset, const std::string& text) {
  // The text's size must fit in the one length byte and in the record after offset + 1.
  Bytes expected(kAccountRecordSize, 0);
  expected[offset] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset + 1));
  return expected;
}

std::string filler(std::size_t size, std::size_t index) {
  // Slot 0 fills with 'A' and slot 13 with 'N', so a byte out of place names the slot it came
  // from.
  return std::string(size, static_cast<char>('A' + index));
}

TEST(AccountRecord, EmptyRecordIsAllZero) {
  EXPECT_EQ(AccountRecord().bytes(), Bytes(kAccountRecordSize, 0));
}

TEST(AccountRecord, EverySlotSitsAtItsOffsetWithItsWidth) {
  for (std::size_t i = 0; i < kSlots.size(); ++i) {
    const auto& [slot, offset, width] = kSlots[i];
    const AccountSlotLayout layout = account_slot_layout(slot);
    EXPECT_EQ(layout.offset, offset) << i;
    EXPECT_EQ(layout.text_width, width) << i;
    // One byte, one short of full and exactly full all fit, so none runs on and reading gives the
    // text back.
    for (std::size_t size : {std::size_t{1}, width - 1, width}) {
      AccountRecord record;
      record.set(slot, filler(size, i));
      EXPECT_EQ(record.bytes(), record_with(offset, filler(size, i))) << i << " size " << size;
      EXPECT_EQ(read_account_slot(record.bytes(), slot), filler(size, i)) << i;
    }
  }
}

TEST(AccountRecord, OverlongTextsNeverReachAnotherValueOrPassTheEnd) {
  AccountRecord record;
  // Every slot is set, so no slot has an empty neighbour to run into and each is cut to its own
  // width.
  for (std::size_t i = 0; i < kSlots.size(); ++i) record.set(kSlots[i].slot, filler(300, i));
  const Bytes bytes = record.bytes();
  ASSERT_EQ(bytes.size(), kAccountRecordSize);
  for (std::size_t i = 0; i < kSlots.size(); ++i) {
    const auto& [slot, offset, width] = kSlots[i];
    // The length byte holds the cut length, e.g. 30 for the account.
    EXPECT_EQ(bytes[offset], width) << i;
    const auto text = bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1);
    EXPECT_TRUE(std::all_of(text, text + static_cast<std::ptrdiff_t>(width), [&](std::uint8_t b) {
      return b == 'A' + i;
    })) << i;
    EXPECT_EQ(read_account_slot(bytes, slot), filler(width, i)) << i;
  }
}

// Identity holds 14 bytes; with spare_84 empty in a registration the 18 characters run on to bytes
// 70 to 87 under a length of 18.
TEST(AccountRecord, EighteenCharacterIdentityNumberStaysWholeInTheEmptySlotAfterIt) {
  const std::string number = "11010519491231002X";
  AccountRecord record = registration_record({.account = "player",
                                              .password = "secret",
                                              .full_name = "Zhang San",
                                              .identity_card = number,
                                              .question1 = "q1",
                                              .answer1 = "a1",
                                              .question2 = "q2",
                                              .answer2 = "a2",
                                              .birth_date = "1949/12/31"});
  const Bytes bytes = record.bytes();
  EXPECT_EQ(bytes[69], 18);
  EXPECT_EQ(std::string(bytes.begin() + 70, bytes.begin() + 88), number);
  EXPECT_EQ(read_account_slot(bytes, AccountSlot::identity_card), number);
  // The rest of the empty slot stays zero and question 1 keeps its own value.
  EXPECT_TRUE(std::all_of(bytes.begin() + 88, bytes.begin() + 99, [](auto b) { return b == 0; }));
  EXPECT_EQ(read_account_slot(bytes, AccountSlot::question1), "q1");
}

// Alone, a slot runs on to the end of its part: the first part ends at byte 173, just before
// question 2, so the account gets 173 bytes and identity 173 - 69; the second part ends at byte
// 274.
TEST(AccountRecord, RunsOnOnlyWhileTheFollowingSlotsHoldNothing) {
  struct Case {
    const char* what;
    AccountSlot slot;
    std::size_t offset;
    std::size_t room;  // bytes of text it may take when nothing else is set
  };
  const std::vector<Case> cases = {
      {"stops at the boundary of the two parts", AccountSlot::account, 0, 173},
      {"identity number up to question 1's slot", AccountSlot::identity_card, 69, 173 - 69},
      {"answer 1 over an empty placeholder slot", AccountSlot::answer1, 120, 173 - 120},
      {"second part to the record's end", AccountSlot::question2, 174, 100},
      {"birth date into the spare slots", AccountSlot::birth_date, 208, 66},
      {"last slot to the record's end", AccountSlot::spare_254, 254, 20},
  };
  for (const auto& c : cases) {
    AccountRecord record;
    record.set(c.slot, std::string(300, 'n'));
    EXPECT_EQ(record.bytes(), record_with(c.offset, std::string(c.room, 'n'))) << c.what;
  }

  // The identity number in a registration can take what lies before question 1: 29 bytes.
  AccountRecord record;
  // Setting question 1 stops identity at byte 98: bytes 70 to 98 are 29.
  record.set(AccountSlot::identity_card, std::string(40, '7'));
  record.set(AccountSlot::question1, "q");
  EXPECT_EQ(read_account_slot(record.bytes(), AccountSlot::identity_card), std::string(29, '7'));
}

// Once spare_84 holds text, identity keeps to its own 14 bytes whichever was set first.
TEST(AccountRecord, LayoutDoesNotDependOnTheOrderOfSetting) {
  const std::string number(18, '9');
  AccountRecord number_first, spare_first;
  number_first.set(AccountSlot::identity_card, number);
  number_first.set(AccountSlot::spare_84, "phone");
  spare_first.set(AccountSlot::spare_84, "phone");
  spare_first.set(AccountSlot::identity_card, number);
  EXPECT_EQ(number_first.bytes(), spare_first.bytes());
  // Expected: 14 nines under identity, then spare_84's length byte and text copied over bytes 84
  // to 98.
  Bytes expected = record_with(69, std::string(14, '9'));
  const Bytes spare = record_with(84, "phone");
  std::copy(spare.begin() + 84, spare.begin() + 99, expected.begin() + 84);
  EXPECT_EQ(number_first.bytes(), expected);
}

TEST(AccountRecord, CutsBetweenGbkCharactersNotInsideOne) {
  // "a" and six two-byte characters (13 bytes) into answer 1's 12 bytes, with the placeholder
  // after it: the sixth character does not fit whole and is left out.
  const std::string chinese = "\xB4\xF0";  // one GBK character
  std::string answer = "a";
  for (int i = 0; i < 6; ++i) answer += chinese;
  AccountRecord record;
  record.set(AccountSlot::answer1, answer);
  record.set(AccountSlot::placeholder_domain, kRegistrationPlaceholderDomain);
  const Bytes bytes = record.bytes();
  // 11 is 1 + 5 × 2; the sixth character would need bytes 12 and 13 of a 12-byte slot.
  EXPECT_EQ(bytes[120], 11);
  EXPECT_EQ(read_account_slot(bytes, AccountSlot::answer1), answer.substr(0, 11));
  // Byte 132 is answer 1's last text byte, 120 + 12, and stays zero after the cut.
  EXPECT_EQ(bytes[132], 0);
}

TEST(AccountRecord, RegistrationFillsItsSlotsAndLeavesTheSpareOnesEmpty) {
  const AccountRecord record = registration_record({.account = "Player\x81\x41X",
                                                    .password = "Secret",
                                                    .full_name = "\xD5\xC5\xC8\xFD",
                                                    .identity_card = "12345678901234",
                                                    .question1 = "Question one",
                                                    .answer1 = "Answer one",
                                                    .question2 = "Question two",
                                                    .answer2 = "Answer two",
                                                    .birth_date = "1990/01/01"});
  const Bytes bytes = record.bytes();
  // The account comes back lower-cased except the byte after 0x81, the second byte of a two-byte
  // character, which stays 'A'.
  const std::vector<std::pair<AccountSlot, std::string>> expected = {
      {AccountSlot::account, "player\x81\x41x"},
      {AccountSlot::password, "Secret"},
      {AccountSlot::full_name, "\xD5\xC5\xC8\xFD"},
      {AccountSlot::identity_card, "12345678901234"},
      {AccountSlot::question1, "Question one"},
      {AccountSlot::answer1, "Answer one"},
      {AccountSlot::placeholder_domain, std::string(kRegistrationPlaceholderDomain)},
      {AccountSlot::question2, "Question two"},
      {AccountSlot::answer2, "Answer two"},
      {AccountSlot::birth_date, "1990/01/01"},
  };
  Bytes whole(kAccountRecordSize, 0);
  for (const auto& [slot, text] : expected) {
    const Bytes one = record_with(account_slot_layout(slot).offset, text);
    // OR-ing single-slot records works because slots never overlap and each is zero outside its
    // own bytes.
    for (std::size_t i = 0; i < whole.size(); ++i) whole[i] |= one[i];
  }
  EXPECT_EQ(bytes, whole);
  for (AccountSlot spare : {AccountSlot::spare_84, AccountSlot::spare_219, AccountSlot::spare_233,
                            AccountSlot::spare_254})
    EXPECT_TRUE(record.text(spare).empty());

  // As a request: 22 header characters and 367 for the record, inside "#", a digit and "!".
  const std::string payload = request_payload(MSG_REGISTER_ACCOUNT, bytes);
  // 367 is (4 × 275 + 2) / 3 characters for the 275-byte record.
  EXPECT_EQ(payload.size(), 22u + 367u);
  EXPECT_EQ(decode_6bit_groups(std::string_view(payload).substr(22)), bytes);
  EXPECT_EQ(build_frame(payload).size(), 22u + 367u + 3u);
}

TEST(AccountRecord, ReadingASlotNeverPassesTheRecordsEnd) {
  Bytes record(kAccountRecordSize, 'x');
  record[254] = 255;
  // The length byte claims 255, yet the read stops at the slot's width of 20.
  EXPECT_EQ(read_account_slot(record, AccountSlot::spare_254), std::string(20, 'x'));
  const Bytes cut(record.begin(), record.begin() + 100);
  // A 100-byte record stops before question 2's offset 174, so the read gives nothing rather than
  // reading past the end.
  EXPECT_TRUE(read_account_slot(cut, AccountSlot::question2).empty());
  EXPECT_EQ(read_account_slot(cut, AccountSlot::question1), "");  // offset 99 is the last byte
}

}  // namespace
}  // namespace postern
