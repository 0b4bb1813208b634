#pragma once
// What both stand-in game libraries share: the record of the calls they got and the knobs a test
// sets in a game folder. The tests read the records with the same code.
//
// The call record: a text file beside the library, named after it with ".calls" added
// ("Modules/RizIzaravedu.dll.calls"), one line per call, appended in the order of the calls:
//   CallName name=value name=value ...
// Values are the bytes the library got (GBK texts, numbers in decimal), each byte outside "!" to
// "~", and "%" itself, written as "%" and two upper-case hexadecimal digits, so a line is one
// line and splits at its blanks.
//
// Knobs: a text file "standin-knobs.txt" in the game folder, one "name=value" a line; a line
// without "=" is ignored. Read at each call that uses them, so a test may change them between
// calls.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace postern::standin {

inline constexpr std::string_view kCallsSuffix = ".calls";
inline constexpr std::string_view kKnobsFile = "standin-knobs.txt";

struct RecordedCall {
  std::string name;
  std::map<std::string, std::string> arguments;  // the values as the library got them
};

using CallArguments = std::vector<std::pair<std::string, std::string>>;

// The line of one call, without its line break.
std::string format_call(std::string_view name, const CallArguments& arguments);
// The inverse of format_call; nothing for a line that is not one.
std::optional<RecordedCall> parse_call(std::string_view line);

// Every call recorded in `file`, in order; none when there is no such file.
std::vector<RecordedCall> read_calls(const std::filesystem::path& file);

// The record file of the library that holds `address` (any function of it): its path with
// ".calls" added. Empty when the address belongs to no loaded library.
std::filesystem::path calls_file_of(const void* address);
// Appends the call's line to `file`; calls from several threads keep whole lines. Nothing
// happens when `file` is empty or cannot be written (a record never makes a call fail).
void record_call(const std::filesystem::path& file, std::string_view name,
                 const CallArguments& arguments);

// The knobs of the game folder `folder` (see above); none when it has no knobs file.
std::map<std::string, std::string> read_knobs(const std::filesystem::path& folder);

}  // namespace postern::standin
