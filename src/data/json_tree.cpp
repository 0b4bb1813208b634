#include "data/json_tree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/text_codecs.h"

namespace postern {

struct JsonTreeArray;
struct JsonTreeObject;

// Strings and numbers point into the tree's UTF-16 copy of the parsed text.
struct JsonTreeNode {
  JsonTreeKind kind = JsonTreeKind::kNull;
  bool boolean = false;
  std::uint32_t length = 0;
  const char16_t* text = nullptr;
  // Containers get their body with their first child; without one they are empty.
  JsonTreeArray* array = nullptr;
  JsonTreeObject* object = nullptr;

  std::u16string_view source() const { return {text, length}; }
};

struct JsonTreeArray {
  std::vector<JsonTreeNode*> elements;
};

struct JsonTreeMember {
  std::u16string_view name;
  std::uint32_t hash = 0;
  std::uint32_t next = 0;  // chain in the bucket: index + 1 of the next member, 0 ends it
  JsonTreeNode* value = nullptr;
};

struct JsonTreeObject {
  std::vector<JsonTreeMember> members;  // insertion order
  std::vector<std::uint32_t> buckets;   // index + 1 of each chain's first member, 0 when empty
  // Names crafted to share one bucket would make every insertion walk a chain as long as the
  // object; past a bound the object's names move to an ordered index, which no choice of names
  // can degrade.
  std::unique_ptr<std::map<std::u16string_view, std::uint32_t>> ordered;
};

namespace {

constexpr std::size_t kFirstListRoom = 8;
constexpr std::uint32_t kFirstBucketCount = 11;
constexpr std::size_t kLongestChain = 32;
constexpr std::uint32_t kNoMember = 0;

// Every allocation of a parse comes from pools of zeroed objects that are freed together, so a
// tree of any depth is freed without recursion and without one heap call per node.
template <typename T>
class Pool {
 public:
  T* make() {
    if (used_ == room_) {
      room_ = std::min<std::size_t>(room_ == 0 ? 16 : room_ * 2, 4096);
      blocks_.push_back(std::make_unique<T[]>(room_));
      used_ = 0;
    }
    return &blocks_.back()[used_++];
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t room_ = 0;
  std::size_t used_ = 0;
};

template <typename T>
void grow_list(std::vector<T>& list) {
  if (list.size() == list.capacity()) {
    list.reserve(list.empty() ? kFirstListRoom : 2 * list.size() + 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Text at the boundary

// GBK to UTF-16, equal to gbk_to_utf16 on the whole text (up to a NUL), but ASCII stretches are
// widened here and only the stretches around other bytes go through the codec. A stretch is cut
// after an ASCII byte: such a byte is never the first half of a pair, so the cut falls between
// characters and the codec decodes each stretch as it would decode it within the whole text.
void widen_gbk(GbkView text, std::u16string& out) {
  text = text.substr(0, text.find('\0'));
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out.resize(n);  // GBK never gives more UTF-16 units than bytes
  char16_t* dest = out.data();
  std::size_t i = 0;
  while (i < n) {
    if (bytes[i] < 0x80) {
      *dest++ = bytes[i++];
      continue;
    }
    std::size_t end = i;
    while (true) {
      while (end < n && bytes[end] >= 0x80) ++end;
      if (end < n) ++end;  // the byte that may complete the last pair
      // Take short ASCII gaps along, so text full of Chinese calls the codec a few times only.
      std::size_t ahead = end;
      const std::size_t limit = std::min(n, end + 64);
      while (ahead < limit && bytes[ahead] < 0x80) ++ahead;
      if (ahead == limit) break;
      end = ahead;
    }
    std::u16string units = gbk_to_units(text.substr(i, end - i));
    dest = std::copy(units.begin(), units.end(), dest);
    i = end;
  }
  out.resize(static_cast<std::size_t>(dest - out.data()));
}

std::u16string widen(GbkView text) {
  std::u16string out;
  widen_gbk(text, out);
  return out;
}

GbkString narrow(std::u16string_view units) {
  if (std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 0x80; })) {
    return {units.begin(), units.end()};
  }
  return units_to_gbk(units);
}

// ---------------------------------------------------------------------------------------------
// Characters

// The wide white-space test of the platform the documents come from: ASCII tab to carriage
// return and space, and the Unicode spaces (the ideographic space of GBK's A1A1 among them).
bool is_space(char16_t c) {
  if (c < 0x80) return c == u' ' || (c >= u'\t' && c <= u'\r');
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool ends_bare_token(char16_t c) {
  return c == u',' || c == u':' || c == u']' || c == u'}' || c == u'\0' || is_space(c);
}

bool is_structural(char16_t c) {
  return c == u'{' || c == u'}' || c == u'[' || c == u']' || c == u':' || c == u',';
}

bool is_digit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Numbers

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// An optional sign and the decimal digits after it; 0 without digits; saturated to 32 bits.
std::int32_t leading_integer(std::u16string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    value = std::min<std::int64_t>(value * 10 + (text[i] - u'0'), std::int64_t{kIntMax} + 1);
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, kIntMin, kIntMax));
}

std::int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(kIntMax)) return kIntMax;
  if (value <= static_cast<double>(kIntMin)) return kIntMin;
  return static_cast<std::int32_t>(value);
}

// Decimal order of magnitude of a number text that the double range cannot hold: positive when
// it is too large, otherwise it is too small.
long magnitude(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  long order = 0;
  bool seen_nonzero = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++order;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (seen_nonzero) continue;
      if (text[i] != '0') {
        seen_nonzero = true;
      } else {
        --order;
      }
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long exponent = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      exponent = std::min(exponent * 10 + (text[i] - '0'), 100000000L);
    }
    order += negative ? -exponent : exponent;
  }
  return order;
}

// The number's text read as a floating value (as far as it reads), then cut to an integer.
std::int32_t number_to_int(std::u16string_view source) {
  std::string text(source.begin(), source.end());  // number texts are ASCII
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) return 0;
  }
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    if (magnitude(digits) <= 0) return 0;
    return digits[0] == '-' ? kIntMin : kIntMax;
  }
  if (error != std::errc()) return 0;
  return saturate(value);
}

// The first character is a sign or a digit; then digits, one ".", one exponent letter and one
// more sign, in any order.
bool is_number(std::u16string_view token) {
  if (token.empty() || !(is_digit(token[0]) || token[0] == u'+' || token[0] == u'-')) return false;
  int dots = 0;
  int exponents = 0;
  int signs = 0;
  for (std::size_t i = 1; i < token.size(); ++i) {
    const char16_t c = token[i];
    if (is_digit(c)) continue;
    if (c == u'.') {
      if (++dots > 1) return false;
    } else if (c == u'e' || c == u'E') {
      if (++exponents > 1) return false;
    } else if (c == u'+' || c == u'-') {
      if (++signs > 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool plain_integer(std::u16string_view source) {
  return std::none_of(source.begin() + (source.empty() ? 0 : 1), source.end(), [](char16_t c) {
    return c == u'.' || c == u'e' || c == u'E' || c == u'+' || c == u'-';
  });
}

// ---------------------------------------------------------------------------------------------
// Strings

std::u16string decode_escapes(std::u16string_view text, bool decode_unicode) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const char16_t next = text[i + 1];
    char16_t decoded = 0;
    switch (next) {
      case u'\\':
      case u'/':
      case u'"':
        decoded = next;
        break;
      case u'b':
        decoded = u'\b';
        break;
      case u't':
        decoded = u'\t';
        break;
      case u'n':
        decoded = u'\n';
        break;
      case u'r':
        decoded = u'\r';
        break;
      case u'f':
        decoded = u'\f';
        break;
      case u'u':
        if (decode_unicode && i + 5 < text.size()) {
          int unit = 0;
          for (std::size_t k = i + 2; k < i + 6 && unit >= 0; ++k) {
            const int digit = hex_digit(text[k]);
            unit = digit < 0 ? -1 : unit * 16 + digit;
          }
          if (unit >= 0) {
            if (unit != 0) out += static_cast<char16_t>(unit);
            i += 5;
            continue;
          }
        }
        out += c;  // the sequence stays as written
        continue;
      default:
        out += c;
        continue;
    }
    out += decoded;
    ++i;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Member index

std::uint32_t bucket_of(std::uint32_t hash, std::size_t bucket_count) {
  return static_cast<std::uint32_t>((hash & 0x7FFFFFFFu) % bucket_count);
}

// The position of the member with this name, or none; `chain_length` gets the length of the
// bucket's chain when the name is not there.
std::optional<std::uint32_t> find_member(const JsonTreeObject& object, std::u16string_view name,
                                         std::uint32_t hash, std::size_t* chain_length = nullptr) {
  if (object.ordered) {
    auto found = object.ordered->find(name);
    if (found == object.ordered->end()) return std::nullopt;
    return found->second;
  }
  if (object.buckets.empty()) return std::nullopt;
  std::size_t walked = 0;
  for (std::uint32_t link = object.buckets[bucket_of(hash, object.buckets.size())];
       link != kNoMember; link = object.members[link - 1].next) {
    const JsonTreeMember& member = object.members[link - 1];
    if (member.hash == hash && member.name == name) return link - 1;
    ++walked;
  }
  if (chain_length != nullptr) *chain_length = walked;
  return std::nullopt;
}

void move_to_ordered_index(JsonTreeObject& object) {
  object.ordered = std::make_unique<std::map<std::u16string_view, std::uint32_t>>();
  for (std::uint32_t i = 0; i < object.members.size(); ++i) {
    object.ordered->emplace(object.members[i].name, i);
  }
}

// Returns false when a chain came out longer than the bound.
bool rehash(JsonTreeObject& object, std::size_t bucket_count) {
  object.buckets.assign(bucket_count, kNoMember);
  std::vector<std::uint32_t> lengths(bucket_count, 0);
  bool short_chains = true;
  for (std::uint32_t i = 0; i < object.members.size(); ++i) {
    JsonTreeMember& member = object.members[i];
    const std::uint32_t bucket = bucket_of(member.hash, bucket_count);
    member.next = object.buckets[bucket];
    object.buckets[bucket] = i + 1;
    if (++lengths[bucket] > kLongestChain) short_chains = false;
  }
  return short_chains;
}

// A name met again keeps its first place and takes the new value.
void add_member(JsonTreeObject& object, std::u16string_view name, JsonTreeNode* value) {
  const std::uint32_t hash = json_tree_name_hash(name);
  std::size_t chain_length = 0;
  if (auto found = find_member(object, name, hash, &chain_length)) {
    object.members[*found].value = value;
    return;
  }
  if (object.members.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::bad_alloc();
  }
  grow_list(object.members);
  const auto index = static_cast<std::uint32_t>(object.members.size());
  object.members.push_back({name, hash, kNoMember, value});
  if (object.ordered) {
    object.ordered->emplace(name, index);
    return;
  }
  if (object.buckets.empty()) object.buckets.assign(kFirstBucketCount, kNoMember);
  JsonTreeMember& member = object.members.back();
  const std::uint32_t bucket = bucket_of(hash, object.buckets.size());
  member.next = object.buckets[bucket];
  object.buckets[bucket] = index + 1;
  bool short_chains = chain_length + 1 <= kLongestChain;
  // The index grows when the members reach three quarters of the buckets.
  if (object.members.size() * 4 >= object.buckets.size() * 3) {
    short_chains = rehash(object, 2 * object.buckets.size() + 1) && short_chains;
  }
  if (!short_chains) move_to_ordered_index(object);
}

// ---------------------------------------------------------------------------------------------
// Reading

const JsonTreeNode* member_named(const JsonTreeNode* node, std::u16string_view name) {
  if (node == nullptr || node->kind != JsonTreeKind::kObject || node->object == nullptr) {
    return nullptr;
  }
  auto found = find_member(*node->object, name, json_tree_name_hash(name));
  return found ? node->object->members[*found].value : nullptr;
}

const JsonTreeNode* child_at(const JsonTreeNode* node, std::int32_t index) {
  if (node == nullptr || index < 0) return nullptr;
  const auto position = static_cast<std::size_t>(index);
  if (node->kind == JsonTreeKind::kArray && node->array != nullptr &&
      position < node->array->elements.size()) {
    return node->array->elements[position];
  }
  if (node->kind == JsonTreeKind::kObject && node->object != nullptr &&
      position < node->object->members.size()) {
    return node->object->members[position].value;
  }
  return nullptr;
}

bool escapable_in_path(char16_t c) {
  return c == u'.' || c == u'[' || c == u']' || c == u'\\';
}

const JsonTreeNode* resolve(const JsonTreeNode* node, GbkView gbk_path) {
  if (node == nullptr || gbk_path.empty()) return node;
  const std::u16string path = widen(gbk_path);
  std::u16string step;
  bool in_index = false;
  auto take_name = [&] {
    if (!step.empty()) node = member_named(node, step);
    step.clear();
  };
  auto take_index = [&] {
    node = child_at(node, step.empty() ? -1 : leading_integer(step));
    step.clear();
  };
  for (std::size_t i = 0; i < path.size() && node != nullptr; ++i) {
    const char16_t c = path[i];
    if (c == u'\\' && i + 1 < path.size() && escapable_in_path(path[i + 1])) {
      step += path[++i];
    } else if (in_index) {
      if (c == u']') {
        take_index();
        in_index = false;
      } else {
        step += c;
      }
    } else if (c == u'.' || c == u']') {
      take_name();
    } else if (c == u'[') {
      take_name();
      in_index = true;
    } else {
      step += c;
    }
  }
  if (node == nullptr) return nullptr;
  if (in_index) {
    take_index();
  } else {
    take_name();
  }
  return node;
}

GbkString text_of(const JsonTreeNode* node, bool decode_unicode) {
  if (node == nullptr) return {};
  switch (node->kind) {
    case JsonTreeKind::kString:
      return narrow(decode_escapes(node->source(), decode_unicode));
    case JsonTreeKind::kNumber:
      return narrow(node->source());
    case JsonTreeKind::kBoolean:
      return node->boolean ? "true" : "false";
    default:
      return {};
  }
}

std::int32_t int_of(const JsonTreeNode* node) {
  if (node == nullptr) return 0;
  switch (node->kind) {
    case JsonTreeKind::kNumber:
      return plain_integer(node->source()) ? leading_integer(node->source())
                                           : number_to_int(node->source());
    case JsonTreeKind::kString:
      return leading_integer(decode_escapes(node->source(), false));
    case JsonTreeKind::kBoolean:
      return node->boolean ? 1 : 0;
    default:
      return 0;
  }
}

JsonNode member_node(const JsonTreeNode* node, GbkView path, GbkView name) {
  return JsonNode(member_named(resolve(node, path), widen(name)));
}

}  // namespace

std::uint32_t json_tree_name_hash(std::u16string_view name) {
  std::uint32_t hash = 0;
  for (auto unit = name.rbegin(); unit != name.rend(); ++unit) {
    hash = hash * 31u + static_cast<std::uint32_t>(*unit >> 8);
    hash = hash * 31u + static_cast<std::uint32_t>(*unit & 0xFF);
  }
  return hash;
}

// ---------------------------------------------------------------------------------------------
// JsonNode

JsonNode JsonNode::get_member_node(GbkView path, GbkView name) const {
  return member_node(node_, path, name);
}

GbkString JsonNode::get_text(GbkView path, bool decode_unicode) const {
  return text_of(resolve(node_, path), decode_unicode);
}

std::int32_t JsonNode::get_int(GbkView path) const {
  return int_of(resolve(node_, path));
}

JsonTreeKind JsonNode::kind() const {
  return node_ == nullptr ? JsonTreeKind::kNull : node_->kind;
}

std::size_t JsonNode::size() const {
  if (node_ == nullptr) return 0;
  if (node_->kind == JsonTreeKind::kArray && node_->array != nullptr) {
    return node_->array->elements.size();
  }
  if (node_->kind == JsonTreeKind::kObject && node_->object != nullptr) {
    return node_->object->members.size();
  }
  return 0;
}

std::size_t JsonNode::list_capacity() const {
  if (node_ == nullptr) return 0;
  if (node_->kind == JsonTreeKind::kArray && node_->array != nullptr) {
    return node_->array->elements.capacity();
  }
  if (node_->kind == JsonTreeKind::kObject && node_->object != nullptr) {
    return node_->object->members.capacity();
  }
  return 0;
}

std::size_t JsonNode::index_bucket_count() const {
  if (node_ == nullptr || node_->kind != JsonTreeKind::kObject || node_->object == nullptr) {
    return 0;
  }
  return node_->object->buckets.size();
}

// ---------------------------------------------------------------------------------------------
// Parsing

struct JsonTree::Storage {
  std::u16string text;
  Pool<JsonTreeNode> nodes;
  Pool<JsonTreeArray> arrays;
  Pool<JsonTreeObject> objects;
  // Outside the pools: parse_into refills it in place.
  JsonTreeNode root;

  void empty_root() {
    nodes = {};
    arrays = {};
    objects = {};
    text.clear();
    text.shrink_to_fit();
    root = JsonTreeNode{};
    root.kind = JsonTreeKind::kObject;
  }
};

namespace {

// A string's `end` is where its text ends (its closing quote, or the end of an unterminated one);
// any other token's is one past its last character.
struct Token {
  std::uint32_t start;
  std::uint32_t end;
};

void tokenise(std::u16string_view text, std::vector<Token>& tokens) {
  const char16_t* s = text.data();
  const auto n = static_cast<std::uint32_t>(text.size());
  tokens.reserve(n / 8 + 16);
  std::uint32_t i = 0;
  while (true) {
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) return;
    const char16_t c = s[i];
    if (is_structural(c)) {
      tokens.push_back({i, i + 1});
      ++i;
    } else if (c == u'"' || c == u'\'') {
      std::uint32_t j = i + 1;
      while (j < n && s[j] != c) j += s[j] == u'\\' ? 2 : 1;
      j = std::min(j, n);
      tokens.push_back({i, j});
      i = j < n ? j + 1 : n;
    } else {
      std::uint32_t j = i + 1;
      while (j < n && !ends_bare_token(s[j])) ++j;
      tokens.push_back({i, j});
      i = j;
    }
  }
}

struct ParseError {
  int code;
  std::size_t position;  // in bytes of the UTF-16 text
};

class Parser {
 public:
  Parser(std::u16string_view text, int options, Pool<JsonTreeNode>& nodes,
         Pool<JsonTreeArray>& arrays, Pool<JsonTreeObject>& objects)
      : text_(text), options_(options), nodes_(nodes), arrays_(arrays), objects_(objects) {}

  std::optional<ParseError> run(JsonTreeNode& root) {
    tokenise(text_, tokens_);
    const Token* first = take();
    if (first == nullptr) return syntax_error(nullptr);
    if (!start_value(root, *first)) return syntax_error(first);
    // Containers open on this stack rather than the call stack, so nesting depth costs heap only.
    while (!open_.empty()) {
      Open& open = open_.back();
      JsonTreeNode& container = *open.node;
      const Token* token = take();
      if (token == nullptr) return syntax_error(nullptr);
      const char16_t c = first_char(*token);
      const char16_t close = container.kind == JsonTreeKind::kObject ? u'}' : u']';
      if (open.after_value) {
        if (c == u',') {
          open.after_value = false;
        } else if (c == close) {
          open_.pop_back();
        } else {
          return syntax_error(token);
        }
        continue;
      }
      // An empty container, or a trailing comma.
      if (c == close) {
        open_.pop_back();
        continue;
      }
      open.after_value = true;
      JsonTreeNode* child = nodes_.make();
      if (container.kind == JsonTreeKind::kObject) {
        std::u16string_view name;
        if (c == u'"' || c == u'\'') {
          name = string_text(*token);
        } else if ((options_ & kJsonTreeAnyTokenAsName) == 0) {
          return ParseError{kJsonTreeNameNotString, position(token)};
        } else if (is_structural(c)) {
          return syntax_error(token);
        } else {
          name = whole(*token);
        }
        const Token* colon = take();
        if (colon == nullptr || first_char(*colon) != u':') return syntax_error(colon);
        token = take();
        if (token == nullptr) return syntax_error(nullptr);
        if (container.object == nullptr) container.object = objects_.make();
        add_member(*container.object, name, child);
      } else {
        if (container.array == nullptr) container.array = arrays_.make();
        std::vector<JsonTreeNode*>& elements = container.array->elements;
        grow_list(elements);
        elements.push_back(child);
      }
      // `open` may move when this pushes: it is not used again in this round.
      if (!start_value(*child, *token)) return syntax_error(token);
    }
    return std::nullopt;
  }

 private:
  struct Open {
    JsonTreeNode* node;
    bool after_value;
  };

  const Token* take() { return next_ < tokens_.size() ? &tokens_[next_++] : nullptr; }
  char16_t first_char(const Token& token) const { return text_[token.start]; }
  std::u16string_view whole(const Token& token) const {
    return text_.substr(token.start, token.end - token.start);
  }
  std::u16string_view string_text(const Token& token) const {
    return text_.substr(token.start + 1, token.end - token.start - 1);
  }
  std::size_t position(const Token* token) const {
    return 2 * static_cast<std::size_t>(token == nullptr ? text_.size() : token->start);
  }
  ParseError syntax_error(const Token* token) const {
    return {kJsonTreeSyntaxError, position(token)};
  }

  void set_text(JsonTreeNode& node, std::u16string_view text) {
    node.text = text.data();
    node.length = static_cast<std::uint32_t>(text.size());
  }

  bool start_value(JsonTreeNode& node, const Token& token) {
    const std::u16string_view source = whole(token);
    switch (first_char(token)) {
      case u'{':
        node.kind = JsonTreeKind::kObject;
        open_.push_back({&node, false});
        return true;
      case u'[':
        node.kind = JsonTreeKind::kArray;
        open_.push_back({&node, false});
        return true;
      case u'"':
      case u'\'':
        node.kind = JsonTreeKind::kString;
        set_text(node, string_text(token));
        return true;
      case u't':
      case u'f':
        if (source.starts_with(u"true") || source.starts_with(u"false")) {
          node.kind = JsonTreeKind::kBoolean;
          node.boolean = source[0] == u't';
          return true;
        }
        return false;
      case u'n':
        if (!source.starts_with(u"null")) return false;
        node.kind = JsonTreeKind::kNull;
        return true;
      default:
        if (!is_number(source)) return false;
        node.kind = JsonTreeKind::kNumber;
        set_text(node, source);
        return true;
    }
  }

  std::u16string_view text_;
  int options_;
  Pool<JsonTreeNode>& nodes_;
  Pool<JsonTreeArray>& arrays_;
  Pool<JsonTreeObject>& objects_;
  std::vector<Token> tokens_;
  std::size_t next_ = 0;
  std::vector<Open> open_;
};

void report(int code, std::size_t position, int* error_code, std::size_t* error_position) {
  if (error_code != nullptr) *error_code = code;
  if (error_position != nullptr) *error_position = position;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// JsonTree

JsonTree::JsonTree() = default;
JsonTree::~JsonTree() = default;
JsonTree::JsonTree(JsonTree&&) noexcept = default;
JsonTree& JsonTree::operator=(JsonTree&&) noexcept = default;

JsonNode JsonTree::root() const {
  return JsonNode(storage_ ? &storage_->root : nullptr);
}

JsonNode JsonTree::get_member_node(GbkView path, GbkView name) const {
  return root().get_member_node(path, name);
}

GbkString JsonTree::get_text(GbkView path, bool decode_unicode) const {
  return root().get_text(path, decode_unicode);
}

std::int32_t JsonTree::get_int(GbkView path) const {
  return root().get_int(path);
}

void JsonTree::clear() {
  storage_.reset();
}

bool JsonTree::parse(std::optional<GbkView> text, int options, int* error_code,
                     std::size_t* error_position) {
  storage_.reset();
  try {
    storage_ = std::make_unique<Storage>();
  } catch (const std::bad_alloc&) {
    report(kJsonTreeOutOfMemory, 0, error_code, error_position);
    return false;
  }
  storage_->empty_root();
  if (!text) {
    report(kJsonTreeOk, 0, error_code, error_position);
    return true;
  }
  std::size_t position = 0;
  const int code = fill(*text, options, position);
  report(code, position, error_code, error_position);
  return code == kJsonTreeOk;
}

bool JsonTree::parse_into(GbkView text, int options, int* error_code, std::size_t* error_position) {
  if (!storage_) {
    try {
      storage_ = std::make_unique<Storage>();
    } catch (const std::bad_alloc&) {
      report(kJsonTreeOutOfMemory, 0, error_code, error_position);
      return false;
    }
  }
  std::size_t position = 0;
  const int code = fill(text, options, position);
  report(code, position, error_code, error_position);
  return code == kJsonTreeOk;
}

int JsonTree::fill(GbkView text, int options, std::size_t& error_position) {
  Storage& storage = *storage_;
  storage.empty_root();
  std::optional<ParseError> error;
  try {
    widen_gbk(text, storage.text);
    // Token offsets and text lengths are 32-bit; no text the launcher reads comes near.
    if (storage.text.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    storage.root.kind = JsonTreeKind::kNull;
    Parser parser(storage.text, options, storage.nodes, storage.arrays, storage.objects);
    error = parser.run(storage.root);
  } catch (const std::bad_alloc&) {
    error = ParseError{kJsonTreeOutOfMemory, 0};
  } catch (const std::length_error&) {
    error = ParseError{kJsonTreeOutOfMemory, 0};
  }
  if (!error) {
    error_position = 0;
    return kJsonTreeOk;
  }
  storage.empty_root();
  error_position = error->position;
  return error->code;
}

}  // namespace postern
