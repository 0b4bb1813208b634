/*
 * Checks the byte layouts the client's loader and the interface library read. These are the
 * 773-byte client parameter record, the 756-byte box start record and the hook parameter text in
 * its six-bit encoding. Each layout test places the expected bytes into an all-zero image and
 * compares it with the record byte by byte, so any byte no field names must be zero. Round trips
 * check that reading inverts writing. Other tests check records of the wrong size, texts longer
 * than their slots, and the parsing of package numbers and resolution texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/login_codec.h"
#include "launch/client_records.h"

namespace postern {
namespace {

// The layouts as the client's loader and the interface library read them, written out here
// apart from the code under test: each expected value at its offset.
struct Expected {
  std::size_t offset;
  Bytes bytes;
};

// Builds a slot's text as a one-byte length followed by the bytes. Only texts under 256 bytes fit
// that length byte.
Bytes short_text(const std::string& text) {
  Bytes bytes{static_cast<std::uint8_t>(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// Every byte of `record` is either inside one of `expected` and equal to it, or zero.
void expect_layout(const Bytes& record, const std::vector<Expected>& expected) {
  // Starting from zeros makes every byte outside the expected blocks required to be zero.
  Bytes want(record.size(), 0);
  for (const auto& e : expected) {
    ASSERT_LE(e.offset + e.bytes.size(), want.size()) << "at " << e.offset;
    std::copy(e.bytes.begin(), e.bytes.end(), want.begin() + static_cast<std::ptrdiff_t>(e.offset));
  }
  for (std::size_t i = 0; i < record.size(); ++i) {
    // Stops at the first differing byte and reports its index, so a shifted field shows where it
    // begins.
    ASSERT_EQ(record[i], want[i]) << "byte " << i;
  }
}

ClientParams sample_params() {
  ClientParams p;
  // Four distinct bytes make the order visible: the record must hold 01 02 03 04, low byte first.
  p.window_handle = 0x04030201;
  p.client_path = "/home/player/Games/sw1/Client.exe";
  p.server_name = "\xC9\xF1\xCE\xE4\xD2\xBB\xC7\xF8";  // GBK "神武一区"
  p.address = "127.0.0.1";
  p.port = 7000;
  p.address2 = "10.0.0.2";
  // A port2 above 16 bits shows the field at 567 is four bytes wide: 0x00012345 is written 45 23
  // 01 00.
  p.port2 = 0x00012345;
  p.loader_text = "loader-ten";
  p.width = 1024;
  p.height = 768;
  p.window_mode = true;
  p.hardware = 1;
  p.vsync = 2;
  p.loader_number = 3;
  return p;
}

TEST(ClientParamsTest, LaysOutEveryValueAtItsOffset) {
  const ClientParams p = sample_params();
  const Bytes record = client_params_bytes(p);
  ASSERT_EQ(record.size(), 773u);
  // Port 7000 is 0x1B58 and is written 58 1B 00 00. Width 1024 (0x0400) and height 768 (0x0300)
  // are two bytes each, low first. sample_params leaves the local address and port unset, so
  // offsets 743 and 759 hold what the record gets without them.
  expect_layout(record, {
                            {0, {0x01, 0x02, 0x03, 0x04}},
                            {4, short_text(p.client_path)},
                            {260, short_text(p.server_name)},
                            {361, short_text("127.0.0.1")},
                            {462, {0x58, 0x1B, 0x00, 0x00}},
                            {466, short_text("10.0.0.2")},
                            {567, {0x45, 0x23, 0x01, 0x00}},
                            {571, short_text("loader-ten")},
                            {742, {1}},
                            {743, short_text("127.0.0.1")},
                            {759, {0xDD, 0xA0, 0x00, 0x00}},  // 41181
                            {763, {0x00, 0x04}},
                            {765, {0x00, 0x03}},
                            {768, {1, 1, 2, 3}},
                        });
}

TEST(ClientParamsTest, ReadsBackWhatWasWritten) {
  ClientParams p = sample_params();
  EXPECT_EQ(read_client_params(client_params_bytes(p)), p);
  p.window_mode = false;
  // A port of -1 must come back unchanged through its four-byte field.
  p.port = -1;
  EXPECT_EQ(read_client_params(client_params_bytes(p)), p);
}

TEST(ClientParamsTest, RefusesARecordOfAnotherSize) {
  Bytes record = client_params_bytes(sample_params());
  // Records one byte short (772) and one byte long (774) are both refused.
  record.pop_back();
  EXPECT_FALSE(read_client_params(record));
  record.resize(774, 0);
  EXPECT_FALSE(read_client_params(record));
}

// A text longer than its slot is cut to whole characters in the slot; the values after it keep
// their bytes. (Written as the record's format alone would have it, the length byte wraps and the
// text runs over the port and the next address.)
TEST(ClientParamsTest, ALongTextIsCutToItsSlot) {
  struct Case {
    const char* name;
    std::size_t offset;
    std::size_t width;
    GbkString ClientParams::*field;
    GbkString text;
    std::size_t kept;
  };
  // 128 two-byte characters make 256 bytes. A 255-byte slot would split the last one, so only 127
  // whole characters, 254 bytes, are kept.
  const std::string gbk_char = "\xC9\xF1";
  std::string gbk_256;
  for (int i = 0; i < 128; ++i) gbk_256 += gbk_char;
  const std::vector<Case> cases = {
      {"path of 300 bytes", 4, 255, &ClientParams::client_path, std::string(300, 'p'), 255},
      {"path of 128 GBK characters", 4, 255, &ClientParams::client_path, gbk_256, 254},
      {"name of 101 bytes", 260, 100, &ClientParams::server_name, std::string(101, 'n'), 100},
      {"address of 200 bytes", 361, 100, &ClientParams::address, std::string(200, 'a'), 100},
      {"second address of 256 bytes", 466, 100, &ClientParams::address2, std::string(256, 'b'),
       100},
      {"loader text of 171 bytes", 571, 170, &ClientParams::loader_text, std::string(171, 't'),
       170},
      {"local address of 16 bytes", 743, 15, &ClientParams::local_address, std::string(16, '1'),
       15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientParams p = sample_params();
    p.*(c.field) = c.text;
    const Bytes record = client_params_bytes(p);
    ASSERT_EQ(record.size(), 773u);
    // The length byte at the slot's start says how many bytes were kept.
    EXPECT_EQ(record[c.offset], c.kept);
    // The slot holds the first `kept` bytes; everything else is what the shorter value gives.
    ClientParams cut = p;
    // The record must equal one written from the already-cut text, which proves the fields after
    // the slot kept their bytes.
    cut.*(c.field) = c.text.substr(0, c.kept);
    EXPECT_EQ(record, client_params_bytes(cut));
    EXPECT_EQ(read_client_params(record), cut);
  }
}

TEST(ClientParamsTest, ALengthByteBeyondItsSlotReadsTheSlot) {
  Bytes record = client_params_bytes(sample_params());
  // The length claims 200 bytes, but the reader takes only the 15-byte slot and still finds the
  // port after it.
  record[743] = 200;  // the local address's slot has 15 bytes of text
  const auto read = read_client_params(record);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->local_address.size(), 15u);
  EXPECT_EQ(read->local_port, 41181u);
}

TEST(ClientParamsTest, PackageNumbersBecomeTheirLowByte) {
  // A leading number is read past a leading space and up to any trailing junk, and then reduced to
  // its low byte: 257 is 0x101, giving 1, and -1 gives 255. No number gives 0.
  const std::vector<std::pair<std::string, std::uint8_t>> cases = {
      {"3", 3}, {"255", 255}, {"257", 1}, {" 12x", 12}, {"", 0}, {"abc", 0}, {"-1", 255},
  };
  for (const auto& [text, byte] : cases) EXPECT_EQ(record_byte(text), byte) << text;
}

BoxStartRecord sample_box() {
  BoxStartRecord b;
  b.game_folder = "sw1";
  b.address = "127.0.0.1";
  b.port = 7000;
  b.address2 = "127.0.0.2";
  b.port2 = 7100;
  b.width = 1280;
  b.height = 720;
  b.window_mode = true;
  return b;
}

TEST(BoxStartRecordTest, LaysOutEveryValueAtItsOffset) {
  const Bytes record = box_start_record_bytes(sample_box());
  ASSERT_EQ(record.size(), 756u);
  // The first 512 bytes stay zero. Ports here are two bytes: 7000 gives 58 1B and 7100 (0x1BBC)
  // gives BC 1B. 1280 (0x0500) gives 00 05 and 720 (0x02D0) gives D0 02.
  expect_layout(record, {
                            {512, short_text("sw1")},
                            {613, short_text("sw1")},
                            {714, short_text("127.0.0.1")},
                            {730, {0x58, 0x1B}},
                            {732, {1}},
                            {733, short_text("127.0.0.2")},
                            {749, {0xBC, 0x1B}},
                            {751, {0x00, 0x05}},
                            {753, {0xD0, 0x02}},
                            {755, {1}},
                        });
}

TEST(BoxStartRecordTest, ReadsBackWhatWasWritten) {
  BoxStartRecord b = sample_box();
  EXPECT_EQ(read_box_start_record(box_start_record_bytes(b)), b);
  b.window_mode = false;
  b.address2.clear();
  b.port2 = 0;
  EXPECT_EQ(read_box_start_record(box_start_record_bytes(b)), b);
  // A record one byte short of 756 is refused.
  EXPECT_FALSE(read_box_start_record(Bytes(755, 0)));
}

// A host name longer than the 15-byte address slot is cut there; the port after it stays.
TEST(BoxStartRecordTest, ALongAddressIsCutToItsSlot) {
  BoxStartRecord b = sample_box();
  // Both host names are longer than the 15-byte address slot, and the 150-byte folder is longer
  // than its 100-byte slot.
  b.address = "login.example.invalid";
  b.address2 = "second.example.invalid";
  b.game_folder = std::string(150, 'g');
  const Bytes record = box_start_record_bytes(b);
  ASSERT_EQ(record.size(), 756u);
  const auto read = read_box_start_record(record);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->address, "login.example.i");
  EXPECT_EQ(read->address2, "second.example.");
  EXPECT_EQ(read->game_folder, std::string(100, 'g'));
  EXPECT_EQ(read->port, 7000);
  EXPECT_EQ(read->port2, 7100);
  EXPECT_EQ(record[613], 100);
  EXPECT_EQ(record[732], 1);
}

HookParams sample_hook() {
  HookParams p;
  p.game_folder = "\xC9\xF1\xCE\xE4";  // GBK
  p.address = "127.0.0.1";
  p.port = 7000;
  p.address2 = "";
  p.port2 = 0;
  p.width = 800;
  p.height = 600;
  p.window_mode = true;
  return p;
}

TEST(HookParameterTextTest, IsTheJoinedValuesInTheSixBitEncoding) {
  const auto encoded = hook_parameter_text(sample_hook());
  ASSERT_TRUE(encoded);
  // The eight values are joined by "||". The empty second address gives four bars in a row.
  EXPECT_EQ(to_string(decode_6bit_groups(*encoded)),
            "\xC9\xF1\xCE\xE4||127.0.0.1||7000||||0||800||600||1");
  for (char c : *encoded) {
    // Every encoded character lies in the 64 characters from '<' to '{', one for each six-bit
    // value.
    EXPECT_GE(c, '<');
    EXPECT_LE(c, '{');
  }
  EXPECT_EQ(read_hook_parameter_text(*encoded), sample_hook());
}

TEST(HookParameterTextTest, RefusesAJoinedTextOf7500BytesOrMore) {
  HookParams p = sample_hook();
  // The folder is sized so the joined text is 7499 bytes, the longest accepted. Six bits per
  // character make that at most 9999 characters, under 10000.
  const std::size_t rest = std::string("||127.0.0.1||7000||||0||800||600||1").size();
  p.game_folder = std::string(7499 - rest, 'f');
  const auto longest = hook_parameter_text(p);
  ASSERT_TRUE(longest);
  EXPECT_LT(longest->size(), 10000u);
  EXPECT_EQ(read_hook_parameter_text(*longest), p);
  p.game_folder += 'f';
  EXPECT_FALSE(hook_parameter_text(p));
}

TEST(HookParameterTextTest, RefusesTextsThatAreNotEightValues) {
  const std::vector<std::string> plain = {
      "sw1||127.0.0.1||7000||||0||800||600",        // seven values
      "sw1||127.0.0.1||7000||||0||800||600||1||x",  // nine
      "sw1||127.0.0.1||port||||0||800||600||1",     // a port that is no number
      "sw1||127.0.0.1||7000||||0||800||600||2",     // a window mode that is no digit 0 or 1
      "",
  };
  for (const auto& text : plain) {
    // Each plain text is encoded as a valid text would be, so only the values themselves can make
    // the reader refuse it.
    EXPECT_FALSE(read_hook_parameter_text(encode_6bit(as_bytes(text)))) << text;
  }
}

TEST(ClientSizeTest, SplitsTheResolutionText) {
  // Only "W X H" with a spaced capital X is split; any other shape gives 800 by 600. In "abc X
  // 768" the shape splits, but the width that is no number reads 0.
  const std::vector<std::pair<std::string, ClientSize>> cases = {
      {"800 X 600", {800, 600}}, {"1920 X 1080", {1920, 1080}},
      {"1024x768", {800, 600}},  {"1024 x 768", {800, 600}},
      {"", {800, 600}},          {"1 X 2 X 3", {800, 600}},
      {"abc X 768", {0, 768}},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(client_size(text), size) << text;
}

}  // namespace
}  // namespace postern
