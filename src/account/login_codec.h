#pragma once
// What travels on the login-server connection: the frame, the 6-bit text encoding, the 16-byte
// message header, the message identifiers and the request bodies. No connection state, no windows.
// Nothing here fails: any bytes encode and any text decodes; a damaged reply simply yields a
// header whose message id matches nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace postern {

// Requests (launcher to login server).
inline constexpr std::uint16_t MSG_RECOVER_PASSWORD = 3007;
inline constexpr std::uint16_t MSG_REGISTER_ACCOUNT = 3010;
inline constexpr std::uint16_t MSG_CHANGE_PASSWORD = 3011;
// Replies (login server to launcher).
inline constexpr std::uint16_t MSG_ACCOUNT_CREATED = 1001;
inline constexpr std::uint16_t MSG_ACCOUNT_REFUSED = 1002;
inline constexpr std::uint16_t MSG_PASSWORD_CHANGED = 1003;
inline constexpr std::uint16_t MSG_CHANGE_REFUSED = 1004;
inline constexpr std::uint16_t MSG_RECOVERY_SUCCEEDED = 1005;
inline constexpr std::uint16_t MSG_RECOVERY_REFUSED = 1006;

// The header is 16 bytes before encoding and always 22 characters after.
inline constexpr std::size_t kMessageHeaderSize = 16;
inline constexpr std::size_t kEncodedHeaderLength = 22;

// Request headers are all zero but their message id, so they are kept already encoded.
inline constexpr std::string_view kRecoverPasswordHeader = "<<<<<<<<<<>{>l<<<<<<<<";
inline constexpr std::string_view kRegisterAccountHeader = "<<<<<<<<<<?>>l<<<<<<<<";
// Split where "?" "?>" would otherwise read as a trigraph.
inline constexpr std::string_view kChangePasswordHeader =
    "<<<<<<<<<<?"
    "?>l<<<<<<<<";

struct MessageHeader {
  std::int32_t result_code = 0;
  std::uint16_t message_id = 0;
};

// Every 6-bit value is carried as a character from "<" (0) to "{" (63); n bytes become
// ceil(4n / 3) characters.
std::string encode_6bit(ByteView bytes);
// The inverse of encode_6bit, used for reply bodies: n characters become floor(3n / 4) bytes.
Bytes decode_6bit_groups(std::string_view text);
// The bit-stream decoder used for reply headers. A character below "<" is passed through as a
// raw byte and restarts the stream; otherwise it agrees with decode_6bit_groups.
Bytes decode_6bit_stream(std::string_view text);

// The header as a login server reads it. Bytes that a short or damaged text does not yield
// read as zero.
MessageHeader decode_header(std::string_view text);
// The answering side's form of a header (our demo login server and tests); the launcher itself
// only sends the constant request headers above.
std::string encode_header(const MessageHeader& header);

// "#", the next digit of the process-wide `frame_sequence`, the payload, "!". The sequence
// counts 1 to 9 and wraps to 1; it is never reset, not even when the connection is rebuilt, and
// it is safe to build frames from several threads.
Bytes build_frame(ByteView payload);
inline Bytes build_frame(std::string_view payload) {
  return build_frame(as_bytes(payload));
}

// One received chunk is one reply frame: its first and last bytes are dropped unexamined, the
// first 22 bytes of the rest are the header and anything after them the body. Each part ends at
// its first zero byte.
struct SplitReply {
  std::string header;
  std::string body;
};
SplitReply split_reply(ByteView received);

// The encoded header of a request id, or empty for any other id.
std::string_view encoded_request_header(std::uint16_t message_id);
// The frame payload of a request: its encoded header followed by the encoded body. Empty when the
// id is not a request.
std::string request_payload(std::uint16_t message_id, ByteView body);

// Login servers compare accounts in lower case. Only the ASCII letters of single-byte
// characters change: the second byte of a GBK character may be in "A".."Z" and must stay.
GbkString lower_case_account(GbkView account);

// Account, TAB, old password, TAB, new password; the account lower-cased.
GbkString change_password_body(GbkView account, GbkView old_password, GbkView new_password);
// Account, question 1, answer 1, question 2, answer 2, birth date, separated by TABs; the account
// lower-cased.
GbkString recover_password_body(GbkView account, GbkView question1, GbkView answer1,
                                GbkView question2, GbkView answer2, GbkView birth_date);

}  // namespace postern
