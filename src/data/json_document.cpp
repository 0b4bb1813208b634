#include "data/json_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "base/text_codecs.h"

namespace postern {

// ---------------------------------------------------------------------------------------------
// JsonValue

JsonValue::JsonValue() = default;
JsonValue::~JsonValue() = default;
JsonValue::JsonValue(const JsonValue& other) = default;
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) = default;
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;

JsonValue JsonValue::make_null() {
  JsonValue value;
  value.kind_ = Kind::kNull;
  return value;
}

JsonValue JsonValue::make_boolean(bool flag) {
  JsonValue value;
  value.kind_ = Kind::kBoolean;
  value.boolean_ = flag;
  return value;
}

JsonValue JsonValue::make_number(double number) {
  JsonValue value;
  value.kind_ = Kind::kNumber;
  value.number_ = number;
  return value;
}

JsonValue JsonValue::make_string(std::u16string text) {
  JsonValue value;
  value.kind_ = Kind::kString;
  value.text_ = std::move(text);
  return value;
}

JsonValue JsonValue::make_array() {
  JsonValue value;
  value.kind_ = Kind::kArray;
  return value;
}

JsonValue JsonValue::make_object() {
  JsonValue value;
  value.kind_ = Kind::kObject;
  return value;
}

const JsonValue* JsonValue::find(const std::u16string& name) const {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : &members_[found->second].value;
}

JsonValue* JsonValue::find(const std::u16string& name) {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : &members_[found->second].value;
}

void JsonValue::set_member(const std::u16string& name, JsonValue value) {
  auto [slot, inserted] = index_.try_emplace(name, members_.size());
  if (inserted) {
    members_.push_back(JsonMember{name, std::move(value)});
  } else {
    members_[slot->second].value = std::move(value);
  }
}

bool JsonValue::erase_member(const std::u16string& name) {
  auto found = index_.find(name);
  if (found == index_.end()) return false;
  const std::size_t position = found->second;
  index_.erase(found);
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(position));
  for (std::size_t i = position; i < members_.size(); ++i) index_[members_[i].name] = i;
  return true;
}

namespace {

using Kind = JsonValue::Kind;

// set_text keeps each backslash of a stored text as U+2400; every text handed out turns the
// marker back into a backslash, so json output carries such backslashes unescaped.
constexpr char16_t kBackslashMarker = 0x2400;

// Containers nested deeper than this are refused when parsed or stored, which bounds every
// recursive walk of a value (copying, writing, destroying) whatever the input.
constexpr std::size_t kMaxDepth = 256;

// The engine's arrays were sparse; ours are dense, so a write may run past the end by this much
// at most, rather than allocate for an index like 4000000000.
constexpr std::size_t kMaxArrayGap = 4096;

// The engine's error numbers, kept so that an error record reads as it did.
constexpr int kSyntaxErrorNumber = 1002;
constexpr int kOutOfStackNumber = 28;

std::u16string to_utf16(GbkView text) { return gbk_to_units(text); }

GbkString to_gbk(std::u16string_view units) { return units_to_gbk(units); }

GbkString hand_out(std::u16string text) {
  std::replace(text.begin(), text.end(), kBackslashMarker, u'\\');
  return to_gbk(text);
}

std::u16string widen_ascii(std::string_view ascii) {
  return {ascii.begin(), ascii.end()};
}

// Number to text as the engine's Number.prototype.toString wrote it: the shortest digits that
// read back to the same double, plain for exponents from -7 to 20, else "1.5e+21" / "1e-7".
std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";  // also -0
  std::string out;
  if (value < 0) {
    out += '-';
    value = -value;
  }
  char buffer[40];
  auto converted =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(converted.ptr - buffer));
  const std::size_t e_at = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e_at + 1);
  const bool negative_exponent = exponent_text.front() == '-';
  exponent_text.remove_prefix(1);  // to_chars always writes the sign
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (negative_exponent) exponent = -exponent;

  // value = 0.digits x 10^point
  const int count = static_cast<int>(digits.size());
  const int point = exponent + 1;
  if (count <= point && point <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else if (0 < point && point <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-6 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += point - 1 < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(point - 1));
  }
  return out;
}

bool is_digit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

bool is_line_terminator(char16_t c) {
  return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029;
}

// The script's white space, which includes the ideographic space of Chinese texts.
bool is_space(char16_t c) {
  return c == 0x09 || c == 0x0B || c == 0x0C || c == 0x20 || c == 0xA0 || c == 0xFEFF ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000 ||
         is_line_terminator(c);
}

// Wider than the script's identifiers beyond ASCII (any non-space character counts), which only
// lets through names the engine would have refused.
bool is_identifier_start(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' ||
         (c >= 0x80 && !is_space(c));
}

bool is_identifier_part(char16_t c) {
  return is_identifier_start(c) || is_digit(c);
}

int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// A number token that from_chars cannot hold: infinite when its leading digit stands above the
// units, else zero (the script's literals overflow and underflow the same way).
double out_of_range_number(std::string_view token) {
  const bool negative = token.front() == '-';
  if (negative) token.remove_prefix(1);
  const std::size_t e_at = token.find_first_of("eE");
  long long exponent = 0;
  if (e_at != std::string_view::npos) {
    std::string_view text = token.substr(e_at + 1);
    const bool negative_exponent = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    for (char c : text) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (negative_exponent) exponent = -exponent;
    token = token.substr(0, e_at);
  }
  const std::size_t dot = std::min(token.find('.'), token.size());
  const std::size_t first = token.find_first_of("123456789");
  if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
  long long magnitude = exponent;
  if (first < dot) {
    magnitude += static_cast<long long>(dot - first) - 1;
  } else {
    magnitude -= static_cast<long long>(first - dot);
  }
  const double result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -result : result;
}

// Reads the pieces that literals and paths share. Positions and results are in UTF-16 units.
class Reader {
 public:
  explicit Reader(std::u16string_view text) : text_(text) {}

  bool at_end() const { return position_ >= text_.size(); }
  char16_t peek() const { return at_end() ? u'\0' : text_[position_]; }
  bool consume(char16_t c) {
    if (at_end() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  void skip_space() {
    while (!at_end() && is_space(text_[position_])) ++position_;
  }

  bool read_identifier(std::u16string& out) {
    if (at_end() || !is_identifier_start(peek())) return fail("Expected identifier");
    std::size_t start = position_;
    while (!at_end() && is_identifier_part(peek())) ++position_;
    out.assign(text_.substr(start, position_ - start));
    return true;
  }

  // A string in double or single quotes with the script's escapes.
  bool read_string(std::u16string& out) {
    const char16_t quote = text_[position_++];
    for (;;) {
      if (at_end()) return fail("Unterminated string constant");
      const char16_t c = text_[position_++];
      if (c == quote) return true;
      if (is_line_terminator(c)) return fail("Unterminated string constant");
      if (c != u'\\') {
        out += c;
        continue;
      }
      if (at_end()) return fail("Unterminated string constant");
      const char16_t escape = text_[position_++];
      switch (escape) {
        case u'b':
          out += u'\b';
          break;
        case u'f':
          out += u'\f';
          break;
        case u'n':
          out += u'\n';
          break;
        case u'r':
          out += u'\r';
          break;
        case u't':
          out += u'\t';
          break;
        case u'v':
          out += u'\v';
          break;
        case u'x':
        case u'u': {
          unsigned unit = 0;
          for (int i = escape == u'x' ? 2 : 4; i > 0; --i) {
            const int digit = hex_digit(peek());
            if (at_end() || digit < 0) return fail("Expected hexadecimal digit");
            unit = unit * 16 + static_cast<unsigned>(digit);
            ++position_;
          }
          out += static_cast<char16_t>(unit);
          break;
        }
        case u'\r':  // a line continuation adds nothing
          consume(u'\n');
          break;
        case u'\n':
        case 0x2028:
        case 0x2029:
          break;
        default:
          // Octal escapes are an old script form that JSON never writes.
          if (is_digit(escape) && (escape != u'0' || is_digit(peek()))) {
            return fail("Octal escape");
          }
          out += escape == u'0' ? u'\0' : escape;  // any other character stands for itself
          break;
      }
    }
  }

  // A number in JSON's form.
  bool read_number(double& out) {
    const std::size_t start = position_;
    consume(u'-');
    if (!consume(u'0')) {
      if (!is_digit(peek())) return fail("Expected number");
      while (is_digit(peek())) ++position_;
    }
    if (consume(u'.')) {
      if (!is_digit(peek())) return fail("Expected number");
      while (is_digit(peek())) ++position_;
    }
    if (peek() == u'e' || peek() == u'E') {
      ++position_;
      if (!consume(u'+')) consume(u'-');
      if (!is_digit(peek())) return fail("Expected number");
      while (is_digit(peek())) ++position_;
    }
    // "01", "1x": the script refuses a number running into a digit or a name.
    if (!at_end() && is_identifier_part(peek())) return fail("Syntax error");
    std::string token;
    for (std::size_t i = start; i < position_; ++i) token += static_cast<char>(text_[i]);
    auto parsed = std::from_chars(token.data(), token.data() + token.size(), out);
    if (parsed.ec == std::errc::result_out_of_range) {
      out = out_of_range_number(token);
    } else if (parsed.ec != std::errc()) {
      return fail("Expected number");
    }
    return true;
  }

  bool fail(const char* description, int number = kSyntaxErrorNumber) {
    if (error_ == nullptr) {
      error_ = description;
      error_number_ = number;
      error_position_ = std::min(position_, text_.size());
    }
    return false;
  }

  const char* error() const { return error_; }
  int error_number() const { return error_number_; }
  std::size_t error_position() const { return error_position_; }
  std::u16string_view text() const { return text_; }

 protected:
  std::u16string_view text_;
  std::size_t position_ = 0;

 private:
  const char* error_ = nullptr;
  int error_number_ = 0;
  std::size_t error_position_ = 0;
};

enum class Parsed { kValue, kNothing, kFailed };

// The literals that the script form accepted as data: JSON, plus what operators' files written
// for the script engine use: single-quoted strings, member names without quotes, the script's
// string escapes, comments, array holes ("[1,,2]"), trailing commas, numbers with a "+" sign, a
// bare "." (".5", "5.") or in hexadecimal ("0x1F"), and `undefined`. Nothing else is taken: no
// other names, no calls, no operators, so nothing received can run.
class LiteralParser : public Reader {
 public:
  using Reader::Reader;

  Parsed parse(JsonValue& out) {
    skip_blank();
    if (at_end() && error() == nullptr) {
      out = JsonValue();  // as eval() of nothing: undefined
      return Parsed::kNothing;
    }
    if (!value(out, 0)) return Parsed::kFailed;
    skip_blank();
    if (!at_end()) fail("Expected ')'");
    // An unterminated comment is reported where it starts, even when a value came before it.
    return error() == nullptr ? Parsed::kValue : Parsed::kFailed;
  }

 private:
  // White space and comments. An unterminated block comment is an error and ends the text.
  void skip_blank() {
    for (;;) {
      skip_space();
      if (peek() != u'/' || position_ + 1 >= text_.size()) return;
      const char16_t next = text_[position_ + 1];
      if (next == u'/') {
        while (!at_end() && !is_line_terminator(peek())) ++position_;
      } else if (next == u'*') {
        const std::size_t end = text_.find(u"*/", position_ + 2);
        if (end == std::u16string_view::npos) {
          fail("Expected '*/'");
          position_ = text_.size();
          return;
        }
        position_ = end + 2;
      } else {
        return;
      }
    }
  }

  // A numeric literal of the script: decimal with an optional "." part on either side of the
  // point and an exponent, or "0x" and hexadecimal digits. A sign is one "+" or "-" touching the
  // number, and only where a value goes. "01" stays refused: the script read it as octal.
  bool script_number(double& out, bool signed_allowed) {
    const std::size_t start = position_;
    bool negative = false;
    if (signed_allowed && (peek() == u'+' || peek() == u'-')) {
      negative = peek() == u'-';
      ++position_;
    }
    if (peek() == u'0' && position_ + 1 < text_.size() &&
        (text_[position_ + 1] == u'x' || text_[position_ + 1] == u'X')) {
      position_ += 2;
      double value = 0;
      if (hex_digit(peek()) < 0) return fail("Expected hexadecimal digit");
      for (int digit = hex_digit(peek()); digit >= 0 && !at_end(); digit = hex_digit(peek())) {
        value = value * 16 + digit;
        ++position_;
      }
      if (!at_end() && is_identifier_part(peek())) return fail("Syntax error");
      out = negative ? -value : value;
      return true;
    }
    std::string token = negative ? "-" : "";
    const std::size_t integer_start = position_;
    while (is_digit(peek())) token += static_cast<char>(text_[position_++]);
    const std::size_t integer_digits = position_ - integer_start;
    if (integer_digits > 1 && text_[integer_start] == u'0') return fail("Syntax error");
    if (integer_digits == 0) token += '0';
    std::size_t fraction_digits = 0;
    if (consume(u'.')) {
      token += '.';
      while (is_digit(peek())) {
        token += static_cast<char>(text_[position_++]);
        ++fraction_digits;
      }
      if (fraction_digits == 0) token += '0';
    }
    if (integer_digits == 0 && fraction_digits == 0) {
      position_ = start;
      return fail("Expected number");
    }
    if (peek() == u'e' || peek() == u'E') {
      token += 'e';
      ++position_;
      if (peek() == u'+' || peek() == u'-') token += static_cast<char>(text_[position_++]);
      if (!is_digit(peek())) return fail("Expected number");
      while (is_digit(peek())) token += static_cast<char>(text_[position_++]);
    }
    // "1x": the script refuses a number running into a name.
    if (!at_end() && is_identifier_part(peek())) return fail("Syntax error");
    auto parsed = std::from_chars(token.data(), token.data() + token.size(), out);
    if (parsed.ec == std::errc::result_out_of_range) {
      out = out_of_range_number(token);
    } else if (parsed.ec != std::errc() || parsed.ptr != token.data() + token.size()) {
      return fail("Expected number");
    }
    return true;
  }

  bool value(JsonValue& out, std::size_t depth) {
    skip_blank();
    if (at_end()) return fail("Syntax error");
    const char16_t c = peek();
    if (c == u'{' || c == u'[') {
      if (depth + 1 > kMaxDepth) return fail("Out of stack space", kOutOfStackNumber);
      return c == u'{' ? object(out, depth + 1) : array(out, depth + 1);
    }
    if (c == u'"' || c == u'\'') {
      std::u16string text;
      if (!read_string(text)) return false;
      out = JsonValue::make_string(std::move(text));
      return true;
    }
    if (c == u'-' || c == u'+' || c == u'.' || is_digit(c)) {
      double number = 0;
      if (!script_number(number, true)) return false;
      out = JsonValue::make_number(number);
      return true;
    }
    if (is_identifier_start(c)) {
      const std::size_t start = position_;
      std::u16string word;
      read_identifier(word);
      if (word == u"true" || word == u"false") {
        out = JsonValue::make_boolean(word == u"true");
        return true;
      }
      if (word == u"null") {
        out = JsonValue::make_null();
        return true;
      }
      if (word == u"undefined") {
        out = JsonValue();
        return true;
      }
      position_ = start;
      return fail("Undefined identifier");
    }
    return fail("Syntax error");
  }

  bool object(JsonValue& out, std::size_t depth) {
    ++position_;
    out = JsonValue::make_object();
    skip_blank();
    if (consume(u'}')) return true;
    for (;;) {
      skip_blank();
      std::u16string name;
      if (!member_name(name)) return false;
      skip_blank();
      if (!consume(u':')) return fail("Expected ':'");
      JsonValue member;
      if (!value(member, depth)) return false;
      out.set_member(name, std::move(member));  // a repeated name keeps its first place
      skip_blank();
      if (consume(u',')) {
        skip_blank();
        if (consume(u'}')) return true;  // a trailing comma
        continue;
      }
      if (consume(u'}')) return true;
      return fail("Expected '}'");
    }
  }

  bool array(JsonValue& out, std::size_t depth) {
    ++position_;
    out = JsonValue::make_array();
    for (;;) {
      skip_blank();
      // A comma where an element goes leaves a hole; one before "]" only ends the list.
      if (consume(u']')) return true;
      JsonValue element;
      if (peek() != u',' && !value(element, depth)) return false;
      out.elements().push_back(std::move(element));
      skip_blank();
      if (consume(u',')) continue;
      if (consume(u']')) return true;
      return fail("Expected ']'");
    }
  }

  bool member_name(std::u16string& name) {
    const char16_t c = peek();
    if (c == u'"' || c == u'\'') return read_string(name);
    if (is_digit(c) || c == u'.') {
      double number = 0;
      if (!script_number(number, false)) return false;
      name = widen_ascii(number_text(number));
      return true;
    }
    return read_identifier(name);
  }
};

Parsed parse_literal(std::u16string_view text, JsonValue& out) {
  LiteralParser parser(text);
  return parser.parse(out);
}

// The depth of nested containers: 0 for a plain value.
std::size_t depth_of(const JsonValue& value) {
  std::size_t deepest = 0;
  if (value.kind() == Kind::kArray) {
    for (const JsonValue& element : value.elements())
      deepest = std::max(deepest, depth_of(element));
  } else if (value.kind() == Kind::kObject) {
    for (const JsonMember& member : value.members()) {
      deepest = std::max(deepest, depth_of(member.value));
    }
  } else {
    return 0;
  }
  return deepest + 1;
}

// ---------------------------------------------------------------------------------------------
// Output

// The characters json2.js writes as \u escapes besides the other control characters.
bool json2_escapes(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x604) ||
         c == 0x70F || c == 0x17B4 || c == 0x17B5 || (c >= 0x200C && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || c >= 0xFFF0;
}

void quote(std::u16string_view text, std::u16string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += u'"';
  for (char16_t c : text) {
    switch (c) {
      case u'"':
        out += u"\\\"";
        break;
      case u'\\':
        out += u"\\\\";
        break;
      case u'\b':
        out += u"\\b";
        break;
      case u'\f':
        out += u"\\f";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'\r':
        out += u"\\r";
        break;
      case u'\t':
        out += u"\\t";
        break;
      default:
        if (json2_escapes(c)) {
          out += u"\\u";
          for (int shift = 12; shift >= 0; shift -= 4)
            out += static_cast<char16_t>(kHex[(c >> shift) & 0xF]);
        } else {
          out += c;
        }
    }
  }
  out += u'"';
}

// JSON.stringify of json2.js; false when the value is undefined and so writes nothing.
bool stringify(const JsonValue& value, std::u16string& out) {
  switch (value.kind()) {
    case Kind::kUndefined:
      return false;
    case Kind::kNull:
      out += u"null";
      return true;
    case Kind::kBoolean:
      out += value.boolean() ? u"true" : u"false";
      return true;
    case Kind::kNumber:
      out += std::isfinite(value.number()) ? widen_ascii(number_text(value.number())) : u"null";
      return true;
    case Kind::kString:
      quote(value.text(), out);
      return true;
    case Kind::kArray: {
      out += u'[';
      bool first = true;
      for (const JsonValue& element : value.elements()) {
        if (!first) out += u',';
        first = false;
        if (!stringify(element, out)) out += u"null";
      }
      out += u']';
      return true;
    }
    case Kind::kObject: {
      out += u'{';
      bool first = true;
      for (const JsonMember& member : value.members()) {
        if (member.value.kind() == Kind::kUndefined) continue;
        if (!first) out += u',';
        first = false;
        quote(member.name, out);
        out += u':';
        stringify(member.value, out);
      }
      out += u'}';
      return true;
    }
  }
  return false;
}

GbkString json_text(const JsonValue& value) {
  std::u16string out;
  if (!stringify(value, out)) return {};
  return hand_out(std::move(out));
}

// The value's toString(); nothing for null and undefined, where the script raised an error.
std::optional<std::u16string> script_text(const JsonValue& value) {
  switch (value.kind()) {
    case Kind::kUndefined:
    case Kind::kNull:
      return std::nullopt;
    case Kind::kBoolean:
      return value.boolean() ? u"true" : u"false";
    case Kind::kNumber:
      return widen_ascii(number_text(value.number()));
    case Kind::kString:
      return value.text();
    case Kind::kObject:
      return u"[object Object]";
    case Kind::kArray: {
      std::u16string joined;
      bool first = true;
      for (const JsonValue& element : value.elements()) {
        if (!first) joined += u',';
        first = false;
        if (auto text = script_text(element)) joined += *text;
      }
      return joined;
    }
  }
  return std::nullopt;
}

// What JSON.stringify and a parse of its text made of a value: undefined members dropped, holes
// and non-finite numbers null. Markers stay markers, so a copied text reads back unchanged.
JsonValue json_copy(const JsonValue& value) {
  switch (value.kind()) {
    case Kind::kNumber:
      return std::isfinite(value.number()) ? value : JsonValue::make_null();
    case Kind::kArray: {
      JsonValue copy = JsonValue::make_array();
      copy.elements().reserve(value.elements().size());
      for (const JsonValue& element : value.elements()) {
        copy.elements().push_back(element.kind() == Kind::kUndefined ? JsonValue::make_null()
                                                                     : json_copy(element));
      }
      return copy;
    }
    case Kind::kObject: {
      JsonValue copy = JsonValue::make_object();
      for (const JsonMember& member : value.members()) {
        if (member.value.kind() != Kind::kUndefined)
          copy.set_member(member.name, json_copy(member.value));
      }
      return copy;
    }
    default:
      return value;
  }
}

void collect_leaves(const JsonValue& value, bool recursive, std::vector<std::u16string>& out) {
  auto visit = [&](const JsonValue& item) {
    switch (item.kind()) {
      case Kind::kString:
      case Kind::kNumber:
      case Kind::kBoolean:
        out.push_back(*script_text(item));
        break;
      case Kind::kArray:
      case Kind::kObject:
        if (recursive) collect_leaves(item, recursive, out);
        break;
      default:
        break;
    }
  };
  if (value.kind() == Kind::kArray) {
    for (const JsonValue& element : value.elements()) visit(element);
  } else if (value.kind() == Kind::kObject) {
    for (const JsonMember& member : value.members()) visit(member.value);
  }
}

// get__extend: an array target takes the source's elements (a source that is no array as one
// element, as concat does); an object target takes each member of the source: plain members and
// new ones are replaced, objects and arrays merged in turn.
//
// Two mends. The script library turned the whole target into the text
// "[object Object][object Object]" when a member to merge was a number; a number member is
// replaced like the other plain values instead. A null member is replaced as well, where the
// script raised an error on it.
void extend(JsonValue& target, const JsonValue& source) {
  if (target.kind() == Kind::kArray) {
    if (source.kind() == Kind::kArray) {
      for (const JsonValue& element : source.elements()) target.elements().push_back(element);
    } else {
      target.elements().push_back(source);
    }
    return;
  }
  if (target.kind() != Kind::kObject) return;
  auto merge_member = [&target](const std::u16string& name, const JsonValue& value) {
    JsonValue* current = target.find(name);
    if (current != nullptr &&
        (current->kind() == Kind::kObject || current->kind() == Kind::kArray)) {
      extend(*current, value);
    } else {
      target.set_member(name, value);
    }
  };
  if (source.kind() == Kind::kObject) {
    for (const JsonMember& member : source.members()) merge_member(member.name, member.value);
  } else if (source.kind() == Kind::kArray) {
    // A source array enumerates as members "0", "1", ...
    const auto& elements = source.elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].kind() != Kind::kUndefined)
        merge_member(widen_ascii(std::to_string(i)), elements[i]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Paths

// A member expression: the variable it starts at and the property keys after it, each key as
// the script's property name (so "[3]" and "['3']" are the same key).
struct Path {
  std::u16string head;
  std::vector<std::u16string> keys;
};

std::optional<Path> parse_path(std::u16string_view text) {
  Reader reader(text);
  Path path;
  reader.skip_space();
  if (!reader.read_identifier(path.head)) return std::nullopt;
  for (;;) {
    reader.skip_space();
    if (reader.at_end()) return path;
    std::u16string key;
    if (reader.consume(u'.')) {
      reader.skip_space();
      if (!reader.read_identifier(key)) return std::nullopt;
    } else if (reader.consume(u'[')) {
      reader.skip_space();
      const char16_t c = reader.peek();
      if (c == u'"' || c == u'\'') {
        if (!reader.read_string(key)) return std::nullopt;
      } else if (c == u'-' || is_digit(c)) {
        double number = 0;
        if (!reader.read_number(number)) return std::nullopt;
        key = widen_ascii(number_text(number));
      } else {
        return std::nullopt;
      }
      reader.skip_space();
      if (!reader.consume(u']')) return std::nullopt;
    } else {
      return std::nullopt;
    }
    path.keys.push_back(std::move(key));
  }
}

// A key that names an array element: a canonical decimal below 2^32 - 1.
std::optional<std::size_t> array_index(const std::u16string& key) {
  if (key.empty() || key.size() > 10 || (key[0] == u'0' && key.size() > 1)) return std::nullopt;
  std::uint64_t index = 0;
  for (char16_t c : key) {
    if (!is_digit(c)) return std::nullopt;
    index = index * 10 + static_cast<std::uint64_t>(c - u'0');
  }
  if (index >= 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<std::size_t>(index);
}

// Members inherited from the script's prototypes (length, toString, ...) are not modelled: a
// plain value has no members, and an array only its elements.
template <typename Value>
Value* child_of(Value& holder, const std::u16string& key) {
  if (holder.kind() == Kind::kObject) return holder.find(key);
  if (holder.kind() == Kind::kArray) {
    auto index = array_index(key);
    if (index && *index < holder.elements().size()) return &holder.elements()[*index];
  }
  return nullptr;
}

// Evaluates the first `steps` keys; false where the script raised an error (a member of null or
// undefined). `found` is nullptr for a missing value.
template <typename Value>
bool walk(Value& root, const Path& path, std::size_t steps, Value*& found) {
  Value* current = &root;
  for (std::size_t i = 0; i < steps; ++i) {
    if (current == nullptr || current->is_nullish()) return false;
    current = child_of(*current, path.keys[i]);
  }
  found = current;
  return true;
}

// Stands where the script engine stood: evaluates paths against the root of one document.
class Engine {
 public:
  Engine(JsonValue& root, const GbkString& root_name)
      : root_(root), root_name_(root_name), root_name16_(to_utf16(root_name)) {}

  // A path whose variable is not the root is the script's unknown variable: an error.
  std::optional<Path> target(GbkView path_text) const {
    auto path = parse_path(to_utf16(path_text));
    if (!path || path->head != root_name16_) return std::nullopt;
    return path;
  }

  bool read(const Path& path, const JsonValue*& found) const {
    return walk<const JsonValue>(root_, path, path.keys.size(), found);
  }

  bool present(GbkView path_text) const {
    const JsonValue* found = nullptr;
    auto path = target(path_text);
    return path && read(*path, found) && found != nullptr && !found->is_nullish();
  }

  bool resolve(GbkString& path) const {
    if (path.starts_with(root_name_) && present(path)) return true;
    if (path.empty()) {
      path = root_name_;
    } else if (path.front() == '[') {
      path = root_name_ + path;
    } else {
      path = root_name_ + "." + path;
    }
    return present(path);
  }

  // resolve_path followed by a read: the value, or nullptr when it is missing or unreachable.
  const JsonValue* locate(GbkView path_text) const {
    GbkString resolved(path_text);
    resolve(resolved);
    return read_text(resolved);
  }

  const JsonValue* read_text(GbkView resolved) const {
    const JsonValue* found = nullptr;
    auto path = target(resolved);
    if (!path || !read(*path, found)) return nullptr;
    return found;
  }

  bool find(const Path& path, JsonValue*& found) {
    return walk<JsonValue>(root_, path, path.keys.size(), found);
  }

  // path = value. A missing last member is created; a missing member before it fails.
  bool assign(const Path& path, JsonValue value) {
    if (path.keys.size() + depth_of(value) > kMaxDepth) return false;
    if (path.keys.empty()) {
      root_ = std::move(value);
      return true;
    }
    JsonValue* holder = nullptr;
    if (!walk<JsonValue>(root_, path, path.keys.size() - 1, holder) || holder == nullptr ||
        holder->is_nullish()) {
      return false;
    }
    const std::u16string& key = path.keys.back();
    if (holder->kind() == Kind::kObject) {
      holder->set_member(key, std::move(value));
      return true;
    }
    if (holder->kind() == Kind::kArray) {
      // Named members of an array have no place in the model (the engine kept them beside the
      // elements, where JSON never showed them).
      auto index = array_index(key);
      auto& elements = holder->elements();
      if (!index || *index > elements.size() + kMaxArrayGap) return false;
      if (*index >= elements.size()) elements.resize(*index + 1);
      elements[*index] = std::move(value);
      return true;
    }
    return true;  // a member of a plain value: the script dropped it without an error
  }

  // delete path: true unless the path is unreachable or is the root variable itself.
  bool erase(const Path& path) {
    if (path.keys.empty()) return false;
    JsonValue* holder = nullptr;
    if (!walk<JsonValue>(root_, path, path.keys.size() - 1, holder) || holder == nullptr ||
        holder->is_nullish()) {
      return false;
    }
    if (holder->kind() == Kind::kObject) {
      holder->erase_member(path.keys.back());
    } else if (holder->kind() == Kind::kArray) {
      auto index = array_index(path.keys.back());
      if (index && *index < holder->elements().size()) holder->elements()[*index] = JsonValue();
    }
    return true;
  }

 private:
  JsonValue& root_;
  const GbkString& root_name_;
  std::u16string root_name16_;
};

GbkString element_path(GbkString path, int index) {
  path += '[';
  path += std::to_string(index);
  path += ']';
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// JsonDocument

JsonDocument::JsonDocument() : root_name_("da") {
  init();
}

void JsonDocument::init() {
  root_ = std::make_shared<JsonValue>(JsonValue::make_object());
}

bool JsonDocument::parse(GbkView text, bool as_code, JsonParseError* error) {
  // as_code: a statement or an expression made no difference for data; both read a literal.
  static_cast<void>(as_code);
  init();
  const std::u16string units = to_utf16(text);
  LiteralParser parser(units);
  JsonValue value;
  switch (parser.parse(value)) {
    case Parsed::kValue:
    case Parsed::kNothing:
      *root_ = std::move(value);
      break;
    case Parsed::kFailed:
      *root_ = JsonValue::make_null();
      break;
  }
  if (error != nullptr) {
    *error = JsonParseError{};
    if (parser.error() != nullptr) {
      const std::size_t at = parser.error_position();
      const std::size_t line_start = units.find_last_of(u'\n', at == 0 ? 0 : at - 1);
      const std::size_t begin = at == 0 || line_start == std::u16string::npos ? 0 : line_start + 1;
      const std::size_t end = std::min(units.find(u'\n', begin), units.size());
      error->number = parser.error_number();
      error->source = "JSON";
      error->description = parser.error();
      error->text = to_gbk(std::u16string_view(units).substr(begin, end - begin));
      error->line = static_cast<int>(std::count(
                        units.begin(), units.begin() + static_cast<std::ptrdiff_t>(begin), u'\n')) +
                    1;
      error->column = static_cast<int>(at - begin) + 1;
    }
  }
  return !root_->is_nullish();
}

bool JsonDocument::reset() {
  *root_ = JsonValue::make_object();
  return true;
}

GbkString JsonDocument::to_json() const {
  return json_text(*root_);
}

bool JsonDocument::set_text(GbkView path, GbkView value, bool as_json) {
  Engine engine(*root_, root_name_);
  GbkString resolved(path);
  const bool existed = engine.resolve(resolved);
  auto target = engine.target(resolved);
  if (!target) return false;
  if (!as_json) {
    std::u16string text = to_utf16(value);
    std::replace(text.begin(), text.end(), u'\\', kBackslashMarker);
    return engine.assign(*target, JsonValue::make_string(std::move(text)));
  }
  // The original evaluated the value as script; a JSON string here stays that string where the
  // script would have evaluated its content once more.
  JsonValue source;
  if (parse_literal(value.empty() ? std::u16string(u"{}") : to_utf16(value), source) ==
      Parsed::kFailed) {
    return false;
  }
  JsonValue* current = nullptr;
  if (existed && engine.find(*target, current) && current != nullptr &&
      current->kind() == Kind::kObject) {
    // Appending to an array member puts the source one level deeper than assigning would.
    if (target->keys.size() + 1 + depth_of(source) > kMaxDepth) return false;
    extend(*current, source);
    return true;
  }
  return engine.assign(*target, std::move(source));
}

bool JsonDocument::set_expression(GbkView path, GbkView expression) {
  // Received expressions are never evaluated: only a literal is assigned.
  Engine engine(*root_, root_name_);
  GbkString resolved(path);
  engine.resolve(resolved);
  auto target = engine.target(resolved);
  JsonValue value;
  if (!target || parse_literal(to_utf16(expression), value) == Parsed::kFailed) return false;
  return engine.assign(*target, std::move(value));
}

bool JsonDocument::resolve_path(GbkString& path) const {
  return Engine(*root_, root_name_).resolve(path);
}

bool JsonDocument::exists(GbkView path) const {
  GbkString copy(path);
  return resolve_path(copy);
}

int JsonDocument::type_of(GbkView path) const {
  const JsonValue* value = Engine(*root_, root_name_).locate(path);
  if (value == nullptr) return kJsonTypeNone;
  switch (value->kind()) {
    case Kind::kString:
      return kJsonTypeString;
    case Kind::kArray:
      return kJsonTypeArray;
    case Kind::kObject:
      return kJsonTypeObject;
    case Kind::kNumber:
      return kJsonTypeNumber;
    case Kind::kBoolean:
      return kJsonTypeBoolean;
    default:
      return kJsonTypeNone;
  }
}

GbkString JsonDocument::get_text(GbkView path, bool as_json) const {
  const JsonValue* value = Engine(*root_, root_name_).locate(path);
  if (value == nullptr) return {};
  if (as_json) return json_text(*value);
  auto text = script_text(*value);
  return text ? hand_out(std::move(*text)) : GbkString();
}

int JsonDocument::member_names(GbkView path, std::vector<GbkString>& names) const {
  // The script library joined the names with CR LF and split them again, which lost an empty
  // name and cut one holding CR LF; the names are handed out whole instead.
  names.clear();
  const JsonValue* value = Engine(*root_, root_name_).locate(path);
  if (value == nullptr || value->kind() != Kind::kObject) return 0;
  for (const JsonMember& member : value->members()) names.push_back(hand_out(member.name));
  return static_cast<int>(names.size());
}

int JsonDocument::array_length(GbkView path) const {
  const JsonValue* value = Engine(*root_, root_name_).locate(path);
  if (value == nullptr || value->kind() != Kind::kArray) return 0;
  return static_cast<int>(value->elements().size());
}

JsonDocument JsonDocument::get_document(GbkView path) const {
  // A copy of the value itself rather than a parse of its JSON text: a text stored with
  // backslashes would not have read back as JSON, and characters beyond GBK would be lost.
  JsonDocument copy;
  const JsonValue* value = Engine(*root_, root_name_).locate(path);
  *copy.root_ = value == nullptr ? JsonValue() : json_copy(*value);
  return copy;
}

bool JsonDocument::array_add(GbkView path, GbkView value, bool as_json, bool at_front) {
  // Without as_json the text is stored as it is given. The original put it between quotes in
  // the script unescaped, so a quote failed and a backslash started an escape ("C:\temp" lost
  // its backslash to a tab).
  Engine engine(*root_, root_name_);
  GbkString resolved(path);
  engine.resolve(resolved);
  auto target = engine.target(resolved);
  if (!target) return false;
  std::optional<JsonValue> item;
  if (as_json) {
    JsonValue parsed;
    switch (parse_literal(to_utf16(value), parsed)) {
      case Parsed::kFailed:
        return false;
      case Parsed::kNothing:
        break;  // push() with nothing in it
      case Parsed::kValue:
        item = std::move(parsed);
        break;
    }
  } else {
    item = JsonValue::make_string(to_utf16(value));
  }
  if (item && target->keys.size() + 1 + depth_of(*item) > kMaxDepth) return false;
  JsonValue* list = nullptr;
  if (!engine.find(*target, list)) return false;
  if (list == nullptr || list->kind() != Kind::kArray) {
    if (!engine.assign(*target, JsonValue::make_array())) return false;
    // A plain value's member stays missing after the assignment, so there is nothing to add to.
    if (!engine.find(*target, list) || list == nullptr || list->kind() != Kind::kArray)
      return false;
  }
  if (item) {
    auto& elements = list->elements();
    elements.insert(at_front ? elements.begin() : elements.end(), std::move(*item));
  }
  return true;
}

JsonDocument JsonDocument::get_element_document(GbkView path, int index) const {
  Engine engine(*root_, root_name_);
  GbkString resolved(path);
  engine.resolve(resolved);
  JsonDocument copy;
  const JsonValue* value = engine.read_text(element_path(resolved, index));
  *copy.root_ = value == nullptr ? JsonValue() : json_copy(*value);
  return copy;
}

GbkString JsonDocument::get_element_text(GbkView path, int index, bool as_json) const {
  Engine engine(*root_, root_name_);
  GbkString resolved(path);
  engine.resolve(resolved);
  const JsonValue* value = engine.read_text(element_path(resolved, index));
  if (value == nullptr) return {};
  if (as_json) return json_text(*value);
  return value->kind() == Kind::kString ? hand_out(value->text()) : GbkString();
}

bool JsonDocument::set_element(GbkView path, int index, GbkView value, bool as_json) {
  // A text is stored as it is given, for the reason array_add gives.
  Engine engine(*root_, root_name_);
  GbkString resolved(path);
  engine.resolve(resolved);
  auto target = engine.target(element_path(resolved, index));
  if (!target) return false;
  JsonValue item = JsonValue::make_string(to_utf16(value));
  if (as_json && parse_literal(to_utf16(value), item) != Parsed::kValue) return false;
  return engine.assign(*target, std::move(item));
}

bool JsonDocument::remove_element(GbkView path, int index) {
  Engine engine(*root_, root_name_);
  GbkString resolved(path);
  engine.resolve(resolved);
  auto target = engine.target(resolved);
  JsonValue* list = nullptr;
  if (!target || !engine.find(*target, list) || list == nullptr || list->kind() != Kind::kArray) {
    return false;
  }
  auto& elements = list->elements();
  const auto size = static_cast<long long>(elements.size());
  const long long start =
      index < 0 ? std::max(size + index, 0LL) : std::min<long long>(index, size);
  if (start < size) elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(start));
  return true;
}

bool JsonDocument::remove(GbkView path) {
  Engine engine(*root_, root_name_);
  GbkString resolved(path);
  engine.resolve(resolved);
  auto target = engine.target(resolved);
  return target && engine.erase(*target);
}

bool JsonDocument::set_number(GbkView path, double value) {
  Engine engine(*root_, root_name_);
  GbkString resolved(path);
  engine.resolve(resolved);
  auto target = engine.target(resolved);
  return target && engine.assign(*target, JsonValue::make_number(value));
}

double JsonDocument::get_number(GbkView path) const {
  const JsonValue* value = Engine(*root_, root_name_).locate(path);
  if (value == nullptr) return 0;
  switch (value->kind()) {
    case Kind::kNumber:
      return value->number();
    case Kind::kBoolean:
      return value->boolean() ? 1 : 0;
    case Kind::kString: {
      Reader reader(value->text());
      double number = 0;
      reader.skip_space();
      if (reader.at_end() || !reader.read_number(number)) return 0;
      reader.skip_space();
      return reader.at_end() ? number : 0;
    }
    default:
      return 0;
  }
}

GbkString JsonDocument::get_json(GbkView path) const {
  const JsonValue* value = Engine(*root_, root_name_).locate(path);
  return value == nullptr ? GbkString() : json_text(*value);
}

std::shared_ptr<JsonValue> JsonDocument::engine() const {
  return root_;
}

int JsonDocument::leaf_values(GbkView path, std::vector<GbkString>& values, bool recursive) const {
  // The script library joined the values with a separator text and split them again, which lost
  // empty texts and cut any text holding the separator; the values are handed out whole instead.
  values.clear();
  const JsonValue* value = Engine(*root_, root_name_).locate(path);
  if (value == nullptr) return 0;
  std::vector<std::u16string> leaves;
  collect_leaves(*value, recursive, leaves);
  for (auto& leaf : leaves) values.push_back(hand_out(std::move(leaf)));
  return static_cast<int>(values.size());
}

}  // namespace postern
