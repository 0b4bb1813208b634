/*
 * Tests the login codec along the path of a request and a reply: the 6-bit text encoding and its
 * two decoders, the 16-byte message header that encodes to 22 characters, the frame of '#', a
 * shared 1-to-9 sequence digit, the payload and '!', the split of a received reply into header and
 * body, and the tab-separated request bodies. Most tests check worked vectors or round trips
 * rather than the encoder's output alone.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "account/login_codec.h"

namespace postern {
namespace {

// Bytes 0 to 255 in order, so round trips cover every value.
Bytes every_byte_value() {
  Bytes bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

std::string text_of(const Bytes& bytes) {
  return to_string(bytes);
}

TEST(SixBit, EncodesKnownVectorsIncludingPartialGroups) {
  // Each character is a 6-bit group, most significant bits first, plus '<' (60): 'a' is 0x61, its
  // top six bits 24 give 'T' (84), and its last two bits 01, moved to the top of a group, make 16
  // and give 'L'.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a", "TL"},
      {"ab", "TRD"},
      {"abc", "TRE_"},
      {std::string("\0\0\0", 3), "<<<<"},
      {"\xFF\xFF\xFF", "{{{{"},
  };
  for (const auto& [plain, encoded] : cases)
    EXPECT_EQ(encode_6bit(as_bytes(plain)), encoded) << plain;
}

TEST(SixBit, OutputLengthsFollowTheGroupRules) {
  const Bytes source = every_byte_value();
  for (std::size_t n = 0; n <= 13; ++n) {
    const std::string encoded = encode_6bit(ByteView(source).first(n));
    // Four characters per three bytes, a partial group rounded up: 1 byte gives 2 characters, 4
    // bytes give 6; decoding n characters gives 3n/4 bytes, dropping part-filled bits.
    EXPECT_EQ(encoded.size(), (4 * n + 2) / 3) << n << " bytes";
    const std::string text(n, 'T');
    EXPECT_EQ(decode_6bit_groups(text).size(), 3 * n / 4) << n << " characters";
    EXPECT_EQ(decode_6bit_stream(text).size(), 3 * n / 4) << n << " characters";
  }
}

TEST(SixBit, BothDecodersInvertTheEncodingForEveryByteAndLength) {
  const Bytes source = every_byte_value();
  for (std::size_t n = 0; n <= source.size(); ++n) {
    // Taking the last n bytes means every length still ends at 255, the highest byte value.
    const ByteView plain = ByteView(source).subspan(source.size() - n);
    const std::string encoded = encode_6bit(plain);
    for (char c : encoded) ASSERT_TRUE(c >= '<' && c <= '{') << n;
    EXPECT_EQ(decode_6bit_groups(encoded), Bytes(plain.begin(), plain.end())) << n;
    EXPECT_EQ(decode_6bit_stream(encoded), Bytes(plain.begin(), plain.end())) << n;
  }
}

TEST(SixBit, StreamDecoderPassesCharactersBelowTheBaseThroughAndRestarts) {
  const std::string abc = encode_6bit(as_bytes("abc"));  // "TRE_"
  const std::string xyz = encode_6bit(as_bytes("xyz"));
  struct Case {
    const char* what;
    std::string text;
    std::string stream;
  };
  // 'TR' decodes 'a' with four bits left over; the ';' passes through as its own byte and those
  // four bits are dropped.
  const std::vector<Case> cases = {
      {"between whole groups", abc + "\x05" + xyz, "abc\x05xyz"},
      {"the part-filled byte is dropped", "TR" + std::string(";") + abc, "a;abc"},
      {"several in a row", std::string(" 0") + abc, " 0abc"},
      {"a zero byte", abc + std::string(1, '\0') + xyz, std::string("abc\0xyz", 7)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(decode_6bit_stream(c.text)), c.stream) << c.what;
    // The group decoder folds these same characters into 6-bit values, so its result differs in
    // every case.
    EXPECT_NE(decode_6bit_groups(c.text), decode_6bit_stream(c.text)) << c.what;
  }
}

TEST(SixBit, GroupDecoderWrapsAnyCharacterIntoSixBits) {
  // "\x3B" is one below "<" and so wraps to 63, like "{".
  EXPECT_EQ(decode_6bit_groups(";;;;"), decode_6bit_groups("{{{{"));
  // 0xBC is 188, and 188 - 60 = 128 has its low six bits all zero, the same as '<'.
  EXPECT_EQ(decode_6bit_groups("\xBC\xBC\xBC\xBC"), decode_6bit_groups("<<<<"));
  EXPECT_EQ(decode_6bit_groups("TRE_"), Bytes({'a', 'b', 'c'}));
}

struct RequestHeaderCase {
  std::uint16_t id;
  std::string_view encoded;
};
constexpr std::array<RequestHeaderCase, 3> kRequestHeaders = {{
    {MSG_RECOVER_PASSWORD, kRecoverPasswordHeader},
    {MSG_REGISTER_ACCOUNT, kRegisterAccountHeader},
    {MSG_CHANGE_PASSWORD, kChangePasswordHeader},
}};

TEST(MessageHeader, RequestConstantsHoldOnlyTheirIdentifier) {
  EXPECT_EQ(MSG_RECOVER_PASSWORD, 3007);
  EXPECT_EQ(MSG_REGISTER_ACCOUNT, 3010);
  EXPECT_EQ(MSG_CHANGE_PASSWORD, 3011);
  for (const auto& [id, encoded] : kRequestHeaders) {
    EXPECT_EQ(encoded.size(), kEncodedHeaderLength);
    // A request header is 16 zero bytes with the identifier little-endian in bytes 8 and 9, e.g.
    // 3010 as 0xC2 then 0x0B.
    Bytes expected(kMessageHeaderSize, 0);
    expected[8] = static_cast<std::uint8_t>(id & 0xFF);
    expected[9] = static_cast<std::uint8_t>(id >> 8);
    EXPECT_EQ(decode_6bit_stream(encoded), expected) << id;
    EXPECT_EQ(encode_6bit(expected), encoded) << id;
    const MessageHeader header = decode_header(encoded);
    EXPECT_EQ(header.message_id, id);
    EXPECT_EQ(header.result_code, 0);
    EXPECT_EQ(encoded_request_header(id), encoded);
  }
  for (std::uint16_t other : {MSG_ACCOUNT_CREATED, MSG_RECOVERY_SUCCEEDED, std::uint16_t{0}})
    EXPECT_TRUE(encoded_request_header(other).empty()) << other;
}

TEST(MessageHeader, ReadsSignedResultAndSixteenBitIdIgnoringTheRest) {
  Bytes raw(kMessageHeaderSize, 0xA5);
  // Bytes 0 to 3 are the little-endian signed result code, FD FF FF FF being -3; bytes 8 and 9
  // give 0x03EC, 1004; the 0xA5 filler elsewhere must not matter.
  raw[0] = 0xFD, raw[1] = 0xFF, raw[2] = 0xFF, raw[3] = 0xFF;  // -3
  raw[8] = 0xEC, raw[9] = 0x03;                                // 1004
  const MessageHeader header = decode_header(encode_6bit(raw));
  EXPECT_EQ(header.result_code, -3);
  EXPECT_EQ(header.message_id, MSG_CHANGE_REFUSED);

  for (const MessageHeader sent :
       {MessageHeader{-5, MSG_ACCOUNT_REFUSED}, MessageHeader{2147483647, MSG_RECOVERY_SUCCEEDED},
        MessageHeader{0, 0xFFFF}}) {
    const std::string text = encode_header(sent);
    EXPECT_EQ(text.size(), kEncodedHeaderLength);
    const MessageHeader read = decode_header(text);
    EXPECT_EQ(read.result_code, sent.result_code);
    EXPECT_EQ(read.message_id, sent.message_id);
  }
}

TEST(MessageHeader, CharacterBelowTheBaseStaysARawByteOfTheHeader) {
  // The last character of a header carries only bits of byte 15; a raw one takes that byte's
  // place whole, and the identifier before it is untouched.
  std::string text(kChangePasswordHeader);
  text.back() = ';';
  // 21 characters carry 126 bits, 15 whole bytes, so the raw ';' lands as byte 15.
  const Bytes decoded = decode_6bit_stream(text);
  ASSERT_EQ(decoded.size(), kMessageHeaderSize);
  EXPECT_EQ(decoded[15], ';');
  EXPECT_EQ(decode_header(text).message_id, MSG_CHANGE_PASSWORD);

  // Raw bytes ahead of the fields shift them: the result code picks up the raw byte.
  const MessageHeader shifted = decode_header(" " + std::string(kChangePasswordHeader));
  // The space becomes byte 0 and the real header moves up one byte, so bytes 0 to 3 read 0x20, 0,
  // 0, 0.
  EXPECT_EQ(shifted.result_code, 0x20);
}

TEST(MessageHeader, ShortOrEmptyTextsReadMissingBytesAsZero) {
  EXPECT_EQ(decode_header("").message_id, 0);
  EXPECT_EQ(decode_header("").result_code, 0);
  const std::string text = encode_header({-1, MSG_RECOVERY_REFUSED});
  // 10 characters carry 60 bits, 7 bytes: the result code in bytes 0 to 3 survives, bytes 8 and 9
  // are missing.
  const MessageHeader cut = decode_header(text.substr(0, 10));  // 7 bytes: the id is gone
  EXPECT_EQ(cut.result_code, -1);
  EXPECT_EQ(cut.message_id, 0);
}

std::string digits_of_frames(int count) {
  std::string digits;
  // Each call takes the next digit of the one shared sequence, read from the frame's second byte.
  for (int i = 0; i < count; ++i) digits += static_cast<char>(build_frame("x")[1]);
  return digits;
}

TEST(Frame, SequenceStartsAtOneInAFreshProcessAndWrapsAfterNine) {
  // The sequence is process-wide, so only a fresh child can show where it starts; the threadsafe
  // style re-executes the test binary to get one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whatever ran before here
  EXPECT_EXIT(
      {
        const std::string digits = digits_of_frames(19);
        std::fprintf(stderr, "digits %s\n", digits.c_str());
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "digits 1234567891234567891\n");
}

TEST(Frame, WrapsPayloadAndKeepsCountingAcrossCalls) {
  const Bytes frame = build_frame(std::string("<<\0{", 4));
  // Four payload bytes plus '#', the digit and '!'; the embedded zero must survive.
  ASSERT_EQ(frame.size(), 7u);
  EXPECT_EQ(frame[0], '#');
  EXPECT_EQ(frame.back(), '!');
  EXPECT_EQ(text_of(Bytes(frame.begin() + 2, frame.end() - 1)), std::string("<<\0{", 4));
  int previous = frame[1] - '0';
  ASSERT_TRUE(previous >= 1 && previous <= 9);
  for (int i = 0; i < 20; ++i) {
    const int digit = build_frame(ByteView{})[1] - '0';
    EXPECT_EQ(digit, previous % 9 + 1);
    previous = digit;
  }
}

TEST(Frame, ThreadsShareOneSequenceWithoutLosingSteps) {
  constexpr int kThreads = 4, kFramesEach = 900;
  std::array<std::array<int, 10>, kThreads> counts{};
  {
    // jthreads join when the block closes, so the counts are complete before they are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&counts, t] {
        for (int i = 0; i < kFramesEach; ++i)
          ++counts[static_cast<std::size_t>(t)][build_frame("")[1] - '0'];
      });
  }
  for (std::size_t digit = 1; digit <= 9; ++digit) {
    int total = 0;
    for (const auto& per_thread : counts) total += per_thread[digit];
    // 3600 frames over nine digits is 400 each, which holds when every frame takes its own step of
    // the one sequence.
    EXPECT_EQ(total, kThreads * kFramesEach / 9) << digit;
  }
}

TEST(SplitReply, DropsTheEndsAndCutsTheHeaderAt22) {
  const std::string header = encode_header({0, MSG_ACCOUNT_CREATED});
  struct Case {
    const char* what;
    std::string received;
    std::string header;
    std::string body;
  };
  // The first and last bytes are dropped unchecked, the next 22 characters are the header and the
  // rest the body, each cut at a zero: in the zero-ends-the-header case the inner 26 characters
  // give header "ab" and body "body" from position 22.
  const std::vector<Case> cases = {
      {"nothing", "", "", ""},
      {"one byte", "#", "", ""},
      {"ends only", "#!", "", ""},
      {"short payload is all header", "#abcde!", "abcde", ""},
      {"exactly 22", "#" + header + "!", header, ""},
      {"23 gives a one-character body", "#" + header + "Q!", header, "Q"},
      {"ends are not examined", "x" + header + "body" + "y", header, "body"},
      {"a zero ends the header only", "#ab" + std::string(20, '\0') + "body!", "ab", "body"},
      {"a zero ends the body", "#" + header + std::string("bo\0dy", 5) + "!", header, "bo"},
  };
  for (const auto& c : cases) {
    const SplitReply reply = split_reply(as_bytes(c.received));
    EXPECT_EQ(reply.header, c.header) << c.what;
    EXPECT_EQ(reply.body, c.body) << c.what;
  }
}

TEST(SplitReply, RecoveryReplyGivesBackThePassword) {
  const std::string received =
      "#" + encode_header({0, MSG_RECOVERY_SUCCEEDED}) + encode_6bit(as_bytes("s3cret pw")) + "!";
  const SplitReply reply = split_reply(as_bytes(received));
  EXPECT_EQ(decode_header(reply.header).message_id, MSG_RECOVERY_SUCCEEDED);
  EXPECT_EQ(text_of(decode_6bit_groups(reply.body)), "s3cret pw");
}

TEST(RequestBodies, FieldsAreTabSeparatedWithTheAccountLowerCased) {
  EXPECT_EQ(change_password_body("PlayerOne", "Old Pw", "NewPw"), "playerone\tOld Pw\tNewPw");
  EXPECT_EQ(recover_password_body("ABC", "Q1", "A1", "Q2", "A2", "1990/01/01"),
            "abc\tQ1\tA1\tQ2\tA2\t1990/01/01");
  EXPECT_EQ(change_password_body("", "", ""), "\t\t");
}

// 0x81 opens a two-byte character, so the byte after it is not lower-cased: in "Ab\x81Z" the Z
// stays upper case, and a trailing 0x81 has no byte to skip.
TEST(RequestBodies, LowerCasingLeavesTheSecondByteOfGbkCharactersAlone) {
  // 0x81 0x41 is one GBK character whose second byte is "A".
  EXPECT_EQ(lower_case_account("\x81\x41"
                               "Ab\x81Z"),
            "\x81\x41"
            "ab\x81Z");
  EXPECT_EQ(lower_case_account("Zz\x81"), "zz\x81");
}

TEST(RequestBodies, PayloadIsTheHeaderConstantFollowedByTheEncodedBody) {
  const GbkString body = change_password_body("user", "old", "new");
  const std::string payload = request_payload(MSG_CHANGE_PASSWORD, as_bytes(body));
  // The payload is the 22-character header constant followed by encode_6bit of the body.
  ASSERT_GT(payload.size(), kEncodedHeaderLength);
  EXPECT_EQ(payload.substr(0, kEncodedHeaderLength), kChangePasswordHeader);
  EXPECT_EQ(text_of(decode_6bit_groups(payload.substr(kEncodedHeaderLength))), body);

  // What a login server sees: the frame minus "#", the digit and "!".
  const Bytes frame = build_frame(payload);
  const std::string seen = text_of(Bytes(frame.begin() + 2, frame.end() - 1));
  EXPECT_EQ(decode_header(seen.substr(0, kEncodedHeaderLength)).message_id, MSG_CHANGE_PASSWORD);

  // A reply id such as MSG_PASSWORD_CHANGED gives an empty payload; an empty body leaves just the
  // header constant.
  EXPECT_TRUE(request_payload(MSG_PASSWORD_CHANGED, as_bytes(body)).empty());
  EXPECT_EQ(request_payload(MSG_RECOVER_PASSWORD, {}), kRecoverPasswordHeader);
}

}  // namespace
}  // namespace postern
