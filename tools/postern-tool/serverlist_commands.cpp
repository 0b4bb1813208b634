// postern-tool serverlist: make and inspect the server list documents that launchers fetch.
// Documents are GBK text, as the launcher reads them; the files are taken and written as bytes.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text_codecs.h"
#include "commands.h"
#include "json_text.h"
#include "serverlist/server_list.h"

namespace postern::tool {
namespace {

// One usage text serves every argument-count error in the four subcommands.
constexpr const char* kUsage =
    "usage: postern-tool serverlist wrap [--plain] DOCUMENT OUTPUT\n"
    "       postern-tool serverlist unwrap INPUT OUTPUT\n"
    "       postern-tool serverlist show [--chosen] INPUT\n"
    "       postern-tool serverlist frame DOCUMENT OUTPUT\n"
    "OUTPUT may be - for standard output.\n";

// Reads a whole file as bytes and reports its own failures on stderr, so callers only need to
// return 1.
bool read_input(const std::string& name, Bytes& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "postern-tool: cannot read %s\n", name.c_str());
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  out = to_bytes(text.view());
  if (in.bad()) {
    std::fprintf(stderr, "postern-tool: cannot read %s\n", name.c_str());
    return false;
  }
  return true;
}

int write_output(const std::string& name, ByteView bytes) {
  // "-" sends the bytes to standard output, where success needs every byte written and the flush
  // to succeed. A stdout failure prints no message, unlike a file failure.
  if (name == "-") {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "postern-tool: cannot write %s\n", name.c_str());
    return 1;
  }
  return 0;
}

// What a launcher would make of the bytes: a TCP frame is taken apart as its receiver does,
// anything else is unwrapped as an HTTP reply is.
UnwrapResult unwrap_any(ByteView bytes) {
  // A frame is recognised only by its header prefix. Inputs shorter than the header, or starting
  // differently, take the HTTP-reply path.
  if (bytes.size() >= kListFrameHeader.size() &&
      to_string(bytes.first(kListFrameHeader.size())) == kListFrameHeader) {
    ListFrameAccumulator accumulator;
    // The whole input is fed to the accumulator in one call. A document status yields the document
    // and failed yields its failure. Any other status means the bytes ended before a complete
    // frame, which is reported as no_trailer.
    ListFrameAccumulator::Event event = accumulator.on_list_bytes(bytes);
    if (event.status == ListFrameAccumulator::Status::document) {
      return {ServerListFailure::none, std::move(event.document)};
    }
    if (event.status == ListFrameAccumulator::Status::failed) return {event.failure, {}};
    return {ServerListFailure::no_trailer, {}};
  }
  return unwrap_document(bytes);
}

// The result is filled only when this returns true; on false the failure text has already been
// printed.
bool read_document(const std::string& name, UnwrapResult& result) {
  Bytes input;
  if (!read_input(name, input)) return false;
  result = unwrap_any(input);
  if (!result.ok()) {
    std::fprintf(stderr, "postern-tool: %s is not a server list a launcher reads: %s\n",
                 name.c_str(), server_list_failure_text(result.failure));
    return false;
  }
  return true;
}

int wrap(const Args& args) {
  // --plain is recognised only as the first word, and then shifts the positional arguments by one.
  const bool plain = !args.empty() && args[0] == "--plain";
  const std::size_t first = plain ? 1 : 0;
  if (args.size() != first + 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Bytes document;
  if (!read_input(args[first], document)) return 1;
  // The limit applies to the document as given, before it is wrapped or marked.
  if (document.size() > kServerListMaxDocument) {
    std::fprintf(stderr, "postern-tool: %s is larger than the %zu bytes a launcher accepts\n",
                 args[first].c_str(), kServerListMaxDocument);
    return 1;
  }
  const GbkString out =
      plain ? mark_plain_document(to_string(document)) : wrap_document(to_string(document));
  return write_output(args[first + 1], as_bytes(out));
}

int unwrap(const Args& args) {
  if (args.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  UnwrapResult result;
  if (!read_document(args[0], result)) return 1;
  // Writes the inner document that unwrap_any recovered, whichever form the input had.
  return write_output(args[1], as_bytes(result.document));
}

int frame(const Args& args) {
  if (args.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Bytes document;
  if (!read_input(args[0], document)) return 1;
  if (document.size() > kServerListMaxDocument) {
    std::fprintf(stderr, "postern-tool: %s is larger than the %zu bytes a launcher accepts\n",
                 args[0].c_str(), kServerListMaxDocument);
    return 1;
  }
  // The frame's body is unwrapped on arrival, so a document that is not already a wrapped page
  // travels with the plain marker.
  Bytes body = unwrap_document(document).ok() ? document
                                              : to_bytes(mark_plain_document(to_string(document)));
  return write_output(args[1], build_list_frame(body));
}

// --- JSON output ---------------------------------------------------------------------------

void print_settings(const ServerListSettings& settings) {
  // The JSON is written by hand: text values pass through json_string for quoting, numbers are
  // printed with %d, and the trailing comma prepares for the keys that "show" prints next.
  std::printf("  \"settings\": {\n");
  std::printf("    %s: %s,\n", json_string(kSetupCustomerService).c_str(),
              json_string(settings.customer_service).c_str());
  std::printf("    %s: %d,\n", json_string(kSetupRefreshSpeed).c_str(), settings.refresh_seconds);
  std::printf("    %s: %d,\n", json_string(kSetupAutoRefresh).c_str(), settings.auto_refresh);
  std::printf("    %s: %s,\n", json_string(kSetupUseOwnKey).c_str(),
              json_string(settings.use_own_key).c_str());
  std::printf("    %s: %s,\n", json_string(kSetupItemSourceColour1).c_str(),
              json_string(settings.item_source_colour1).c_str());
  std::printf("    %s: %s,\n", json_string(kSetupItemSourceColour2).c_str(),
              json_string(settings.item_source_colour2).c_str());
  std::printf("    %s: %s\n", json_string(kSetupKey).c_str(), json_string(settings.key).c_str());
  std::printf("  },\n");
}

// The last server in a group gets no trailing comma, so the array stays valid JSON.
void print_server(const ServerEntry& server, bool last) {
  std::printf(
      "        {\"name\": %s, \"caption\": %s, \"address\": %s, \"port\": %d, \"address2\": %s, "
      "\"port2\": %d, \"extra\": %s, \"key_a\": %d, \"key_b\": %d}%s\n",
      json_string(server.name).c_str(), json_string(server.caption).c_str(),
      json_string(server.address).c_str(), server.port, json_string(server.address2).c_str(),
      server.port2, json_string(server.extra).c_str(), server.key_a, server.key_b, last ? "" : ",");
}

int show(const Args& args) {
  // --chosen is recognised only as the first word and makes the second argument of
  // parse_server_list false.
  const bool chosen = !args.empty() && args[0] == "--chosen";
  const std::size_t first = chosen ? 1 : 0;
  if (args.size() != first + 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  UnwrapResult document;
  if (!read_document(args[first], document)) return 1;
  const ServerListResult result = parse_server_list(document.document, !chosen);

  std::printf("{\n");
  // No settings: the document does not hold exactly one [Setup], and a launcher keeps the
  // settings of the list before.
  if (result.settings) {
    print_settings(*result.settings);
  } else {
    std::printf("  \"settings\": null,\n");
  }
  std::printf("  \"upgrade\": [");
  // A comma goes before every entry but the first. The closing line below puts "]" on a line of
  // its own only when there were entries, so an empty list prints [].
  for (std::size_t i = 0; i < result.upgrade_list.size(); ++i) {
    const UpgradeEntry& entry = result.upgrade_list[i];
    std::printf("%s\n    {\"kind\": %d, \"folder\": %s, \"file\": %s, \"md5\": %s, \"url\": %s}",
                i == 0 ? "" : ",", upgrade_kind_number(entry.kind),
                json_string(entry.folder).c_str(), json_string(entry.file).c_str(),
                json_string(entry.md5).c_str(), json_string(entry.url).c_str());
  }
  std::printf("%s],\n", result.upgrade_list.empty() ? "" : "\n  ");
  std::printf("  \"groups\": [");
  // Groups follow the same comma and bracket pattern, with each group's servers printed in order
  // and the last one flagged.
  for (std::size_t i = 0; i < result.groups.size(); ++i) {
    const ServerGroup& group = result.groups[i];
    std::printf("%s\n    {\n      \"name\": %s,\n      \"flag\": %d,\n      \"expanded\": %s,\n",
                i == 0 ? "" : ",", json_string(group.name).c_str(), group.flag,
                group.expanded ? "true" : "false");
    std::printf("      \"servers\": [\n");
    for (std::size_t s = 0; s < group.servers.size(); ++s) {
      print_server(group.servers[s], s + 1 == group.servers.size());
    }
    std::printf("      ]\n    }");
  }
  std::printf("%s]\n}\n", result.groups.empty() ? "" : "\n  ");
  // Everything went to stdout through printf, so a failed final flush is the only failure
  // reported, as exit code 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int serverlist_command(const Args& args) {
  // rest is built once for all subcommands. With no words at all it is empty and control falls
  // through to usage.
  const Args rest = args.empty() ? Args{} : Args(args.begin() + 1, args.end());
  if (!args.empty() && args[0] == "wrap") return wrap(rest);
  if (!args.empty() && args[0] == "unwrap") return unwrap(rest);
  if (!args.empty() && args[0] == "show") return show(rest);
  if (!args.empty() && args[0] == "frame") return frame(rest);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace postern::tool
