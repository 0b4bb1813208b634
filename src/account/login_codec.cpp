/*
 * Implements the login-server wire format. encode_6bit packs each 3 bytes into 4 characters, and
 * the two decoders reverse it. decode_header and encode_header place the result code and message
 * id in a 16-byte block, and build_frame wraps payloads with a shared sequence digit. split_reply
 * cuts a received chunk into header and body text, and the body builders join a lower-cased
 * account and the fields with TABs. Only the frame sequence is state kept between calls.
 */
#include "account/login_codec.h"

#include <algorithm>
#include <atomic>

#include "account/gbk_characters.h"

namespace postern {
namespace {

constexpr std::uint8_t kSixBitBase = 60;  // "<"

char six_bit_character(unsigned value) {
  return static_cast<char>((value & 63u) + kSixBitBase);
}

// Wrapping arithmetic on purpose: a character below "<" still gives some six bits, so damaged
// text decodes to something rather than failing.
unsigned six_bit_value(char character) {
  return (static_cast<unsigned>(static_cast<std::uint8_t>(character)) - kSixBitBase) & 63u;
}

std::atomic<int> frame_sequence{0};

// The compare-exchange retries if another thread moved the counter between the load and the store,
// so concurrent callers each advance it one step. From the initial 0 the first value is 1, and
// after 9 it is 1 again.
int next_frame_sequence() {
  int current = frame_sequence.load(std::memory_order_relaxed);
  int next = 0;
  do {
    next = current >= 9 ? 1 : current + 1;
  } while (!frame_sequence.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

std::string text_up_to_zero(ByteView bytes) {
  const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return to_string(bytes.first(static_cast<std::size_t>(zero - bytes.begin())));
}

}  // namespace

std::string encode_6bit(ByteView bytes) {
  const std::size_t groups = (bytes.size() + 2) / 3;
  std::string text;
  text.reserve(groups * 4);
  auto at = [&](std::size_t i) -> unsigned { return i < bytes.size() ? bytes[i] : 0u; };
  // Each group reads 3 bytes, taking bytes past the end as zero, and emits their 24 bits as four
  // 6-bit characters, high bits first.
  for (std::size_t group = 0; group < groups; ++group) {
    const unsigned b1 = at(group * 3), b2 = at(group * 3 + 1), b3 = at(group * 3 + 2);
    text += six_bit_character((b1 & 252u) / 4);
    text += six_bit_character((b1 & 3u) * 16 | (b2 & 240u) / 16);
    text += six_bit_character((b2 & 15u) * 4 | (b3 & 192u) / 64);
    text += six_bit_character(b3 & 63u);
  }
  // Characters that carry only zero padding are cut: 1 byte gives one group of 4 characters, cut
  // to 1 + 1 = 2; 4 bytes give 2 groups, cut to 4 + 2 = 6.
  if (bytes.size() % 3 != 0) text.resize(bytes.size() + groups);
  return text;
}

Bytes decode_6bit_groups(std::string_view text) {
  const std::size_t groups = (text.size() + 3) / 4;
  Bytes bytes;
  bytes.reserve(groups * 3);
  auto at = [&](std::size_t i) { return i < text.size() ? six_bit_value(text[i]) : 0u; };
  for (std::size_t group = 0; group < groups; ++group) {
    const unsigned c1 = at(group * 4), c2 = at(group * 4 + 1), c3 = at(group * 4 + 2),
                   c4 = at(group * 4 + 3);
    bytes.push_back(static_cast<std::uint8_t>(c1 * 4 | (c2 & 48u) / 16));
    bytes.push_back(static_cast<std::uint8_t>((c2 & 15u) * 16 | (c3 & 60u) / 4));
    bytes.push_back(static_cast<std::uint8_t>((c3 & 3u) * 64 | c4));
  }
  // Bytes made only from padding are cut: 3 characters give one group of 3 bytes, cut to 3 - 1 =
  // 2.
  if (text.size() % 4 != 0) bytes.resize(text.size() - groups);
  return bytes;
}

Bytes decode_6bit_stream(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size());
  unsigned position = 2;  // bits of the next byte that the coming character will not fill
  unsigned held = 0;      // bits of `partial` already filled
  unsigned partial = 0;
  for (char character : text) {
    const auto code = static_cast<std::uint8_t>(character);
    if (code < kSixBitBase) {
      bytes.push_back(code);
      // A raw byte drops any bits held so far, so the next character starts a new byte.
      position = 2, held = 0, partial = 0;
      continue;
    }
    const unsigned value = six_bit_value(character);
    // Example from the start: the first character fills the top 6 bits of partial (held 6). The
    // second completes byte 1 with its top 2 bits and keeps its low 4 (position 4). The third adds
    // 4 bits and keeps 2. The fourth fills the last 6 bits exactly, and position returns to 2.
    if (held + 6 >= 8) {
      bytes.push_back(static_cast<std::uint8_t>(partial | value >> (6 - position)));
      held = 0;
      if (position >= 6) {
        position = 2;
        continue;
      }
      position += 2;
      partial = (value << position) & (255u << position) & 255u;
      held = 8 - position;
    } else {
      partial = (value << position) & (255u << position) & 255u;
      held += 8 - position;
    }
  }
  return bytes;
}

MessageHeader decode_header(std::string_view text) {
  Bytes bytes = decode_6bit_stream(text);
  // Padding to 16 bytes lets a short text read as zeros instead of past the end; bytes 4 to 7 and
  // 10 to 15 are ignored.
  bytes.resize(std::max(bytes.size(), kMessageHeaderSize), 0);
  MessageHeader header;
  header.result_code = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
  // Both fields are little-endian: the result code in bytes 0 to 3, the id in bytes 8 and 9.
  header.message_id = static_cast<std::uint16_t>(bytes[8] | bytes[9] << 8);
  return header;
}

std::string encode_header(const MessageHeader& header) {
  Bytes bytes(kMessageHeaderSize, 0);
  const auto code = static_cast<std::uint32_t>(header.result_code);
  for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(code >> (8 * i));
  bytes[8] = static_cast<std::uint8_t>(header.message_id);
  bytes[9] = static_cast<std::uint8_t>(header.message_id >> 8);
  // 16 bytes encode to 22 characters, the length split_reply takes as the header.
  return encode_6bit(bytes);
}

Bytes build_frame(ByteView payload) {
  Bytes frame;
  frame.reserve(payload.size() + 3);
  frame.push_back('#');
  frame.push_back(static_cast<std::uint8_t>('0' + next_frame_sequence()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back('!');
  return frame;
}

SplitReply split_reply(ByteView received) {
  if (received.size() <= 2) return {};
  const ByteView payload = received.subspan(1, received.size() - 2);
  // Example: a 30-byte chunk leaves 28 payload bytes, 22 for the header and 6 for the body; any
  // chunk of 3 to 24 bytes has an empty body.
  const std::size_t header_size = std::min(payload.size(), kEncodedHeaderLength);
  return {text_up_to_zero(payload.first(header_size)),
          text_up_to_zero(payload.subspan(header_size))};
}

std::string_view encoded_request_header(std::uint16_t message_id) {
  switch (message_id) {
    case MSG_RECOVER_PASSWORD:
      return kRecoverPasswordHeader;
    case MSG_REGISTER_ACCOUNT:
      return kRegisterAccountHeader;
    case MSG_CHANGE_PASSWORD:
      return kChangePasswordHeader;
    default:
      return {};
  }
}

std::string request_payload(std::uint16_t message_id, ByteView body) {
  const std::string_view header = encoded_request_header(message_id);
  if (header.empty()) return {};
  return std::string(header) + encode_6bit(body);
}

GbkString lower_case_account(GbkView account) {
  GbkString lower(account);
  for (std::size_t at = 0; at < lower.size();) {
    const std::size_t size = gbk_character_size(lower, at);
    if (size == 1 && lower[at] >= 'A' && lower[at] <= 'Z')
      lower[at] = static_cast<char>(lower[at] - 'A' + 'a');
    at += size;
  }
  return lower;
}

GbkString change_password_body(GbkView account, GbkView old_password, GbkView new_password) {
  GbkString body = lower_case_account(account);
  for (GbkView field : {old_password, new_password}) {
    body += '\t';
    body += field;
  }
  return body;
}

GbkString recover_password_body(GbkView account, GbkView question1, GbkView answer1,
                                GbkView question2, GbkView answer2, GbkView birth_date) {
  GbkString body = lower_case_account(account);
  for (GbkView field : {question1, answer1, question2, answer2, birth_date}) {
    body += '\t';
    body += field;
  }
  return body;
}

}  // namespace postern
