/*
 * Implements the "record" command: "append" brands a launcher file by appending a three-field
 * record, and "show" prints the record a launcher would read from a file. Fields arrive as UTF-8
 * and are stored as GBK, then converted back to UTF-8 for display. "append" checks the fields,
 * checks their joined size against kRecordWindow, and checks that the input holds no record yet.
 * Only then does it write the output and copy the input's permissions onto it. record_command
 * strips the subcommand word before dispatching.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text_codecs.h"
#include "commands.h"
#include "startup/appended_record.h"

namespace postern::tool {
namespace {

// Slurps the whole file as raw bytes and returns false only when it cannot be opened or a hard
// stream error occurs. An empty file gives empty bytes and true.
bool read_file(const std::string& name, Bytes& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = to_bytes(text.view());
  return !in.bad();
}

int append(const Args& args) {
  // The five words are the three record fields, then the input and output paths. Exit code 2 marks
  // usage errors and 1 marks read, write or content failures.
  if (args.size() != 5) {
    std::fputs("usage: postern-tool record append OPERATOR_ID DEFAULT_GAME_ID INSTALL_FOLDER INPUT OUTPUT\n", stderr);
    return 2;
  }
  AppendedRecord record{utf8_to_gbk(Utf8View(args[0])), utf8_to_gbk(Utf8View(args[1])),
                        utf8_to_gbk(Utf8View(args[2]))};
  for (const auto& field : {record.operator_id, record.default_game_id, record.install_folder_name}) {
    // The check runs on the GBK bytes that will be stored, not on the UTF-8 arguments, so each
    // converted field must be non-empty and free of '|'.
    if (field.empty() || field.find('|') != std::string::npos) {
      std::fputs("postern-tool: record fields must be non-empty and hold no \"|\"\n", stderr);
      return 2;
    }
  }
  // The +2 counts one byte between each pair of the three fields. For example, fields of 4, 3 and
  // 5 bytes need 14 bytes of the window.
  if (record.operator_id.size() + record.default_game_id.size() +
          record.install_folder_name.size() + 2 > kRecordWindow) {
    std::fprintf(stderr, "postern-tool: the record is longer than the %zu bytes a launcher reads\n",
                 kRecordWindow);
    return 2;
  }
  Bytes launcher;
  if (!read_file(args[3], launcher)) {
    std::fprintf(stderr, "postern-tool: cannot read %s\n", args[3].c_str());
    return 1;
  }
  // A second record would never be read: the launcher stops at the first separator.
  if (parse_appended_record(launcher).failure != RecordFailure::no_separator) {
    std::fprintf(stderr, "postern-tool: %s already carries a record\n", args[3].c_str());
    return 1;
  }
  Bytes branded = append_record(launcher, record);
  {
    // The inner braces close the output stream before its permissions are changed, and the flush
    // check catches a failed write.
    std::ofstream out(args[4], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(branded.data()),
              static_cast<std::streamsize>(branded.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "postern-tool: cannot write %s\n", args[4].c_str());
      return 1;
    }
  }
  std::error_code error;
  // Copies the input's permission bits, such as the executable bit, onto the output. Both calls
  // share one error_code, so any failure here is ignored and the exit code stays 0.
  std::filesystem::permissions(args[4], std::filesystem::status(args[3], error).permissions(), error);
  return 0;
}

int show(const Args& args) {
  if (args.size() != 1) {
    std::fputs("usage: postern-tool record show FILE\n", stderr);
    return 2;
  }
  Bytes file;
  read_file(args[0], file);  // an unreadable file shows as the launcher would see it: 001
  RecordResult result = parse_appended_record(file);
  // A failure prints only its code, and to standard output, so a script can read it like a
  // successful listing.
  if (!result.ok()) {
    std::printf("failure: %s\n", record_failure_code(result.failure));
    return 1;
  }
  std::printf("operator_id: %s\ndefault_game_id: %s\ninstall_folder_name: %s\n",
              gbk_to_utf8_text(result.record.operator_id).c_str(),
              gbk_to_utf8_text(result.record.default_game_id).c_str(),
              gbk_to_utf8_text(result.record.install_folder_name).c_str());
  return 0;
}

}  // namespace

int record_command(const Args& args) {
  // Each subcommand receives the words after its name. No words, or an unknown first word, prints
  // usage and returns 2.
  if (!args.empty() && args[0] == "append") return append(Args(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "show") return show(Args(args.begin() + 1, args.end()));
  std::fputs("usage: postern-tool record append|show ...\n", stderr);
  return 2;
}

}  // namespace postern::tool
