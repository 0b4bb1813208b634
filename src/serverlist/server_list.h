#pragma once
// A game's server list document: how its bytes arrive (an HTTP page, a plain document, or a TCP
// frame), how they unwrap into text, and what the text yields: the `[Setup]` settings, the
// upgrade list, the server groups and the tree list of the main window's server tree.
//
// Parsing is a pure function of the text, safe to run on any thread: the UI thread, which owns
// the server tree, applies its result with `apply_server_list`. Receiving happens on the TCP
// client's thread, into a `ListFrameAccumulator` that belongs to one request.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "update/upgrade_entry.h"

namespace postern {

// The largest document the launcher accepts: 64 MiB of text, where a list of 20,000 servers
// takes about 1.5 MiB. Larger documents, and frames or pages that could only carry one, are
// refused before they are decompressed or parsed, so the memory a hostile list server can
// claim stays bounded.
inline constexpr std::size_t kServerListMaxDocument = std::size_t{64} << 20;
// A container of a document at the cap, incompressible, with the frame around it.
inline constexpr std::size_t kServerListMaxFrame =
    kServerListMaxDocument + kServerListMaxDocument / 64 + 1024;
// A page that holds the hexadecimal text of such a container, with room for the page around it.
inline constexpr std::size_t kServerListMaxPage = 2 * kServerListMaxFrame + (std::size_t{1} << 20);

// What one parse yields at most. A real list holds tens of groups and hundreds of servers; a
// document at the size cap could hold 9.6 million servers, which would cost gigabytes and a tree
// no one can use. Past a limit the rest is ignored rather than the document refused: the list's
// own rule already skips what does not fit, the first servers stay reachable when an operator's
// list grows past the limits by mistake, and `[Setup]`, "Upgrade" and `[expand]` are still read
// wherever they stand. `truncated` tells that something was left out.
inline constexpr std::size_t kServerListMaxServers = 10'000;
// Lines that would start a further group are skipped; later lines of known groups still count.
inline constexpr std::size_t kServerListMaxGroups = 1'000;
// The tree's lines: one per group and one per server.
inline constexpr std::size_t kServerListMaxTreeRecords =
    kServerListMaxServers + kServerListMaxGroups;

inline constexpr std::string_view kListFrameHeader = "AAABAAAB";
inline constexpr std::string_view kListFrameTrailer = "55AA55AA";

enum class ServerListFailure {
  none,
  too_large,      // over the caps above
  no_header,      // a frame whose first bytes are not the header
  no_trailer,     // a frame that ends before its trailer (only whole inputs can tell)
  no_markers,     // neither the plain marker nor both the start and the end marker
  bad_hex,        // the text between the markers is not pairs of hexadecimal digits
  bad_container,  // the body does not decipher into a container, or it does not decompress
};

// A short English description, for the operator's tool.
const char* server_list_failure_text(ServerListFailure failure);

struct UnwrapResult {
  ServerListFailure failure = ServerListFailure::none;
  GbkString document;
  bool ok() const { return failure == ServerListFailure::none; }
};

// What an HTTP fetch or a TCP body holds: the bytes themselves when they carry the plain
// marker, else the document in the hexadecimal container between the start and end markers.
// A container that unpacks to nothing is a failure.
UnwrapResult unwrap_document(ByteView bytes);

// The operator's side of the same formats.
// The hexadecimal page (upper-case digits) between the start and the end marker.
GbkString wrap_document(GbkView document);
// The document as it may be served plainly: unchanged when it carries the plain marker, else
// with a comment line holding the marker in front.
GbkString mark_plain_document(GbkView document);
// The TCP response: header, the container of `wrapped` enciphered with the list key, trailer.
// `wrapped` is what `unwrap_document` must accept on the other end.
Bytes build_list_frame(ByteView wrapped);
// The "tcp:" request: every byte of the path XORed with the request key (the same call undoes it).
Bytes scramble_request(ByteView path);

// The receive side of one TCP list request. The connection makes one per request (a fresh
// request must never see an older one's bytes) and feeds it every chunk from its receive
// callback; it is not shared between threads.
class ListFrameAccumulator {
 public:
  enum class Status {
    waiting,   // more bytes are needed
    document,  // a frame is complete and unwrapped: `document` holds the text
    failed,    // a frame is complete, or too large, and gives no document: see `failure`
  };
  struct Event {
    Status status = Status::waiting;
    ServerListFailure failure = ServerListFailure::none;
    GbkString document;
  };

  // A frame is complete when the bytes received so far end with the trailer, whether or not the
  // trailer arrived in one chunk. The buffer is empty again after every complete frame, good or
  // bad. A frame that grows past kServerListMaxFrame fails at once; the rest of it, up to its
  // trailer, is dropped as it arrives.
  Event on_list_bytes(ByteView chunk);
  // Forgets everything received.
  void reset();
  std::size_t buffered() const { return buffer_.size(); }

 private:
  Bytes buffer_;
  bool discarding_ = false;
};

// The `[Setup]` values, with their defaults.
struct ServerListSettings {
  GbkString customer_service;            // "客户服务": the customer-service page address
  int refresh_seconds = 0;               // "刷新速度": the automatic refresh's interval
  int auto_refresh = 0;                  // "自动刷新": 1 runs the automatic refresh
  GbkString use_own_key = "0";           // "使用自己的key", handed to the launch
  GbkString item_source_colour1 = "-1";  // "物品来源颜色1", handed to the launch
  GbkString item_source_colour2 = "-1";  // "物品来源颜色2", handed to the launch
  GbkString key;                         // "Key", for the launch and the account windows
  bool operator==(const ServerListSettings&) const = default;
};

// The `[Setup]` key names, GBK, in the order above.
inline constexpr std::string_view kSetupCustomerService = "\xBF\xCD\xBB\xA7\xB7\xFE\xCE\xF1";
inline constexpr std::string_view kSetupRefreshSpeed = "\xCB\xA2\xD0\xC2\xCB\xD9\xB6\xC8";
inline constexpr std::string_view kSetupAutoRefresh = "\xD7\xD4\xB6\xAF\xCB\xA2\xD0\xC2";
inline constexpr std::string_view kSetupUseOwnKey = "\xCA\xB9\xD3\xC3\xD7\xD4\xBC\xBA\xB5\xC4key";
inline constexpr std::string_view kSetupItemSourceColour1 =
    "\xCE\xEF\xC6\xB7\xC0\xB4\xD4\xB4\xD1\xD5\xC9\xAB"
    "1";
inline constexpr std::string_view kSetupItemSourceColour2 =
    "\xCE\xEF\xC6\xB7\xC0\xB4\xD4\xB4\xD1\xD5\xC9\xAB"
    "2";
inline constexpr std::string_view kSetupKey = "Key";

// One server of the tree. Ports that are not numbers from 0 to 65535 read as 0, which no
// connection reaches. `key_a` and `key_b` are the item's text and background colour (a palette
// index below 256 or a colour value), -1 for the default.
struct ServerEntry {
  GbkString name;
  GbkString caption;
  GbkString address;
  int port = 0;
  GbkString address2;
  int port2 = 0;
  GbkString extra;
  int key_a = -1;
  int key_b = -1;
  bool operator==(const ServerEntry&) const = default;
};

struct ServerGroup {
  GbkString name;
  int flag = 0;  // field 5 of the group's first line
  std::vector<ServerEntry> servers;
  bool expanded = false;  // named with value 1 in `[expand]`
};

// The second field of a group's tree-list record.
inline constexpr std::string_view kGroupRecordMarker = "-F-";

// One record per tree item, in display order: a group, then its servers. A group's record has
// the group name as `entry.name`, "-F-" as `entry.caption` and default colours. Whether a record
// is a group is kept apart from the caption, so a server captioned "-F-" stays a server.
struct TreeRecord {
  bool group = false;
  std::size_t group_index = 0;  // into the groups of the same parse
  int flag = 0;                 // a group's flag
  ServerEntry entry;
};

struct ServerListResult {
  // Empty unless the document has exactly one "[Setup]": the previous settings then stay.
  std::optional<ServerListSettings> settings;
  // Replaces the server lists' entries of the process-wide upgrade list, even when it is empty;
  // the launcher's own entries stay.
  UpgradeList upgrade_list;
  std::vector<ServerGroup> groups;  // in order of first appearance
  std::vector<TreeRecord> tree_list;
  // Servers or groups past the limits above were left out.
  bool truncated = false;
};

// One pass over the text, with time and memory linear in its size and nothing held per
// separator, so a worker thread can run it on any document the caps let through.
// `startup_state`: true until the player first chooses a game. Once it is false the first
// self-update entry (kind 1) is left out, since the launcher has already been judged current.
ServerListResult parse_server_list(GbkView document, bool startup_state);
// The rule of `startup_state` alone, for a list parsed before it was known: leaves out the list's
// first self-update entry.
void leave_out_self_update(ServerListResult& result);

// What the launcher keeps of the last parse, owned by the UI thread.
struct ServerListState {
  ServerListSettings settings;
  std::vector<ServerGroup> groups;
  std::vector<TreeRecord> tree_list;
};

// The UI thread's part of a parse: settings only when the document had them, the upgrade list,
// the groups and the tree list always. The tree view is then rebuilt from `state.tree_list`,
// groups named in `[expand]` expanded, and the finish steps follow: the automatic refresh when
// `wants_refresh_thread`, the list-loaded status picture, the loading panel hidden, the tree at
// its top with item 0 selected, the action buttons disabled until a server answers.
void apply_server_list(ServerListResult result, ServerListState& state, UpgradeList& upgrade_list);

inline bool wants_refresh_thread(const ServerListSettings& settings, bool refresh_running) {
  return settings.auto_refresh == 1 && !refresh_running;
}

// The waiting-document slot: a fetch's thread puts the document it received, the UI thread takes
// it to parse it. Choosing a game drops what waits and starts a new generation; a fetch puts with
// the generation it was started under, so a late reply of a superseded fetch is refused instead
// of replacing the new game's list. Safe from any thread.
template <typename T>
class HandOverSlot {
 public:
  // The generation a new fetch is started under.
  std::uint64_t generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  // Empties the slot and refuses values of every earlier generation; returns the new one.
  std::uint64_t drop() {
    std::lock_guard lock(mutex_);
    value_.reset();
    return ++generation_;
  }
  // False when `generation` is not the current one (the value is discarded).
  bool put(std::uint64_t generation, T value) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return false;
    value_ = std::move(value);
    return true;
  }
  // The waiting value, leaving the slot empty.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::optional<T> value_;
};

// The fetched list, parsed on the fetch thread, waiting for the UI thread to apply it.
using WaitingDocument = HandOverSlot<ServerListResult>;

}  // namespace postern
