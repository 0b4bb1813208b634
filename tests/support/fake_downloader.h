#pragma once
// A Downloader for tests of the update flow: it serves the files of a folder by the last part of
// the URL ("http://files/a.dat" is SERVED/a.dat), writes them as temp.bak into the requested
// folder as the real engine does, checks a requested digest, reports progress twice, counts its
// calls and fails where told (a URL listed in `failing`, or a file it does not have).
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/md5.h"
#include "update/downloader.h"

namespace postern::testing {

class FakeDownloader : public Downloader {
 public:
  explicit FakeDownloader(std::filesystem::path served) : served_(std::move(served)) {}

  // The numbered message of a failed download.
  DownloadMessage failure_message = DownloadMessage::aria2_then_direct_failed;
  // URLs that fail whatever is served.
  std::set<std::string> failing;

  // The file a URL serves.
  std::filesystem::path served(const std::string& url) const {
    return served_ / url.substr(url.rfind('/') + 1);
  }

  DownloadOutcome download(const DownloadRequest& request, const DownloadObserver& observer,
                           std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    DownloadOutcome outcome;
    if (stop.stop_requested()) {
      outcome.failure = {FailureCode::stopped, "stopped"};
      return outcome;
    }
    const std::filesystem::path source = served(request.url);
    std::error_code error;
    const bool has = std::filesystem::is_regular_file(source, error);
    const bool digest_fits =
        has && (!request.md5 || md5_file_hex(source) == ascii_lower(*request.md5));
    if (failing.contains(request.url) || !has || !digest_fits) {
      outcome.message = failure_message;
      outcome.failure = {FailureCode::http_status, !has ? "404"
                                                   : failing.contains(request.url)
                                                       ? "failing"
                                                       : "digest differs"};
      return outcome;
    }
    const auto size = std::filesystem::file_size(source);
    if (observer) observer({size / 2, size, 1000});
    const std::filesystem::path temp = request.folder / "temp.bak";
    std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error) {
      outcome.message = failure_message;
      outcome.failure = {FailureCode::no_resources, error.message()};
      return outcome;
    }
    if (observer) observer({size, size, 1000});
    outcome.file = temp;
    return outcome;
  }

  std::vector<DownloadRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> urls;
    for (const auto& request : requests()) urls.push_back(request.url);
    return urls;
  }

 private:
  std::filesystem::path served_;
  mutable std::mutex mutex_;
  std::vector<DownloadRequest> requests_;
};

}  // namespace postern::testing
