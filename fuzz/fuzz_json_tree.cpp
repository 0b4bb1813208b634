// Any bytes as a JSON text: the tree must give 0, -4 or -6 with a position inside the text, read
// back the same through parse and parse_into, and answer any path without failing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/json_tree.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Reads everything a path can reach from the root and the first few members.
std::string read_all(const postern::JsonTree& tree, const std::string& path) {
  std::string seen = tree.get_text(path) + '|' + tree.get_text(path, true) + '|' +
                     std::to_string(tree.get_int(path)) + '|';
  const postern::JsonNode member = tree.get_member_node(path, path);
  seen += member.get_text() + '|' + std::to_string(member.get_int()) + '|';
  const postern::JsonNode root = tree.root();
  for (std::size_t i = 0; i < root.size() && i < 16; ++i) {
    const std::string index = "[" + std::to_string(i) + "]";
    seen += tree.get_text(index, true) + '|' + std::to_string(tree.get_int(index)) + '|' +
            tree.get_text(index + path) + '|';
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace postern;
  if (size == 0) return 0;
  // The first byte chooses the options; the last few bytes double as a path.
  const int options = data[0] & 3;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = text.substr(text.size() - std::min<std::size_t>(text.size(), 12));

  JsonTree tree;
  int code = 99;
  std::size_t position = 0;
  const bool ok = tree.parse(text, options, &code, &position);
  check(ok == (code == kJsonTreeOk));
  check(code == kJsonTreeOk || code == kJsonTreeNameNotString || code == kJsonTreeSyntaxError);
  check(position <= 2 * text.size());
  check(code != kJsonTreeNameNotString || (options & kJsonTreeAnyTokenAsName) == 0);
  const std::string first = read_all(tree, path);

  JsonTree again;
  int code_again = 99;
  std::size_t position_again = 0;
  again.parse_into("[1,{\"a\":2}]");
  again.parse_into(text, options, &code_again, &position_again);
  check(code_again == code && position_again == position);
  check(read_all(again, path) == first);

  tree.clear();
  check(tree.get_text(path).empty() && tree.get_int(path) == 0);
  return 0;
}
