/*
 * Answers GET and HEAD requests under /files/ as text ready to send: a status line with headers,
 * and a body. FileServer::answer first cuts off the query and checks the method. It then
 * percent-decodes the path, splits it into plain steps and picks a Content: a regular file from
 * the folder first, else a component list built from components/, else the launcher file.
 * content_answer turns that Content into a 200, 206 or 416 answer, reading only the stretch it
 * sends. A request that finds no content, or whose content fails to read, ends as a 404.
 */
#include "file_server.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "demo_files.h"
#include "update/component_list.h"

namespace postern::demo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "/files/";
constexpr std::string_view kLauncherName = "postern";
constexpr std::size_t kNewerTailSize = 4096;

// The tail is exactly kNewerTailSize bytes (a NUL, the notice, then NUL padding), so every
// launcher offered as newer grows by the same 4096 bytes.
std::string newer_tail() {
  std::string tail(1, '\0');
  tail += "Postern demo: this copy stands for a newer launcher.\n";
  tail.resize(kNewerTailSize, '\0');
  return tail;
}

// Opening at the end lets tellg give the size; a file that cannot be opened gives -1 and false.
// The result is true only when all size bytes were read back into out.
bool read_whole_file(const fs::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(out.data(), size));
}

// The steps of a path below /files/, or nothing when one could leave the folder or names a
// hidden file: each step is a plain name, without separators, control characters or a leading
// dot (so neither "." nor "..").
std::optional<std::vector<std::string>> plain_steps(std::string_view path) {
  std::vector<std::string> steps;
  std::size_t start = 0;
  while (true) {
    // find returns npos after the last slash; min turns that into the text's end, so the final
    // step runs to the end of the path.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view step = path.substr(start, end - start);
    const bool bad = std::any_of(step.begin(), step.end(), [](char c) {
      return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    // An empty step refuses an empty path, a doubled slash and a trailing slash; a leading dot
    // refuses ".", ".." and hidden names. Example: "games/7/client.pak" gives three steps,
    // "games/../x" gives nothing.
    if (step.empty() || step.front() == '.' || bad) return std::nullopt;
    steps.emplace_back(step);
    if (end == path.size()) return steps;
    start = end + 1;
  }
}

// Picked from the extension of the last step, ignoring case, so "FILES.JSON" is served as JSON;
// names without a listed extension, such as the launcher's, go out as octet-stream.
const char* content_type(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.ends_with(".json")) return "application/json";
  if (lower.ends_with(".txt")) return "text/plain";
  if (lower.ends_with(".zip")) return "application/zip";
  return "application/octet-stream";
}

// Only 200, 206, 404, 405 and 416 reach head_of here, so the default phrase serves 416.
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      return "Range Not Satisfiable";
  }
}

// The whole text must be decimal digits: trailing characters, or a value beyond 64 bits, make it
// false.
bool read_number(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

enum class RangeRead { whole, part, unsatisfiable };

// One range of a "bytes=" Range value against a body of `size` bytes. A value that is not one
// well-formed byte range is ignored (several ranges as well: the whole body answers them).
RangeRead read_range(std::string_view value, std::uint64_t size, ByteRange& range) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // With trailing spaces and tabs trimmed, a missing or different unit serves the whole body
  // rather than an error.
  if (!ascii_starts_with_ignoring_case(value, "bytes=")) return RangeRead::whole;
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) {
    return RangeRead::whole;
  }
  const std::string_view from = value.substr(0, dash);
  const std::string_view to = value.substr(dash + 1);
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (from.empty()) {  // the last `to` bytes
    if (!read_number(to, last)) return RangeRead::whole;
    // A suffix of zero bytes, or any suffix of an empty body, has nothing to send. Otherwise the
    // suffix is clipped to the body: with size 1000, "bytes=-500" gives 500-999 and "bytes=-5000"
    // gives 0-999.
    if (last == 0 || size == 0) return RangeRead::unsatisfiable;
    range = {size - std::min(last, size), size - 1};
    return RangeRead::part;
  }
  if (!read_number(from, first)) return RangeRead::whole;
  if (to.empty()) {
    // An open end, as in "bytes=100-", reads to the last byte once clipped below.
    last = UINT64_MAX;
  } else if (!read_number(to, last) || last < first) {
    return RangeRead::whole;
  }
  // A start at or past the end is the only unsatisfiable case here; an end past the body is
  // clipped, so with size 1000 "bytes=990-2000" gives 990-999.
  if (first >= size) return RangeRead::unsatisfiable;
  range = {first, std::min(last, size - 1)};
  return RangeRead::part;
}

std::string head_of(int status, const char* type, std::uint64_t length, bool keep_alive,
                    const std::string& extra = {}) {
  // Extra headers such as Content-Range or Allow go after Accept-Ranges and before Connection,
  // each ending in CRLF, and the head ends with the blank line.
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  head += "Content-Type: " + std::string(type) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Accept-Ranges: bytes\r\n";
  head += extra;
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

FileAnswer short_answer(int status, std::string_view text, bool keep_alive,
                        const std::string& extra = {}) {
  return {status, head_of(status, "text/plain; charset=utf-8", text.size(), keep_alive, extra),
          std::string(text)};
}

// What an answer is made of: the size, and the bytes of a stretch read only when they are sent,
// so a HEAD or a range of a large file reads no more of it than it needs.
struct Content {
  std::uint64_t size = 0;
  // Fills out with length bytes from offset first and returns false when they cannot all be read;
  // content_answer keeps the stretch within size.
  std::function<bool(std::uint64_t first, std::uint64_t length, std::string& out)> read;
};

Content memory_content(std::string bytes) {
  // The bytes sit behind a shared pointer, so every copy of the Content and its function uses one
  // string.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  return {shared->size(), [shared](std::uint64_t first, std::uint64_t length, std::string& out) {
            out = shared->substr(first, length);
            return true;
          }};
}

std::optional<Content> file_content(const fs::path& file) {
  std::error_code error;
  // The size is taken now, but the file is opened again at each read, so a file shortened in
  // between makes the read fail rather than send a short body.
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) return std::nullopt;
  return Content{
      size, [file](std::uint64_t first, std::uint64_t length, std::string& out) {
        std::ifstream in(file, std::ios::binary);
        out.resize(length);
        in.seekg(static_cast<std::streamoff>(first));
        return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(length)));
      }};
}

// Nothing when the content cannot be read after all (a file cut short meanwhile, say).
std::optional<FileAnswer> content_answer(const FileRequest& request, const Content& content,
                                         const char* type, bool keep_alive) {
  const bool head_only = request.method == "HEAD";
  // Starts as the whole body; for an empty body the range stays 0-0 and the length below becomes
  // 0, so nothing is read.
  ByteRange range{0, content.size == 0 ? 0 : content.size - 1};
  int status = 200;
  std::string extra;
  // A request without a Range header skips parsing and is answered whole.
  switch (request.range.empty() ? RangeRead::whole
                                : read_range(request.range, content.size, range)) {
    case RangeRead::whole:
      break;
    case RangeRead::part:
      status = 206;
      extra = "Content-Range: bytes " + std::to_string(range.first) + "-" +
              std::to_string(range.last) + "/" + std::to_string(content.size) + "\r\n";
      break;
    case RangeRead::unsatisfiable: {
      FileAnswer answer =
          short_answer(416, "range not satisfiable\n", keep_alive,
                       "Content-Range: bytes */" + std::to_string(content.size) + "\r\n");
      // HEAD gets the same head, Content-Length included, without the body.
      if (head_only) answer.body.clear();
      return answer;
    }
  }
  // With size 1000 and range 500-999 the length is 500, which is both the Content-Length and the
  // number of bytes read.
  const std::uint64_t length = content.size == 0 ? 0 : range.last - range.first + 1;
  FileAnswer answer{status, head_of(status, type, length, keep_alive, extra), {}};
  // HEAD and empty bodies never read; a failed read returns nothing, which answer turns into a
  // 404.
  if (!head_only && length > 0 && !content.read(range.first, length, answer.body)) {
    return std::nullopt;
  }
  return answer;
}

}  // namespace

std::string newer_launcher(std::string launcher) {
  const std::string tail = newer_tail();
  // A launcher that already carries the tail gets no second one, so its size matches the offer.
  if (!launcher.ends_with(tail)) launcher += tail;
  return launcher;
}

std::optional<FileAnswer> FileServer::answer(const FileRequest& request, bool keep_alive) const {
  std::string_view path = request.target;
  // Query and fragment are cut before the prefix test, so "/files/x?y" names x.
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.starts_with(kPrefix)) return std::nullopt;
  const bool head_only = request.method == "HEAD";
  auto not_found = [&] {
    FileAnswer answer = short_answer(404, "no such file\n", keep_alive);
    if (head_only) answer.body.clear();
    return answer;
  };
  // The method is checked before the path, so any other method under /files/ gets 405, even for a
  // path that would be refused.
  if (request.method != "GET" && !head_only) {
    return short_answer(405, "only GET and HEAD\n", keep_alive, "Allow: GET, HEAD\r\n");
  }
  // Decoding comes before the step check, so an encoded slash becomes a step separator and an
  // encoded ".." is refused like a plain one; '+' stays '+'.
  const std::string decoded =
      httplib::detail::decode_url(std::string(path.substr(kPrefix.size())), false);
  const auto steps = plain_steps(decoded);
  if (!steps) return not_found();

  std::optional<Content> content;
  fs::path file;
  std::error_code error;
  // Without a folder no file is looked up and no component list is built, so only the launcher can
  // be served.
  if (!config_.folder.empty()) {
    file = config_.folder;
    for (const std::string& step : *steps) file /= step;
  }
  const bool one_step = steps->size() == 1;
  // The folder is tried first; the component list and the launcher are built only for single-step
  // names that are not regular files there.
  if (!file.empty() && fs::is_regular_file(file, error)) {
    content = file_content(file);
  } else if (one_step && steps->front() == kComponentListName && !config_.folder.empty()) {
    const ComponentFolder components = read_component_folder(
        config_.folder / kComponentsFolder, config_.base_url + std::string(kComponentsFolder));
    // A components folder that cannot be read leaves content empty, which ends in a 404.
    if (components.problem.empty()) {
      content = memory_content(
          component_list_json(update_time_text(components.newest), components.components));
    }
  } else if (one_step && steps->front() == kLauncherName && !config_.launcher_file.empty()) {
    // Read at every request: the launcher's size is what the self-update check compares.
    std::string launcher;
    // An unreadable launcher file likewise ends in a 404.
    if (read_whole_file(config_.launcher_file, launcher)) {
      content = memory_content(config_.newer_launcher ? newer_launcher(std::move(launcher))
                                                      : std::move(launcher));
    }
  }
  std::optional<FileAnswer> answer;
  // The content type goes by the requested name, not by the file behind it.
  if (content) answer = content_answer(request, *content, content_type(steps->back()), keep_alive);
  return answer ? std::move(answer) : not_found();
}

}  // namespace postern::demo
