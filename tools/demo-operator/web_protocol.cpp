/*
 * Turns the bytes the host has buffered for one connection into whole HTTP requests and answers
 * each one, either from the file server or from the cpp-httplib routes. WebProtocol::on_bytes
 * frames each request by the end of its head and its Content-Length, and refuses a chunked body,
 * an over-long head or an over-large body. Each framed request is offered first to file_answer and
 * otherwise to WebRoutes::answer. WebRoutes::answer replays the request through a BufferStream, so
 * httplib's processing reads from memory and writes into a string. Answers to requests sent
 * together are joined in order in one Step.
 */
#include "web_protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>

#include "base/ascii.h"

namespace postern::demo {
namespace {

// Far above any request the launcher sends (a GET with a query string).
constexpr std::size_t kHeadLimit = 16 * 1024;
// A Content-Length above this is answered 413 and the connection closes, before any byte of the
// body has to arrive.
constexpr std::size_t kBodyLimit = 64 * 1024;

// One request already received, read by the routes; what they write is kept for the host.
class BufferStream : public httplib::Stream {
 public:
  // Holds the request by reference, so the stream must not outlive the string; in
  // WebRoutes::answer both live in the same scope.
  explicit BufferStream(const std::string& request) : request_(request) {}

  // Readable until every byte of the request has been handed out; after that read returns 0.
  bool is_readable() const override { return position_ < request_.size(); }
  bool is_writable() const override { return true; }
  // Copies at most `size` bytes from the current position: a 100-byte request read 64 bytes at a
  // time gives 64, then 36, then 0.
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, request_.size() - position_);
    std::copy_n(request_.data() + position_, n, ptr);
    position_ += n;
    return static_cast<ssize_t>(n);
  }
  // Always takes the whole buffer, so the routes' answer builds up in output_ and never meets a
  // short write.
  ssize_t write(const char* ptr, size_t size) override {
    output_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  // There is no socket, so both ends report loopback with port 0.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  int socket() const override { return -1; }  // no socket: the host owns it

  std::string& output() { return output_; }

 private:
  const std::string& request_;
  size_t position_ = 0;
  std::string output_;
};

// A complete answer that always asks the peer to close; the body "bad request\n" gives
// "Content-Length: 12".
std::string plain_answer(const char* status_line, std::string_view body) {
  std::string answer = "HTTP/1.1 ";
  answer += status_line;
  answer += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
  answer += std::to_string(body.size());
  answer += "\r\nConnection: close\r\n\r\n";
  answer += body;
  return answer;
}

std::string lower(std::string_view text) {
  return postern::ascii_lower(text);
}

// The value of header `name` (lower case, with its colon) in `head`, or empty.
std::string_view header_value(std::string_view head, std::string_view name) {
  // The whole head is lowered so `name` matches in any case. The match must follow a CRLF, so the
  // name has to start a header line: "x-content-length:" never matches "content-length:". The
  // value is cut from the original head at the same offset, so it keeps its case. Only the first
  // occurrence counts, and a missing header and an empty value look alike to callers.
  std::string lowered = lower(head);
  std::size_t at = lowered.find(std::string("\r\n") + std::string(name));
  if (at == std::string::npos) return {};
  std::string_view value = head.substr(at + 2 + name.size());
  value = value.substr(0, value.find("\r\n"));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

// The answer of the file server when the request is one of its own; logged as the routes' are.
std::optional<FileAnswer> file_answer(const FileServer& files, std::string_view head, bool& close) {
  // The request line is split at its first and last space; with fewer than two spaces the file
  // server is skipped and the routes answer instead.
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t first_space = line.find(' ');
  const std::size_t last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space) return std::nullopt;
  FileRequest request;
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, last_space - first_space - 1);
  request.range = header_value(head, "range:");
  const std::string_view version = line.substr(last_space + 1);
  // Keep-alive only for HTTP/1.1 without "Connection: close" in any case; an HTTP/1.0 request
  // always closes after a file answer.
  const bool keep_alive =
      version == "HTTP/1.1" && lower(header_value(head, "connection:")) != "close";
  std::optional<FileAnswer> answer = files.answer(request, keep_alive);
  if (answer) {
    std::fprintf(stderr, "demo-operator: %.*s %.*s %d\n", static_cast<int>(request.method.size()),
                 request.method.data(), static_cast<int>(request.target.size()),
                 request.target.data(), answer->status);
    // `close` is set only when the file server answered; otherwise the caller's false stays for
    // the routes to decide.
    close = !keep_alive;
  }
  return answer;
}

class WebProtocol : public Protocol {
 public:
  WebProtocol(WebRoutes& routes, WebFiles files) : routes_(routes), files_(files) {}

  Step on_bytes(std::string& received) override {
    Step step;
    // Requests sent together are answered in order.
    while (true) {
      std::size_t head_end = received.find("\r\n\r\n");
      if (head_end == std::string::npos) {
        // No blank line yet: a head past 16 KiB gets 431 and a close, a shorter one waits for more
        // bytes. Answers to earlier requests in this batch still go out with the step.
        if (received.size() > kHeadLimit) {
          step.reply += plain_answer("431 Request Header Fields Too Large", "request too large\n");
          step.close = true;
        }
        return step;
      }
      // The head keeps the CRLF of its last header, so header_value can end that last value at a
      // CRLF too.
      std::string_view head = std::string_view(received).substr(0, head_end + 2);
      std::size_t body_size = 0;
      // Any Transfer-Encoding is refused with 411, since only bodies framed by Content-Length are
      // read here.
      if (!header_value(head, "transfer-encoding:").empty()) {
        step.reply += plain_answer("411 Length Required", "a body needs a Content-Length\n");
        step.close = true;
        return step;
      }
      std::string_view length = header_value(head, "content-length:");
      if (!length.empty()) {
        auto [end, error] =
            std::from_chars(length.data(), length.data() + length.size(), body_size);
        // A length that does not parse as a number, or one above 64 KiB, gets 413.
        if (error != std::errc() || body_size > kBodyLimit) {
          step.reply += plain_answer("413 Payload Too Large", "request body too large\n");
          step.close = true;
          return step;
        }
      }
      // For example, head_end 100 and Content-Length 20 give 100 + 4 + 20 = 124 bytes; with fewer
      // received, the step returns and the host waits for the rest.
      std::size_t request_size = head_end + 4 + body_size;
      if (received.size() < request_size) return step;
      std::string request = received.substr(0, request_size);
      // The request is copied out and erased before it is answered, so `received` keeps only the
      // bytes that follow it.
      received.erase(0, request_size);
      bool close = false;
      std::optional<FileAnswer> file;
      if (files_.server != nullptr) {
        file =
            file_answer(*files_.server, std::string_view(request).substr(0, head_end + 2), close);
      }
      if (file) {
        step.reply += file->head;
        step.reply += file->body;
        // The pace applies to the whole reply of this step, including any routes' answers joined
        // into it.
        step.pace = files_.pace;
      } else {
        step.reply += routes_.answer(request, close);
      }
      // An answer that ends the connection stops the loop; any bytes after that request stay
      // unanswered.
      if (close) {
        step.close = true;
        return step;
      }
    }
  }

 private:
  WebRoutes& routes_;
  WebFiles files_;
};

}  // namespace

// The routes see the buffered request as if it came from a connection. The connection ends when
// httplib reports it closed or the request failed; a failure that wrote nothing gets a plain 400.
std::string WebRoutes::answer(const std::string& request, bool& close) {
  BufferStream stream(request);
  bool closed = false;
  bool handled = process_request(stream, false, closed, [](httplib::Request&) {});
  close = closed || !handled;
  if (!handled && stream.output().empty()) {
    return plain_answer("400 Bad Request", "bad request\n");
  }
  return std::move(stream.output());
}

std::unique_ptr<Protocol> make_web_protocol(WebRoutes& routes, WebFiles files) {
  return std::make_unique<WebProtocol>(routes, files);
}

std::string web_refusal() {
  return plain_answer("503 Service Unavailable", "busy, try again\n");
}

}  // namespace postern::demo
