/*
 * Fetches one file by trying up to three ways in turn, each writing into the same DownloadFiles:
 * aria2 when a program was found, then the direct download, then the plain GET. A way counts only
 * when its file also matches the expected MD5, and the first such way has the file finished. A
 * stop at any point ends the run. When every way fails, the user's message code is chosen from how
 * aria2 and the direct download ended. find_aria2 and download_engine_setup prepare the setup
 * once, and download_message_text gives the text shown for a code.
 */
#include "update/download_engine.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "base/md5.h"
#include "update/aria2_download.h"
#include "update/direct_download.h"
#include "update/download_files.h"

namespace postern {
namespace {

// How one way ended.
enum class WayEnd {
  complete,  // temp.bak is the file, digest included
  unusable,  // an answer came, but an error status or a file of another digest
  failed,    // no answer, broke off, stalled, no length
  stopped,
};

struct Way {
  WayEnd end = WayEnd::failed;
  Failure failure;
};

bool is_executable_file(const std::filesystem::path& path) {
  using std::filesystem::perms;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
  // Any one of the three execute bits is enough.
  return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
         perms::none;
}

// The digest test; without an expected digest every complete file passes.
bool digest_matches(const DownloadFiles& files, const std::optional<std::string>& md5) {
  if (!md5) return true;
  // The expected digest is lowered so that an upper-case digest, as the component list holds,
  // still compares equal. A file that cannot be read fails the test.
  const std::optional<std::string> actual = md5_file_hex(files.file);
  return actual && *actual == ascii_lower(*md5);
}

// A way's complete file, judged by the digest. A file of another digest is of no use to anyone:
// it goes.
Way accept(const DownloadFiles& files, const DownloadRequest& request) {
  if (!digest_matches(files, request.md5)) {
    files.discard();
    return {WayEnd::unusable, Failure{FailureCode::bad_reply, "the file has another MD5 digest"}};
  }
  return {WayEnd::complete, Failure{}};
}

// After a transfer into temp.bak that did not complete: what may be continued stays (a prefix of
// the file, when the peer broke off), an answer that was no file goes.
Way after_transfer(const DownloadFiles& files, const DownloadRequest& request,
                   const FileTransfer& transfer) {
  if (transfer.complete) return accept(files, request);
  const Failure failure = transfer.failure.value_or(Failure{});
  // The stop is checked before unusable, so a stopped transfer never has its prefix deleted.
  if (failure.code == FailureCode::stopped) return {WayEnd::stopped, failure};
  if (transfer.unusable) {
    files.discard();
    return {WayEnd::unusable, failure};
  }
  // A failed way keeps the partial file on disk, so a later begin may continue it.
  return {WayEnd::failed, failure};
}

TransferProgressFn progress_to(const DownloadObserver& observer) {
  if (!observer) return {};
  // The observer is captured by reference and must outlive the returned routine. Speed is
  // multiplied by 1000 to turn bytes a millisecond into bytes a second: 250 becomes 250000.
  return [&observer](const TransferProgress& p) {
    observer(DownloadProgress{p.received, p.total, p.speed * 1000});
  };
}

Way direct_way(const DownloadEngineSetup& setup, const DownloadRequest& request,
               const DownloadFiles& files, const DownloadObserver& observer, std::stop_token stop) {
  DirectDownloadOptions options;
  options.url = prepare_download_url(request.url);
  options.file = files.file;
  options.connect_timeout = setup.connect_timeout;
  options.stall_limit = setup.stall_limit;
  options.ca_file = setup.ca_file;
  options.stop = stop;
  const TransferProgressFn progress = progress_to(observer);
  // Whether the partial file is continued is decided by what files.begin answers for this address.
  options.continue_partial = files.begin(request.url, TempWriter::sequential);
  FileTransfer transfer = http_download_to_file(options, progress);
  // There is only one retry; the second attempt's result is taken whatever it is.
  if (options.continue_partial && transfer.range_refused) {
    // The part on disk does not fit what the server has now: once more from the start.
    files.discard();
    options.continue_partial = files.begin(request.url, TempWriter::sequential);
    transfer = http_download_to_file(options, progress);
  }
  return after_transfer(files, request, transfer);
}

Way plain_way(const DownloadEngineSetup& setup, const DownloadRequest& request,
              const DownloadFiles& files, const DownloadObserver& observer, std::stop_token stop) {
  PlainGetOptions options;
  options.url = prepare_download_url(request.url);
  options.file = files.file;
  options.connect_timeout = setup.connect_timeout;
  options.stall_limit = setup.stall_limit;
  options.ca_file = setup.ca_file;
  options.stop = std::move(stop);
  // The plain GET always starts from the first byte; a prefix on disk stays until its answer
  // has a success status.
  files.begin(request.url, TempWriter::sequential);
  return after_transfer(files, request, plain_get_to_file(options, progress_to(observer)));
}

DownloadOutcome complete(const DownloadFiles& files) {
  files.finish();
  DownloadOutcome outcome;
  outcome.file = files.file;
  return outcome;
}

DownloadOutcome failed(DownloadMessage message, Failure failure) {
  DownloadOutcome outcome;
  outcome.message = message;
  outcome.failure = std::move(failure);
  return outcome;
}

}  // namespace

GbkString download_message_text(DownloadMessage message) {
  if (message == DownloadMessage::none) return {};
  // "下载出现错误,错误代码:" and "给您带来的不便我们深表歉意,请联系官方客服处理."
  static constexpr std::string_view kBefore =
      "\xCF\xC2\xD4\xD8\xB3\xF6\xCF\xD6\xB4\xED\xCE\xF3,\xB4\xED\xCE\xF3\xB4\xFA\xC2\xEB:";
  static constexpr std::string_view kAfter =
      "\xB8\xF8\xC4\xFA\xB4\xF8\xC0\xB4\xB5\xC4\xB2\xBB\xB1\xE3\xCE\xD2\xC3\xC7\xC9\xEE\xB1\xED"
      "\xC7\xB8\xD2\xE2,\xC7\xEB\xC1\xAA\xCF\xB5\xB9\xD9\xB7\xBD\xBF\xCD\xB7\xFE\xB4\xA6\xC0\xED.";
  // The code is the message's enumerator value in decimal, placed between the two texts with a
  // blank line before the second.
  return GbkString(kBefore) + std::to_string(static_cast<int>(message)) + "\r\n\r\n" +
         GbkString(kAfter);
}

std::optional<std::filesystem::path> find_aria2(const std::filesystem::path& launcher_folder,
                                                std::string_view path_variable) {
  const std::filesystem::path beside = launcher_folder / "aria2c";
  if (is_executable_file(beside)) return beside;
  // Walks PATH's colon-separated entries in order and takes the first absolute one that holds an
  // executable aria2c. For "/usr/bin::bin" only /usr/bin/aria2c is checked.
  while (!path_variable.empty()) {
    const std::size_t colon = path_variable.find(':');
    const std::string_view folder = path_variable.substr(0, colon);
    path_variable =
        colon == std::string_view::npos ? std::string_view() : path_variable.substr(colon + 1);
    // An empty entry means the current folder, which is no place to take a program from.
    if (folder.empty() || folder.front() != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / "aria2c";
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

DownloadEngineSetup download_engine_setup(Platform& platform) {
  DownloadEngineSetup setup;
  const char* path = std::getenv("PATH");
  // A missing PATH is searched as empty, which leaves only the launcher's own folder.
  setup.aria2_program =
      find_aria2(platform.executable_path().parent_path(), path != nullptr ? path : "");
  setup.private_folder = platform.private_temp_folder();
  setup.launcher_pid = platform.process_id();
  return setup;
}

DownloadOutcome download_file(Platform& platform, const DownloadEngineSetup& setup,
                              const DownloadRequest& request, const DownloadObserver& observer,
                              std::stop_token stop) {
  const DownloadFiles files(request.folder);
  // Built once here so that every stop returns the same outcome, with no user message.
  const DownloadOutcome stopped =
      failed(DownloadMessage::none, Failure{FailureCode::stopped, "stop requested"});

  bool aria2_answered = false;
  if (setup.aria2_program) {
    Aria2Setup aria2;
    aria2.program = *setup.aria2_program;
    aria2.private_folder = setup.private_folder;
    aria2.launcher_pid = setup.launcher_pid;
    aria2.ca_file = setup.ca_file;
    aria2.answer_limit = setup.aria2_answer_limit;
    aria2.poll_interval = setup.aria2_poll_interval;
    aria2.stall_limit = setup.stall_limit;
    aria2.port_source = setup.aria2_port_source;
    const Aria2Result result = aria2_download(platform, aria2, request.url, files, observer, stop);
    // The stop is checked even when aria2 ended some other way, so a stop that came as it finished
    // still ends the run.
    if (result.end == Aria2End::stopped || stop.stop_requested()) return stopped;
    // A complete aria2 file with the wrong digest is discarded by accept, and the direct way
    // follows, as it does after any other aria2 end.
    if (result.end == Aria2End::complete && accept(files, request).end == WayEnd::complete) {
      return complete(files);
    }
    // Only a silent aria2 counts as not having answered; this picks the message below.
    aria2_answered = result.end != Aria2End::silent;
  }

  const Way direct = direct_way(setup, request, files, observer, stop);
  if (direct.end == WayEnd::complete) return complete(files);
  if (direct.end == WayEnd::stopped) return stopped;

  const Way plain = plain_way(setup, request, files, observer, stop);
  if (plain.end == WayEnd::complete) return complete(files);
  if (plain.end == WayEnd::stopped) return stopped;

  // Example: with aria2 present but silent and a direct download that was unusable (an error
  // status or another digest), the message is aria2_silent_direct_short. Without an aria2 program
  // it is always old_system_failed.
  DownloadMessage message = DownloadMessage::old_system_failed;
  if (setup.aria2_program) {
    if (aria2_answered) {
      message = DownloadMessage::aria2_then_direct_failed;
    } else {
      message = direct.end == WayEnd::unusable ? DownloadMessage::aria2_silent_direct_short
                                               : DownloadMessage::aria2_silent_direct_failed;
    }
  }
  // The failure code is that of the plain GET, the last way tried, while the detail carries the
  // details of both ways.
  Failure failure = plain.failure;
  failure.detail = "direct download: " + direct.failure.detail + "; plain GET: " + failure.detail;
  return failed(message, std::move(failure));
}

}  // namespace postern
