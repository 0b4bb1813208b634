// Any bytes as a login server's reply and as encoded text: both decoders, the header and the
// split never fail, agree where they must, and invert the encoding. The same bytes, cut into
// texts, fill an account record, which must keep every text inside its own run of slots.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/account_record.h"
#include "account/gbk_characters.h"
#include "account/login_codec.h"

namespace {

using namespace postern;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_decoders(ByteView input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  const Bytes groups = decode_6bit_groups(text);
  const Bytes stream = decode_6bit_stream(text);
  check(groups.size() == text.size() * 3 / 4);
  const bool all_encoded = std::all_of(text.begin(), text.end(),
                                       [](char c) { return static_cast<std::uint8_t>(c) >= '<'; });
  if (all_encoded) check(stream == groups);

  decode_header(text);
  const SplitReply reply = split_reply(input);
  check(reply.header.size() <= kEncodedHeaderLength);
  check(reply.header.find('\0') == std::string::npos && reply.body.find('\0') == std::string::npos);
  decode_header(reply.header);
  decode_6bit_groups(reply.body);

  const std::string encoded = encode_6bit(input);
  check(encoded.size() == (input.size() * 4 + 2) / 3);
  check(decode_6bit_groups(encoded) == Bytes(input.begin(), input.end()));
  check(decode_6bit_stream(encoded) == Bytes(input.begin(), input.end()));
}

// The first two bytes choose the slots to fill; each chosen slot then takes a length byte and
// that many bytes of text.
void check_record(ByteView input) {
  if (input.size() < 2) return;
  const unsigned chosen = input[0] | static_cast<unsigned>(input[1]) << 8;
  AccountRecord record;
  std::size_t at = 2;
  for (std::size_t i = 0; i < kAccountSlotCount && at < input.size(); ++i) {
    if ((chosen >> i & 1u) == 0) continue;
    const std::size_t wanted = input[at++];
    const std::size_t size = std::min(wanted, input.size() - at);
    record.set(static_cast<AccountSlot>(i), to_string(input.subspan(at, size)));
    at += size;
  }
  const Bytes bytes = record.bytes();
  check(bytes.size() == kAccountRecordSize);
  for (std::size_t i = 0; i < kAccountSlotCount; ++i) {
    const auto slot = static_cast<AccountSlot>(i);
    const GbkString& text = record.text(slot);
    const GbkString read = read_account_slot(bytes, slot);
    if (text.empty()) continue;
    // What a server reads is this slot's own text, whole or cut at a character, never less than
    // fits in the slot itself.
    check(std::string_view(text).substr(0, read.size()) == read);
    check(read.size() >= gbk_whole_prefix(text, account_slot_layout(slot).text_width));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  check_decoders(input);
  check_record(input);
  return 0;
}
