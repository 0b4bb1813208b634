// A server-list document written by a small program (list_program.h), so that the documents reach
// the limits of the parse (servers, groups, tree lines) and the document cap, delivered the ways a
// list arrives: as it is, plainly marked, as a wrapped page, or as a TCP frame in chunks. Whatever
// is delivered must come out unchanged or be refused for its size, and the parse must keep its
// limits and count every server line that the program wrote, unless it says it left some out.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "list_program.h"
#include "serverlist/server_list.h"

namespace {

using namespace postern;

void check(bool condition) {
  if (!condition) std::abort();
}

// Documents near the 64 MiB cap are delivered and compared whole, but parsed only up to this
// size: a parse is linear, yet at the cap it costs a minute in the instrumented debug build,
// which would leave the fuzzer no time for anything else. The limits of the parse are reached
// far below it (ten thousand servers take about 400 KB).
constexpr std::size_t kParseBudget = std::size_t{8} << 20;

void check_parse(GbkView document, bool startup_state, std::size_t valid_servers) {
  if (document.size() > kParseBudget) return;
  const ServerListResult result = parse_server_list(document, startup_state);
  std::size_t servers = 0;
  for (const ServerGroup& group : result.groups) {
    check(!group.servers.empty());
    servers += group.servers.size();
    for (const ServerEntry& server : group.servers) {
      check(server.port >= 0 && server.port <= 65535 && server.port2 >= 0 &&
            server.port2 <= 65535);
    }
  }
  check(servers <= kServerListMaxServers);
  check(result.groups.size() <= kServerListMaxGroups);
  check(result.tree_list.size() == result.groups.size() + servers);
  check(result.tree_list.size() <= kServerListMaxTreeRecords);
  for (const TreeRecord& record : result.tree_list) {
    check(record.group_index < result.groups.size());
  }
  if (valid_servers > kServerListMaxServers) check(result.truncated);
  if (!result.truncated) check(servers >= valid_servers);
  check(result.settings || result.upgrade_list.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int delivery = input.ConsumeIntegralInRange(0, 3);
  const bool startup_state = input.ConsumeBool();
  const std::size_t chunk = std::size_t{1} << input.ConsumeIntegralInRange(0, 20);
  fuzz::ListProgramOutput built = fuzz::ListProgram(input).run();
  const std::string& document = built.document;

  switch (delivery) {
    case 0:
      check_parse(document, startup_state, built.valid_servers);
      return 0;
    case 1: {
      const GbkString page = mark_plain_document(document);
      const UnwrapResult unwrapped = unwrap_document(as_bytes(page));
      if (page.size() > kServerListMaxDocument) {
        check(unwrapped.failure == ServerListFailure::too_large);
        return 0;
      }
      check(unwrapped.ok() && unwrapped.document == page);
      check_parse(unwrapped.document, startup_state, built.valid_servers);
      return 0;
    }
    default:
      break;
  }

  const GbkString page = wrap_document(document);
  UnwrapResult unwrapped;
  if (delivery == 2) {
    unwrapped = unwrap_document(as_bytes(page));
  } else {
    // The frame in chunks of one size; its last chunk, and only that, completes it.
    const Bytes frame = build_list_frame(as_bytes(page));
    check(frame.size() <= kServerListMaxFrame);
    ListFrameAccumulator accumulator;
    for (std::size_t at = 0; at < frame.size(); at += chunk) {
      const std::size_t length = std::min(chunk, frame.size() - at);
      auto event = accumulator.on_list_bytes(ByteView(frame).subspan(at, length));
      const bool last = at + length == frame.size();
      check(last == (event.status != ListFrameAccumulator::Status::waiting));
      if (last) unwrapped = {event.failure, std::move(event.document)};
    }
    check(accumulator.buffered() == 0);
  }
  if (document.empty()) {
    check(unwrapped.failure == ServerListFailure::bad_container);
  } else if (document.size() > kServerListMaxDocument) {
    check(unwrapped.failure == ServerListFailure::too_large);
  } else {
    check(unwrapped.ok() && unwrapped.document == document);
    check_parse(unwrapped.document, startup_state, built.valid_servers);
  }
  return 0;
}
