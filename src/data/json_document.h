#pragma once
// JsonDocument: one JSON value that callers read and write by path ("code", "data.items[0]").
//
// The Windows launcher kept the value inside a JavaScript engine and turned every operation into a
// short script. We keep it in a value model of our own instead: received text is parsed as a JSON
// literal and is never evaluated as script, so a hostile `files.json` or server reply can only
// ever become data. The model keeps what callers could observe of the engine: member order, the
// engine's number texts, the json2.js output form, the error-as-empty-result rules and the
// backslash marker that `set_text` stores in place of each backslash.
//
// A document and its copies belong to the thread that created them; nothing here locks.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"

namespace postern {

struct JsonMember;

// One value of the model. Strings and member names are UTF-16, as the engine held them, so code
// points that GBK cannot carry (from \u escapes) survive until a text is handed out.
class JsonValue {
 public:
  // kUndefined is a missing value: an array hole, or a root that nothing was parsed into.
  enum class Kind { kUndefined, kNull, kBoolean, kNumber, kString, kArray, kObject };

  JsonValue();
  ~JsonValue();
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;

  static JsonValue make_null();
  static JsonValue make_boolean(bool value);
  static JsonValue make_number(double value);
  static JsonValue make_string(std::u16string value);
  static JsonValue make_array();
  static JsonValue make_object();

  Kind kind() const { return kind_; }
  // undefined or null: what the engine's `!= null` test calls absent.
  bool is_nullish() const { return kind_ == Kind::kUndefined || kind_ == Kind::kNull; }
  bool boolean() const { return boolean_; }
  double number() const { return number_; }
  const std::u16string& text() const { return text_; }

  const std::vector<JsonValue>& elements() const { return elements_; }
  std::vector<JsonValue>& elements() { return elements_; }

  // Object members in creation order.
  const std::vector<JsonMember>& members() const { return members_; }
  const JsonValue* find(const std::u16string& name) const;
  JsonValue* find(const std::u16string& name);
  // An existing member keeps its place; a new one goes last, as a script assignment did.
  void set_member(const std::u16string& name, JsonValue value);
  bool erase_member(const std::u16string& name);

 private:
  Kind kind_ = Kind::kUndefined;
  bool boolean_ = false;
  double number_ = 0;
  std::u16string text_;
  std::vector<JsonValue> elements_;
  std::vector<JsonMember> members_;
  // Name -> position in members_, so that large objects parse and merge in linear time.
  std::unordered_map<std::u16string, std::size_t> index_;
};

struct JsonMember {
  std::u16string name;
  JsonValue value;
};

// What the engine's error object held after a parse; all zero and empty after a success.
// Line and column count from 1, in characters of the parsed text.
struct JsonParseError {
  int number = 0;
  GbkString source;
  GbkString description;
  GbkString help_file;
  int help_context = 0;
  GbkString text;  // the line of the parsed text where the error was found
  int line = 0;
  int column = 0;
};

// Results of `type_of`, the engine's codes.
inline constexpr int kJsonTypeNone = 0;  // null, undefined or unreachable
inline constexpr int kJsonTypeBoolean = 1;
inline constexpr int kJsonTypeNumber = 2;
inline constexpr int kJsonTypeObject = 4;
inline constexpr int kJsonTypeArray = 5;
inline constexpr int kJsonTypeString = 6;

// Paths are member expressions below the root: "name", "a.b", "list[2]", "['odd name']"; a path
// may also start with the root name itself ("da.name"); see `resolve_path`. Texts in and out are
// GBK. Every failure is a value: false, the empty text, 0, or an empty document.
class JsonDocument {
 public:
  JsonDocument();

  // Copies share one value, as copies of the original shared one engine; `parse` and `init`
  // give the copy they are called on a value of its own.

  // A fresh value holder whose root is an empty object.
  void init();
  // Replaces the value with the one `text` holds: JSON, also as a script literal writes it
  // (single-quoted strings, unquoted member names, script string escapes, comments, array holes,
  // trailing commas, `undefined`, numbers such as "+1", ".5", "5." and "0x1F"). Returns whether the
  // new root is neither null nor undefined; a text that does not parse leaves the root null.
  // `as_code` once chose between evaluating the text as a statement or as an expression; both
  // now parse it the same way, as a literal.
  bool parse(GbkView text, bool as_code = false, JsonParseError* error = nullptr);
  // The root becomes an empty object, for every copy that shares it.
  bool reset();
  // The root in the json2.js form; the empty text when the root is undefined.
  GbkString to_json() const;
  // Stores `value` as a text (each backslash kept as the marker), or with `as_json` parses it and
  // merges it into an existing object, else assigns it; an empty `as_json` value counts as "{}".
  bool set_text(GbkView path, GbkView value, bool as_json = false);
  // The original evaluated `expression` as script; here it must be a literal that `parse`
  // accepts (empty: undefined), which is assigned without merging.
  bool set_expression(GbkView path, GbkView expression);
  // Rewrites `path` to start at the root and returns whether it names a value that is neither
  // null nor undefined.
  bool resolve_path(GbkString& path) const;
  bool exists(GbkView path) const;
  int type_of(GbkView path) const;
  // The value's script text (numbers in the engine's form, arrays joined with ","), or with
  // `as_json` its JSON; the empty text for a missing value.
  GbkString get_text(GbkView path, bool as_json = false) const;
  // Member names of an object in creation order; 0 for anything else.
  int member_names(GbkView path, std::vector<GbkString>& names) const;
  int array_length(GbkView path) const;
  // An independent copy of the value as JSON would carry it, with the root name "da".
  JsonDocument get_document(GbkView path) const;
  // Makes the path an array when it is not one, then appends (or with `at_front` prepends) the
  // value: a text as it is, or with `as_json` the parsed literal (empty: nothing is added).
  bool array_add(GbkView path, GbkView value, bool as_json = false, bool at_front = false);
  JsonDocument get_element_document(GbkView path, int index) const;
  // With `as_json` the element's JSON; else the element when it is a string, else empty.
  GbkString get_element_text(GbkView path, int index, bool as_json = false) const;
  bool set_element(GbkView path, int index, GbkView value, bool as_json = false);
  // Removes one element as splice(index, 1) does: a negative index counts from the end.
  bool remove_element(GbkView path, int index);
  bool remove(GbkView path);
  bool set_number(GbkView path, double value);
  // A number, a boolean as 1 or 0, a text that is a decimal number; else 0.
  double get_number(GbkView path) const;
  GbkString get_json(GbkView path) const;
  // The original handed out its script engine; this hands out the value holder that stands in for
  // it, shared with this document and its copies.
  std::shared_ptr<JsonValue> engine() const;
  // Every string, number and boolean member of the value in order, as texts, descending into
  // objects and arrays when `recursive`; returns the count.
  int leaf_values(GbkView path, std::vector<GbkString>& values, bool recursive = false) const;

 private:
  GbkString root_name_;
  std::shared_ptr<JsonValue> root_;
};

}  // namespace postern
