#pragma once
// The download engine's own HTTP ways: the direct download (one GET with the browser-like
// headers below, streamed into a file) and the platform's plain GET into a file, both judged the
// same way: a file is complete only when the last response had a success status and the whole
// body as the response announced it reached the disk. A response with any other status never
// touches the file. Bodies go to the disk block by block and are never held whole in memory.
//
// Both run on the calling (worker) thread, progress routine included, and end within
// milliseconds of a stop request, by the stall limit when the peer goes quiet, or by the connect
// limit when it never answers.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/failure.h"
#include "net/http_client.h"

namespace postern {

// How far a transfer into a file is, after each block.
struct TransferProgress {
  std::uint64_t total = 0;     // the whole file's length; 0 when the response announced none
  std::uint64_t received = 0;  // bytes of the file so far, a continued part included
  int percent = 0;             // received * 100 / total, to one decimal, then cut
  std::uint64_t elapsed_ms = 0;
  std::uint64_t speed = 0;  // bytes a millisecond, on average, over this transfer
};
using TransferProgressFn = std::function<void(const TransferProgress&)>;

struct FileTransfer {
  bool complete = false;  // the file holds the whole body of a success response
  int status = 0;         // of the last response; 0 when none arrived
  // Continuing a partial file: the server refused the range (416) or answered another range
  // than the one asked for. The partial file is of no use; start again from nothing.
  bool range_refused = false;
  // An answer came whole but is no file: an error status, a refused range, or a body that cannot
  // be told whole. Nothing of it is worth continuing.
  bool unusable = false;
  std::uint64_t size = 0;          // of the file when complete
  std::optional<Failure> failure;  // why not complete
};

struct DirectDownloadOptions {
  std::string url;             // blanks anywhere in it are removed
  std::filesystem::path file;  // where the body goes
  GbkString headers;           // extra request headers, CR LF separated
  bool no_redirect = false;
  // Ask only for the rest of `file` (a Range from its size on). A server that sends the whole
  // body instead (200) has the file written anew.
  bool continue_partial = false;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds stall_limit{30'000};
  std::string ca_file = default_ca_file();
  std::stop_token stop;
};

// The request headers: the caller's lines, then each default line whose name the caller's lines
// do not have (any letter case), in this order: DNT, Host (the address's host), Accept, Pragma,
// Accept-Language, Connection, Cache-Control, Accept-Encoding, User-Agent.
std::vector<std::string> direct_download_headers(GbkView caller_headers, GbkView host);

// Complete only with a success status and a Content-Length that the body matched byte for byte
// (a response without one is not complete, whatever its body).
FileTransfer http_download_to_file(const DirectDownloadOptions& options,
                                   const TransferProgressFn& progress);

struct PlainGetOptions {
  std::string url;
  std::filesystem::path file;  // written anew
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds stall_limit{30'000};
  std::string ca_file = default_ca_file();
  std::stop_token stop;
};

// Complete with a success status and a body that matched its Content-Length or, without one,
// ended as a chunked body ends (a body that ends with the connection cannot be told complete).
FileTransfer plain_get_to_file(const PlainGetOptions& options, const TransferProgressFn& progress);

// The address as the direct download and the plain GET take it (aria2 takes it unchanged):
// blanks trimmed at both ends; an address that holds "http://" (any letter case) is
// URL-encoded whole and then has its ":" and "/" restored.
std::string prepare_download_url(std::string_view url);

}  // namespace postern
