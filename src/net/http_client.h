#pragma once
// The launcher's HTTP operations. The Windows launcher spread its traffic over three HTTP stacks,
// and callers rely on each stack's own defaults: the headers it adds, the user agent it names,
// how it treats cookies, redirects, proxies and time-outs. Here one library (libcurl) serves all
// of them, and each operation keeps the rules of the stack it stands for:
//   http_request     - the WinINet session/connect/request sequence
//   http_get_url     - WinINet's open-a-URL shortcut
//   winhttp_request  - the WinHTTP functions, with their numbered messages
//   com_http_request - the scriptable WinHTTP request object
//   remote_content_length - a HEAD on that request object
//
// Every call is synchronous, makes its own transfer and keeps nothing afterwards (no connection
// reuse, no cookie jar), so any thread may call any of them at any time. Certificates are always
// verified; an operator can trust one more CA through the build profile.
//
// Every call ends by its deadline whatever the peer does (the stacks' own limits only catch a
// peer that goes silent, not one that trickles), and within milliseconds of a stop request on
// its stop token, so a thread that runs one can always be joined soon.
//
// Texts are GBK byte strings; bodies are bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/failure.h"

namespace postern {

// Method numbers as callers pass them; any other number means GET.
// 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT.
inline constexpr int kMethodGet = 0;
inline constexpr int kMethodPost = 1;
inline constexpr int kMethodHead = 2;
const char* http_method_word(int method);

// The extra CA file of the build profile (empty: the system's store only).
std::string default_ca_file();

// The longest an operation may take in all (resolving, connecting, every redirect, the whole
// body) unless its caller gives another. The launcher's in-memory reads are small documents.
inline constexpr std::chrono::milliseconds kHttpDeadline{120'000};
// The largest body an operation holds in memory unless its caller gives another: the largest
// document the launcher reads. A longer body ends the transfer as soon as it passes the cap (or
// as soon as its Content-Length announces that it will) and the call fails; nothing beyond the
// cap is ever reserved.
inline constexpr std::size_t kHttpBodyCap = std::size_t{64} << 20;

// How long http_request (and com_http_request with its stack's settings) lets a peer go silent
// before it gives up, as the Windows stacks do by default; the other operations have their own.
inline constexpr std::chrono::milliseconds kHttpReceiveLimit{30'000};

struct HttpLimits {
  std::chrono::milliseconds deadline = kHttpDeadline;
  std::size_t body_cap = kHttpBodyCap;
  // Not 0: a peer silent this long (counted in whole seconds) ends the operation, in place of
  // the operation's own receive limit.
  std::chrono::milliseconds receive_limit{0};
};

// ---- http_request (WinINet rules) ----

struct HttpRequestOptions {
  std::string url;
  int method = kMethodGet;
  GbkString post_text;
  // Left out (nullopt) is a state of its own: the stack then keeps the cookies that a redirect
  // sets for the rest of the call, and nothing is merged. An empty text counts as passed.
  std::optional<GbkString> cookies;
  GbkString headers;  // extra request headers, lines separated by CR LF
  bool no_redirect = false;
  Bytes post_bytes;  // sent instead of post_text when not empty
  GbkString proxy;   // "host:port"; empty = direct
  bool socks_proxy = false;
  bool merge_cookies = true;
  bool default_headers = true;
  bool normalize_headers = true;
  std::string ca_file = default_ca_file();
  std::stop_token stop;  // a stop request ends the call at once, as a failure
  HttpLimits limits;
};

struct HttpRequestResult {
  Bytes body;
  // The raw response header block, status line first, CR LF separated. A block of 5000 bytes or
  // more does not fit the caller's buffer: it reads as 5000 spaces and yields no cookies.
  GbkString returned_headers;
  GbkString returned_cookies;
  std::optional<Failure> failure;  // why the result is empty; none when a response came whole
};

inline constexpr std::size_t kReturnedHeadersLimit = 5000;

// The body whatever the status. Empty when no response could be had or the body was cut short.
HttpRequestResult http_request(const HttpRequestOptions& options);

// ---- http_get_url (WinINet's open-a-URL) ----

// A plain GET with the system's proxy settings (the environment's *_proxy variables), no user
// agent and no extra headers; redirects are followed. Empty bytes on any failure.
Bytes http_get_url(std::string_view url, std::stop_token stop = {}, const HttpLimits& limits = {});

// ---- winhttp_request (WinHTTP rules) ----

struct WinhttpRequestOptions {
  std::string url;
  int method = kMethodGet;
  GbkString post_text;
  // Empty: the stack's own cookie handling is off. Not empty: sent, and the stack also keeps
  // the cookies that a redirect sets for the rest of the call.
  GbkString cookies;
  GbkString headers;
  bool no_redirect = false;
  Bytes post_bytes;
  GbkString proxy;                       // "host:port"; empty = direct
  GbkString user, password;              // Basic credentials for the server
  GbkString proxy_user, proxy_password;  // Basic credentials for the proxy
  int timeout = 0;                       // seconds for every phase; below 1 means 30 s
  bool merge_cookies = true;
  bool default_headers = true;
  bool normalize_headers = true;
  std::string ca_file = default_ca_file();
  std::stop_token stop;  // a stop request ends the call at once, as a failure
  HttpLimits limits;
};

struct WinhttpResult {
  // The body taken as text, re-decoded into GBK when its first 1024 characters declare another
  // charset in a meta tag. Empty on the numbered failures 700 to 712, and on 713 when the body
  // passed the cap (the body so far is kept only when the transfer was cut short).
  GbkString text;
  Bytes body_bytes;
  GbkString returned_headers;
  GbkString returned_cookies;
  GbkString location;
  // One of the numbered failure texts, or on success the status code and reason phrase.
  GbkString message;
  std::optional<Failure> failure;  // the reason behind a numbered failure (713 included)
};

WinhttpResult winhttp_request(const WinhttpRequestOptions& options);

// ---- com_http_request (the request object's rules) ----

struct ComHttpRequestOptions {
  std::string url;
  int method = kMethodGet;
  GbkString post_text;
  std::optional<GbkString> cookies;  // left out is a state of its own, as for http_request
  GbkString headers;
  bool no_redirect = false;
  Bytes post_bytes;
  GbkString proxy;  // "host:port"; empty = the system's settings (the *_proxy variables)
  GbkString proxy_user, proxy_password;
  // 1: the credentials are the proxy's (and a Proxy-Authorization header goes with them);
  // 0: they are the server's.
  int credentials_target = 1;
  // -1 keeps the object's defaults (no resolve limit, 60 s connect, 30 s send and receive);
  // a positive value is seconds for every phase; anything else means 15 s.
  int timeout = 0;
  bool merge_cookies = true;
  bool default_headers = true;
  bool normalize_headers = true;
  std::string ca_file = default_ca_file();
  std::stop_token stop;  // a stop request ends the call at once, as a failure
  HttpLimits limits;
};

struct ComHttpResult {
  Bytes body;
  // The response's header lines without the status line, each ending in CR LF, then CR LF.
  GbkString returned_headers;
  GbkString returned_cookies;
  int status = 0;  // 0 when no response was had
  std::optional<Failure> failure;
};

// Empty body, no headers and status 0 when the request could not be made or was cut short.
ComHttpResult com_http_request(const ComHttpRequestOptions& options);

// ---- remote_content_length ----

// A HEAD: status 200 gives the Content-Length (0 when absent), any other status -1, a request
// that cannot be made -2 (a stop or the deadline included). `proxy` ("host:port") is used only
// when `use_proxy` is set; otherwise the system's settings apply.
std::int64_t remote_content_length(std::string_view url, std::stop_token stop,
                                   std::string_view proxy = {}, bool use_proxy = false,
                                   const std::string& ca_file = default_ca_file(),
                                   const HttpLimits& limits = {}, Failure* failure = nullptr);

// ---- plain GET with progress ----

// Called after every received block with the bytes received so far and the response's
// Content-Length (0 when it announced none).
using ReceiveProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct HttpGetResult {
  Bytes body;
  std::optional<Failure> failure;
};

// The platform's plain GET: redirects followed, no extra headers, the body whatever the status;
// empty bytes and the reason when the transfer fails. Runs the progress routine on the calling
// thread.
HttpGetResult plain_http_get(std::string_view url, std::stop_token stop,
                             const ReceiveProgress& progress = {},
                             const std::string& ca_file = default_ca_file(),
                             const HttpLimits& limits = {});

// ---- streamed transfers ----

// Where a streamed transfer's body goes instead of memory. Called on the thread that runs the
// transfer, in the order the bytes arrive.
class BodySink {
 public:
  BodySink() = default;
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;
  virtual ~BodySink() = default;

  // The header block of a response has arrived whole (`block` as ResponseHead::block). Every
  // response of the transfer comes here, interim ones and followed redirects too; the body blocks
  // that follow belong to the response announced last. False ends the transfer as a failure.
  virtual bool head(int status, GbkView block) = 0;
  // The next block of the body. False ends the transfer as a failure.
  virtual bool body(ByteView block) = 0;
};

struct HttpStreamOptions {
  std::string url;
  // Request header lines, sent in this order; libcurl adds none of its own but Host (which a
  // line of the caller's replaces).
  std::vector<std::string> headers;
  bool follow_redirects = true;
  bool system_proxy = false;  // the *_proxy variables; otherwise no proxy
  bool cookie_engine = false;
  std::chrono::milliseconds connect_timeout{15'000};
  // Nothing received for this long (no header line, no body byte) ends the transfer.
  std::chrono::milliseconds stall_limit{30'000};
  // A whole transfer may take as long as its body needs; the stall limit ends a dead one.
  std::chrono::milliseconds deadline{std::chrono::hours(24 * 365)};
  std::string ca_file = default_ca_file();
  std::stop_token stop;  // a stop request ends the call at once, as a failure
};

struct HttpStreamResult {
  int status = 0;  // of the last response; 0 when none arrived
  GbkString head;  // its header block, as ResponseHead::block
  // None when the transfer ended as HTTP says a body ends, whatever the status.
  std::optional<Failure> failure;
};

HttpStreamResult http_stream(const HttpStreamOptions& options, BodySink& sink);

// The platform's plain GET (plain_http_get's rules: the system's proxy settings, no extra
// headers, redirects followed) with the body streamed into `sink`, for bodies of any size.
HttpStreamResult plain_http_get_streamed(std::string_view url, BodySink& sink,
                                         std::chrono::milliseconds connect_timeout,
                                         std::chrono::milliseconds stall_limit,
                                         std::stop_token stop,
                                         const std::string& ca_file = default_ca_file());

// ---- helpers ----

// The header block of a transfer's last response, from the lines libcurl hands over one by one:
// interim responses (1xx) and followed redirects each start it again, and the trailers of a
// chunked body come after it and are no part of it.
struct ResponseHead {
  GbkString status_line;  // without its line end
  GbkString block;        // the status line and the header lines, each ending in CR LF, then CR LF
  bool any_response = false;
  bool complete = false;  // the empty line arrived
};
enum class ResponseLine {
  started,  // a status line: whatever body came before belongs to an earlier response
  added,
  ended,    // the empty line that ends the block
  ignored,  // a trailer after the block
};
// `line` as received, with or without its CR LF.
ResponseLine add_response_line(ResponseHead& head, GbkView line);
// The status code and reason phrase of a status line ("200 OK"), as the WinHTTP operation reports
// them; empty when the line holds nothing after its version.
GbkString status_message(GbkView status_line);
// The block without its status line: what the request object reports.
GbkString headers_without_status(GbkView block);

// Drops lines without ":", capitalises the first letter of every "-"-separated piece of each
// name and leaves the rest of the line as it was. No trailing CR LF.
GbkString normalize_headers(GbkView block);
// The "name=value" parts of the Set-Cookie lines of a response header block, joined by "; ".
GbkString extract_set_cookies(GbkView header_lines);
// The received cookies, plus every sent cookie whose name the server did not set, without
// "=deleted" items and duplicates.
GbkString merge_cookies(GbkView sent, GbkView received);
GbkString url_host(GbkView url);
int url_port(GbkView url);
GbkString url_path(GbkView url);
// Text before / after the first ":", trimmed; empty when the line has no ":".
GbkString header_name(GbkView line);
GbkString header_value(GbkView line);
// The value of the first line of the block whose name is `name` (any letter case).
GbkString header_lookup(GbkView block, GbkView name);

}  // namespace postern
