// Any bytes as the header lines of a transfer (interim responses, redirects, trailers, lines without
// their CR, a missing status line), handed over one line at a time as libcurl does: the header
// block must always be the last response's status line and header lines up to its empty line,
// and what the operations read from it (the WinHTTP message, the request object's headers,
// cookies, Location and Content-Length) must come from that block.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace {

using namespace postern;

void check(bool condition) {
  if (!condition) std::abort();
}

bool ends_block(const std::string& block) {
  return block == "\r\n" || block.ends_with("\r\n\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ResponseHead head;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\n', start);
    end = end == std::string_view::npos ? input.size() : end + 1;
    const std::string_view line = input.substr(start, end - start);
    start = end;

    const bool was_complete = head.complete;
    const std::string before = head.block;
    const ResponseLine kind = add_response_line(head, line);
    switch (kind) {
      case ResponseLine::started:
        check(line.starts_with("HTTP/") && !head.complete);
        check(head.block == head.status_line + "\r\n");
        break;
      case ResponseLine::ignored:
        check(was_complete && head.block == before);
        break;
      case ResponseLine::ended:
        check(!was_complete && head.complete);
        break;
      case ResponseLine::added:
        check(!was_complete && !head.complete);
        break;
    }
    check(head.complete == ends_block(head.block));
    check(head.block.ends_with("\r\n"));
    check(head.status_line.find('\n') == std::string::npos && !head.status_line.ends_with('\r'));
  }

  const std::string& block = head.block;
  if (head.any_response) {
    check(head.status_line.starts_with("HTTP/") && block.starts_with(head.status_line + "\r\n"));
    const GbkString message = status_message(head.status_line);
    check(head.status_line.ends_with(message) && message.size() < head.status_line.size());
    const GbkString rest = headers_without_status(block);
    check(head.status_line + "\r\n" + rest == block);
  } else {
    check(head.status_line.empty());
  }
  check(extract_set_cookies(block).find('\n') == std::string::npos);
  const GbkString normalized = normalize_headers(block);
  check(normalize_headers(normalized) == normalized);
  header_lookup(block, "Location");
  header_lookup(block, "Content-Length");
  return 0;
}
