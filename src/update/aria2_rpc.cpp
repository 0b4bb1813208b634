/*
 * Builds the command line, configuration text and JSON-RPC requests for a private aria2, and reads
 * its replies. Each request is put together by `request`, whose params begin with "token:" plus
 * the secret, and every text in it is first made ASCII so that `widen` holds. The secret goes only
 * into the configuration text; the arguments point at that file through --conf-path. Every reply
 * first passes `read_reply`, which refuses long, unparseable, non-object and error replies. Only
 * then is the gid or the status taken from its "result" member.
 */
#include "update/aria2_rpc.h"

#include <array>
#include <random>

#include "base/text_codecs.h"
#include "data/json_document.h"
#include "data/json_tree.h"
#include "update/lengths.h"

namespace postern {
namespace {

// Every text put into a request is ASCII (the address is escaped first), so widening each byte
// is its UTF-16 form.
std::u16string widen(std::string_view ascii) {
  return {ascii.begin(), ascii.end()};
}

JsonValue text(std::string_view ascii) {
  return JsonValue::make_string(widen(ascii));
}

std::string escape_outside_ascii(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, space, DEL and every byte above 0x7F become %XX in upper-case hex: a space
    // gives "%20", the byte 0xE4 gives "%E4". An existing "%" passes unchanged, so an already
    // escaped address is not escaped twice.
    if (byte <= 0x20 || byte >= 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// The envelope shared by every request: version "2.0", id always 1, the method, and the params as
// given. The result is the document's JSON text.
std::string request(std::string_view method, JsonValue params) {
  JsonValue call = JsonValue::make_object();
  call.set_member(u"jsonrpc", text("2.0"));
  call.set_member(u"id", JsonValue::make_number(1));
  call.set_member(u"method", text(method));
  call.set_member(u"params", std::move(params));
  JsonDocument document;
  *document.engine() = std::move(call);
  return document.to_json();  // ASCII, so the same bytes in GBK and UTF-8
}

// aria2 checks the secret through this first parameter of each call.
std::string token(std::string_view secret) {
  return "token:" + std::string(secret);
}

// Returns true for an empty text, so callers that need content must check emptiness themselves, as
// `parse_aria2_add_reply` does.
bool is_hex(std::string_view text) {
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

// The reply as a tree, or nothing when it is too long, does not parse or is an error reply.
std::optional<JsonTree> read_reply(std::string_view reply) {
  // The size is checked before anything is parsed, so an overlong reply costs no parse.
  if (reply.size() > kAria2ReplyLimit) return std::nullopt;
  JsonTree tree;
  // The tree parses GBK text, so the UTF-8 reply is converted first.
  if (!tree.parse(utf8_to_gbk(Utf8View(reply)))) return std::nullopt;
  const JsonNode root = tree.root();
  // An "error" member makes the whole reply count as none, so callers never see aria2's error
  // object.
  if (root.kind() != JsonTreeKind::kObject || tree.get_member_node({}, "error").has_node()) {
    return std::nullopt;
  }
  return tree;
}

}  // namespace

std::vector<std::string> aria2_arguments(const Aria2Launch& launch) {
  std::vector<std::string> arguments = {
      "--conf-path=" + launch.config_file.string(),
      "--check-certificate=true",
      "--disable-ipv6=true",
      "--enable-rpc=true",
      "--rpc-listen-all=false",
      "--rpc-listen-port=" + std::to_string(launch.port),
      "--stop-with-process=" + std::to_string(launch.launcher_pid),
      "--dir=" + launch.folder.string(),
      "--continue=true",
      "--max-tries=0",
      "--max-connection-per-server=15",
      "--min-split-size=5M",
      "--split=10",
      "--max-concurrent-downloads=5",
      "--file-allocation=falloc",
      "--follow-torrent=false",
      "--follow-metalink=false",
      // The name is the launcher's to choose: never another name beside it.
      "--auto-file-renaming=false",
      "--quiet=true",
  };
  // An empty `ca_file` adds no --ca-certificate option.
  if (!launch.ca_file.empty()) arguments.push_back("--ca-certificate=" + launch.ca_file);
  return arguments;
}

std::string aria2_config_text(std::string_view secret) {
  return "rpc-secret=" + std::string(secret) + "\n";
}

std::string draw_aria2_secret() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device source;
  std::string secret;
  // Four random 32-bit words, eight hex digits each with the low nibble first, give 32 lowercase
  // characters. For example, the word 0x1234ABCD adds "dcba4321".
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = source();
    for (int k = 0; k < 8; ++k) {
      secret += kHex[word & 0xF];
      word >>= 4;
    }
  }
  return secret;
}

std::string aria2_add_request(std::string_view secret, std::string_view url,
                              std::string_view out_name) {
  JsonValue uris = JsonValue::make_array();
  // The address and the output name are escaped so that only ASCII reaches `text`.
  uris.elements().push_back(text(escape_outside_ascii(url)));
  JsonValue options = JsonValue::make_object();
  options.set_member(u"out", text(escape_outside_ascii(out_name)));
  JsonValue params = JsonValue::make_array();
  params.elements().push_back(text(token(secret)));
  params.elements().push_back(std::move(uris));
  params.elements().push_back(std::move(options));
  return request("aria2.addUri", std::move(params));
}

std::string aria2_status_request(std::string_view secret, std::string_view gid) {
  JsonValue keys = JsonValue::make_array();
  for (std::string_view key :
       {"status", "totalLength", "completedLength", "downloadSpeed", "errorCode"}) {
    keys.elements().push_back(text(key));
  }
  JsonValue params = JsonValue::make_array();
  params.elements().push_back(text(token(secret)));
  // The gid is escaped like the other texts, although `parse_aria2_add_reply` accepts only hex
  // gids.
  params.elements().push_back(text(escape_outside_ascii(gid)));
  params.elements().push_back(std::move(keys));
  return request("aria2.tellStatus", std::move(params));
}

std::string aria2_version_request(std::string_view secret) {
  JsonValue params = JsonValue::make_array();
  params.elements().push_back(text(token(secret)));
  return request("aria2.getVersion", std::move(params));
}

std::optional<std::string> parse_aria2_add_reply(std::string_view reply) {
  const std::optional<JsonTree> tree = read_reply(reply);
  if (!tree) return std::nullopt;
  const JsonNode result = tree->get_member_node({}, "result");
  if (result.kind() != JsonTreeKind::kString) return std::nullopt;
  std::string gid = result.get_text();
  // A gid is accepted only when it has 1 to 64 hex characters; anything else reads as no gid.
  if (gid.empty() || gid.size() > 64 || !is_hex(gid)) return std::nullopt;
  return gid;
}

std::optional<Aria2Status> parse_aria2_status(std::string_view reply) {
  const std::optional<JsonTree> tree = read_reply(reply);
  if (!tree) return std::nullopt;
  const JsonNode result = tree->get_member_node({}, "result");
  if (result.kind() != JsonTreeKind::kObject) return std::nullopt;

  auto member_text = [&](std::string_view name) -> std::optional<std::string> {
    // Members are looked up under "result"; a member that is missing or is not a string reads as
    // none.
    const JsonNode node = tree->get_member_node("result", name);
    if (node.kind() != JsonTreeKind::kString) return std::nullopt;
    return node.get_text();
  };
  Aria2Status status;
  const auto state = member_text("status");
  // The status must be present and non-empty. Both lengths must be present and accepted by
  // `parse_length`, otherwise the whole status is none.
  if (!state || state->empty()) return std::nullopt;
  status.status = *state;
  const auto total = member_text("totalLength");
  const auto completed = member_text("completedLength");
  if (!total || !completed) return std::nullopt;
  const auto total_length = parse_length(*total);
  const auto completed_length = parse_length(*completed);
  if (!total_length || !completed_length) return std::nullopt;
  status.total_length = *total_length;
  status.completed_length = *completed_length;
  // Only shown; a missing or odd speed reads 0.
  if (const auto speed = member_text("downloadSpeed")) {
    status.download_speed = parse_length(*speed).value_or(0);
  }
  // A missing errorCode becomes an empty string, and `aria2_download` puts this text into its
  // failure detail.
  status.error_code = member_text("errorCode").value_or(std::string());
  return status;
}

}  // namespace postern
