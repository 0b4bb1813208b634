#pragma once
// What the launcher says to aria2 and reads back: the command line that starts a private aria2
// for one download, the JSON-RPC request bodies and the readers of aria2's replies.
//
// The RPC listens on loopback only, and the secret that guards it never shows on the command line
// (which every local user can read): it goes to aria2 in a configuration file only the user can
// read. Request bodies are written by a JSON writer, so an address with quotes or backslashes
// stays one text. Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace postern {

// The RPC port is drawn from this range for each download.
inline constexpr int kAria2FirstPort = 20001;
inline constexpr int kAria2LastPort = 29999;

struct Aria2Launch {
  std::filesystem::path config_file;  // holds the secret (see aria2_config_text)
  int port = 0;
  std::int64_t launcher_pid = 0;  // aria2 ends by itself when this process ends
  std::filesystem::path folder;   // where temp.bak goes
  std::string ca_file;            // one more CA to trust besides the system's; empty: none
};

// The arguments after the program: RPC on 127.0.0.1:port only, certificates verified, no torrent
// or metalink followed, the download's own options (continue a partial file, split it over
// several connections, pre-allocate it), the folder as one argument as it is.
std::vector<std::string> aria2_arguments(const Aria2Launch& launch);

// The text of the configuration file: the secret, one option a line.
std::string aria2_config_text(std::string_view secret);

// A fresh secret: 32 hexadecimal digits from the system's random source.
std::string draw_aria2_secret();

// The JSON-RPC bodies (compact JSON, UTF-8). The address goes to aria2 as given, except that
// bytes outside printable ASCII are percent-escaped as a browser would send them.
std::string aria2_add_request(std::string_view secret, std::string_view url,
                              std::string_view out_name);
std::string aria2_status_request(std::string_view secret, std::string_view gid);
// aria2.getVersion: asks nothing of the download, so it tells whether aria2 is listening yet.
std::string aria2_version_request(std::string_view secret);

// Replies longer than this are not read: aria2's answers to these calls are a few hundred bytes.
inline constexpr std::size_t kAria2ReplyLimit = 64 * 1024;

// The download id from the reply to addUri: its "result" text, if it is one (1 to 64
// hexadecimal digits, as aria2 writes them). nullopt for an error reply or anything else.
std::optional<std::string> parse_aria2_add_reply(std::string_view reply);

// The members of tellStatus's "result" that the engine reads.
struct Aria2Status {
  std::string status;  // "active", "waiting", "paused", "error", "complete" or "removed"
  std::uint64_t total_length = 0;  // 0 while aria2 does not know it
  std::uint64_t completed_length = 0;
  std::uint64_t download_speed = 0;  // bytes a second
  std::string error_code;            // aria2's exit-status number as text, when it gave one
};

// nullopt for an error reply, a reply longer than kAria2ReplyLimit or not JSON, a "result"
// without a non-empty "status" text, or lengths that are not decimal texts of 64-bit numbers.
std::optional<Aria2Status> parse_aria2_status(std::string_view reply);

}  // namespace postern
