// Any bytes as header blocks, cookie texts and URLs: the helpers of the HTTP operations must
// neither crash nor break their own rules.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Splits merged cookie text at each "; " into views: "a=1; b=2" gives "a=1" and "b=2", and an
// empty text gives one empty item.
std::vector<std::string_view> items(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t at = text.find("; ", start);
    // When no separator is left, a length of npos makes substr take the rest of the text.
    out.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace postern;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // A NUL splits the input into two texts for the operations that take two.
  const std::size_t split = input.find('\0');
  // Without a NUL, find gives npos, so first is the whole input and second is empty.
  const std::string first = input.substr(0, split);
  const std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);

  const std::string normalized = normalize_headers(input);
  // Normalizing must be idempotent: a second pass changes nothing.
  check(normalize_headers(normalized) == normalized);
  check(!normalized.ends_with("\r\n"));

  const std::string cookies = extract_set_cookies(input);
  check(cookies.find('\n') == std::string::npos);

  const std::string merged = merge_cookies(first, second);
  if (!merged.empty()) {
    std::vector<std::string_view> parts = items(merged);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      check(!parts[i].ends_with("=deleted"));
      // No two cookie items in the merged text may be equal; each item is compared with every
      // earlier one.
      for (std::size_t k = 0; k < i; ++k) check(parts[i] != parts[k]);
    }
  }

  const int port = url_port(input);
  check(port > 0 && port <= 65535);
  check(!url_path(input).empty());
  const std::string host = url_host(input);
  check(host.find('/') == std::string::npos && host.find(':') == std::string::npos);

  const std::string name = header_name(first);
  const std::string value = header_value(first);
  // The lookup has to agree with header_value only for a named, single-line text.
  if (!name.empty() && first.find("\n") == std::string::npos) {
    check(header_lookup(first, name) == value);
  }
  // The result is ignored; the call must only finish without a crash.
  header_lookup(second, first);
  return 0;
}
