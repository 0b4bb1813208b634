#pragma once
// The launcher's own JSON reader: a tree held in our memory and read by path, needing no script
// engine. It reads aria2's JSON-RPC replies, and `files.json` and the real-name reply when the
// JSON document cannot parse them. It is lenient the way the peers that write these texts expect
// (single-quoted strings, trailing commas, anything after the root value ignored).
//
// Texts inside the tree are UTF-16 and kept as written: strings and member names keep their
// escape sequences, numbers keep their source text. Paths, names and results are GBK.
//
// Paths: "." ends a name step, "[" starts an index that "]" ends ("list[2].name"); a backslash
// makes a following ".", "[", "]" or backslash part of the name. Empty name steps are skipped, an
// empty index is -1 (no node). An index on an object takes the member at that position.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/bytes.h"

namespace postern {

// Results of JsonTree::parse and JsonTree::parse_into.
inline constexpr int kJsonTreeOk = 0;
inline constexpr int kJsonTreeOutOfMemory = -3;
inline constexpr int kJsonTreeNameNotString = -4;
inline constexpr int kJsonTreeSyntaxError = -6;

// Parse option bit: a member name may be any token, not only a quoted string.
inline constexpr int kJsonTreeAnyTokenAsName = 1 << 1;

enum class JsonTreeKind : std::uint8_t { kNull, kBoolean, kNumber, kString, kArray, kObject };

struct JsonTreeNode;  // one node of a tree, private to json_tree.cpp

// The hash the member index buckets names by: h = h * 31 + b over the bytes of the UTF-16
// (little-endian) name from its last byte to its first, wrapping at 32 bits.
std::uint32_t json_tree_name_hash(std::u16string_view name);

// A handle on one node of someone else's tree; it frees nothing and is valid until that tree is
// cleared, parsed again or destroyed. A handle without node reads as the empty text and 0.
class JsonNode {
 public:
  JsonNode() = default;
  explicit JsonNode(const JsonTreeNode* node) : node_(node) {}

  // The member `name` (the whole name, exactly as written) of the object at `path`.
  JsonNode get_member_node(GbkView path, GbkView name) const;
  // Strings with their escapes decoded (\uXXXX only with `decode_unicode`), numbers as written,
  // booleans as "true" or "false"; anything else, or no node, is the empty text.
  GbkString get_text(GbkView path = {}, bool decode_unicode = false) const;
  // Numbers and the leading decimal integer of strings (saturated to 32 bits), booleans 1 or 0,
  // anything else 0.
  std::int32_t get_int(GbkView path = {}) const;

  bool has_node() const { return node_ != nullptr; }
  // kNull also when there is no node.
  JsonTreeKind kind() const;
  // Elements of an array or members of an object, else 0.
  std::size_t size() const;
  // Room in the element or member list (grows from 8 to 2 * count + 1 when full).
  std::size_t list_capacity() const;
  // Buckets of an object's name index (11 at first, then 2 * buckets + 1 when the members reach
  // three quarters of them); 0 for an object without members or any other node.
  std::size_t index_bucket_count() const;

 private:
  const JsonTreeNode* node_ = nullptr;
};

// Owns one tree (or none). Not copyable: the tree has one owner, and handles point into it.
class JsonTree {
 public:
  JsonTree();
  ~JsonTree();
  JsonTree(JsonTree&&) noexcept;
  JsonTree& operator=(JsonTree&&) noexcept;
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;

  JsonNode get_member_node(GbkView path, GbkView name) const;
  GbkString get_text(GbkView path = {}, bool decode_unicode = false) const;
  std::int32_t get_int(GbkView path = {}) const;

  // Replaces the tree by a new root, an empty object until `text` is parsed into it; without a
  // text that is all (true). On failure the root is left an empty object; `error_position` is
  // the byte offset, in the text as UTF-16, of the token at fault (the end for a missing one).
  bool parse(std::optional<GbkView> text = std::nullopt, int options = 0, int* error_code = nullptr,
             std::size_t* error_position = nullptr);
  void clear();
  // Like parse, but keeps the root node itself (so handles on the root stay valid) and only
  // replaces what it holds.
  bool parse_into(GbkView text, int options = 0, int* error_code = nullptr,
                  std::size_t* error_position = nullptr);

  // The root, or a handle without node when there is none.
  JsonNode root() const;

 private:
  struct Storage;
  int fill(GbkView text, int options, std::size_t& error_position);

  std::unique_ptr<Storage> storage_;
};

}  // namespace postern
