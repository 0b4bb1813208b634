#pragma once
// Fetching one file for the update run: the contract between the update flow and the download
// engine (aria2 over JSON-RPC with the direct download and the plain GET as fallbacks).
//
// A download ends in a complete file or in a failure, never in something between: the file is
// `temp.bak` in the folder the caller names (the folder of the file it will replace, so that the
// caller renames it into place), and it is there only when the whole body arrived with a success
// status, the announced length and, where the caller knows one, the expected digest. What a
// failed way left behind is continued by a later way only when that way can tell it is the start
// of the same address's file (see download_files.h); otherwise it is removed before the next way
// starts, so a file is never spliced from two downloads.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/bytes.h"
#include "base/failure.h"

namespace postern {

struct DownloadRequest {
  std::string url;                 // as the entry gives it (UTF-8 or ASCII)
  std::filesystem::path folder;    // where temp.bak goes; must exist
  std::optional<std::string> md5;  // expected digest, 32 hex digits in either case
};

// How far the file under way is; bytes_total is 0 while the size is not known yet.
struct DownloadProgress {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_per_second = 0;
};

// Called on the downloading thread, as often as the engine learns something new.
using DownloadObserver = std::function<void(const DownloadProgress&)>;

// The numbered messages that end the launcher when every way has failed, with the way that
// failed last.
enum class DownloadMessage : int {
  none = 0,
  aria2_then_direct_failed = 2000,    // aria2 ran, then the direct download and the plain GET
  old_system_failed = 2001,           // no aria2 path: direct download and plain GET
  aria2_silent_direct_short = 2002,   // aria2 did not answer; the direct download was not usable
  aria2_silent_direct_failed = 2003,  // aria2 did not answer; the direct download failed
};

// The text of a numbered message (GBK): "下载出现错误,错误代码:" + the code + CR LF CR LF +
// "给您带来的不便我们深表歉意,请联系官方客服处理."; empty for `none`.
GbkString download_message_text(DownloadMessage message);

struct DownloadOutcome {
  // The complete file (folder / "temp.bak"); empty when the download failed.
  std::optional<std::filesystem::path> file;
  // When it failed: the numbered message to show, and why (for the log and tests).
  DownloadMessage message = DownloadMessage::none;
  Failure failure;
};

class Downloader {
 public:
  Downloader() = default;
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;
  virtual ~Downloader() = default;

  // Blocks the calling (worker) thread until the file is complete, every way has failed, or
  // `stop` is requested (then the outcome's failure is `stopped` and no message is due).
  virtual DownloadOutcome download(const DownloadRequest& request, const DownloadObserver& observer,
                                   std::stop_token stop) = 0;
};

}  // namespace postern
