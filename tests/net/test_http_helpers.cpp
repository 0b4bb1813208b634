/*
 * Table-driven checks of the text helpers the HTTP client builds on, comparing each helper's
 * output for a given input against the exact expected text. Each parameterised suite keeps its
 * cases in one INSTANTIATE list. The PrintTo overloads let gtest name a failing case by its input.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/http_client.h"

namespace postern {
namespace {

// One input text and the exact output expected for it, shared by the header-normalising and
// Set-Cookie suites.
struct Rewrite {
  std::string input;
  std::string expected;
};

// Found by gtest through argument-dependent lookup; PrintToString escapes the text, so CR and LF
// in a failing input show up as escapes in the log.
void PrintTo(const Rewrite& r, std::ostream* os) {
  *os << ::testing::PrintToString(r.input);
}

class NormalizeHeaders : public ::testing::TestWithParam<Rewrite> {};

TEST_P(NormalizeHeaders, RewritesNamesAndKeepsValues) {
  // Lines without a colon are dropped, and CR LF separates the lines that are kept, with no
  // trailing one: "cACHE-cONTROL:  no-cache \r\n" becomes "CACHE-CONTROL:  no-cache ", because
  // only the first letter of each dash-separated piece is raised and the value's spaces are kept.
  EXPECT_EQ(normalize_headers(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, NormalizeHeaders,
    ::testing::Values(
        // The value keeps its missing space; only the name changes.
        Rewrite{"content-type:application/json", "Content-Type:application/json"},
        Rewrite{"x-requested-with: XMLHttpRequest\r\nno colon here\r\naccept-language: zh",
                "X-Requested-With: XMLHttpRequest\r\nAccept-Language: zh"},
        // Only the first letter of each piece changes; the rest of the line is untouched.
        Rewrite{"cACHE-cONTROL:  no-cache \r\n", "CACHE-CONTROL:  no-cache "},
        Rewrite{"host: a:8080", "Host: a:8080"}, Rewrite{"a--b: 1", "A--B: 1"},
        Rewrite{"-x: 1", "-X: 1"}, Rewrite{"\r\n\r\nreferer: r\r\n", "Referer: r"}, Rewrite{"", ""},
        Rewrite{"no header at all", ""},
        // GBK bytes in a name are not letters.
        Rewrite{"\xD6\xD0-\xCE\xC4: v", "\xD6\xD0-\xCE\xC4: v"}));

class ExtractSetCookies : public ::testing::TestWithParam<Rewrite> {};

TEST_P(ExtractSetCookies, TakesThePairBeforeTheFirstSemicolon) {
  // The name matches in any case but must be the whole name ("X-Set-Cookie" adds nothing), and the
  // text up to the first ";" is trimmed at both ends only: "  spaced = x " gives "spaced = x".
  // Pairs are joined with "; ".
  EXPECT_EQ(extract_set_cookies(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ExtractSetCookies,
    ::testing::Values(
        Rewrite{"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nset-cookie: b=2 ;HttpOnly\r\n"
                "Content-Type: text/html\r\nSET-COOKIE:c=3\r\n\r\n",
                "a=1; b=2"},
        // A line without ";" adds nothing.
        Rewrite{"Set-Cookie: lonely=1\r\n", ""},
        Rewrite{"Set-Cookie:   spaced = x ; path=/\r\n", "spaced = x"},
        Rewrite{"X-Set-Cookie: z=1; path=/\r\n", ""},
        // Servers that end lines with a bare line feed.
        Rewrite{"Set-Cookie: a=1; p\nSet-Cookie: b=2; p\n", "a=1; b=2"}, Rewrite{"", ""}));

// Cookie text sent with a request, the cookie text received, and the merged text expected.
struct Merge {
  std::string sent;
  std::string received;
  std::string expected;
};

void PrintTo(const Merge& m, std::ostream* os) {
  *os << ::testing::PrintToString(m.sent) << " + " << ::testing::PrintToString(m.received);
}

class MergeCookies : public ::testing::TestWithParam<Merge> {};

TEST_P(MergeCookies, KeepsReceivedValuesAndAddsTheRest) {
  // Received pairs come first, in order and without repeats ("x=1; y=2; x=1" gives "x=1; y=2"),
  // then each sent item whose trimmed name was not received; values of "deleted" are dropped on
  // both sides. "b =2" trims to name "b" and is replaced by the received b, while "B=3" differs in
  // case and stays.
  EXPECT_EQ(merge_cookies(GetParam().sent, GetParam().received), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MergeCookies,
    ::testing::Values(
        // The server's new b wins, a is kept, the deleted c is dropped.
        Merge{"a=1; b=2", "b=3; c=deleted", "b=3; a=1"}, Merge{"a=1;", "", "a=1"},
        Merge{"", "x=1;", "x=1"}, Merge{"  a=1; b=2  ", "  ", "a=1; b=2"},
        // Names are compared trimmed and exactly; the sent item is appended as it was.
        Merge{"b =2; B=3", "b=9", "b=9; B=3"}, Merge{"flag", "", "flag"},
        Merge{"x=1", "x=1; y=2; x=1", "x=1; y=2"}, Merge{"gone=deleted", "", ""}));

struct UrlParts {
  std::string url;
  std::string host;
  int port;
  std::string path;
};

void PrintTo(const UrlParts& p, std::ostream* os) {
  *os << p.url;
}

class UrlPartsTest : public ::testing::TestWithParam<UrlParts> {};

// The host is lower-cased, and the scheme is matched in any case. The port defaults to 80 for http
// or no scheme and 443 for https, and an empty port after ":" also gives 80. The path keeps its
// case and query and defaults to "/".
TEST_P(UrlPartsTest, SplitsLikeTheRequestOperation) {
  const UrlParts& p = GetParam();
  EXPECT_EQ(url_host(p.url), p.host);
  EXPECT_EQ(url_port(p.url), p.port);
  EXPECT_EQ(url_path(p.url), p.path);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlPartsTest,
    ::testing::Values(UrlParts{"http://Example.COM/Path?Q=1", "example.com", 80, "/Path?Q=1"},
                      UrlParts{"https://example.com", "example.com", 443, "/"},
                      UrlParts{"http://example.com:8080/x", "example.com", 8080, "/x"},
                      UrlParts{"HTTPS://Host:444", "host", 444, "/"},
                      UrlParts{"https://example.com:8443/a/b", "example.com", 8443, "/a/b"},
                      UrlParts{"example.com/a", "example.com", 80, "/a"},
                      UrlParts{"http://example.com:/", "example.com", 80, "/"}));

struct HeaderLine {
  std::string line;
  std::string name;
  std::string value;
};

void PrintTo(const HeaderLine& h, std::ostream* os) {
  *os << ::testing::PrintToString(h.line);
}

class HeaderLineTest : public ::testing::TestWithParam<HeaderLine> {};

TEST_P(HeaderLineTest, SplitsAtTheFirstColon) {
  // Split at the first colon only, so "Host: a:80" keeps "a:80" as its value; both parts are
  // trimmed, and a line with no colon gives two empty strings.
  EXPECT_EQ(header_name(GetParam().line), GetParam().name);
  EXPECT_EQ(header_value(GetParam().line), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Lines, HeaderLineTest,
                         ::testing::Values(HeaderLine{"Host: a:80", "Host", "a:80"},
                                           HeaderLine{"  X-A  :  v  ", "X-A", "v"},
                                           HeaderLine{"Empty:", "Empty", ""},
                                           HeaderLine{"no colon", "", ""}));

TEST(HeaderLookup, FindsTheFirstLineByNameInAnyCase) {
  // The first line whose name matches in any case wins, so "connection:  keep-alive " is found
  // before the later "Connection: close", and its value comes back trimmed.
  const std::string block = "Accept: */*\r\nconnection:  keep-alive \r\nConnection: close";
  EXPECT_EQ(header_lookup(block, "Connection"), "keep-alive");
  EXPECT_EQ(header_lookup(block, "ACCEPT"), "*/*");
  EXPECT_EQ(header_lookup(block, "Cookie"), "");
  EXPECT_EQ(header_lookup("", "Accept"), "");
}

TEST(HttpMethodWord, UnknownNumbersMeanGet) {
  // Numbers 1, 2 and 7 give their words; 8, 9 and -1 all fall back to GET.
  EXPECT_STREQ(http_method_word(1), "POST");
  EXPECT_STREQ(http_method_word(2), "HEAD");
  EXPECT_STREQ(http_method_word(7), "CONNECT");
  EXPECT_STREQ(http_method_word(8), "GET");
  EXPECT_STREQ(http_method_word(9), "GET");
  EXPECT_STREQ(http_method_word(-1), "GET");
}

}  // namespace
}  // namespace postern
