/*
 * Builds the text of started.json and the short summary shown in the window from the facts a
 * platform client gathers, and reads the demo's options from its arguments and a lookup for
 * environment variables. started_json writes one JSON object through the small Json writer, key by
 * key in a fixed order. Each optional input (INI settings files, the Client.lib bytes, the
 * parameter-text argument and a hex start record taken from the environment) is written as null
 * when absent. When present but unparsable, it is written as an object with an "error" key. GBK
 * text becomes UTF-8 only through the converter the caller passes in, so both platform builds
 * share this code.
 */
#include "started_record.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "launch/client_lib.h"
#include "launch/client_records.h"

namespace postern::demo {
namespace {

// Matched against each argument; the text after the prefix becomes the title.
constexpr std::string_view kTitleOption = "--title=";

// substr clamps at the end, so text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A UTF-8 text with each byte that does not belong to a well-formed sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text) {
  // Each lead byte fixes the sequence length; 0xC0, 0xC1 and 0xF5 and above are rejected outright.
  // On any failure only the lead byte is replaced and scanning resumes at the next byte. So a
  // truncated "\xE2\x82" at the end becomes two U+FFFD, one for each byte.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned min = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000;
    }
    bool ok = length > 0 && i + length <= text.size();
    // Keeps the payload bits of the lead byte: 0x1F for two-byte sequences, 0x0F for three and
    // 0x07 for four.
    unsigned code = length == 1 ? lead : lead & (0x3Fu >> (length - 1));
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    // min rejects overlong forms, for example E0 80 80 decodes to 0, which is below 0x800. The
    // other checks reject F4 90 80 80, which is 0x110000, and the surrogate ED A0 80, which is
    // 0xD800.
    ok = ok && code >= min && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (ok) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Writes lowercase hex, two digits per byte, high nibble first, so 0x3A becomes "3a".
std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Odd lengths are rejected. Each pair must parse in base 16 and consume both characters, so "zz"
// or "1g" makes the whole text invalid.
std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc{} || end != text.data() + i + 2) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

// A small writer of one JSON object: members in the order written, strings given as UTF-8.
class Json {
 public:
  // separate() adds the commas. first_ is true just after an opening bracket, so the first member
  // gets none, and after_key_ suppresses the comma between a key and its value. For example,
  // begin_object, key("a"), number(1), key("b") gives {"a":1,"b":.
  Json& begin_object() {
    separate();
    text_ += '{';
    first_ = true;
    return *this;
  }
  // Clearing first_ means the next sibling in the enclosing object or array gets a comma.
  Json& end_object() {
    text_ += '}';
    first_ = false;
    return *this;
  }
  Json& begin_array() {
    separate();
    text_ += '[';
    first_ = true;
    return *this;
  }
  Json& end_array() {
    text_ += ']';
    first_ = false;
    return *this;
  }
  Json& key(std::string_view name) {
    separate();
    quoted(name);
    text_ += ':';
    after_key_ = true;
    return *this;
  }
  Json& string(std::string_view value) {
    separate();
    quoted(value);
    return *this;
  }
  Json& number(long long value) {
    separate();
    text_ += std::to_string(value);
    return *this;
  }
  Json& boolean(bool value) {
    separate();
    text_ += value ? "true" : "false";
    return *this;
  }
  Json& null() {
    separate();
    text_ += "null";
    return *this;
  }
  // Moves the text out with a trailing newline, so it is meant to be called once, after the
  // outermost end_object.
  std::string take() { return std::move(text_) + "\n"; }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) text_ += ',';
    first_ = false;
  }
  void quoted(std::string_view utf8) {
    text_ += '"';
    for (char c : valid_utf8(utf8)) {
      switch (c) {
        case '"':
          text_ += "\\\"";
          break;
        case '\\':
          text_ += "\\\\";
          break;
        case '\n':
          text_ += "\\n";
          break;
        case '\r':
          text_ += "\\r";
          break;
        case '\t':
          text_ += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            text_ += escaped;
          } else {
            text_ += c;
          }
      }
    }
    text_ += '"';
  }

  std::string text_;
  // first_ marks "no member yet at this level"; after_key_ marks "a key is waiting for its value".
  bool first_ = true;
  bool after_key_ = false;
};

// Only these variables appear in the record. For example, WINEPREFIX and LANG are kept, while PATH
// is dropped.
bool matters(std::string_view name) {
  return name == "DISPLAY" || name == "LANG" || starts_with(name, "WINE") ||
         starts_with(name, "POSTERN_");
}

// Returns the first entry whose name matches exactly, or nullopt.
std::optional<std::string> variable(const StartFacts& facts, std::string_view name) {
  for (const auto& [key, value] : facts.environment) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The sections and keys of an INI text in the order they first appear.
using IniKeys = std::vector<std::pair<GbkString, GbkString>>;
// Lines end at CR or LF, so CRLF produces an extra empty line that is skipped. A line starting
// with ';' is ignored. Lines before the first section or without '=' are dropped. The key ends at
// the first '=', so "a=b=c" gives key "a", value "b=c". Within a section the first value of a key
// is kept, so "[A]\nx=1\nx=2" gives A with x=1. Repeated section names stay separate entries here.
std::vector<std::pair<GbkString, IniKeys>> read_ini(GbkView text) {
  auto trim = [](GbkView s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  std::vector<std::pair<GbkString, IniKeys>> sections;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    const GbkView line = trim(text.substr(0, end));
    // When there is no line break left, the whole remainder is consumed as the last line.
    text.remove_prefix(end == GbkView::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      sections.push_back({GbkString(trim(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    const std::size_t equals = line.find('=');
    if (sections.empty() || equals == GbkView::npos) continue;
    const GbkString key(trim(line.substr(0, equals)));
    IniKeys& keys = sections.back().second;
    bool seen = false;
    for (const auto& [k, v] : keys) seen = seen || k == key;
    if (!seen) keys.push_back({key, GbkString(trim(line.substr(equals + 1)))});
  }
  return sections;
}

// Each settings file becomes an object named after the file. A later section with an already
// written name is skipped whole; its keys are not merged into the first one.
void write_settings(Json& json, const StartFacts& facts, const GbkToUtf8& utf8) {
  json.key("settings_files").begin_object();
  for (const auto& file : facts.settings_files) {
    json.key(file.name).begin_object();
    std::vector<GbkString> written;
    for (const auto& [section, keys] : read_ini(file.text)) {
      bool seen = false;
      for (const auto& name : written) seen = seen || name == section;
      if (seen) continue;  // the first section of a name counts
      written.push_back(section);
      json.key(utf8(section)).begin_object();
      for (const auto& [key, value] : keys) json.key(utf8(key)).string(utf8(value));
      json.end_object();
    }
    json.end_object();
  }
  json.end_object();
}

// The keys are written in a fixed order. GBK text fields go through the caller's converter, and
// numbers are written as they are.
void write_client_params(Json& json, const ClientParams& p, const GbkToUtf8& utf8) {
  json.key("params").begin_object();
  json.key("window_handle").number(p.window_handle);
  json.key("client_path").string(utf8(p.client_path));
  json.key("server_name").string(utf8(p.server_name));
  json.key("address").string(utf8(p.address));
  json.key("port").number(p.port);
  json.key("address2").string(utf8(p.address2));
  json.key("port2").number(p.port2);
  json.key("loader_text").string(utf8(p.loader_text));
  json.key("width").number(p.width);
  json.key("height").number(p.height);
  json.key("window_mode").boolean(p.window_mode);
  json.key("hardware").number(p.hardware);
  json.key("vsync").number(p.vsync);
  json.key("loader_number").number(p.loader_number);
  json.key("fixed_flag").number(p.fixed_flag);
  json.key("local_address").string(utf8(p.local_address));
  json.key("local_port").number(p.local_port);
  json.end_object();
}

// Has four outcomes: null when the variable was unset, "unreadable" when there are no bytes,
// "damaged" when either the file or its parameter block fails to parse, and otherwise the decoded
// fields. The path comes from the environment as UTF-8 already, so it is not converted.
void write_client_lib(Json& json, const StartFacts& facts, const GbkToUtf8& utf8) {
  json.key("client_lib");
  if (!facts.client_lib_path) {
    json.null();
    return;
  }
  json.begin_object().key("path").string(*facts.client_lib_path);
  // Both parses run first. Because parts is empty whenever client_lib is, the branches below must
  // test client_lib first so the error reads "unreadable".
  const auto parts = facts.client_lib ? read_client_lib_file(*facts.client_lib) : std::nullopt;
  const auto params = parts ? read_client_params(parts->client_params) : std::nullopt;
  if (!facts.client_lib) {
    json.key("error").string("unreadable");
  } else if (!parts || !params) {
    json.key("error").string("damaged");
  } else {
    json.key("piece3").string(hex(parts->piece3));
    json.key("piece4").string(hex(parts->piece4));
    write_client_params(json, *params, utf8);
    json.key("loader_text").string(utf8(parts->loader_text));
    json.key("client_title").string(utf8(parts->client_title));
    json.key("own_key").string(utf8(parts->own_key));
    json.key("item_colour1").string(utf8(parts->item_colour1));
    json.key("item_colour2").string(utf8(parts->item_colour2));
  }
  json.end_object();
}

// The launcher passes the login-hook path's parameter text as the only argument.
std::optional<std::string> parameter_text(const StartFacts& facts) {
  // Arguments beginning with "--", such as "--title=", are skipped; the first other argument is
  // taken.
  for (const auto& argument : facts.arguments) {
    if (!starts_with(argument, "--")) return argument;
  }
  return std::nullopt;
}

// Writes the raw text even when it does not parse, and adds an "error" key in that case.
void write_hook_parameters(Json& json, const StartFacts& facts, const GbkToUtf8& utf8) {
  json.key("hook_parameters");
  const auto text = parameter_text(facts);
  if (!text) {
    json.null();
    return;
  }
  json.begin_object().key("text").string(*text);
  if (const auto p = read_hook_parameter_text(*text)) {
    json.key("game_folder").string(utf8(p->game_folder));
    json.key("address").string(utf8(p->address));
    json.key("port").number(p->port);
    json.key("address2").string(utf8(p->address2));
    json.key("port2").number(p->port2);
    json.key("width").number(p->width);
    json.key("height").number(p->height);
    json.key("window_mode").boolean(p->window_mode);
  } else {
    json.key("error").string("not a parameter text");
  }
  json.end_object();
}

// The variable carries the record as hex. Bad hex and a record that does not parse both produce
// the same error.
void write_start_record(Json& json, const StartFacts& facts, const GbkToUtf8& utf8) {
  json.key("start_record");
  const auto given = variable(facts, kStartRecordVariable);
  if (!given) {
    json.null();
    return;
  }
  json.begin_object();
  const auto bytes = from_hex(*given);
  const auto record = bytes ? read_box_start_record(*bytes) : std::nullopt;
  if (record) {
    json.key("game_folder").string(utf8(record->game_folder));
    json.key("address").string(utf8(record->address));
    json.key("port").number(record->port);
    json.key("address2").string(utf8(record->address2));
    json.key("port2").number(record->port2);
    json.key("width").number(record->width);
    json.key("height").number(record->height);
    json.key("window_mode").boolean(record->window_mode);
    json.key("fixed_flag").number(record->fixed_flag);
  } else {
    json.key("error").string("not a start record in hex");
  }
  json.end_object();
}

}  // namespace

// A later "--title=" argument overrides an earlier one, and the environment's title is used only
// when no argument gave one. stod reads a leading number, so "2.5s" gives 2.5, while "abc" throws
// and leaves seconds unset. The exit code must be a whole integer, so "3x" is ignored. No window
// is chosen only for exactly "1".
DemoOptions read_options(const std::vector<std::string>& arguments, const Lookup& environment) {
  DemoOptions options;
  for (const auto& argument : arguments) {
    if (starts_with(argument, kTitleOption)) options.title = argument.substr(kTitleOption.size());
  }
  if (!options.title) options.title = environment(kTitleVariable);
  if (const auto seconds = environment(kSecondsVariable)) {
    try {
      options.seconds = std::stod(*seconds);
    } catch (...) {
      options.seconds.reset();
    }
  }
  if (const auto code = environment(kExitCodeVariable)) {
    int value = 0;
    const auto [end, error] = std::from_chars(code->data(), code->data() + code->size(), value);
    if (error == std::errc{} && end == code->data() + code->size()) options.exit_code = value;
  }
  options.no_window = environment(kNoWindowVariable) == std::optional<std::string>("1");
  return options;
}

// The order of preference is the option, then the client title from a Client.lib that parses, then
// the default. This needs client_lib already gathered.
GbkString window_title(const DemoOptions& options, const StartFacts& facts) {
  if (options.title) return *options.title;
  if (facts.client_lib) {
    if (const auto parts = read_client_lib_file(*facts.client_lib)) return parts->client_title;
  }
  return kDefaultTitle;
}

namespace {

std::string ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  }
  return out;
}

std::string server_line(GbkView address, long long port, GbkView address2, long long port2) {
  std::string line = "server " + ascii(address) + ":" + std::to_string(port);
  if (!address2.empty()) line += ", second " + ascii(address2) + ":" + std::to_string(port2);
  return line;
}

// For example "size 800 x 600, in a window".
std::string size_line(long long width, long long height, bool window_mode) {
  return "size " + std::to_string(width) + " x " + std::to_string(height) +
         (window_mode ? ", in a window" : ", full screen");
}

}  // namespace

// Client.lib parameters take precedence over the parameter text. "unreadable" means one of them
// was present but neither parsed.
std::vector<std::string> start_summary(const StartFacts& facts) {
  std::vector<std::string> lines;
  lines.push_back("started by " + (facts.parent_name.empty() ? "?" : ascii(facts.parent_name)) +
                  " (process " + std::to_string(facts.parent_id) + ")");
  const auto parts = facts.client_lib ? read_client_lib_file(*facts.client_lib) : std::nullopt;
  const auto params = parts ? read_client_params(parts->client_params) : std::nullopt;
  const auto text = parameter_text(facts);
  const auto hook = text ? read_hook_parameter_text(*text) : std::nullopt;
  if (params) {
    lines.push_back("parameters from Client.lib");
    lines.push_back(server_line(params->address, params->port, params->address2, params->port2));
    lines.push_back(size_line(params->width, params->height, params->window_mode));
  } else if (hook) {
    lines.push_back("parameters from the parameter text");
    lines.push_back(server_line(hook->address, hook->port, hook->address2, hook->port2));
    lines.push_back(size_line(hook->width, hook->height, hook->window_mode));
  } else if (facts.client_lib_path || text) {
    lines.push_back("parameters unreadable");
  } else {
    lines.push_back("no parameters");
  }
  return lines;
}

// Compares the last four characters case-insensitively for ASCII, so "Game.INI" matches and so
// does ".ini" alone.
bool is_settings_file_name(std::string_view name) {
  if (name.size() < 4) return false;
  std::string suffix(name.substr(name.size() - 4));
  for (char& c : suffix) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return suffix == ".ini";
}

// The std::map sorts the kept variables by name, and emplace keeps the first value of a repeated
// name. The window object carries an id when opened and a reason otherwise.
std::string started_json(const StartFacts& facts, const GbkToUtf8& utf8) {
  Json json;
  json.begin_object();
  json.key("platform").string(facts.platform);
  json.key("program").string(facts.program);
  json.key("folder").string(facts.folder);
  json.key("arguments").begin_array();
  for (const auto& argument : facts.arguments) json.string(argument);
  json.end_array();
  json.key("working_folder").string(facts.working_folder);
  json.key("process_id").number(facts.process_id);
  json.key("parent_id").number(facts.parent_id);
  json.key("parent_name").string(facts.parent_name);
  json.key("environment").begin_object();
  std::map<std::string, std::string> kept;
  for (const auto& [name, value] : facts.environment) {
    if (matters(name)) kept.emplace(name, value);
  }
  for (const auto& [name, value] : kept) json.key(name).string(value);
  json.end_object();
  write_settings(json, facts, utf8);
  write_client_lib(json, facts, utf8);
  write_hook_parameters(json, facts, utf8);
  write_start_record(json, facts, utf8);
  // The title is GBK text, so it goes through the converter like the other GBK fields.
  json.key("title").string(utf8(facts.title));
  json.key("window").begin_object().key("opened").boolean(facts.window_opened);
  if (facts.window_opened) {
    json.key("id").number(static_cast<long long>(facts.window_id));
  } else {
    json.key("reason").string(facts.window_reason);
  }
  json.end_object();
  json.end_object();
  return json.take();
}

}  // namespace postern::demo
