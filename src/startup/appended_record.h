#pragma once
// The record an operator appends to a launcher copy: separator, then "operator|game|folder".
#include "base/bytes.h"

namespace postern {

struct AppendedRecord {
  GbkString operator_id;
  GbkString default_game_id;
  GbkString install_folder_name;
};

enum class RecordFailure {
  none,
  no_separator,    // "错误代码:001": no separator, nothing after it, or an unreadable file
  too_few_fields,  // "错误代码:002"
};

struct RecordResult {
  RecordFailure failure = RecordFailure::none;
  AppendedRecord record;
  bool ok() const { return failure == RecordFailure::none; }
};

// Only the first 500 bytes after the separator are read.
inline constexpr std::size_t kRecordWindow = 500;

RecordResult parse_appended_record(ByteView file);

// The operator tool's side: the launcher image with the separator and "a|b|c" appended.
Bytes append_record(ByteView launcher, const AppendedRecord& record);

// "001" or "002".
const char* record_failure_code(RecordFailure failure);
// The message box text of a failure, with the maker's host from the build profile.
GbkString record_failure_message(RecordFailure failure);

}  // namespace postern
