/*
 * Lays out the registration record from texts stored per slot: kLayout fixes where each slot's
 * length byte sits, and AccountRecord keeps the texts until bytes() writes them. read_account_slot
 * reads one slot back the way a login server does. registration_record fills the slots from a
 * form. Setting slots in any order gives the same bytes.
 */
#include "account/account_record.h"

#include <algorithm>

#include "account/gbk_characters.h"
#include "account/login_codec.h"

namespace postern {
namespace {

// Each slot's length byte directly follows the previous slot's text, e.g. 0 + 1 + 30 = 31, and the
// last slot ends at 254 + 1 + 20 = 275. The entries must stay in AccountSlot order.
constexpr std::array<AccountSlotLayout, kAccountSlotCount> kLayout = {{
    {0, 30},
    {31, 16},
    {48, 20},
    {69, 14},
    {84, 14},
    {99, 20},
    {120, 12},
    {133, 40},
    {174, 20},
    {195, 12},
    {208, 10},
    {219, 13},
    {233, 20},
    {254, 20},
}};

// Valid only for the fourteen enumerators, whose values index both kLayout and texts_.
std::size_t index_of(AccountSlot slot) {
  return static_cast<std::size_t>(slot);
}

}  // namespace

AccountSlotLayout account_slot_layout(AccountSlot slot) {
  return kLayout[index_of(slot)];
}

void AccountRecord::set(AccountSlot slot, GbkView text) {
  texts_[index_of(slot)] = GbkString(text);
}

const GbkString& AccountRecord::text(AccountSlot slot) const {
  return texts_[index_of(slot)];
}

Bytes AccountRecord::bytes() const {
  Bytes record(kAccountRecordSize, 0);
  for (std::size_t i = 0; i < kAccountSlotCount; ++i) {
    const GbkString& text = texts_[i];
    if (text.empty()) continue;
    const std::size_t start = kLayout[i].offset;
    // Example: an 18-byte identity card at 69, with spare_84 empty and question1 set. end starts
    // at 174 and drops to 99 at question1, leaving 29 bytes after the length byte, so all 18 bytes
    // are written.
    std::size_t end =
        start < kAccountRecordFirstPartSize ? kAccountRecordFirstPartSize : kAccountRecordSize;
    for (std::size_t next = i + 1; next < kAccountSlotCount && kLayout[next].offset < end; ++next) {
      if (!texts_[next].empty()) {
        end = kLayout[next].offset;
        break;
      }
    }
    // Every run is shorter than 256 bytes, so the length byte is exact.
    const std::size_t size = gbk_whole_prefix(text, end - start - 1);
    record[start] = static_cast<std::uint8_t>(size);
    std::copy_n(text.begin(), size, record.begin() + static_cast<std::ptrdiff_t>(start + 1));
  }
  return record;
}

GbkString read_account_slot(ByteView record, AccountSlot slot) {
  const std::size_t start = kLayout[index_of(slot)].offset;
  if (record.size() <= start) return {};
  // A slot past the record's end reads as empty, and a length byte larger than what remains is cut
  // to the record's end.
  const std::size_t size = std::min<std::size_t>(record[start], record.size() - start - 1);
  return to_string(record.subspan(start + 1, size));
}

AccountRecord registration_record(const RegistrationForm& form) {
  AccountRecord record;
  // Only the account is lower-cased. The spare slots stay empty, which is what lets the identity
  // card run on past its slot.
  record.set(AccountSlot::account, lower_case_account(form.account));
  record.set(AccountSlot::password, form.password);
  record.set(AccountSlot::full_name, form.full_name);
  record.set(AccountSlot::identity_card, form.identity_card);
  record.set(AccountSlot::question1, form.question1);
  record.set(AccountSlot::answer1, form.answer1);
  record.set(AccountSlot::placeholder_domain, kRegistrationPlaceholderDomain);
  record.set(AccountSlot::question2, form.question2);
  record.set(AccountSlot::answer2, form.answer2);
  record.set(AccountSlot::birth_date, form.birth_date);
  return record;
}

}  // namespace postern
