#pragma once
// One download through a private aria2: started as the launcher's own child for this download
// only, given the address over JSON-RPC, asked for its status until the download has ended, and
// then ended and waited for.
//
// The download counts as complete only when aria2 says "complete" with a completed length equal
// to the total length and to the size of the file on disk, and its record of pieces is gone. A
// download that aria2 reports paused (the launcher never pauses one), that makes no progress (its
// total length staying 0 included) for the stall limit, or whose status cannot be had or read,
// is ended and counts as failed; nothing waits without end.
//
// Worker thread; the observer is called on it after every status poll.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "base/failure.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "update/download_files.h"
#include "update/downloader.h"

namespace postern {

struct Aria2Setup {
  std::filesystem::path program;         // aria2c
  std::filesystem::path private_folder;  // where the configuration file with the secret goes
  std::int64_t launcher_pid = 0;
  std::string ca_file = default_ca_file();
  // The first answer must come within this, or aria2 counts as not answering.
  std::chrono::milliseconds answer_limit{3'000};
  std::chrono::milliseconds poll_interval{50};
  std::chrono::milliseconds stall_limit{30'000};
  // aria2 ends at once when its port is taken; it is started again on another port this often.
  int port_attempts = 3;
  // The RPC port of each start; empty: drawn at random from kAria2FirstPort to kAria2LastPort.
  std::function<int()> port_source;
};

enum class Aria2End {
  silent,    // not started, or no answer to the address within the answer limit
  complete,  // temp.bak is the whole file
  failed,    // it answered, then did not deliver
  stopped,   // the caller's stop
};

struct Aria2Result {
  Aria2End end = Aria2End::silent;
  Failure failure;         // why, unless complete
  std::uint64_t size = 0;  // of the complete file
};

// Calls files.begin for aria2 once aria2 answers, before it is given the address.
Aria2Result aria2_download(Platform& platform, const Aria2Setup& setup, std::string_view url,
                           const DownloadFiles& files, const DownloadObserver& observer,
                           std::stop_token stop);

}  // namespace postern
