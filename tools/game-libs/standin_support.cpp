#include "standin_support.h"

#include <fstream>
#include <mutex>

namespace postern::standin {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool plain_byte(unsigned char byte) {
  // Space lies below '!', so it is escaped too, which keeps a value from breaking the
  // space-separated fields.
  return byte >= '!' && byte <= '~' && byte != '%';
}

std::string escape(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (plain_byte(byte)) {
      escaped += c;
    } else {
      // The byte 0xC4 becomes "%C4", a space "%20", a '%' "%25".
      escaped += '%';
      escaped += kHexDigits[byte >> 4];
      escaped += kHexDigits[byte & 0x0F];
    }
  }
  return escaped;
}

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  // Only upper-case digits are taken, as escape writes them; "%c4" makes the whole line
  // unparsable.
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view value) {
  std::string plain;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != '%') {
      plain += value[at];
      continue;
    }
    // A '%' needs two digits after it: values ending in "%" or "%C" fail.
    if (at + 2 >= value.size()) return std::nullopt;
    const int high = hex_value(value[at + 1]);
    const int low = hex_value(value[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    plain += static_cast<char>(high * 16 + low);
    at += 2;
  }
  return plain;
}

std::mutex& record_mutex() {
  // Never deleted, like the hook's state, so recording during process exit still finds it.
  static auto* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

std::string format_call(std::string_view name, const CallArguments& arguments) {
  std::string line(name);
  for (const auto& [key, value] : arguments) {
    line += ' ';
    line += key;
    line += '=';
    line += escape(value);
  }
  return line;
}

std::optional<RecordedCall> parse_call(std::string_view line) {
  RecordedCall call;
  std::size_t end = line.find(' ');
  call.name = std::string(line.substr(0, end));
  // An empty line, or one starting with a space, has no name and is rejected.
  if (call.name.empty()) return std::nullopt;
  while (end != std::string_view::npos) {
    line.remove_prefix(end + 1);
    end = line.find(' ');
    const std::string_view field = line.substr(0, end);
    const std::size_t equals = field.find('=');
    // A trailing space leaves an empty field with no '=', which rejects the line; a field with an
    // empty key is rejected too.
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    auto value = unescape(field.substr(equals + 1));
    if (!value) return std::nullopt;
    // A repeated key keeps its last value.
    call.arguments[std::string(field.substr(0, equals))] = std::move(*value);
  }
  return call;
}

std::vector<RecordedCall> read_calls(const std::filesystem::path& file) {
  std::vector<RecordedCall> calls;
  // A missing or unreadable file gives no calls.
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (auto call = parse_call(line)) calls.push_back(std::move(*call));
  }
  return calls;
}

void record_call(const std::filesystem::path& file, std::string_view name,
                 const CallArguments& arguments) {
  if (file.empty()) return;
  // The line is built before the lock is taken, which keeps the hold short.
  const std::string line = format_call(name, arguments) + '\n';
  std::lock_guard lock(record_mutex());
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << line;
}

std::map<std::string, std::string> read_knobs(const std::filesystem::path& folder) {
  std::map<std::string, std::string> knobs;
  std::ifstream in(folder / kKnobsFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Lines may end in CRLF; a line without '=' is skipped, the value keeps everything after the
    // first '=', a later key wins, and a missing file gives no knobs.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    knobs[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return knobs;
}

}  // namespace postern::standin
