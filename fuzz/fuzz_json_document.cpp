// Any text as a JSON document and any first line as a path: no crash, no hang, and the document's
// own output must read back to the same output.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_codecs.h"
#include "data/json_document.h"

namespace {

using postern::JsonValue;

constexpr char16_t kMarker = 0x2400;

// The backslash marker is handed out as a bare backslash, which by design does not read back.
bool holds_marker(const JsonValue& value) {
  if (value.text().find(kMarker) != std::u16string::npos) return true;
  for (const JsonValue& element : value.elements()) {
    if (holds_marker(element)) return true;
  }
  for (const postern::JsonMember& member : value.members()) {
    if (member.name.find(kMarker) != std::u16string::npos || holds_marker(member.value)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace postern;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const GbkView path = newline == std::string_view::npos ? GbkView() : input.substr(0, newline);
  const GbkView text = newline == std::string_view::npos ? input : input.substr(newline + 1);
  const int index = size > 0 ? static_cast<int>(static_cast<std::int8_t>(data[0])) : 0;

  JsonDocument doc;
  const bool parsed = doc.parse(text);
  const GbkString json = doc.to_json();
  if (parsed && !holds_marker(*doc.engine())) {
    JsonDocument again;
    if (!again.parse(json) || again.to_json() != json) std::abort();
  }

  // Readers on whatever the text made, along the fuzzed path.
  std::vector<GbkString> list;
  GbkString resolved(path);
  doc.resolve_path(resolved);
  doc.exists(path);
  doc.type_of(path);
  doc.get_text(path);
  doc.get_number(path);
  doc.member_names(path, list);
  doc.leaf_values(path, list, true);
  doc.array_length(path);
  doc.get_element_text(path, index, true);
  doc.get_element_document(path, index).to_json();
  if (doc.get_document(path).to_json() != doc.get_json(path)) std::abort();

  // Writers: a stored text reads back unchanged when GBK can carry it.
  JsonDocument copy = doc.get_document("");
  GbkString value(text.substr(0, 64));
  if (copy.set_text(path, value) && copy.type_of(path) == kJsonTypeString &&
      value.find('\0') == GbkString::npos && utf16_to_gbk(gbk_to_utf16(value)) == value &&
      copy.get_text(path) != value) {
    std::abort();
  }
  copy.set_text(path, text, true);
  copy.array_add(path, text, true, index < 0);
  copy.array_add(path, value, false, false);
  copy.set_element(path, index, text, true);
  copy.get_element_text(path, index);
  copy.remove_element(path, index);
  copy.set_number(path, static_cast<double>(index) / 3);
  copy.remove(path);
  copy.to_json();
  return 0;
}
