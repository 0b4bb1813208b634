#pragma once
// The registration request's body: 275 bytes of short-string slots (one length byte, then the
// text's bytes, the rest of the slot zero), in the layout login servers read.
#include <array>
#include <cstddef>
#include <string_view>

#include "base/bytes.h"

namespace postern {

enum class AccountSlot {
  account,             // offset 0, 30 bytes of text
  password,            // 31, 16
  full_name,           // 48, 20
  identity_card,       // 69, 14
  spare_84,            // 84, 14
  question1,           // 99, 20
  answer1,             // 120, 12
  placeholder_domain,  // 133, 40
  question2,           // 174, 20
  answer2,             // 195, 12
  birth_date,          // 208, 10
  spare_219,           // 219, 13
  spare_233,           // 233, 20
  spare_254,           // 254, 20
};
inline constexpr std::size_t kAccountSlotCount = 14;

struct AccountSlotLayout {
  std::size_t offset = 0;      // of the length byte
  std::size_t text_width = 0;  // bytes of text after it
};
AccountSlotLayout account_slot_layout(AccountSlot slot);

inline constexpr std::size_t kAccountRecordSize = 275;
// The game's interface library takes the record as two parts: the first eight slots, then the
// last six.
inline constexpr std::size_t kAccountRecordFirstPartSize = 174;

// Sent in the placeholder slot of every registration; login servers want a domain name there and
// nobody reads it. The reserved top-level domain keeps it from ever naming a real host.
inline constexpr std::string_view kRegistrationPlaceholderDomain = "postern.invalid";

// Texts by slot, laid out only when the bytes are asked for, so the order in which slots are set
// does not matter.
//
// A text longer than its slot: login servers read a slot by its length byte, so a text may run
// on into the slots after it while those hold nothing, and the server still reads it whole. That
// keeps an 18-character identity-card number intact in its 14-byte slot: the slot after it is
// never filled by a registration. The run stops at the first slot that holds a text, at the
// boundary between the record's two parts and at the record's end, so no write ever lands in
// another value or past the 275 bytes. There the text is cut to whole GBK characters, and its
// length byte counts the bytes written.
class AccountRecord {
 public:
  void set(AccountSlot slot, GbkView text);
  const GbkString& text(AccountSlot slot) const;
  Bytes bytes() const;

 private:
  std::array<GbkString, kAccountSlotCount> texts_;
};

// A slot as a login server reads it: the length byte, then that many bytes, no further than the
// record's end.
GbkString read_account_slot(ByteView record, AccountSlot slot);

struct RegistrationForm {
  GbkString account;
  GbkString password;
  GbkString full_name;
  GbkString identity_card;
  GbkString question1;
  GbkString answer1;
  GbkString question2;
  GbkString answer2;
  GbkString birth_date;
};

// The record of a registration on the launcher's own protocol: the account lower-cased, the
// identity-card number in its own slot, the placeholder domain, the spare slots empty.
AccountRecord registration_record(const RegistrationForm& form);

}  // namespace postern
