// The request operations against a recording server on loopback: what goes on the wire byte for
// byte, and what comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "base/text_codecs.h"
#include "net/http_client.h"
#include "net/loopback_server.h"
#include "support/loopback_ports.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace postern {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::http_reply;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using Clock = std::chrono::steady_clock;

// The User-Agent that http_request and com_http_request send by default, compared byte for byte
// below.
constexpr char kWininetAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
// The different User-Agent that winhttp_request sends by default.
constexpr char kWinhttpAgent[] =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";

// A 200 reply through http_reply, which places the given headers before a Content-Length matching
// the body (see the returned headers checked below).
ScriptedReply ok(std::string_view body, std::vector<std::string> headers = {}) {
  return {http_reply("200 OK", headers, body)};
}

std::string text(const Bytes& bytes) {
  return to_string(bytes);
}

// Elapsed time on the steady clock, so a change of wall clock cannot upset the timing bounds.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------
// http_request

TEST(HttpRequest, SendsTheWininetDefaultsExactly) {
  LoopbackServer server([](const RecordedRequest&) { return ok("hello"); });
  HttpRequestOptions request;
  request.url = server.url("/Path/Page?q=1&b=2");
  HttpRequestResult result = http_request(request);

  EXPECT_EQ(text(result.body), "hello");
  ASSERT_EQ(server.requests().size(), 1u);
  // The whole request byte for byte: a GET carries no Content-Length and no Connection line, and
  // Referer defaults to the request's own URL.
  EXPECT_EQ(server.requests()[0].raw,
            "GET /Path/Page?q=1&b=2 HTTP/1.1\r\n"
            "Host: " +
                server.host_port() +
                "\r\n"
                "User-Agent: " +
                std::string(kWininetAgent) +
                "\r\n"
                "Accept: */*\r\n"
                "Referer: " +
                request.url +
                "\r\n"
                "Accept-Language: zh-cn\r\n\r\n");
  // returned_headers holds the status line and the blank line that ends the head, but not the
  // body.
  EXPECT_EQ(result.returned_headers, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
}

// One method number with its post texts, and the verb, Content-Length presence and body expected
// on the wire.
struct BodyRule {
  int method;
  std::string post_text;
  std::string post_bytes;
  std::string word;
  bool body_sent;
  std::string body;
};

void PrintTo(const BodyRule& r, std::ostream* os) {
  *os << "method " << r.method;
}

class HttpRequestBody : public ::testing::TestWithParam<BodyRule> {};

TEST_P(HttpRequestBody, GetSendsNoneOthersSendEvenAnEmptyOne) {
  const BodyRule& rule = GetParam();
  LoopbackServer server([](const RecordedRequest&) { return ok("done"); });
  HttpRequestOptions request;
  request.url = server.url("/b");
  request.method = rule.method;
  request.post_text = rule.post_text;
  request.post_bytes = to_bytes(rule.post_bytes);
  HttpRequestResult result = http_request(request);

  ASSERT_EQ(server.requests().size(), 1u);
  const RecordedRequest sent = server.requests()[0];
  EXPECT_EQ(sent.method, rule.word);
  // header() gives "" for a header that was not sent, so a GET is checked to carry no
  // Content-Length at all.
  EXPECT_EQ(sent.header("Content-Length"), rule.body_sent ? std::to_string(rule.body.size()) : "");
  EXPECT_EQ(sent.body, rule.body);
  // The form type goes only with a POST.
  EXPECT_EQ(sent.header("Content-Type"),
            rule.method == kMethodPost ? "application/x-www-form-urlencoded" : "");
  // The server still writes "done" after a HEAD, but the client reads no body for that verb.
  EXPECT_EQ(text(result.body), rule.word == "HEAD" ? "" : "done");
}

// post_bytes wins over post_text when it is not empty. Methods 0 and 9 both go as GET and drop the
// text, while every other verb sends its body, even an empty one with "Content-Length: 0"; a HEAD
// here carries the body "h".
INSTANTIATE_TEST_SUITE_P(Methods, HttpRequestBody,
                         ::testing::Values(BodyRule{0, "ignored=1", "", "GET", false, ""},
                                           BodyRule{1, "a=1&b=2", "", "POST", true, "a=1&b=2"},
                                           BodyRule{1, "", "", "POST", true, ""},
                                           BodyRule{1, "text", "bytes win", "POST", true,
                                                    "bytes win"},
                                           BodyRule{2, "h", "", "HEAD", true, "h"},
                                           BodyRule{3, "put body", "", "PUT", true, "put body"},
                                           BodyRule{4, "", "", "OPTIONS", true, ""},
                                           BodyRule{5, "", "", "DELETE", true, ""},
                                           BodyRule{6, "t", "", "TRACE", true, "t"},
                                           BodyRule{7, "c", "", "CONNECT", true, "c"},
                                           BodyRule{9, "ignored", "", "GET", false, ""}));

TEST(HttpRequest, NormalisedContentTypeKeepsItsValueAndSuppressesTheFormType) {
  LoopbackServer server([](const RecordedRequest&) { return ok("{}"); });
  HttpRequestOptions request;
  request.url = server.url("/api/submit");
  request.method = kMethodPost;
  request.headers = "content-type:application/json";
  request.post_text = R"({"a":1})";
  http_request(request);

  ASSERT_EQ(server.requests().size(), 1u);
  // The normalised "Content-Type:application/json" keeps its missing space and stops the form type
  // from being added. Caller lines go after User-Agent and before the remaining defaults, and
  // Content-Length 7 counts the bytes of {"a":1}.
  EXPECT_EQ(server.requests()[0].raw,
            "POST /api/submit HTTP/1.1\r\n"
            "Host: " +
                server.host_port() +
                "\r\n"
                "User-Agent: " +
                std::string(kWininetAgent) +
                "\r\n"
                "Content-Type:application/json\r\n"
                "Accept: */*\r\n"
                "Referer: " +
                request.url +
                "\r\n"
                "Accept-Language: zh-cn\r\n"
                "Content-Length: 7\r\n\r\n"
                R"({"a":1})");
}

TEST(HttpRequest, CallerHeadersReplaceTheDefaultsTheyName) {
  LoopbackServer server([](const RecordedRequest&) { return ok(""); });
  HttpRequestOptions request;
  request.url = server.url("/");
  request.headers = "user-agent: Probe/2\r\nreferer: http://elsewhere/\r\naccept: text/plain";
  http_request(request);

  ASSERT_EQ(server.requests().size(), 1u);
  // Host comes first, then the caller's lines in their own order with their names normalised, then
  // only the defaults they did not name, which here leaves Accept-Language alone.
  EXPECT_EQ(server.requests()[0].header_block, "Host: " + server.host_port() +
                                                   "\r\nUser-Agent: Probe/2\r\n"
                                                   "Referer: http://elsewhere/\r\n"
                                                   "Accept: text/plain\r\n"
                                                   "Accept-Language: zh-cn");
}

TEST(HttpRequest, WithoutDefaultHeadersSendsOnlyTheCallersBlock) {
  LoopbackServer server([](const RecordedRequest&) { return ok(""); });
  HttpRequestOptions request;
  request.url = server.url("/");
  request.method = kMethodPost;
  request.default_headers = false;
  request.normalize_headers = false;
  request.headers = "x-raw:  as is";
  http_request(request);

  ASSERT_EQ(server.requests().size(), 1u);
  // Even with both flags off, Host and the default agent still go; the raw line keeps its case and
  // double space, and the empty POST gets "Content-Length: 0" but no form type.
  EXPECT_EQ(server.requests()[0].header_block, "Host: " + server.host_port() +
                                                   "\r\nUser-Agent: " + kWininetAgent +
                                                   "\r\nx-raw:  as is\r\nContent-Length: 0");
}

// cookies is the caller's option: nullopt for left out, which the cases below treat differently
// from an empty text.
struct CookieCase {
  std::optional<std::string> cookies;
  std::string sent_line;  // the Cookie line as it arrives, empty for none
  std::string returned;
};

void PrintTo(const CookieCase& c, std::ostream* os) {
  *os << (c.cookies ? ::testing::PrintToString(*c.cookies) : "left out");
}

class HttpRequestCookies : public ::testing::TestWithParam<CookieCase> {};

TEST_P(HttpRequestCookies, SendsAndMergesTheCallersCookies) {
  LoopbackServer server([](const RecordedRequest&) {
    return ok("", {"Set-Cookie: b=3; path=/", "Set-Cookie: c=deleted; path=/"});
  });
  HttpRequestOptions request;
  request.url = server.url("/");
  request.cookies = GetParam().cookies;
  HttpRequestResult result = http_request(request);

  ASSERT_EQ(server.requests().size(), 1u);
  // The expected line is compared with header("Cookie"), so "" means no Cookie line arrived.
  EXPECT_EQ(server.requests()[0].header("Cookie"), GetParam().sent_line);
  EXPECT_EQ(result.returned_cookies, GetParam().returned);
}

// With cookies passed, merge_cookies runs: "a=1; b=2" becomes "b=3; a=1". "Cookie: a=1" arrives as
// "a=1", but in the merge its trimmed name "Cookie: a" differs from b, so the whole item is
// appended as it was.
INSTANTIATE_TEST_SUITE_P(
    States, HttpRequestCookies,
    ::testing::Values(
        // Left out: nothing sent, nothing merged (the deleted cookie is still a received pair).
        CookieCase{std::nullopt, "", "b=3; c=deleted"},
        // Passed empty: nothing sent, but merged.
        CookieCase{"", "", "b=3"}, CookieCase{"a=1; b=2", "a=1; b=2", "b=3; a=1"},
        // A text that already names the header goes as it is.
        CookieCase{"Cookie: a=1", "a=1", "b=3; Cookie: a=1"}));

TEST(HttpRequest, CookiesLeftOutFollowARedirectPassedOnesDoNot) {
  // Left out, the 302's "r=1" goes with the follow-up request to /next; passing cookies, even an
  // empty text, means that request carries no Cookie line.
  for (bool left_out : {true, false}) {
    LoopbackServer server([](const RecordedRequest& r) {
      if (r.target == "/start") {
        return ScriptedReply{
            http_reply("302 Found", {"Location: /next", "Set-Cookie: r=1; path=/"}, "")};
      }
      return ok("arrived");
    });
    HttpRequestOptions request;
    request.url = server.url("/start");
    if (!left_out) request.cookies = "";
    HttpRequestResult result = http_request(request);

    EXPECT_EQ(text(result.body), "arrived");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("Cookie"), left_out ? "r=1" : "") << left_out;
  }
}

TEST(HttpRequest, NoRedirectReturnsTheRedirectItself) {
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/start")
      return ScriptedReply{http_reply("302 Found", {"Location: /next"}, "moved")};
    return ok("arrived");
  });
  HttpRequestOptions request;
  request.url = server.url("/start");
  // By default the redirect is followed; with no_redirect the 302's own body and head are
  // returned.
  EXPECT_EQ(text(http_request(request).body), "arrived");
  request.no_redirect = true;
  HttpRequestResult result = http_request(request);
  EXPECT_EQ(text(result.body), "moved");
  EXPECT_EQ(result.returned_headers,
            "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\n");
}

// Every reply announces 50 body bytes and sends none, so a call that waited for a HEAD body would
// stall; the one-second bound below checks that it does not.
TEST(HttpRequest, AHeadWithABodyFollowsRedirectsOnlyOnItsOwnHost) {
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/start") {
      return ScriptedReply{"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 50\r\n\r\n"};
    }
    if (r.target == "/next") {
      return ScriptedReply{
          "HTTP/1.1 301 Moved\r\nLocation: http://localhost:1/x\r\n"
          "Content-Length: 50\r\n\r\n"};
    }
    return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n"};
  });
  HttpRequestOptions request;
  request.url = server.url("/start");
  request.method = kMethodHead;
  request.post_text = "q";
  auto start = Clock::now();
  HttpRequestResult result = http_request(request);
  // No body is awaited after any of the heads.
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_TRUE(result.body.empty());
  // The 302 to the relative /next is followed, but the 301 to another host name is not, so its
  // head is returned and only two requests arrive. The follow-up keeps the HEAD verb and the body
  // "q".
  EXPECT_EQ(result.returned_headers,
            "HTTP/1.1 301 Moved\r\nLocation: http://localhost:1/x\r\nContent-Length: 50\r\n\r\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method + " " + requests[1].target + " " + requests[1].body, "HEAD /next q");

  request.no_redirect = true;
  // With no_redirect only the first 302 comes back, making three requests in all.
  EXPECT_EQ(http_request(request).returned_headers.substr(0, 18), "HTTP/1.1 302 Found");
  EXPECT_EQ(server.requests().size(), 3u);
}

// The raw header block must fit 5000 bytes with room for its terminator.
class HttpRequestHeaderLimit : public ::testing::TestWithParam<std::size_t> {};

// fixed is the reply's head with an empty X-Pad value. Padding it with block_size - fixed.size()
// letters makes the head exactly block_size bytes, blank line included, so reply.substr(0,
// block_size) is the whole head.
TEST_P(HttpRequestHeaderLimit, ABlockOf5000BytesOrMoreReadsAsSpaces) {
  const std::size_t block_size = GetParam();
  const std::string fixed =
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nX-Pad: \r\n"
      "Content-Length: 4\r\n\r\n";
  const std::string reply = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nX-Pad: " +
                            std::string(block_size - fixed.size(), 'p') +
                            "\r\nContent-Length: 4\r\n\r\nbody";
  LoopbackServer server([reply](const RecordedRequest&) { return ScriptedReply{reply}; });
  HttpRequestOptions request;
  request.url = server.url("/");
  HttpRequestResult result = http_request(request);

  EXPECT_EQ(text(result.body), "body");
  // Below kReturnedHeadersLimit the head and its cookie come back. At or above it,
  // returned_headers is that many spaces and no cookie is extracted, though the body still
  // arrives.
  if (block_size < kReturnedHeadersLimit) {
    EXPECT_EQ(result.returned_headers, reply.substr(0, block_size));
    EXPECT_EQ(result.returned_cookies, "a=1");
  } else {
    EXPECT_EQ(result.returned_headers, std::string(kReturnedHeadersLimit, ' '));
    EXPECT_EQ(result.returned_cookies, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HttpRequestHeaderLimit, ::testing::Values(4999u, 5000u, 9000u));

TEST(HttpRequest, ErrorPagesAndBodiesWithoutLengthAreReturned) {
  LoopbackServer missing([](const RecordedRequest&) {
    return ScriptedReply{http_reply("404 Not Found", {}, "no such page")};
  });
  HttpRequestOptions request;
  request.url = missing.url("/gone");
  // An error status is not a failure here: the 404's body is returned as it is.
  EXPECT_EQ(text(http_request(request).body), "no such page");

  // Without Content-Length the body ends where the server closes.
  LoopbackServer unsized([](const RecordedRequest&) {
    // The false argument leaves out Content-Length, so the reply ends only when the server closes.
    ScriptedReply reply{http_reply("200 OK", {"Connection: close"}, "until close", false)};
    reply.close = true;
    return reply;
  });
  request.url = unsized.url("/");
  EXPECT_EQ(text(http_request(request).body), "until close");
}

TEST(HttpRequest, LineBreaksInTheUrlStartNoHeaderOfTheirOwn) {
  LoopbackServer server([](const RecordedRequest&) { return ok("fine"); });
  HttpRequestOptions wininet;
  wininet.url = server.url("/a\r\nX-Injected: 1");
  EXPECT_EQ(text(http_request(wininet).body), "fine");
  ComHttpRequestOptions com;
  com.url = wininet.url;
  EXPECT_EQ(com_http_request(com).status, 200);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& request : requests) {
    // CR, LF and the space are percent-encoded into the target, so the text after them cannot
    // start a header line of its own; both operations are checked.
    EXPECT_EQ(request.target, "/a%0D%0AX-Injected:%201");
    EXPECT_EQ(request.header("X-Injected"), "");
  }
}

TEST(HttpRequest, NamedAndSocksProxiesReceiveTheRequest) {
  LoopbackServer proxy([](const RecordedRequest& r) {
    // An empty method marks bytes that did not parse as HTTP, such as the SOCKS greeting; the
    // proxy answers those with nothing, so that call ends with an empty body.
    return r.method.empty() ? ScriptedReply{} : ok("via proxy");
  });
  HttpRequestOptions request;
  request.url = "http://service.invalid/page?x=1";
  request.proxy = proxy.host_port();
  EXPECT_EQ(text(http_request(request).body), "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // Through a named proxy, the target is the absolute URL, not just the path.
  EXPECT_EQ(proxy.requests()[0].target, "http://service.invalid/page?x=1");

  // A SOCKS 4 greeting: version 4, command connect.
  request.url = "http://127.0.0.1:81/";
  request.socks_proxy = true;
  EXPECT_TRUE(http_request(request).body.empty());
  ASSERT_EQ(proxy.requests().size(), 2u);
  const std::string greeting = proxy.requests()[1].raw;
  ASSERT_GE(greeting.size(), 8u);
  // Only the first eight bytes of the greeting are compared; substr on a string built with an
  // explicit length keeps the zero bytes.
  EXPECT_EQ(greeting.substr(0, 8), std::string("\x04\x01\x00\x51\x7f\x00\x00\x01", 8));
}

TEST(HttpRequest, CutOrRefusedTransfersGiveEmptyResults) {
  LoopbackServer cut([](const RecordedRequest&) {
    ScriptedReply reply = ok(std::string(1000, 'x'));
    reply.cut_after = reply.bytes.size() - 500;
    return reply;
  });
  // A cut body, a refused port, an unknown host, a URL with no host and an empty URL each give
  // three empty results, even though cookies "a=1" were passed and would otherwise be merged into
  // returned_cookies.
  for (const std::string& url :
       {cut.url("/"), "http://127.0.0.1:" + std::to_string(closed_port()) + "/",
        std::string("http://unknown-host.invalid/"), std::string("http://"), std::string("")}) {
    HttpRequestOptions request;
    request.url = url;
    request.cookies = "a=1";
    HttpRequestResult result = http_request(request);
    EXPECT_TRUE(result.body.empty()) << url;
    EXPECT_EQ(result.returned_headers, "") << url;
    EXPECT_EQ(result.returned_cookies, "") << url;
  }
}

// A peer that goes silent in the middle of the body ends the call at the receive limit, long
// before the overall deadline. The test sets a short limit; unless told otherwise, http_request
// waits the Windows stacks' 30 s.
TEST(HttpRequest, AStalledServerEndsTheCallAtTheReceiveLimit) {
  EXPECT_EQ(kHttpReceiveLimit, 30s);
  // The 30 s receive limit is pinned as a constant, while the options default to 0 ms, which
  // leaves the choice to the operation.
  EXPECT_EQ(HttpRequestOptions{}.limits.receive_limit, 0ms) << "the operation's own by default";
  LoopbackServer stalled([](const RecordedRequest&) {
    ScriptedReply reply = ok(std::string(100, 'x'));
    // 40 bytes go out, then the server stays silent for 60 s, so the call's end comes from the
    // client side.
    reply.cut_after = 40;
    reply.stall = 60s;
    return reply;
  });
  HttpRequestOptions request;
  request.url = stalled.url("/");
  request.limits.receive_limit = 2s;
  auto start = Clock::now();
  const HttpRequestResult result = http_request(request);
  double took = seconds_since(start);
  EXPECT_TRUE(result.body.empty());
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->code, FailureCode::timed_out);
  // A different detail from the deadline's shows that the receive limit ended the call.
  EXPECT_NE(result.failure->detail, "the deadline passed");
  // The lower bound of 1.9 s leaves slack for timer jitter while showing the 2 s limit was waited
  // out.
  EXPECT_GE(took, 1.9);
  // Ended by the limit: the stall lasts 60 s, the deadline 120 s.
  EXPECT_LT(took, 30.0);
}

TEST(HttpRequest, ConcurrentCallsKeepTheirOwnResults) {
  LoopbackServer server([](const RecordedRequest& r) {
    // Each reply echoes its target in the body and the cookie, and the 50 ms delay makes the eight
    // calls overlap, so results crossed between calls would show as mismatched numbers.
    ScriptedReply reply = ok(r.target, {"Set-Cookie: id=" + r.target.substr(1) + "; path=/"});
    reply.delay = 50ms;
    return reply;
  });
  std::vector<std::thread> threads;
  std::vector<HttpRequestResult> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      HttpRequestOptions request;
      request.url = server.url("/" + std::to_string(i));
      results[i] = http_request(request);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(text(results[i].body), "/" + std::to_string(i));
    EXPECT_EQ(results[i].returned_cookies, "id=" + std::to_string(i));
  }
}

// ---------------------------------------------------------------------------------------------
// winhttp_request

TEST(WinhttpRequest, SendsTheWinhttpDefaultsExactly) {
  LoopbackServer server([](const RecordedRequest&) { return ok("page"); });
  WinhttpRequestOptions request;
  request.url = server.url("/p?x=1");
  request.method = kMethodPost;
  request.post_text = "k=v";
  request.headers = "x-token: 7\r\nConnection: keep-alive";
  WinhttpResult result = winhttp_request(request);

  EXPECT_EQ(result.text, "page");
  EXPECT_EQ(result.message, "200 OK");
  ASSERT_EQ(server.requests().size(), 1u);
  // The caller's keep-alive line goes; the rest is normalised.
  EXPECT_EQ(server.requests()[0].raw,
            "POST /p?x=1 HTTP/1.1\r\n"
            "Host: " +
                server.host_port() +
                "\r\n"
                "X-Token: 7\r\n"
                "User-Agent: " +
                std::string(kWinhttpAgent) +
                "\r\n"
                "Accept: text/html, application/xhtml+xml, */*\r\n"
                "Accept-Encoding: identity\r\n"
                "Accept-Language: zh-cn\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Cache-Control: no-cache\r\n"
                "Content-Length: 3\r\n\r\nk=v");
}

TEST(WinhttpRequest, SendsTheBodyWithEveryMethod) {
  LoopbackServer server([](const RecordedRequest&) { return ok(""); });
  // Methods 0, 5 and 8 are all checked to send the body. post_bytes "raw" wins over post_text,
  // which is why every body below is "raw".
  for (int method : {kMethodGet, 5, 8}) {
    WinhttpRequestOptions request;
    request.url = server.url("/");
    request.method = method;
    request.post_bytes = to_bytes("raw");
    request.post_text = "text";
    EXPECT_EQ(winhttp_request(request).message, "200 OK");
    EXPECT_EQ(server.requests().back().body, "raw") << method;
  }
  // Without a body a GET stays a plain GET; a DELETE still announces its empty body.
  WinhttpRequestOptions request;
  request.url = server.url("/");
  winhttp_request(request);
  // A GET with no body sends no Content-Length, while method 5 announces "0".
  EXPECT_EQ(server.requests().back().header("Content-Length"), "");
  request.method = 5;
  winhttp_request(request);
  EXPECT_EQ(server.requests().back().header("Content-Length"), "0");
}

TEST(WinhttpRequest, SendsCookiesAndBasicCredentialsAndReportsLocation) {
  LoopbackServer server([](const RecordedRequest&) {
    return ScriptedReply{
        http_reply("302 Moved Temporarily",
                   {"Location: http://elsewhere.invalid/x", "Set-Cookie: s=2; path=/"}, "moved")};
  });
  WinhttpRequestOptions request;
  request.url = server.url("/");
  request.cookies = "a=1";
  request.user = "user";
  request.password = "pass";
  request.no_redirect = true;
  request.default_headers = false;
  WinhttpResult result = winhttp_request(request);

  // With no_redirect the 302 is returned: its status text becomes the message and its Location
  // goes into location.
  EXPECT_EQ(result.message, "302 Moved Temporarily");
  EXPECT_EQ(result.location, "http://elsewhere.invalid/x");
  EXPECT_EQ(result.text, "moved");
  // Received pairs come first, then the sent ones, as in merge_cookies.
  EXPECT_EQ(result.returned_cookies, "s=2; a=1");
  ASSERT_EQ(server.requests().size(), 1u);
  // With default_headers off, only Host, Basic credentials from user and password, and the Cookie
  // line go; unlike http_request, no User-Agent is sent.
  EXPECT_EQ(server.requests()[0].header_block, "Host: " + server.host_port() +
                                                   "\r\nAuthorization: Basic dXNlcjpwYXNz"
                                                   "\r\nCookie: a=1");
}

TEST(WinhttpRequest, CredentialsNeedBothNameAndPasswordAndGoOnlyToTheirPeer) {
  LoopbackServer proxy([](const RecordedRequest&) { return ok("proxied"); });
  WinhttpRequestOptions request;
  request.url = "http://service.invalid/";
  request.proxy = proxy.host_port();
  request.user = "only-user";
  request.proxy_user = "pu";
  request.proxy_password = "pp";
  // A user without a password adds no Authorization, while the complete proxy pair goes as
  // Proxy-Authorization to the proxy that received the request.
  EXPECT_EQ(winhttp_request(request).text, "proxied");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].header("Proxy-Authorization"),
            "Basic " + base64_encode(as_bytes("pu:pp")));
  EXPECT_EQ(proxy.requests()[0].header("Authorization"), "");
}

// url is a function so that the shared servers behind some cases start only when the case runs.
// message is UTF-8 and is converted to GBK for the comparison.
struct NumberedFailure {
  std::string name;
  std::function<std::string()> url;
  std::string message;  // UTF-8
  int timeout = 0;
  bool normalize = true;
  std::string headers;
};

// Lets a case give only its leading fields and leave the rest at their defaults.
NumberedFailure failure(std::string name, std::function<std::string()> url, std::string message,
                        int timeout = 0, bool normalize = true, std::string headers = "") {
  return {std::move(name), std::move(url), std::move(message),
          timeout,         normalize,      std::move(headers)};
}

void PrintTo(const NumberedFailure& f, std::ostream* os) {
  *os << f.name;
}

class WinhttpFailures : public ::testing::TestWithParam<NumberedFailure> {};

TEST_P(WinhttpFailures, ReportTheirStep) {
  const NumberedFailure& failure = GetParam();
  WinhttpRequestOptions request;
  request.url = failure.url();
  request.timeout = failure.timeout;
  request.normalize_headers = failure.normalize;
  request.headers = failure.headers;
  WinhttpResult result = winhttp_request(request);
  // Each failure gives the numbered message of its step and leaves text and returned_headers
  // empty.
  EXPECT_EQ(result.message, utf8_to_gbk(Utf8View(failure.message)));
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(result.returned_headers, "");
}

// A function-local static: one server shared by every case that uses it, started on first use and
// alive until the program ends.
LoopbackServer& silent_server() {
  // Takes the request and closes without a word.
  static LoopbackServer server([](const RecordedRequest&) {
    ScriptedReply reply;
    reply.close = true;
    return reply;
  });
  return server;
}

// Answers after 3 s; shared by the failure cases and by the timeout tests of winhttp_request and
// com_http_request.
LoopbackServer& slow_server() {
  static LoopbackServer server([](const RecordedRequest&) {
    ScriptedReply reply = ok("late");
    reply.delay = 3s;
    return reply;
  });
  return server;
}

// Failures are grouped by step: URLs that do not parse, a header without a colon sent
// unnormalised, connections that cannot be made, and servers that do not answer in time. Refused
// and unknown-host report the same message, as do silence and slowness.
INSTANTIATE_TEST_SUITE_P(
    Steps, WinhttpFailures,
    ::testing::Values(
        failure(
            "NotHttp", [] { return std::string("ftp://host/file"); }, "701 解析URL地址失败!"),
        failure(
            "NoHost", [] { return std::string("http://"); }, "701 解析URL地址失败!"),
        failure(
            "Garbage", [] { return std::string("::not a url::"); }, "701 解析URL地址失败!"),
        failure(
            "BadHeader", [] { return silent_server().url("/"); }, "710 设置协议头失败!", 0, false,
            "this line has no colon"),
        failure(
            "Refused", [] { return "http://127.0.0.1:" + std::to_string(closed_port()) + "/"; },
            "711 发送请求失败!"),
        failure(
            "UnknownHost", [] { return std::string("http://unknown-host.invalid/"); },
            "711 发送请求失败!"),
        failure(
            "NoAnswer", [] { return silent_server().url("/"); }, "712 服务器未响应!"),
        failure(
            "TooSlow", [] { return slow_server().url("/"); }, "712 服务器未响应!", 1)),
    [](const auto& param) { return param.param.name; });

// A 0 timeout still waits out the server's 3 s, while 1 gives an empty text in under 2.9 s, before
// the reply would have come.
TEST(WinhttpRequest, TimeoutZeroMeansThirtySecondsNotNone) {
  WinhttpRequestOptions request;
  request.url = slow_server().url("/");
  request.timeout = 0;
  WinhttpResult result = winhttp_request(request);
  EXPECT_EQ(result.text, "late");
  EXPECT_EQ(result.message, "200 OK");

  request.timeout = 1;
  auto start = Clock::now();
  EXPECT_EQ(winhttp_request(request).text, "");
  EXPECT_LT(seconds_since(start), 2.9);
}

TEST(WinhttpRequest, ABodyCutShortKeepsWhatArrived) {
  LoopbackServer server([](const RecordedRequest&) {
    ScriptedReply reply = ok("0123456789");
    // The reply ends with the ten body characters, so dropping its last 6 bytes leaves "0123" to
    // arrive.
    reply.cut_after = reply.bytes.size() - 6;
    return reply;
  });
  WinhttpRequestOptions request;
  request.url = server.url("/");
  WinhttpResult result = winhttp_request(request);
  // The read failure is reported, then the status text of the headers replaces it.
  EXPECT_EQ(result.text, "0123");
  EXPECT_EQ(result.message, "200 OK");
}

// One page body with the text expected from it. gbk_expected says whether expected must be
// converted to GBK before comparing.
struct CharsetCase {
  std::string name;
  std::string body;      // as the server sends it
  std::string expected;  // the text, UTF-8 for readability (converted to GBK below)
  bool gbk_expected = true;
};

void PrintTo(const CharsetCase& c, std::ostream* os) {
  *os << c.name;
}

class WinhttpCharset : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(WinhttpCharset, RedecodesTheDeclaredCharset) {
  const CharsetCase& c = GetParam();
  LoopbackServer server([&](const RecordedRequest&) { return ok(c.body); });
  WinhttpRequestOptions request;
  request.url = server.url("/");
  WinhttpResult result = winhttp_request(request);
  // body_bytes always holds the bytes as sent, and only text is re-decoded.
  EXPECT_EQ(text(result.body_bytes), c.body);
  EXPECT_EQ(result.text, c.gbk_expected ? utf8_to_gbk(Utf8View(c.expected)) : c.expected);
}

// 1100 spaces push the meta tag beyond the first 1024 characters that are searched for a charset.
const std::string kPad(1100, ' ');

// Pages declared UTF-8 or Big5 are decoded and converted to GBK. GBK names, unknown names, missing
// or too-late declarations leave the bytes as they are, and in "InvalidUtf8" each of the two bad
// bytes ends up as "?".
INSTANTIATE_TEST_SUITE_P(
    Pages, WinhttpCharset,
    ::testing::Values(
        CharsetCase{"Utf8", "<html><META http-equiv=x content=\"text/html; charset=utf-8\">中文",
                    "<html><META http-equiv=x content=\"text/html; charset=utf-8\">中文"},
        CharsetCase{"Utf8Quoted", "<meta charset=\"UTF-8\"><p>字</p>",
                    "<meta charset=\"UTF-8\"><p>字</p>"},
        // GBK pages come out as they are, whichever name they use.
        CharsetCase{"Gbk", "<meta charset=gbk>\xD6\xD0\xCE\xC4",
                    "<meta charset=gbk>\xD6\xD0\xCE\xC4", false},
        CharsetCase{"Gb2312", "<meta charset=gb2312>\xD6\xD0", "<meta charset=gb2312>\xD6\xD0",
                    false},
        CharsetCase{"Big5", "<meta charset=big5>\xA4\xA4", "<meta charset=big5>中"},
        // A declaration after the first 1024 characters is not looked at.
        CharsetCase{"TooLate", kPad + "<meta charset=utf-8>中", kPad + "<meta charset=utf-8>中",
                    false},
        CharsetCase{"Unknown", "<meta charset=x-none>\xFF", "<meta charset=x-none>\xFF", false},
        CharsetCase{"NoMeta", "plain \xD6\xD0", "plain \xD6\xD0", false},
        // Invalid UTF-8 becomes replacement characters (no GBK form: "?"), not a failure.
        CharsetCase{"InvalidUtf8", "<meta charset=utf-8>a\xFF\xFEz", "<meta charset=utf-8>a??z",
                    false}),
    [](const auto& param) { return param.param.name; });

// ---------------------------------------------------------------------------------------------
// com_http_request

TEST(ComHttpRequest, SendsTheRequestObjectsDefaultsExactly) {
  LoopbackServer server([](const RecordedRequest&) {
    return ScriptedReply{http_reply("201 Created", {"Set-Cookie: n=1; path=/"}, "made")};
  });
  ComHttpRequestOptions request;
  request.url = server.url("/rpc");
  request.method = kMethodPost;
  request.post_text = "{}";
  request.headers = "connection: keep-alive\r\nx-a: 1";
  ComHttpResult result = com_http_request(request);

  // status is the number, and returned_headers here starts after the status line, unlike
  // http_request's.
  EXPECT_EQ(result.status, 201);
  EXPECT_EQ(text(result.body), "made");
  EXPECT_EQ(result.returned_headers, "Set-Cookie: n=1; path=/\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(result.returned_cookies, "n=1");
  ASSERT_EQ(server.requests().size(), 1u);
  // The caller's keep-alive line is dropped; Accept, Referer and Accept-Language come before
  // User-Agent, and the form type goes with the POST.
  EXPECT_EQ(server.requests()[0].raw,
            "POST /rpc HTTP/1.1\r\n"
            "Host: " +
                server.host_port() +
                "\r\n"
                "X-A: 1\r\n"
                "Accept: */*\r\n"
                "Referer: " +
                request.url +
                "\r\n"
                "Accept-Language: zh-cn\r\n"
                "User-Agent: " +
                std::string(kWininetAgent) +
                "\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 2\r\n\r\n{}");
}

TEST(ComHttpRequest, CookiesArePassedEvenEmptyOrLeftOut) {
  LoopbackServer server([](const RecordedRequest&) { return ok("", {"Set-Cookie: b=3; p"}); });
  struct Case {
    std::optional<std::string> cookies;
    std::string line;  // as it arrives
    std::string returned;
  };
  // Left out sends no Cookie line, empty sends a bare "Cookie:", and an upper-case "COOKIE:"
  // arrives as "Cookie:". In every case the received b=3 is in returned_cookies.
  for (const Case& c : {Case{std::nullopt, "", "b=3"}, Case{"", "Cookie:", "b=3"},
                        Case{"COOKIE: a=1; b=2", "Cookie: a=1; b=2", "b=3; a=1"}}) {
    ComHttpRequestOptions request;
    request.url = server.url("/");
    request.cookies = c.cookies;
    request.default_headers = false;
    ComHttpResult result = com_http_request(request);
    EXPECT_EQ(result.returned_cookies, c.returned);
    const std::string block = server.requests().back().header_block;
    EXPECT_EQ(block, "Host: " + server.host_port() + (c.line.empty() ? "" : "\r\n" + c.line));
  }
}

TEST(ComHttpRequest, ProxyCredentialsGoToTheProxyOrToTheServer) {
  LoopbackServer proxy([](const RecordedRequest&) { return ok("ok"); });
  const std::string basic = "Basic " + base64_encode(as_bytes("name:word"));
  // Both requests reach the proxy, since it serves the whole exchange: target 1 puts the Basic
  // pair in Proxy-Authorization, and target 0 in Authorization.
  for (int target : {1, 0}) {
    ComHttpRequestOptions request;
    request.url = "http://service.invalid/";
    request.proxy = proxy.host_port();
    request.proxy_user = "name";
    request.proxy_password = "word";
    request.credentials_target = target;
    EXPECT_EQ(com_http_request(request).status, 200);
    const RecordedRequest sent = proxy.requests().back();
    EXPECT_EQ(sent.header("Proxy-Authorization"), target == 1 ? basic : "");
    EXPECT_EQ(sent.header("Authorization"), target == 0 ? basic : "");
  }
}

TEST(ComHttpRequest, OneHeaderWithoutLineBreakIsSetByNameAndValue) {
  LoopbackServer server([](const RecordedRequest&) { return ok(""); });
  ComHttpRequestOptions request;
  request.url = server.url("/");
  request.default_headers = false;
  request.normalize_headers = false;
  request.headers = "x-single :  value ";
  com_http_request(request);
  // A single line with no CR LF is split into name and value and both are trimmed, so "x-single :
  // value " arrives as "x-single: value", in its own case since normalising is off.
  EXPECT_EQ(server.requests()[0].header_block,
            "Host: " + server.host_port() + "\r\nx-single: value");
}

TEST(ComHttpRequest, TimeoutRules) {
  struct Case {
    int timeout;
    bool answered;
  };
  // The slow server answers after 3 s: the object's defaults and 15 s wait for it, 1 s does not.
  for (Case c : {Case{-1, true}, Case{0, true}, Case{1, false}}) {
    ComHttpRequestOptions request;
    request.url = slow_server().url("/");
    request.timeout = c.timeout;
    auto start = Clock::now();
    ComHttpResult result = com_http_request(request);
    EXPECT_EQ(text(result.body), c.answered ? "late" : "") << c.timeout;
    EXPECT_EQ(result.status, c.answered ? 200 : 0) << c.timeout;
    if (!c.answered) {
      EXPECT_LT(seconds_since(start), 2.9);
    }
  }
}

TEST(ComHttpRequest, UnknownMethodsGetAndErrorStatusesComeBack) {
  LoopbackServer server([](const RecordedRequest&) {
    return ScriptedReply{http_reply("404 Not Found", {}, "nope")};
  });
  ComHttpRequestOptions request;
  request.url = server.url("/");
  request.method = 9;
  request.post_text = "never sent";
  ComHttpResult result = com_http_request(request);
  // An unknown method 9 goes as GET without its post text, and a 404 comes back with its status
  // and body rather than as a failure.
  EXPECT_EQ(result.status, 404);
  EXPECT_EQ(text(result.body), "nope");
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].body, "");
}

// ---------------------------------------------------------------------------------------------
// remote_content_length

TEST(RemoteContentLength, SendsAHeadWithItsOwnHeaders) {
  LoopbackServer server([](const RecordedRequest&) {
    return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 123456789012\r\n\r\n"};
  });
  // 123456789012 does not fit in 32 bits, so the length is checked to survive as a 64-bit value.
  EXPECT_EQ(remote_content_length(server.url("/pkg.zip"), {}), 123456789012);
  ASSERT_EQ(server.requests().size(), 1u);
  // The HEAD carries its own older agent, Accept-Language and Connection: Keep-Alive, and no
  // Accept line.
  EXPECT_EQ(server.requests()[0].raw,
            "HEAD /pkg.zip HTTP/1.1\r\n"
            "Host: " +
                server.host_port() +
                "\r\n"
                "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n"
                "Accept-Language: zh-cn\r\n"
                "Connection: Keep-Alive\r\n\r\n");
}

struct LengthCase {
  std::string name;
  std::string reply;
  std::int64_t expected;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << c.name;
}

class RemoteContentLengthReplies : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RemoteContentLengthReplies, MapStatusAndLength) {
  const std::string reply = GetParam().reply;
  LoopbackServer server([reply](const RecordedRequest& r) {
    // The target of the redirect case, so a followed redirect reads 77 from here.
    if (r.target == "/next") return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 77\r\n\r\n"};
    return ScriptedReply{reply};
  });
  EXPECT_EQ(remote_content_length(server.url("/"), {}), GetParam().expected);
}

// A missing length gives 0, and so does "12abc" instead of 12. A 404 gives -1, a redirect is
// followed to /next's 77, and a reply that is not HTTP gives -2.
INSTANTIATE_TEST_SUITE_P(
    Replies, RemoteContentLengthReplies,
    ::testing::Values(
        LengthCase{"NoLength", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 0},
        LengthCase{"Garbage", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", 0},
        LengthCase{"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n", -1},
        LengthCase{"Redirected",
                   "HTTP/1.1 301 Moved\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n", 77},
        LengthCase{"Garbled", "not http at all\r\n\r\n", -2}),
    [](const auto& param) { return param.param.name; });

TEST(RemoteContentLength, RequestsThatCannotBeMadeGiveMinusTwoInTime) {
  EXPECT_EQ(remote_content_length("http://127.0.0.1:" + std::to_string(closed_port()) + "/", {}),
            -2);
  EXPECT_EQ(remote_content_length("http://unknown-host.invalid/", {}), -2);
  EXPECT_EQ(remote_content_length("not a url", {}), -2);
  LoopbackServer stalled([](const RecordedRequest&) {
    ScriptedReply reply{"HTTP/1.1 200 OK\r\n"};
    // Only the first 8 bytes of the status line arrive before a 30 s silence; the 8 s bound shows
    // something shorter than the stall ends the call.
    reply.cut_after = 8;
    reply.stall = 30s;
    return reply;
  });
  auto start = Clock::now();
  EXPECT_EQ(remote_content_length(stalled.url("/"), {}), -2);
  EXPECT_LT(seconds_since(start), 8.0);
}

// ---------------------------------------------------------------------------------------------
// Plain GETs

TEST(PlainHttpGet, ReportsReceivedBytesAgainstTheAnnouncedLength) {
  // 300000 bytes make several progress reports likely, each giving received so far and the
  // announced total, or 0 when none was announced.
  const std::string body(300000, 'd');
  for (bool announced : {true, false}) {
    LoopbackServer server([&](const RecordedRequest&) {
      ScriptedReply reply{http_reply("200 OK", {"Connection: close"}, body, announced)};
      reply.close = true;
      return reply;
    });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    Bytes got =
        plain_http_get(server.url("/f"), {}, [&](std::uint64_t received, std::uint64_t total) {
          reports.emplace_back(received, total);
        }).body;
    EXPECT_EQ(got.size(), body.size());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, body.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].second, announced ? body.size() : 0u);
      if (i > 0) {
        // Received counts rise strictly from report to report and end at the full size.
        EXPECT_GT(reports[i].first, reports[i - 1].first);
      }
    }
    // A plain GET sends only its request line and Host.
    EXPECT_EQ(server.requests()[0].raw,
              "GET /f HTTP/1.1\r\nHost: " + server.host_port() + "\r\n\r\n");
  }
}

TEST(HttpGetUrl, FollowsRedirectsAndFailsEmpty) {
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/old") return ScriptedReply{http_reply("301 Moved", {"Location: /new"}, "")};
    if (r.target == "/cut") {
      ScriptedReply reply = ok("abcdef");
      reply.cut_after = reply.bytes.size() - 3;
      return reply;
    }
    return ok("new place");
  });
  EXPECT_EQ(text(http_get_url(server.url("/old"))), "new place");
  // A cut body, a refused port and a file URL all give an empty result instead of a partial one.
  EXPECT_TRUE(http_get_url(server.url("/cut")).empty());
  EXPECT_TRUE(http_get_url("http://127.0.0.1:" + std::to_string(closed_port()) + "/").empty());
  EXPECT_TRUE(http_get_url("file:///etc/passwd").empty());
}

TEST(HttpGetUrl, UsesTheSystemsProxySettings) {
  LoopbackServer proxy([](const RecordedRequest&) { return ok("from proxy"); });
  Bytes got;
  {
    // http_proxy is set only for this block, so the call reaches the loopback proxy, which
    // receives the absolute URL as its target.
    testing::ScopedEnv http_proxy("http_proxy", "http://" + proxy.host_port());
    got = http_get_url("http://service.invalid/x");
  }
  EXPECT_EQ(text(got), "from proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://service.invalid/x");
}

}  // namespace
}  // namespace postern
