// Any bytes as a received server list: through the TCP frame receiver in chunks, through the
// HTTP unwrapping, and whatever unwraps through the parser. Every path must end in a document
// or a failure value, and the parse must keep its own invariants.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/operator_constants.h"
#include "serverlist/server_list.h"

namespace {

using namespace postern;

void check_parse(GbkView document, bool startup_state) {
  const ServerListResult result = parse_server_list(document, startup_state);
  std::size_t servers = 0;
  for (const ServerGroup& group : result.groups) {
    if (group.servers.empty()) std::abort();
    servers += group.servers.size();
    for (const ServerEntry& server : group.servers) {
      if (server.port < 0 || server.port > 65535 || server.port2 < 0 || server.port2 > 65535) {
        std::abort();
      }
    }
  }
  if (result.tree_list.size() != result.groups.size() + servers) std::abort();
  for (const TreeRecord& record : result.tree_list) {
    if (record.group_index >= result.groups.size()) std::abort();
  }
  if (!result.settings && !result.upgrade_list.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);

  // The first byte picks the chunk size, so frames are cut at every kind of place.
  if (size > 0) {
    const std::size_t chunk = std::size_t{data[0]} + 1;
    ListFrameAccumulator accumulator;
    const ByteView rest = input.subspan(1);
    for (std::size_t at = 0; at < rest.size(); at += chunk) {
      auto event = accumulator.on_list_bytes(rest.subspan(at, std::min(chunk, rest.size() - at)));
      if (event.status == ListFrameAccumulator::Status::document && event.document.empty()) {
        std::abort();
      }
    }
  }

  // Half the inputs are framed as the list server frames them, so the body gets deciphered.
  if (size > 0 && (data[0] & 1) != 0) {
    ListFrameAccumulator accumulator;
    auto event = accumulator.on_list_bytes(build_list_frame(input));
    if (event.status == ListFrameAccumulator::Status::waiting) std::abort();
    if (event.status == ListFrameAccumulator::Status::document) check_parse(event.document, true);
  }

  const UnwrapResult unwrapped = unwrap_document(input);
  if (unwrapped.ok() == unwrapped.document.empty()) std::abort();
  if (unwrapped.ok()) check_parse(unwrapped.document, (size & 1) != 0);

  // The parser also sees every input directly: it takes any text.
  check_parse(GbkView(reinterpret_cast<const char*>(data), size), (size & 2) != 0);
  return 0;
}
