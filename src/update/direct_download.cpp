/*
 * Streams an HTTP response into a file and decides whether the file is complete. FileSink is the
 * body receiver handed to http_stream or plain_http_get_streamed. It resets on each response head,
 * opens the file only for a success (appending after a matching 206), writes body blocks and
 * reports progress. judge then closes the sink and weighs its record against the stream's result
 * in a fixed order. http_download_to_file adds the default headers and a Range for a partial file,
 * while plain_get_to_file always writes anew and accepts a finished chunked body that has no
 * length.
 */
#include "update/direct_download.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "base/files.h"
#include "base/text_codecs.h"
#include "update/lengths.h"

namespace postern {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool success_status(int status) {
  return status >= 200 && status <= 299;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  return ascii_lower(text).find(ascii_lower(part)) != std::string::npos;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// "bytes START-END/TOTAL" of a 206 answer.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};

std::optional<ContentRange> parse_content_range(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!ascii_starts_with_ignoring_case(value, kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = parse_length(value.substr(0, dash));
  const auto last = parse_length(value.substr(dash + 1, slash - dash - 1));
  const auto total = parse_length(value.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// Receives the responses of one transfer and writes the body of a success response to the file.
// The file is opened only when such a response's head has arrived, so an error page never
// reaches it.
class FileSink : public BodySink {
 public:
  FileSink(std::filesystem::path path, std::uint64_t offset, const TransferProgressFn& progress)
      : path_(std::move(path)), offset_(offset), progress_(progress), start_(SteadyClock::now()) {}

  // Each head of a redirect chain arrives here, so the previous response's state is dropped first
  // and any file it opened is closed.
  bool head(int status, GbkView block) override {
    file_.reset();
    status_ = status;
    received_ = 0;
    base_ = 0;
    announced_.reset();
    if ((status >= 100 && status <= 199) || (status >= 300 && status <= 399)) {
      return true;  // an interim answer or a redirect: the final answer follows
    }
    if (!success_status(status)) {
      // A 416 counts as a refused range only when a range was asked for; without an offset it is
      // just an error status.
      range_refused_ = offset_ > 0 && status == 416;
      return false;  // the status alone fails the download: no need for the body
    }
    announced_ = parse_length(header_lookup(block, "Content-Length"));
    chunked_ = contains_ignoring_case(header_lookup(block, "Transfer-Encoding"), "chunked");
    const char* mode = "wb";
    if (status == 206) {
      const auto range = parse_content_range(header_lookup(block, "Content-Range"));
      // The range is taken only when it starts at the file's size, runs to the end of the file,
      // and the Content-Length equals that rest. With offset 400, "bytes 400-999/1000" and
      // Content-Length 600 append to the file; anything else marks the partial file as of no use.
      const bool wanted = offset_ > 0 && range && range->first == offset_ &&
                          range->last + 1 == range->total && announced_ &&
                          *announced_ == range->total - range->first;
      if (!wanted) {
        range_refused_ = offset_ > 0;
        return false;
      }
      base_ = offset_;
      // A 200 keeps mode "wb" and base_ 0, so a server that ignored the Range rewrites the file
      // from its first byte.
      mode = "ab";
    }
    file_.reset(open_c_file(path_, mode));
    if (!file_) {
      write_failed_ = true;
      return false;
    }
    return true;
  }

  bool body(ByteView block) override {
    if (!file_) return true;  // the body of a redirect, which libcurl may hand over
    if (std::fwrite(block.data(), 1, block.size(), file_.get()) != block.size()) {
      write_failed_ = true;
      return false;
    }
    // received_ counts this response's body only; base_ adds the continued part wherever the whole
    // file is meant.
    received_ += block.size();
    report();
    return true;
  }

  // Closes the file; false when what was written could not be flushed.
  bool close() {
    if (!file_) return true;
    const bool fine = std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
    // The pointer is released before fclose so that the handle does not close the file a second
    // time.
    std::FILE* raw = file_.release();
    const bool closed = std::fclose(raw) == 0;
    if (!(fine && closed)) write_failed_ = true;
    return fine && closed;
  }

  int status() const { return status_; }
  bool range_refused() const { return range_refused_; }
  bool write_failed() const { return write_failed_; }
  bool chunked() const { return chunked_; }
  const std::optional<std::uint64_t>& announced() const { return announced_; }
  std::uint64_t received() const { return received_; }
  std::uint64_t file_size() const { return base_ + received_; }

 private:
  void report() {
    if (!progress_) return;
    TransferProgress p;
    // The total is the whole file: the continued part plus this response's announced length.
    p.total = announced_ ? base_ + *announced_ : 0;
    p.received = base_ + received_;
    if (p.total > 0) {
      // To one decimal first, then cut: 99.96 % shows as 100.
      const std::uint64_t tenths = (p.received * 1000 + p.total / 2) / p.total;
      p.percent = static_cast<int>(std::min<std::uint64_t>(tenths / 10, 1000));
    }
    p.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start_).count());
    // Speed uses this response's bytes only, so a continued prefix does not inflate it. It stays 0
    // within the first millisecond, which also avoids a division by zero.
    if (p.elapsed_ms > 0) p.speed = received_ / p.elapsed_ms;
    progress_(p);
  }

  std::filesystem::path path_;
  std::uint64_t offset_;
  // Held by reference, so the routine passed in must outlive the sink. In the callers below both
  // the routine and the sink live until the end of the call.
  const TransferProgressFn& progress_;
  SteadyClock::time_point start_;
  FileHandle file_;
  int status_ = 0;
  std::uint64_t base_ = 0;  // bytes of the file before this response's body
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> announced_;
  bool chunked_ = false;
  bool range_refused_ = false;
  bool write_failed_ = false;
};

// What the sink and the transfer say together. `need_length`: the body must have had a
// Content-Length (the direct download's rule); otherwise a chunked body that ended counts too.
FileTransfer judge(FileSink& sink, const HttpStreamResult& stream, bool need_length) {
  FileTransfer result;
  // The file is closed before anything else is judged, so a failed flush or close counts as a
  // failed write.
  const bool closed = sink.close();
  // The sink's status is that of the last head it saw; the stream's status is used only when no
  // head reached the sink.
  result.status = sink.status() != 0 ? sink.status() : stream.status;
  result.range_refused = sink.range_refused();
  // The checks run in order and the first that holds decides. A stop wins over everything, a
  // failed write wins over any answer, and an error status is reported ahead of the stream's own
  // failure.
  if (stream.failure && stream.failure->code == FailureCode::stopped) {
    result.failure = stream.failure;
  } else if (sink.write_failed() || !closed) {
    result.failure = Failure{FailureCode::no_resources, "the file could not be written"};
  } else if (result.status != 0 && !success_status(result.status)) {
    result.unusable = true;
    result.failure =
        Failure{FailureCode::http_status, "HTTP status " + std::to_string(result.status)};
  } else if (result.range_refused) {
    result.unusable = true;
    result.failure = Failure{FailureCode::bad_reply, "the server did not send the range asked for"};
  } else if (stream.failure) {
    result.failure = stream.failure;
  } else if (!sink.announced() && (need_length || !sink.chunked())) {
    result.unusable = true;
    result.failure =
        Failure{FailureCode::bad_reply, "no Content-Length: the body cannot be told whole"};
  } else if (sink.announced() && *sink.announced() != sink.received()) {
    result.failure =
        Failure{FailureCode::cut_short, std::to_string(sink.received()) + " of " +
                                            std::to_string(*sink.announced()) + " bytes"};
  } else {
    result.complete = true;
    result.size = sink.file_size();
  }
  return result;
}

// A missing or unreadable file counts as empty, so continuing it sends no Range.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

std::vector<std::string> direct_download_headers(GbkView caller_headers, GbkView host) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits on CR LF. The `<=` lets a last line without CR LF be taken, and empty pieces from a
  // trailing or doubled CR LF are dropped. Example: "A: 1\r\nB: 2\r\n" gives two lines.
  while (start <= caller_headers.size()) {
    std::size_t end = caller_headers.find("\r\n", start);
    if (end == GbkView::npos) end = caller_headers.size();
    const GbkView line = caller_headers.substr(start, end - start);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 2;
  }
  const std::array<std::pair<std::string_view, std::string>, 9> defaults = {{
      {"DNT", "1"},
      {"Host", std::string(host)},
      {"Accept", "*/*"},
      {"Pragma", "no-cache"},
      {"Accept-Language", "zh-CN"},
      {"Connection", "keep-alive"},
      {"Cache-Control", "no-cache"},
      {"Accept-Encoding", "identity"},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 6.1; Win64; x64; rv:103.0) Gecko/20100101 Firefox/103.0"},
  }};
  // Defaults are checked against this copy of the caller's lines only, not against defaults
  // already appended.
  const std::vector<std::string> given = lines;
  for (const auto& line_default : defaults) {
    const std::string_view name = line_default.first;
    const bool named = std::any_of(given.begin(), given.end(), [&](const std::string& line) {
      return ascii_equal_ignoring_case(header_name(line), name);
    });
    if (!named) lines.push_back(std::string(name) + ": " + line_default.second);
  }
  return lines;
}

FileTransfer http_download_to_file(const DirectDownloadOptions& options,
                                   const TransferProgressFn& progress) {
  std::string url = options.url;
  // Removes spaces and tabs anywhere in the address, not only at its ends.
  std::erase_if(url, is_blank);
  const std::uint64_t offset = options.continue_partial ? file_size_or_zero(options.file) : 0;

  HttpStreamOptions stream;
  stream.url = url;
  stream.headers = direct_download_headers(options.headers, url_host(url));
  // An open-ended range from the size on disk: a 400-byte file asks for "bytes=400-".
  if (offset > 0) stream.headers.push_back("Range: bytes=" + std::to_string(offset) + "-");
  stream.follow_redirects = !options.no_redirect;
  stream.connect_timeout = options.connect_timeout;
  stream.stall_limit = options.stall_limit;
  stream.ca_file = options.ca_file;
  stream.stop = options.stop;

  FileSink sink(options.file, offset, progress);
  const HttpStreamResult result = http_stream(stream, sink);
  return judge(sink, result, true);
}

FileTransfer plain_get_to_file(const PlainGetOptions& options, const TransferProgressFn& progress) {
  // With offset 0 no Range is sent, so a 206 is never taken and the file is always opened with
  // "wb".
  FileSink sink(options.file, 0, progress);
  const HttpStreamResult result =
      plain_http_get_streamed(options.url, sink, options.connect_timeout, options.stall_limit,
                              options.stop, options.ca_file);
  return judge(sink, result, false);
}

std::string prepare_download_url(std::string_view url) {
  while (!url.empty() && is_blank(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_blank(url.back())) url.remove_suffix(1);
  if (url.empty() || !contains_ignoring_case(url, "http://")) return std::string(url);
  const std::string encoded = url_encode(url);
  std::string out;
  out.reserve(encoded.size());
  // Any %3A or %2F in the encoded text, in either letter case, becomes ':' or '/' again; i += 2
  // steps over the rest of the escape.
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const std::string_view rest = std::string_view(encoded).substr(i);
    if (ascii_starts_with_ignoring_case(rest, "%3A")) {
      out += ':';
      i += 2;
    } else if (ascii_starts_with_ignoring_case(rest, "%2F")) {
      out += '/';
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

}  // namespace postern
