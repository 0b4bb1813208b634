/*
 * Tests the record branded onto the end of a launcher file. parse_appended_record looks for the
 * record after a separator, up to a following separator or the end of the file. It splits the
 * record on "|" and keeps the first three fields as operator id, default game id and install
 * folder name. It fails with no_separator or too_few_fields. append_record is checked as the
 * inverse of parsing, and each failure message is checked to end with its code.
 */
#include <gtest/gtest.h>

#include "base/operator_constants.h"
#include "base/text_codecs.h"
#include "startup/appended_record.h"

namespace postern {
namespace {

Bytes launcher_with(std::string_view tail) {
  // The literal is split so the hex escape stops at 7F; written as one, "\x7FE" would swallow the
  // "E".
  Bytes file = to_bytes("\x7F" "ELF launcher image bytes");
  Bytes separator = record_separator();
  file.insert(file.end(), separator.begin(), separator.end());
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

TEST(AppendedRecord, SeparatorIsOfTheDocumentedLength) {
  // Only the separator's length range is fixed here, not its bytes.
  EXPECT_GE(record_separator().size(), 85u);
  EXPECT_LE(record_separator().size(), 92u);
}

TEST(AppendedRecord, ReadsTheFirstThreeFields) {
  struct Case {
    std::string tail;
    std::string operator_id, game, folder;
  };
  const std::vector<Case> cases = {
      {"12|3|Mir", "12", "3", "Mir"},
      {"12|3|Mir|anything", "12", "3", "Mir"},
      {std::string("12|3|Mir\0|never seen", 20), "12", "3", "Mir"},
      {"7||", "7", "", ""},
  };
  for (const auto& c : cases) {
    auto result = parse_appended_record(launcher_with(c.tail));
    ASSERT_TRUE(result.ok()) << c.tail;
    EXPECT_EQ(result.record.operator_id, c.operator_id);
    EXPECT_EQ(result.record.default_game_id, c.game);
    EXPECT_EQ(result.record.install_folder_name, c.folder);
  }
}

TEST(AppendedRecord, FieldsAreCopiedAsGbkBytes) {
  const GbkString folder = utf8_to_gbk(Utf8View("传奇"));
  auto result = parse_appended_record(launcher_with("1|2|" + folder));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.record.install_folder_name, folder);
}

TEST(AppendedRecord, OnlyTheBytesBetweenTwoSeparatorsCount) {
  Bytes file = launcher_with("5|6|First");
  Bytes separator = record_separator();
  file.insert(file.end(), separator.begin(), separator.end());
  for (char c : std::string("|more|fields")) file.push_back(static_cast<std::uint8_t>(c));
  auto result = parse_appended_record(file);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.record.install_folder_name, "First");

  // Two separators with nothing between them leave an empty record: too few fields.
  Bytes empty_between = launcher_with("");
  empty_between.insert(empty_between.end(), separator.begin(), separator.end());
  // Unlike launcher_with("") alone, which fails with no_separator, a second separator makes an
  // empty record and so too few fields.
  EXPECT_EQ(parse_appended_record(empty_between).failure, RecordFailure::too_few_fields);
}

TEST(AppendedRecord, FailuresGiveTheirCodes) {
  // With a window of W bytes, long_record pushes "|Mir" past the window. third_field_past_window
  // is W + 4 bytes, so "Mir" ends past it. fits below is exactly W bytes: W - 6 nines plus the 6
  // bytes of "|2|Mir".
  std::string long_record = "1|2" + std::string(kRecordWindow, 'x') + "|Mir";
  std::string third_field_past_window = std::string(kRecordWindow - 2, '9') + "|2|Mir";
  const std::vector<std::pair<Bytes, RecordFailure>> cases = {
      {{}, RecordFailure::no_separator},
      {to_bytes("a launcher nobody branded"), RecordFailure::no_separator},
      {launcher_with(""), RecordFailure::no_separator},
      {launcher_with("12|3"), RecordFailure::too_few_fields},
      {launcher_with(std::string("12|3\0|Mir", 9)), RecordFailure::too_few_fields},
      {launcher_with(long_record), RecordFailure::too_few_fields},
      {launcher_with(third_field_past_window), RecordFailure::too_few_fields},
  };
  for (const auto& [file, failure] : cases) {
    EXPECT_EQ(parse_appended_record(file).failure, failure) << to_string(file);
  }
  // Exactly at the window's end the third field is still whole.
  std::string fits = std::string(kRecordWindow - 6, '9') + "|2|Mir";
  EXPECT_EQ(parse_appended_record(launcher_with(fits)).record.install_folder_name, "Mir");
}

TEST(AppendedRecord, AppendingThenParsingGivesTheRecordBack) {
  AppendedRecord record{"12", "3", utf8_to_gbk(Utf8View("热血传奇"))};
  Bytes branded = append_record(to_bytes("image"), record);
  auto result = parse_appended_record(branded);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.record.install_folder_name, record.install_folder_name);
  EXPECT_EQ(result.record.operator_id, "12");
}

TEST(AppendedRecord, FailureMessagesCarryTheirCode) {
  // no_separator maps to code "001" and too_few_fields to "002", at the very end of the message.
  for (auto [failure, code] : {std::pair{RecordFailure::no_separator, "001"},
                               std::pair{RecordFailure::too_few_fields, "002"}}) {
    const std::string text = gbk_to_utf8_text(record_failure_message(failure));
    EXPECT_EQ(text.rfind("附加数据已损坏,无法正常运行,请前往\r\n\r\n官网:", 0), 0u);
    EXPECT_NE(text.find("\r\n\r\n重新下载Tesk登录器...\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with(std::string("错误代码:") + code)) << text;
  }
}

}  // namespace
}  // namespace postern
