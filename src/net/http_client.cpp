#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stop_token>
#include <vector>

#include "base/ascii.h"
#include "base/text_codecs.h"
#include "data/regex_matcher.h"
#include "net/extra_ca.h"
#include "postern/profile.h"

namespace postern {
namespace {

// ---- text helpers (ASCII letter case only: GBK bytes never change case) ----

std::string lower(std::string_view text) {
  return ascii_lower(text);
}

std::size_t ifind(std::string_view haystack, std::string_view needle, std::size_t from = 0) {
  if (needle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
  if (haystack.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) {
      same = ascii_lower(haystack[i + k]) == ascii_lower(needle[k]);
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

bool icontains(std::string_view haystack, std::string_view needle) {
  return ifind(haystack, needle) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ifind(a, b) == 0;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// Lines of a block; a line feed without carriage return also ends a line, as servers send it.
std::vector<std::string_view> lines_of(std::string_view block) {
  std::vector<std::string_view> lines;
  for (std::string_view line : split(block, "\n")) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(Utf8View(utf8));
}

// ---- the transfer that every operation hands to libcurl ----

struct Timeouts {
  long resolve_ms = 0;  // 0: no limit
  long connect_ms = 0;
  long send_ms = 0;
  long receive_ms = 0;
};

// What the Windows stacks use when the caller sets nothing.
constexpr Timeouts kStackDefaults{0, 60000, 30000, kHttpReceiveLimit.count()};

enum class ProxyMode { direct, system, named };

struct Transfer {
  std::string url;  // already made safe for the URL parser
  int method = kMethodGet;
  bool send_body = false;
  std::string_view body;
  std::vector<std::string> headers;        // sent as they are, in this order
  std::vector<std::string> proxy_headers;  // only ever sent to the proxy
  std::string user_agent;                  // empty: no User-Agent of the stack's own
  ProxyMode proxy_mode = ProxyMode::direct;
  std::string proxy;
  std::string user, password;
  std::string proxy_user, proxy_password;
  bool follow_redirects = true;
  bool cookie_engine = false;
  Timeouts timeouts = kStackDefaults;
  std::string ca_file;
  const ReceiveProgress* progress = nullptr;
  BodySink* sink = nullptr;  // takes the body instead of memory
  // Ends the transfer when nothing arrives for so long (0: no such limit). Exact to the
  // millisecond, where libcurl's own stall limit averages the speed over several seconds.
  std::chrono::milliseconds idle_limit{0};
  std::stop_token stop;
  HttpLimits limits;
};

struct Outcome {
  bool created = false;  // a transfer could be set up at all
  CURLcode code = CURLE_FAILED_INIT;
  Bytes body;
  ResponseHead head;
  long status = 0;
  curl_off_t request_size = 0;
  // Why the transfer was ended from this side, when it was.
  bool stopped = false;
  bool timed_out = false;
  bool stalled = false;    // nothing arrived for the transfer's idle limit
  bool too_large = false;  // the body passed the caller's cap
  // When the last bytes of a response arrived (or the transfer started).
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  bool ok() const { return created && code == CURLE_OK; }
};

struct Receiver {
  Outcome* out;
  CURL* curl;
  const ReceiveProgress* progress;
  BodySink* sink = nullptr;
  std::uint64_t received = 0;
  std::size_t body_cap = kHttpBodyCap;
  // Ends the transfer once a response's headers are in (a HEAD that libcurl does not know as
  // one would otherwise wait for a body); `stopped` tells the abort from a failure.
  bool stop_after_headers = false;
  bool stopped = false;
};

// The code of a status line ("HTTP/1.1 200 OK"); 0 when it has none.
int status_code(std::string_view status_line) {
  const std::size_t blank = status_line.find(' ');
  if (blank == std::string_view::npos) return 0;
  const std::string_view digits = status_line.substr(blank + 1, 3);
  int code = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  return error == std::errc() && digits.size() == 3 && end == digits.data() + 3 ? code : 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* receiver = static_cast<Receiver*>(user);
  Outcome& out = *receiver->out;
  std::size_t length = size * count;
  out.last_activity = std::chrono::steady_clock::now();
  try {
    switch (add_response_line(out.head, std::string_view(data, length))) {
      case ResponseLine::started:
        // A new response (an interim one, a redirect or the final one): only the last one counts.
        out.body.clear();
        receiver->received = 0;
        break;
      case ResponseLine::ended:
        if (receiver->stop_after_headers) {
          receiver->stopped = true;
          return 0;
        }
        if (receiver->sink != nullptr &&
            !receiver->sink->head(status_code(out.head.status_line), out.head.block)) {
          return 0;
        }
        break;
      case ResponseLine::added:
      case ResponseLine::ignored:
        break;
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* receiver = static_cast<Receiver*>(user);
  std::size_t length = size * count;
  receiver->out->last_activity = std::chrono::steady_clock::now();
  if (receiver->sink != nullptr) {
    receiver->received += length;
    return receiver->sink->body(ByteView(reinterpret_cast<const std::uint8_t*>(data), length))
               ? length
               : 0;
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(receiver->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  Bytes& body = receiver->out->body;
  const std::size_t cap = receiver->body_cap;
  // A body announced longer than the cap would only pass it later; returning 0 aborts.
  if (length > cap - std::min(cap, body.size()) ||
      (announced > 0 && static_cast<std::uint64_t>(announced) > cap)) {
    receiver->out->too_large = true;
    body = Bytes();
    return 0;
  }
  try {
    if (body.empty() && announced > 0) body.reserve(static_cast<std::size_t>(announced));
    body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(data),
                reinterpret_cast<const std::uint8_t*>(data) + length);
  } catch (const std::bad_alloc&) {
    return 0;  // aborts the transfer
  }
  receiver->received += length;
  if (receiver->progress != nullptr && *receiver->progress) {
    (*receiver->progress)(receiver->received,
                          announced > 0 ? static_cast<std::uint64_t>(announced) : 0);
  }
  return length;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

bool has_header(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return iequals(header_name(line), name); });
}

// libcurl takes "Name:" with nothing after it as "do not send Name"; "Name;" sends it empty.
std::string curl_header_line(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && trim(line.substr(colon + 1)).empty()) {
    return std::string(line.substr(0, colon)) + ";";
  }
  return std::string(line);
}

// Bytes that the URL parser refuses (blanks, controls, non-ASCII) go out percent-escaped, as the
// Windows stacks escape them.
std::string safe_url(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

constexpr long kMaxRedirects = 10;

std::string host_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return {};
  }
  std::string out = lower(host);
  curl_free(host);
  return out;
}

// `reference` (a Location value) taken relative to `base`; empty when it makes no URL.
std::string resolve_url(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  char* url = nullptr;
  std::string safe = safe_url(reference);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_URL, safe.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_URL, &url, 0) != CURLUE_OK) {
    return {};
  }
  std::string out = url;
  curl_free(url);
  return out;
}

using Clock = std::chrono::steady_clock;

// Drives one transfer until it ends, the caller's stop is requested or the deadline passes. The
// multi interface lets a stop request wake the wait at once instead of at libcurl's next
// progress tick, and the deadline counts from the caller's start, across every redirect.
CURLcode run_transfer(CURL* curl, const Transfer& t, Clock::time_point deadline, Outcome& out) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode code = CURLE_OK;
  {
    // Runs on the thread that requests the stop; destroyed before the multi handle, and its
    // destructor waits for a wake-up that is under way.
    std::stop_callback wake(t.stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
    bool done = false;
    while (!done) {
      if (t.stop.stop_requested()) {
        out.stopped = true;
        code = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        out.timed_out = true;
        code = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      if (t.idle_limit.count() > 0 && now - out.last_activity >= t.idle_limit) {
        out.stalled = true;
        code = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        code = CURLE_OUT_OF_MEMORY;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
          code = message->data.result;
          done = true;
        }
      }
      if (done) break;
      if (running == 0) {
        code = CURLE_RECV_ERROR;  // ended without a result: cannot happen, but must not spin
        break;
      }
      Clock::time_point until = deadline;
      if (t.idle_limit.count() > 0) until = std::min(until, out.last_activity + t.idle_limit);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      const auto wait =
          std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(1000));
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }
  curl_multi_remove_handle(multi.get(), curl);
  return code;
}

Outcome perform(const Transfer& t) {
  const Clock::time_point deadline = Clock::now() + t.limits.deadline;
  global_init();
  Outcome out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return out;
  CURL* curl = handle.get();
  Receiver receiver{&out, curl, t.progress, t.sink};
  receiver.body_cap = t.limits.body_cap;

  Slist headers;
  Slist proxy_headers;
  bool fine = true;
  auto set = [&](CURLoption option, auto value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK) fine = false;
  };

  set(CURLOPT_URL, t.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Callers read the status line's reason phrase and header names as the server wrote them;
  // HTTP/2, which libcurl would otherwise agree over TLS, has neither.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl's own HEAD never carries a body. A HEAD with a body goes out under the method word
  // instead, stops at the end of each response's headers, and follows redirects here.
  bool head_with_body = t.method == kMethodHead && t.send_body;
  receiver.stop_after_headers = head_with_body;
  set(CURLOPT_FOLLOWLOCATION, t.follow_redirects && !head_with_body ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_BUFFERSIZE, 100L * 1024L);  // what the curl tool uses: it fits the caches

  const char* word = http_method_word(t.method);
  if (head_with_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    set(CURLOPT_POSTFIELDS, t.body.data());
    set(CURLOPT_CUSTOMREQUEST, word);
  } else if (t.method == kMethodHead) {
    set(CURLOPT_NOBODY, 1L);
  } else if (t.send_body) {
    // Setting the body turns the request into a POST inside libcurl; the method word follows.
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    set(CURLOPT_POSTFIELDS, t.body.data());
    // A POST goes out as libcurl's own, so that a redirect turns it into a GET as browsers do.
    if (t.method != kMethodPost) set(CURLOPT_CUSTOMREQUEST, word);
  } else if (t.method == kMethodGet) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (t.method != kMethodHead) {
    set(CURLOPT_CUSTOMREQUEST, word);
  }

  // Only the headers the caller's stack would send: libcurl's own Accept, Expect and form
  // Content-Type are taken away unless the block names them.
  std::vector<std::string> lines = t.headers;
  for (const char* own : {"Accept", "Expect"}) {
    if (!has_header(lines, own)) lines.push_back(std::string(own) + ":");
  }
  if (t.send_body && !has_header(lines, "Content-Type")) lines.push_back("Content-Type:");
  for (const std::string& line : lines) fine = fine && append(headers, line);
  for (const std::string& line : t.proxy_headers) fine = fine && append(proxy_headers, line);
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_PROXYHEADER, proxy_headers.get());
  set(CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  if (!t.user_agent.empty()) set(CURLOPT_USERAGENT, t.user_agent.c_str());

  switch (t.proxy_mode) {
    case ProxyMode::direct:
      set(CURLOPT_PROXY, "");
      break;
    case ProxyMode::system:
      break;  // libcurl reads the *_proxy environment variables
    case ProxyMode::named:
      set(CURLOPT_PROXY, t.proxy.c_str());
      break;
  }
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!t.user.empty() || !t.password.empty()) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, t.user.c_str());
    set(CURLOPT_PASSWORD, t.password.c_str());
  }
  if (!t.proxy_user.empty() || !t.proxy_password.empty()) {
    set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_PROXYUSERNAME, t.proxy_user.c_str());
    set(CURLOPT_PROXYPASSWORD, t.proxy_password.c_str());
  }
  if (t.cookie_engine) set(CURLOPT_COOKIEFILE, "");

  // libcurl has one limit for resolving plus connecting, and a stall limit (less than a byte a
  // second for so long) in place of the send and receive limits. The receive limit is the one
  // that counts: the launcher's request bodies are small.
  long connect_ms = t.timeouts.connect_ms;
  if (t.timeouts.resolve_ms > 0 && t.timeouts.connect_ms > 0) {
    connect_ms = t.timeouts.resolve_ms + t.timeouts.connect_ms;
  }
  // libcurl reads 0 as its own 300 s; a year stands for "no limit", or the longest time a long
  // holds where it has 32 bits (Windows: 24 days).
  constexpr long kNoLimitMs = static_cast<long>(
      std::min<long long>(365LL * 24 * 3600 * 1000, std::numeric_limits<long>::max()));
  set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms > 0 ? connect_ms : kNoLimitMs);
  long stall_ms = t.timeouts.receive_ms > 0 ? t.timeouts.receive_ms : t.timeouts.send_ms;
  if (t.limits.receive_limit.count() > 0)
    stall_ms = static_cast<long>(t.limits.receive_limit.count());
  if (stall_ms > 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, (stall_ms + 999) / 1000);
  }

  if (!t.ca_file.empty()) fine = fine && trust_extra_ca(curl, t.ca_file);

  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&receiver));
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&receiver));
  if (!fine) return out;

  out.created = true;
  out.code = run_transfer(curl, t, deadline, out);
  for (long hops = 0; head_with_body && receiver.stopped; ++hops) {
    out.code = CURLE_OK;
    receiver.stopped = false;
    long status = 0;
    char* current = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
    std::string location = header_lookup(out.head.block, "Location");
    if (!t.follow_redirects || status < 300 || status > 399 || status == 304 || location.empty() ||
        current == nullptr) {
      break;
    }
    if (hops == kMaxRedirects) {
      out.code = CURLE_TOO_MANY_REDIRECTS;
      break;
    }
    std::string next = resolve_url(current, location);
    // Credentials and the caller's cookies stay with the host they were meant for.
    if (next.empty() || host_of(next) != host_of(t.url)) break;
    if (curl_easy_setopt(curl, CURLOPT_URL, next.c_str()) != CURLE_OK) break;
    out.code = run_transfer(curl, t, deadline, out);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &out.request_size);
  return out;
}

std::string proxy_url(std::string_view proxy, std::string_view scheme) {
  if (proxy.find("://") != std::string_view::npos) return std::string(proxy);
  return std::string(scheme) + "://" + std::string(proxy);
}

// A URL as a header value: line breaks in it must not start headers of their own.
std::string one_line(std::string_view text) {
  std::string out(text);
  std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
  return out;
}

int known_method(int method) {
  return (method >= 0 && method <= 7) ? method : kMethodGet;
}

// Header lines of a block in order, empty lines skipped, made ready for libcurl. Lines without
// ":" are left out; `malformed` tells whether there were any.
std::vector<std::string> header_lines(GbkView block, bool* malformed = nullptr) {
  std::vector<std::string> out;
  for (std::string_view line : lines_of(block)) {
    if (trim(line).empty()) continue;
    if (line.find(':') == std::string_view::npos || trim(header_name(line)).empty()) {
      if (malformed != nullptr) *malformed = true;
      continue;
    }
    out.push_back(curl_header_line(line));
  }
  return out;
}

std::string_view body_of(const Bytes& post_bytes, const GbkString& post_text) {
  if (!post_bytes.empty()) {
    return {reinterpret_cast<const char*>(post_bytes.data()), post_bytes.size()};
  }
  return post_text;
}

// Why a transfer failed, from what libcurl and the callbacks tell; none when it succeeded.
std::optional<Failure> failure_of(const Outcome& out) {
  if (!out.created) return Failure{FailureCode::no_resources, "no transfer could be set up"};
  if (out.ok()) return std::nullopt;
  std::string detail = curl_easy_strerror(out.code);
  if (out.stopped) return Failure{FailureCode::stopped, "stop requested"};
  if (out.too_large) return Failure{FailureCode::too_large, "the body passed the cap"};
  if (out.timed_out) return Failure{FailureCode::timed_out, "the deadline passed"};
  if (out.stalled) return Failure{FailureCode::timed_out, "nothing arrived for the stall limit"};
  switch (out.code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure{FailureCode::timed_out, detail};
    case CURLE_URL_MALFORMAT:
      return Failure{FailureCode::bad_request, detail};
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Said of the address before anything is sent, and of a reply without a status line.
      return Failure{out.request_size == 0 ? FailureCode::bad_request : FailureCode::bad_reply,
                     detail};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return Failure{FailureCode::connect_failed, detail};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_TOO_MANY_REDIRECTS:
      return Failure{FailureCode::bad_reply, detail};
    case CURLE_OUT_OF_MEMORY:
      return Failure{FailureCode::no_resources, detail};
    default:
      return Failure{FailureCode::cut_short, detail};
  }
}

// ---- charset re-decoding of winhttp_request ----

GbkString decode_charset(const Bytes& body, std::string_view charset) {
  GbkString text = charset_to_gbk(body, charset);
  // A charset that the converter does not know leaves the body as it came.
  if (text.empty()) return to_string(body);
  return text;
}

// The first `count` characters of a GBK text (a lead byte and its trail byte are one).
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    auto byte = static_cast<unsigned char>(text[at]);
    at += (byte >= 0x81 && byte <= 0xFE && at + 1 < text.size()) ? std::size_t{2} : std::size_t{1};
  }
  return text.substr(0, at);
}

GbkString meta_charset(std::string_view text) {
  RegexMatcher matcher;
  if (!matcher.execute(R"(<meta.+?charset=[^\w]?([-\w]+))", first_characters(text, 1024))) {
    return {};
  }
  return matcher.submatch_text(1, 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

const char* http_method_word(int method) {
  static constexpr std::array<const char*, 8> kWords = {"GET",     "POST",   "HEAD",  "PUT",
                                                        "OPTIONS", "DELETE", "TRACE", "CONNECT"};
  return kWords[static_cast<std::size_t>(known_method(method))];
}

std::string default_ca_file() {
  return profile::kCaFile;
}

ResponseLine add_response_line(ResponseHead& head, GbkView line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  ResponseLine kind = ResponseLine::added;
  if (line.starts_with("HTTP/")) {
    head.block.clear();
    head.status_line = GbkString(line);
    head.any_response = true;
    head.complete = false;
    kind = ResponseLine::started;
  } else if (head.complete) {
    return ResponseLine::ignored;  // trailers of a chunked body are no part of the header block
  }
  head.block.append(line);
  head.block += "\r\n";
  if (!line.empty()) return kind;
  head.complete = true;
  return ResponseLine::ended;
}

GbkString status_message(GbkView status_line) {
  // "HTTP/1.1 " is nine characters; HTTP/1.1 is asked for in every operation.
  return status_line.size() > 9 ? GbkString(status_line.substr(9)) : GbkString();
}

GbkString headers_without_status(GbkView block) {
  const std::size_t end = block.find("\r\n");
  if (end == GbkView::npos) return GbkString(block);
  return GbkString(block.substr(end + 2));
}

GbkString normalize_headers(GbkView block) {
  std::vector<std::string> kept;
  for (std::string_view line : split(block, "\r\n")) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    bool piece_start = true;
    for (char& c : name) {
      if (piece_start) c = ascii_upper(c);
      piece_start = c == '-';
    }
    kept.push_back(name + std::string(line.substr(colon)));
  }
  return join(kept, "\r\n");
}

GbkString extract_set_cookies(GbkView header_lines) {
  constexpr std::string_view kPrefix = "set-cookie:";
  std::vector<std::string> pairs;
  for (std::string_view line : lines_of(header_lines)) {
    if (!istarts_with(line, kPrefix)) continue;
    std::size_t semicolon = line.find(';', kPrefix.size());
    if (semicolon == std::string_view::npos) continue;
    std::string_view pair = trim(line.substr(kPrefix.size(), semicolon - kPrefix.size()));
    if (!pair.empty()) pairs.emplace_back(pair);
  }
  return join(pairs, "; ");
}

namespace {
std::vector<std::string_view> cookie_items(std::string_view text, std::string& storage) {
  storage = std::string(trim(text));
  if (storage.ends_with(";")) storage += ' ';
  std::vector<std::string_view> items;
  for (std::string_view item : split(storage, "; ")) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

std::string_view cookie_name(std::string_view item) {
  return trim(item.substr(0, item.find('=')));
}
}  // namespace

GbkString merge_cookies(GbkView sent, GbkView received) {
  std::string sent_text, received_text;
  std::vector<std::string_view> merged = cookie_items(received, received_text);
  const std::vector<std::string_view> received_items = merged;
  for (std::string_view cookie : cookie_items(sent, sent_text)) {
    bool set_by_server =
        std::any_of(received_items.begin(), received_items.end(),
                    [&](std::string_view r) { return cookie_name(r) == cookie_name(cookie); });
    if (!set_by_server) merged.push_back(cookie);
  }
  std::vector<std::string> out;
  for (std::string_view item : merged) {
    if (item.ends_with("=deleted")) continue;
    if (std::find(out.begin(), out.end(), item) != out.end()) continue;
    out.emplace_back(item);
  }
  return join(out, "; ");
}

namespace {
// Where the host starts in the lower-cased URL, after the rules of url_host.
std::string host_and_port(GbkView url) {
  std::string text = lower(url);
  if (!text.ends_with("/")) text += "/";
  std::size_t start = 0;
  if (text.starts_with("https://")) {
    start = 8;
  } else if (std::size_t http = text.find("http://"); http != std::string::npos) {
    start = http + 7;
  } else {
    text = "http://" + text;
    start = 7;
  }
  std::size_t slash = text.find('/', start);
  return text.substr(start, slash - start);
}
}  // namespace

GbkString url_host(GbkView url) {
  std::string host = host_and_port(url);
  return host.substr(0, host.find(':'));
}

int url_port(GbkView url) {
  std::string host = host_and_port(url);
  std::size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    int port = 0;
    const char* first = host.data() + colon + 1;
    const char* last = host.data() + host.size();
    auto [end, error] = std::from_chars(first, last, port);
    if (error == std::errc() && end == last && port > 0 && port <= 65535) return port;
  }
  return lower(url).starts_with("https") ? 443 : 80;
}

GbkString url_path(GbkView url) {
  std::size_t host_at = ifind(url, url_host(url));
  if (host_at == std::string_view::npos) host_at = 0;
  std::size_t slash = url.find('/', host_at);
  if (slash == std::string_view::npos) return "/";
  return GbkString(url.substr(slash));
}

GbkString header_name(GbkView line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return GbkString(trim(line.substr(0, colon)));
}

GbkString header_value(GbkView line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return GbkString(trim(line.substr(colon + 1)));
}

GbkString header_lookup(GbkView block, GbkView name) {
  for (std::string_view line : lines_of(block)) {
    if (line.find(':') != std::string_view::npos && iequals(header_name(line), name)) {
      return header_value(line);
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------

HttpRequestResult http_request(const HttpRequestOptions& options) {
  HttpRequestResult result;
  int method = known_method(options.method);
  GbkString block =
      options.normalize_headers ? normalize_headers(options.headers) : options.headers;

  Transfer t;
  // The session's agent; libcurl leaves it out when the block carries its own User-Agent line.
  t.user_agent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
  if (icontains(block, "User-Agent:")) {
    std::size_t at = block.find("User-Agent:");
    std::string_view rest = at != std::string::npos
                                ? std::string_view(block).substr(at + 11)
                                : std::string_view(block).substr(block.find(':') + 1);
    t.user_agent = std::string(trim(rest.substr(0, rest.find("\r\n"))));
  }

  std::string lowered = lower(options.url);
  bool secure = lowered.starts_with("https://");
  if (!options.proxy.empty()) {
    t.proxy_mode = ProxyMode::named;
    t.proxy = proxy_url(options.proxy, options.socks_proxy ? "socks4" : "http");
  }
  t.url = safe_url(std::string(secure ? "https://" : "http://") + url_host(options.url) + ":" +
                   std::to_string(url_port(options.url)) + url_path(options.url));
  t.method = method;

  if (options.default_headers) {
    if (block.empty()) block = "Accept: */*";
    if (!icontains(block, "Accept:")) block += "\r\nAccept: */*";
    if (!icontains(block, "Referer:")) block += "\r\nReferer: " + one_line(options.url);
    if (!icontains(block, "Accept-Language:")) block += "\r\nAccept-Language: zh-cn";
    if (method == kMethodPost && !icontains(block, "Content-Type:")) {
      block += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
  }
  if (options.cookies && !options.cookies->empty()) {
    block += options.cookies->find("Cookie:") != std::string::npos
                 ? "\r\n" + *options.cookies
                 : "\r\nCookie: " + *options.cookies;
  }
  t.headers = header_lines(block);
  t.send_body = method != kMethodGet;
  t.body = body_of(options.post_bytes, options.post_text);
  t.follow_redirects = !options.no_redirect;
  // Without cookies of the caller the stack keeps what redirects set, for this call only.
  t.cookie_engine = !options.cookies.has_value();
  t.ca_file = options.ca_file;
  t.stop = options.stop;
  t.limits = options.limits;

  Outcome out = perform(t);
  result.failure = failure_of(out);
  if (result.failure) return result;
  result.body = std::move(out.body);
  if (out.head.block.size() >= kReturnedHeadersLimit) {
    result.returned_headers.assign(kReturnedHeadersLimit, ' ');
  } else {
    result.returned_headers = out.head.block;
    result.returned_cookies = extract_set_cookies(out.head.block);
  }
  if (options.merge_cookies && options.cookies) {
    result.returned_cookies = merge_cookies(*options.cookies, result.returned_cookies);
  }
  return result;
}

Bytes http_get_url(std::string_view url, std::stop_token stop, const HttpLimits& limits) {
  return plain_http_get(url, std::move(stop), {}, default_ca_file(), limits).body;
}

HttpGetResult plain_http_get(std::string_view url, std::stop_token stop,
                             const ReceiveProgress& progress, const std::string& ca_file,
                             const HttpLimits& limits) {
  Transfer t;
  t.url = safe_url(url);
  t.proxy_mode = ProxyMode::system;
  t.cookie_engine = true;
  t.ca_file = ca_file;
  t.progress = &progress;
  t.stop = std::move(stop);
  t.limits = limits;
  Outcome out = perform(t);
  HttpGetResult result;
  result.failure = failure_of(out);
  if (!result.failure) result.body = std::move(out.body);
  return result;
}

WinhttpResult winhttp_request(const WinhttpRequestOptions& options) {
  WinhttpResult result;
  auto fail = [&](const char* message) {
    result = WinhttpResult{};
    result.message = gbk(message);
    // The request itself is at fault unless the transfer below says otherwise.
    result.failure = Failure{FailureCode::bad_request, message};
    return result;
  };
  int method = known_method(options.method);

  // Only absolute http and https addresses with a host can be split.
  std::string lowered = lower(options.url);
  bool secure = lowered.starts_with("https://");
  if (!secure && !lowered.starts_with("http://")) return fail("701 解析URL地址失败!");
  std::string url = safe_url(options.url);
  {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    char* host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
      return fail("701 解析URL地址失败!");
    }
    bool empty_host = host == nullptr || *host == '\0';
    curl_free(host);
    if (empty_host) return fail("701 解析URL地址失败!");
  }

  Transfer t;
  t.url = url;
  t.method = method;
  if (!options.proxy.empty()) {
    t.proxy_mode = ProxyMode::named;
    t.proxy = proxy_url(options.proxy, "http");
  }
  long phase_ms = options.timeout < 1 ? 30000L : static_cast<long>(options.timeout) * 1000L;
  t.timeouts = {phase_ms, phase_ms, phase_ms, phase_ms};
  if (!options.user.empty() && !options.password.empty()) {
    t.user = options.user;
    t.password = options.password;
  }
  if (!options.proxy_user.empty() && !options.proxy_password.empty()) {
    t.proxy_user = options.proxy_user;
    t.proxy_password = options.proxy_password;
  }
  t.cookie_engine = !options.cookies.empty();
  t.follow_redirects = !options.no_redirect;

  GbkString block = options.headers;
  if (!block.empty()) block += "\r\n";
  if (options.default_headers) {
    auto add = [&](std::string_view search, std::string_view line) {
      if (!icontains(block, search)) block += line;
    };
    add("User-Agent: ",
        "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n");
    add("Accept: ", "Accept: text/html, application/xhtml+xml, */*\r\n");
    add("Accept-Encoding: ", "Accept-Encoding: identity\r\n");
    add("Accept-Language: ", "Accept-Language: zh-cn\r\n");
    if (method == kMethodPost) {
      add("Content-Type:", "Content-Type: application/x-www-form-urlencoded\r\n");
    }
    add("Cache-Control: ", "Cache-Control: no-cache\r\n");
  }
  if (options.normalize_headers) block = normalize_headers(block);
  if (block.find("Connection") != std::string::npos &&
      header_lookup(block, "Connection") == "keep-alive") {
    std::size_t at = block.find("Connection: keep-alive\r\n");
    if (at != std::string::npos)
      block.erase(at, std::string_view("Connection: keep-alive\r\n").size());
  }
  if (!icontains(block, "Cookie:") && !options.cookies.empty()) {
    block += icontains(options.cookies, "Cookie:") ? "\r\n" + options.cookies + "\r\n"
                                                   : "\r\nCookie: " + options.cookies + "\r\n";
  }
  bool malformed = false;
  t.headers = header_lines(block, &malformed);
  if (malformed) return fail("710 设置协议头失败!");

  t.body = body_of(options.post_bytes, options.post_text);
  // The stack sends the body for every method; a GET without one goes out as a plain GET.
  t.send_body = method != kMethodGet || !t.body.empty();
  t.ca_file = options.ca_file;
  t.stop = options.stop;
  t.limits = options.limits;

  Outcome out = perform(t);
  const std::optional<Failure> failure = failure_of(out);
  auto fail_for = [&](const char* message) {
    fail(message);
    result.failure = failure;
    return result;
  };
  if (!out.created) return fail_for("700 当前系统不支持WinHttp服务!");
  if (out.too_large) return fail_for("713 读取数据失败!");
  if (!out.ok()) {
    bool connect_failure =
        out.code == CURLE_COULDNT_RESOLVE_HOST || out.code == CURLE_COULDNT_RESOLVE_PROXY ||
        out.code == CURLE_COULDNT_CONNECT || out.code == CURLE_SSL_CONNECT_ERROR ||
        out.code == CURLE_PEER_FAILED_VERIFICATION || out.code == CURLE_SSL_CACERT_BADFILE ||
        out.code == CURLE_TOO_MANY_REDIRECTS;
    if (!out.head.any_response) {
      return fail_for(out.request_size == 0 ? "711 发送请求失败!" : "712 服务器未响应!");
    }
    // A redirect that led nowhere, or a response whose header block never ended.
    if (connect_failure || !out.head.complete) return fail_for("712 服务器未响应!");
    result.message = gbk("713 读取数据失败!");  // the body so far is kept
    result.failure = failure;
  }

  result.body_bytes = std::move(out.body);
  result.returned_headers = out.head.block;
  if (const GbkString message = status_message(out.head.status_line); !message.empty()) {
    result.message = message;
  }
  result.returned_cookies = extract_set_cookies(out.head.block);
  for (std::string_view line : lines_of(out.head.block)) {
    if (line.size() >= 10 && istarts_with(line, "Location: ")) result.location = line.substr(10);
  }
  if (options.merge_cookies && !options.cookies.empty()) {
    result.returned_cookies = merge_cookies(options.cookies, result.returned_cookies);
  }
  result.text = to_string(result.body_bytes);
  GbkString charset = meta_charset(result.text);
  if (!charset.empty()) result.text = decode_charset(result.body_bytes, charset);
  return result;
}

ComHttpResult com_http_request(const ComHttpRequestOptions& options) {
  ComHttpResult result;
  int method = known_method(options.method);
  Transfer t;
  t.url = safe_url(options.url);
  t.method = method;
  if (options.timeout == -1) {
    t.timeouts = kStackDefaults;
  } else {
    long phase_ms = options.timeout > 0 ? static_cast<long>(options.timeout) * 1000L : 15000L;
    t.timeouts = {phase_ms, phase_ms, phase_ms, phase_ms};
  }
  t.proxy_mode = ProxyMode::system;  // the object's own, preconfigured setting
  if (!options.proxy.empty()) {
    t.proxy_mode = ProxyMode::named;
    t.proxy = proxy_url(options.proxy, "http");
  }
  t.follow_redirects = !options.no_redirect;

  GbkString block = options.headers;
  if (options.default_headers) {
    auto add = [&](std::string_view search, const std::string& line) {
      if (!icontains(block, search)) block += line;
    };
    add("Accept:", "\r\nAccept: */*");
    add("Referer:", "\r\nReferer: " + one_line(options.url));
    add("Accept-Language:", "\r\nAccept-Language: zh-cn");
    add("User-Agent:", "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    if (method == kMethodPost)
      add("Content-Type:", "\r\nContent-Type: application/x-www-form-urlencoded");
  }
  if (options.normalize_headers) block = normalize_headers(block);

  // Request headers are set one by one by name; setting a name again replaces its value.
  std::vector<std::pair<std::string, std::string>> named;
  auto set_header = [&](const std::string& name, const std::string& value) {
    if (name.empty()) return;
    auto same = std::find_if(named.begin(), named.end(),
                             [&](const auto& entry) { return iequals(entry.first, name); });
    if (same != named.end()) {
      same->second = value;
    } else {
      named.emplace_back(name, value);
    }
  };
  if (!options.proxy.empty() && !options.proxy_user.empty()) {
    if (options.credentials_target == 1) {
      // Only the proxy gets its credentials: the request object would also have shown this
      // header to the server behind the proxy.
      t.proxy_headers.push_back(
          "Proxy-Authorization: Basic " +
          base64_encode(as_bytes(options.proxy_user + ":" + options.proxy_password)));
    } else if (options.credentials_target == 0) {
      t.user = options.proxy_user;
      t.password = options.proxy_password;
    }
  }
  std::optional<GbkString> cookies = options.cookies;
  if (cookies) {
    for (std::size_t at = ifind(*cookies, "Cookie:"); at != std::string::npos;
         at = ifind(*cookies, "Cookie:", at)) {
      cookies->erase(at, 7);
    }
    set_header("Cookie", std::string(trim(*cookies)));
  }
  if (block.find("\r\n") == std::string::npos) {
    set_header(header_name(block), header_value(block));
  } else {
    for (std::string_view line : split(block, "\r\n")) {
      if (line.empty()) continue;
      std::string name = header_name(line);
      std::string value = header_value(line);
      if (name == "Connection" && value == "keep-alive") continue;
      set_header(name, value);
    }
  }
  for (const auto& [name, value] : named)
    t.headers.push_back(curl_header_line(name + ": " + value));

  t.body = body_of(options.post_bytes, options.post_text);
  t.send_body = method != kMethodGet;
  t.cookie_engine = !options.cookies.has_value();
  t.ca_file = options.ca_file;
  t.stop = options.stop;
  t.limits = options.limits;

  Outcome out = perform(t);
  result.failure = failure_of(out);
  if (result.failure) return result;
  result.body = std::move(out.body);
  result.returned_headers = headers_without_status(out.head.block);
  result.status = static_cast<int>(out.status);
  result.returned_cookies = extract_set_cookies(out.head.block);
  if (options.merge_cookies && cookies) {
    result.returned_cookies = merge_cookies(*cookies, result.returned_cookies);
  }
  return result;
}

std::int64_t remote_content_length(std::string_view url, std::stop_token stop,
                                   std::string_view proxy, bool use_proxy,
                                   const std::string& ca_file, const HttpLimits& limits,
                                   Failure* failure) {
  Transfer t;
  t.url = safe_url(url);
  t.method = kMethodHead;
  t.timeouts = {5000, 5000, 10000, 5000};
  t.headers = {"User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)",
               "Accept-Language: zh-cn", "Connection: Keep-Alive"};
  t.proxy_mode = ProxyMode::system;
  if (use_proxy && !proxy.empty()) {
    t.proxy_mode = ProxyMode::named;
    t.proxy = proxy_url(proxy, "http");
  }
  t.cookie_engine = true;
  t.ca_file = ca_file;
  t.stop = std::move(stop);
  t.limits = limits;
  Outcome out = perform(t);
  std::optional<Failure> why = failure_of(out);
  if (!why && out.status != 200) {
    why = Failure{FailureCode::http_status, "HTTP status " + std::to_string(out.status)};
  }
  if (why) {
    // The callers' values: -1 for a status that is not 200, -2 for anything else.
    const std::int64_t value = why->code == FailureCode::http_status ? -1 : -2;
    if (failure != nullptr) *failure = std::move(*why);
    return value;
  }
  std::string length = header_lookup(out.head.block, "Content-Length");
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), value);
  if (error != std::errc() || end != length.data() + length.size()) return 0;
  return value;
}

namespace {

HttpStreamResult stream(Transfer& t, BodySink& sink, std::chrono::milliseconds connect_timeout,
                        std::chrono::milliseconds stall_limit, std::chrono::milliseconds deadline) {
  t.sink = &sink;
  const long connect_ms = std::max<long>(1, static_cast<long>(connect_timeout.count()));
  t.timeouts = {0, connect_ms, 0, 0};
  t.idle_limit = std::max(stall_limit, std::chrono::milliseconds(1));
  t.limits.deadline = deadline;
  Outcome out = perform(t);
  HttpStreamResult result;
  result.status = static_cast<int>(out.status);
  result.head = std::move(out.head.block);
  result.failure = failure_of(out);
  return result;
}

}  // namespace

HttpStreamResult http_stream(const HttpStreamOptions& options, BodySink& sink) {
  Transfer t;
  t.url = safe_url(options.url);
  t.headers.reserve(options.headers.size());
  for (const std::string& line : options.headers) t.headers.push_back(curl_header_line(line));
  t.follow_redirects = options.follow_redirects;
  t.proxy_mode = options.system_proxy ? ProxyMode::system : ProxyMode::direct;
  t.cookie_engine = options.cookie_engine;
  t.ca_file = options.ca_file;
  t.stop = options.stop;
  return stream(t, sink, options.connect_timeout, options.stall_limit, options.deadline);
}

HttpStreamResult plain_http_get_streamed(std::string_view url, BodySink& sink,
                                         std::chrono::milliseconds connect_timeout,
                                         std::chrono::milliseconds stall_limit,
                                         std::stop_token stop, const std::string& ca_file) {
  Transfer t;
  t.url = safe_url(url);
  t.proxy_mode = ProxyMode::system;
  t.cookie_engine = true;
  t.ca_file = ca_file;
  t.stop = std::move(stop);
  return stream(t, sink, connect_timeout, stall_limit, HttpStreamOptions{}.deadline);
}

}  // namespace postern
