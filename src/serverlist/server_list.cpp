/*
 * Turns received bytes into a server list document, and the document into settings, upgrade
 * entries, server groups and a tree list. Bytes take one of two paths. `unwrap_document` takes a
 * page or plain document: it checks the plain marker, or decodes the hexadecimal text between the
 * start and end markers and unpacks that container. `ListFrameAccumulator` collects TCP chunks
 * until the trailer arrives, deciphers the body with rc4, unpacks it and passes the result through
 * `unwrap_document` again. `parse_server_list` normalises line ends and then runs its readers in a
 * fixed order, since `read_expand` needs the groups that `read_servers` built. The wrap, mark,
 * frame and scramble functions produce the same formats for the sending side.
 */
#include "serverlist/server_list.h"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <unordered_map>

#include "base/container.h"
#include "base/ini_reader.h"
#include "base/numbers.h"
#include "base/operator_constants.h"
#include "base/rc4.h"

namespace postern {
namespace {

// The header is a little-endian 32-bit magic at offset 0 and the claimed document size at offset
// 4, so eight bytes must be present before either is read.
constexpr std::size_t kContainerHeader = 8;

// Offset of `needle` in `haystack` at or after `from`, or npos. Pages run to tens of megabytes,
// so the search must not degrade with the marker's length.
std::size_t find_bytes(ByteView haystack, ByteView needle, std::size_t from = 0) {
  // An empty needle would match at once under std::search, so it is refused here. A `from` equal
  // to the size is allowed and simply finds nothing.
  if (needle.empty() || from > haystack.size()) return GbkView::npos;
  auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(),
                        std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
  return it == haystack.end() ? GbkView::npos : static_cast<std::size_t>(it - haystack.begin());
}

// Accepts either case, so 'b' and 'B' both give 11. Any other byte gives -1, which the caller
// reports as bad hex.
int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Little-endian: the bytes 01 02 03 04 read as 0x04030201. The caller must ensure that `at + 4` is
// within the view.
std::uint32_t read_u32(ByteView bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The container's document, refusing a claim over the cap before anything is inflated.
UnwrapResult unpack_document_container(ByteView container) {
  if (container.size() < kContainerHeader || read_u32(container, 0) != kContainerMagic) {
    return {ServerListFailure::bad_container, {}};
  }
  // The claimed size is compared with the cap before `unpack_container` inflates anything, so a
  // huge claim costs no memory.
  if (read_u32(container, 4) > kServerListMaxDocument) return {ServerListFailure::too_large, {}};
  Bytes plain = unpack_container(container);
  // A container that unpacks to nothing counts as a failure, so success never carries an empty
  // document.
  if (plain.empty()) return {ServerListFailure::bad_container, {}};
  return {ServerListFailure::none, to_string(plain)};
}

// Characters are compared as unsigned bytes, so tails with bytes above 0x7F match their raw
// values.
bool ends_with(ByteView bytes, std::string_view tail) {
  return bytes.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(),
                    bytes.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool starts_with(ByteView bytes, std::string_view head) {
  return bytes.size() >= head.size() &&
         std::equal(head.begin(), head.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool is_line_end(char c) {
  return c == '\n' || c == '\r' || static_cast<unsigned char>(c) == 0xFF;
}

// The document with every 0xFF byte read as a line end. The document's rule turns LF, CR and
// 0xFF each into CR LF, so that every line reader below, which ends lines at CR or LF and skips
// empty ones, sees the same lines; this copy keeps the document's size where CR LF would double
// a document of line ends. 0xFF is neither a first nor a second byte of GBK, so no character
// boundary moves.
GbkString normalise_line_ends(GbkView text) {
  GbkString out(text);
  std::replace(out.begin(), out.end(), static_cast<char>(0xFF), '\n');
  return out;
}

GbkView trim_blanks(GbkView text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A port outside 0 to 65535 would wrap into another port if it were narrowed; it reads 0, which
// no connection reaches.
int port_field(GbkView text) {
  // A value of 70000 or -1 becomes 0 instead of wrapping to 4464 or 65535 when narrowed.
  const long long port = leading_integer(text);
  return port >= 0 && port <= 65535 ? static_cast<int>(port) : 0;
}

// Length of the character at `at`. The separators used here ("|", "=", ",", " ") are below 0x40
// or are "|" (0x7C), which GBK can carry as a second byte, so splits are GBK-aware.
std::size_t char_length(GbkView text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  // A lead byte from 0x81 to 0xFE followed by a trail byte from 0x40 to 0xFE, other than 0x7F, is
  // one character. A trail byte of 0x7C is therefore stepped over instead of splitting at "|". A
  // lead byte in the last position counts as one byte.
  if (c >= 0x81 && c <= 0xFE && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x40 && next <= 0xFE && next != 0x7F) return 2;
  }
  return 1;
}

// The first `parts.size()` pieces of `text` split at `separator`; returns how many pieces there
// are, counting no further than `parts.size() + 1`. Nothing is held per separator, so a line of
// millions of separators costs one pass and no memory.
std::size_t split_first(GbkView text, char separator, std::span<GbkView> parts) {
  // Example with two parts on "a|b|c": the first "|" gives "a" and a count of 1, the second gives
  // "b" and a count of 2, and the end returns 3. Text with no separator fills parts[0] with the
  // whole text and returns 1.
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); at += char_length(text, at)) {
    if (text[at] != separator) continue;
    if (count < parts.size()) parts[count] = text.substr(start, at - start);
    start = at + 1;
    // The count stops at `parts.size() + 1`, which is all any caller needs to tell "too many".
    if (++count > parts.size()) return count;
  }
  if (count < parts.size()) parts[count] = text.substr(start);
  return count + 1;
}

// Calls `visit` with every line, trimmed, that is neither empty nor a comment, until it returns
// false.
template <typename Visit>
void for_each_line(GbkView text, Visit visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_line_end(text[end])) ++end;
    // A line break at the very end produces no extra line, because `start` passes the size and the
    // loop ends.
    const GbkView line = trim_blanks(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (!visit(line)) return;
  }
}

void read_setup_and_upgrade(GbkView text, ServerListResult& result) {
  static const std::vector<GbkView> setup_keys = {
      kSetupCustomerService,   kSetupRefreshSpeed,      kSetupAutoRefresh, kSetupUseOwnKey,
      kSetupItemSourceColour1, kSetupItemSourceColour2, kSetupKey};
  // Only the listed keys are looked up, and each value below falls back to the default already in
  // the struct.
  const IniSection setup = read_ini_section(text, "Setup", &setup_keys);
  ServerListSettings settings;
  settings.customer_service = setup.text(kSetupCustomerService, settings.customer_service);
  settings.refresh_seconds = setup.integer(kSetupRefreshSpeed, settings.refresh_seconds);
  settings.auto_refresh = setup.integer(kSetupAutoRefresh, settings.auto_refresh);
  settings.use_own_key = setup.text(kSetupUseOwnKey, settings.use_own_key);
  settings.item_source_colour1 = setup.text(kSetupItemSourceColour1, settings.item_source_colour1);
  settings.item_source_colour2 = setup.text(kSetupItemSourceColour2, settings.item_source_colour2);
  settings.key = setup.text(kSetupKey, settings.key);
  result.settings = std::move(settings);

  std::vector<GbkString> numbers;
  // The keys run from "-1" to "49", 51 in all. Entries are gathered in this numeric order, not in
  // the order they appear in the document.
  for (int number = -1; number <= 49; ++number) numbers.push_back(std::to_string(number));
  // These views point into `numbers`, which must stay alive as long as `upgrade_keys` and
  // `upgrade` are used.
  const std::vector<GbkView> upgrade_keys(numbers.begin(), numbers.end());
  const IniSection upgrade = read_ini_section(text, "Upgrade", &upgrade_keys);
  for (const GbkString& number : numbers) {
    const GbkString* value = upgrade.find(number);
    if (!value || value->empty()) continue;
    // Five tokens are wanted; a sixth only tells that there are too many.
    std::array<GbkView, 6> tokens;
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= value->size() && count < tokens.size();) {
      if (at == value->size() || (*value)[at] == ' ') {
        if (at > start) tokens[count++] = GbkView(*value).substr(start, at - start);
        start = at + 1;
        ++at;
      } else {
        at += char_length(*value, at);
      }
    }
    // Values with fewer or more than five tokens are ignored without an error.
    if (count != 5) continue;
    UpgradeEntry entry;
    entry.kind = upgrade_kind_from_number(read_profile_integer(tokens[0]));
    entry.folder = GbkString(tokens[1]);
    // Only one trailing "\" or "/" is dropped, so "dir\\" keeps one backslash.
    if (gbk_ends_with_char(entry.folder, '\\') || gbk_ends_with_char(entry.folder, '/')) {
      entry.folder.pop_back();
    }
    entry.file = GbkString(tokens[2]);
    entry.md5 = GbkString(tokens[3]);
    entry.url = GbkString(tokens[4]);
    result.upgrade_list.push_back(std::move(entry));
  }
}

void read_servers(GbkView text, ServerListResult& result) {
  // Names point into `text`, which outlives the parse.
  std::unordered_map<GbkView, std::size_t> group_by_name;
  std::size_t servers = 0;
  for_each_line(text, [&](GbkView line) {
    std::array<GbkView, 2> sides;
    // A line with no "=" or with two of them, such as "a=b=c" where the count is 3, is skipped.
    if (split_first(line, '=', sides) != 2) return true;
    // Fields past the ninth are never read.
    std::array<GbkView, 9> fields;
    const std::size_t field_count = split_first(sides[1], '|', fields);
    // Fields 0 to 5 are required; a line with fewer is skipped.
    if (field_count < 6) return true;

    // Reaching the server cap ends the walk through the lines. The group cap below skips only that
    // line, so later servers of groups already known are still read.
    if (servers == kServerListMaxServers) {
      result.truncated = true;
      return false;
    }
    auto group = group_by_name.find(fields[0]);
    if (group == group_by_name.end()) {
      if (result.groups.size() == kServerListMaxGroups) {
        result.truncated = true;
        return true;
      }
      ServerGroup added;
      added.name = GbkString(fields[0]);
      // The flag comes from field 5 of the group's first line; later lines of the group do not
      // change it.
      added.flag = leading_int(fields[5]);
      result.groups.push_back(std::move(added));
      // The map's keys are views into `text`, which `parse_server_list` keeps alive until it
      // returns.
      group = group_by_name.emplace(fields[0], result.groups.size() - 1).first;
    }

    ServerEntry server;
    std::array<GbkView, 2> keys;
    // Colours are set only when the left side has exactly one comma. "3,7" gives 3 and 7; any
    // other form keeps -1 and -1.
    if (split_first(sides[0], ',', keys) == 2) {
      server.key_a = leading_int(keys[0]);
      server.key_b = leading_int(keys[1]);
    }
    server.name = GbkString(fields[1]);
    server.caption = GbkString(fields[2]);
    server.address = GbkString(fields[3]);
    server.port = port_field(fields[4]);
    if (field_count > 6) server.address2 = GbkString(fields[6]);
    if (field_count > 7) server.port2 = port_field(fields[7]);
    if (field_count > 8) server.extra = GbkString(fields[8]);
    result.groups[group->second].servers.push_back(std::move(server));
    ++servers;
    return true;
  });

  // With both caps in place, this stays within kServerListMaxTreeRecords.
  result.tree_list.reserve(result.groups.size() + servers);
  for (std::size_t index = 0; index < result.groups.size(); ++index) {
    const ServerGroup& group = result.groups[index];
    TreeRecord record;
    record.group = true;
    record.group_index = index;
    record.flag = group.flag;
    record.entry.name = group.name;
    record.entry.caption = GbkString(kGroupRecordMarker);
    result.tree_list.push_back(std::move(record));
    for (const ServerEntry& server : group.servers) {
      // Server records carry flag 0; only group records carry the group's flag.
      result.tree_list.push_back(TreeRecord{false, index, 0, server});
    }
  }
}

void read_expand(GbkView text, ServerListResult& result) {
  static constexpr std::string_view kExpand = "[expand]";
  const std::vector<std::size_t> found = gbk_find_all(text, kExpand, 2);
  // With no "[expand]", or with more than one, every group stays collapsed.
  if (found.size() != 1) return;
  // Whatever follows the one "[expand]" counts as the section, even when the name stood inside
  // a line: the section starts there.
  std::vector<GbkView> names;
  names.reserve(result.groups.size());
  for (const ServerGroup& group : result.groups) names.push_back(group.name);
  // Only group names are looked up, so other keys in the section are ignored.
  const IniSection expand = read_ini_keys(text.substr(found.front() + kExpand.size()), &names);
  for (ServerGroup& group : result.groups) {
    // Only the value 1 expands a group; a missing name or any other value reads as 0.
    group.expanded = expand.integer(group.name, 0) == 1;
  }
}

}  // namespace

const char* server_list_failure_text(ServerListFailure failure) {
  switch (failure) {
    case ServerListFailure::none:
      return "no failure";
    case ServerListFailure::too_large:
      return "larger than a server list may be";
    case ServerListFailure::no_header:
      return "the frame does not start with its header";
    case ServerListFailure::no_trailer:
      return "the frame ends before its trailer";
    case ServerListFailure::no_markers:
      return "neither the plain-document marker nor the start and end markers of a wrapped page";
    case ServerListFailure::bad_hex:
      return "the text between the markers is not hexadecimal";
    case ServerListFailure::bad_container:
      return "the content does not unpack into a document";
  }
  // Reached only for values outside the enumerators, because the switch returns for each named
  // one.
  return "unknown failure";
}

UnwrapResult unwrap_document(ByteView bytes) {
  // The page cap is checked before any search, so an oversized body is never scanned.
  if (bytes.size() > kServerListMaxPage) return {ServerListFailure::too_large, {}};
  if (find_bytes(bytes, server_list_plain_marker()) != GbkView::npos) {
    if (bytes.size() > kServerListMaxDocument) return {ServerListFailure::too_large, {}};
    // The whole input is returned, including any bytes around the marker, once it fits the
    // document cap.
    return {ServerListFailure::none, to_string(bytes)};
  }
  const Bytes start_marker = server_list_start_marker();
  const std::size_t start = find_bytes(bytes, start_marker);
  if (start == GbkView::npos) return {ServerListFailure::no_markers, {}};
  const std::size_t first = start + start_marker.size();
  // The end marker is searched for only after the start marker, so an end marker that comes
  // earlier does not count.
  const std::size_t end = find_bytes(bytes, server_list_end_marker(), first);
  if (end == GbkView::npos) return {ServerListFailure::no_markers, {}};

  const ByteView hex = bytes.subspan(first, end - first);
  // An odd length is refused before allocation. Each pair of digits becomes one byte, so "1F"
  // becomes 0x1F.
  if (hex.size() % 2 != 0) return {ServerListFailure::bad_hex, {}};
  Bytes container(hex.size() / 2);
  for (std::size_t i = 0; i < container.size(); ++i) {
    const int high = hex_digit(hex[2 * i]);
    const int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return {ServerListFailure::bad_hex, {}};
    container[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return unpack_document_container(container);
}

GbkString wrap_document(GbkView document) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const Bytes container = pack_container(as_bytes(document), 9);
  GbkString page = to_string(server_list_start_marker());
  page.reserve(page.size() + 2 * container.size() + 64);
  for (std::uint8_t byte : container) {
    page += kDigits[byte >> 4];
    page += kDigits[byte & 0x0F];
  }
  page += to_string(server_list_end_marker());
  page += '\n';
  return page;
}

GbkString mark_plain_document(GbkView document) {
  const Bytes marker = server_list_plain_marker();
  // A document that already carries the marker is returned as it is, so marking it twice adds no
  // second line.
  if (find_bytes(as_bytes(document), marker) != GbkView::npos) return GbkString(document);
  // The marker line starts with ";", which `for_each_line` skips, so the added line never reaches
  // the readers.
  GbkString out = ";";
  out += to_string(marker);
  out += "\r\n";
  out += document;
  return out;
}

Bytes build_list_frame(ByteView wrapped) {
  // `on_list_bytes` reverses these steps: rc4 with the same key, then unpack, then
  // `unwrap_document`.
  const Bytes body = rc4(server_list_frame_key(), pack_container(wrapped, 9));
  const ByteView header = as_bytes(kListFrameHeader);
  const ByteView trailer = as_bytes(kListFrameTrailer);
  Bytes frame(header.size() + body.size() + trailer.size());
  auto out = std::copy(header.begin(), header.end(), frame.begin());
  out = std::copy(body.begin(), body.end(), out);
  std::copy(trailer.begin(), trailer.end(), out);
  return frame;
}

Bytes scramble_request(ByteView path) {
  Bytes out(path.begin(), path.end());
  // Each byte is XORed with one key byte, so applying the call twice restores the path.
  for (auto& byte : out) byte ^= kListRequestKey;
  return out;
}

ListFrameAccumulator::Event ListFrameAccumulator::on_list_bytes(ByteView chunk) {
  if (discarding_) {
    // The rest of a frame that was refused for its size: only its last bytes are kept.
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    // Only as many bytes as the trailer are kept, so a discarded frame of any length uses a fixed
    // amount of memory.
    if (buffer_.size() > kListFrameTrailer.size()) {
      buffer_.erase(buffer_.begin(),
                    buffer_.end() - static_cast<std::ptrdiff_t>(kListFrameTrailer.size()));
    }
    if (ends_with(buffer_, kListFrameTrailer)) reset();
    return {};
  }
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  if (buffer_.size() > kServerListMaxFrame) {
    // If the overflowing chunk happens to end the frame, the state resets at once. Either way,
    // `too_large` is reported once for this frame.
    if (ends_with(buffer_, kListFrameTrailer)) {
      reset();
    } else {
      // Only the last bytes are kept, so a trailer split across chunks still ends the frame.
      buffer_.erase(buffer_.begin(),
                    buffer_.end() - static_cast<std::ptrdiff_t>(kListFrameTrailer.size()));
      discarding_ = true;
    }
    return {Status::failed, ServerListFailure::too_large, {}};
  }
  const std::size_t framing = kListFrameHeader.size() + kListFrameTrailer.size();
  // The frame ends the first time the received bytes end with the trailer. A buffer of just
  // "55AA55AA" is shorter than header plus trailer, so it keeps waiting.
  if (buffer_.size() < framing || !ends_with(buffer_, kListFrameTrailer)) return {};

  Event event;
  if (!starts_with(buffer_, kListFrameHeader)) {
    event = {Status::failed, ServerListFailure::no_header, {}};
  } else {
    const ByteView body =
        ByteView(buffer_).subspan(kListFrameHeader.size(), buffer_.size() - framing);
    const Bytes container = rc4(server_list_frame_key(), body);
    UnwrapResult unpacked = unpack_document_container(container);
    // The deciphered container must itself unpack to a page or plain document, so both layers are
    // checked.
    if (unpacked.ok()) unpacked = unwrap_document(as_bytes(unpacked.document));
    if (unpacked.ok()) {
      event = {Status::document, ServerListFailure::none, std::move(unpacked.document)};
    } else {
      event = {Status::failed, unpacked.failure, {}};
    }
  }
  reset();
  return event;
}

void ListFrameAccumulator::reset() {
  buffer_ = Bytes();
  discarding_ = false;
}

ServerListResult parse_server_list(GbkView document, bool startup_state) {
  ServerListResult result;
  // Every reader takes views into `text`, so this copy must outlive all of them.
  const GbkString text = normalise_line_ends(document);

  // Upgrade entries are read only under the same condition as the settings. Otherwise `settings`
  // stays empty and the upgrade list stays empty.
  if (gbk_find_all(text, "[setup]", 2).size() == 1) read_setup_and_upgrade(text, result);
  // This runs before `read_servers`, and `read_expand` runs after it, because `read_expand` looks
  // up the names of the groups that `read_servers` built.
  if (!startup_state) leave_out_self_update(result);
  read_servers(text, result);
  read_expand(text, result);
  return result;
}

void leave_out_self_update(ServerListResult& result) {
  auto self_update =
      std::find_if(result.upgrade_list.begin(), result.upgrade_list.end(),
                   [](const UpgradeEntry& entry) { return entry.kind == UpgradeKind::launcher; });
  // Only the first launcher entry is removed; any later ones stay.
  if (self_update != result.upgrade_list.end()) result.upgrade_list.erase(self_update);
}

void apply_server_list(ServerListResult result, ServerListState& state, UpgradeList& upgrade_list) {
  // The settings are replaced only when the document had them.
  if (result.settings) state.settings = std::move(*result.settings);
  // Earlier server-list entries are removed even when the new list is empty. Entries from other
  // sources stay, and the new ones are added after them.
  std::erase_if(upgrade_list, [](const UpgradeEntry& entry) {
    return entry.source == UpgradeSource::server_list;
  });
  upgrade_list.insert(upgrade_list.end(), std::make_move_iterator(result.upgrade_list.begin()),
                      std::make_move_iterator(result.upgrade_list.end()));
  // Groups and the tree list are replaced as a whole, not merged.
  state.groups = std::move(result.groups);
  state.tree_list = std::move(result.tree_list);
}

}  // namespace postern
