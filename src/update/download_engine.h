#pragma once
// The download engine: `download_file` tries the ways one after the other until one delivers the
// complete file.
//
//   aria2c available:  aria2; when it does not answer the address within the answer limit, or
//                      answers and then does not deliver: the direct download, then the plain
//                      GET.
//   no aria2c:         the direct download, then the plain GET (the systems the launcher once
//                      kept aria2 from).
//
// Each way is judged alone: a success status, the whole announced length and, when the request
// names one, the MD5 digest (either letter case). A small file is as good as a large one. When
// every way has failed, the outcome names the numbered message for the way that failed last:
// 2000 aria2 answered and did not deliver; 2001 no aria2; 2002 aria2 was silent and the direct
// download got an unusable answer (an error status or another digest); 2003 aria2 was silent and
// the direct download got no answer or broke off.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_client.h"
#include "platform/platform.h"
#include "update/downloader.h"

namespace postern {

struct DownloadEngineSetup {
  // The aria2c to drive; none: the direct ways only.
  std::optional<std::filesystem::path> aria2_program;
  std::filesystem::path private_folder;  // for aria2's configuration file (it holds the secret)
  std::int64_t launcher_pid = 0;
  std::string ca_file = default_ca_file();
  std::chrono::milliseconds aria2_answer_limit{3'000};
  std::chrono::milliseconds aria2_poll_interval{50};
  // aria2's RPC port for each start; empty: drawn at random.
  std::function<int()> aria2_port_source;
  // Any way that makes no progress for this long ends and the next one starts.
  std::chrono::milliseconds stall_limit{30'000};
  std::chrono::milliseconds connect_timeout{15'000};
};

// aria2c beside the launcher, else the first one in the folders of `path_variable` (PATH's
// form: folders separated by ':'); none when neither exists.
std::optional<std::filesystem::path> find_aria2(const std::filesystem::path& launcher_folder,
                                                std::string_view path_variable);

// The launcher's setup: aria2c as find_aria2 finds it next to the launcher or on PATH, the
// platform's private folder and the launcher's process id.
DownloadEngineSetup download_engine_setup(Platform& platform);

// Worker thread. Blocks until the file is complete, every way has failed or `stop` is requested.
DownloadOutcome download_file(Platform& platform, const DownloadEngineSetup& setup,
                              const DownloadRequest& request, const DownloadObserver& observer,
                              std::stop_token stop);

class DownloadEngine : public Downloader {
 public:
  DownloadEngine(Platform& platform, DownloadEngineSetup setup)
      : platform_(platform), setup_(std::move(setup)) {}

  DownloadOutcome download(const DownloadRequest& request, const DownloadObserver& observer,
                           std::stop_token stop) override {
    return download_file(platform_, setup_, request, observer, std::move(stop));
  }

 private:
  Platform& platform_;
  const DownloadEngineSetup setup_;
};

}  // namespace postern
