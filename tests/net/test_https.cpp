// The HTTP operations over TLS: certificates are verified; the profile's CA file adds a trusted
// authority.
#include <gtest/gtest.h>

#include "base/text_codecs.h"
#include "net/http_client.h"
#include "net/loopback_tls.h"

namespace postern {
namespace {

using testing::http_reply;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;

ScriptedReply ok(std::string_view body) {
  return {http_reply("200 OK", {}, body)};
}

std::string text(const Bytes& bytes) {
  return to_string(bytes);
}

class Https : public testing::TlsSandbox {};

// Each round uses one server. The untrusted round passes an empty CA file, so every call must fail
// verification and give its empty or zero result instead of the body.
TEST_F(Https, SelfSignedServersAreRefusedUnlessTheirCaIsAdded) {
  LoopbackServer server([](const RecordedRequest&) { return ok("secret"); }, &identity_);

  for (bool trusted : {false, true}) {
    std::string ca = trusted ? ca_file_ : "";
    HttpRequestOptions wininet;
    wininet.url = server.url("/w");
    wininet.ca_file = ca;
    EXPECT_EQ(text(http_request(wininet).body), trusted ? "secret" : "") << trusted;

    WinhttpRequestOptions winhttp;
    winhttp.url = server.url("/h");
    winhttp.ca_file = ca;
    WinhttpResult h = winhttp_request(winhttp);
    EXPECT_EQ(h.text, trusted ? "secret" : "") << trusted;
    if (!trusted) {
      // The winhttp call reports its failure as GBK text, so the UTF-8 literal is converted before
      // the comparison.
      EXPECT_EQ(h.message, utf8_to_gbk(Utf8View("711 发送请求失败!")));
    }

    ComHttpRequestOptions com;
    com.url = server.url("/c");
    com.ca_file = ca;
    ComHttpResult c = com_http_request(com);
    EXPECT_EQ(text(c.body), trusted ? "secret" : "") << trusted;
    EXPECT_EQ(c.status, trusted ? 200 : 0);

    // 6 is the length of "secret". -2 is the result when the handshake is refused.
    EXPECT_EQ(remote_content_length(server.url("/r"), {}, {}, false, ca), trusted ? 6 : -2);
    // Counting the trusted round's requests: the 5 paths w, h, c, r and p each reach the server
    // once.
    EXPECT_EQ(text(plain_http_get(server.url("/p"), {}, {}, ca).body), trusted ? "secret" : "");
  }
  // Only the trusted round reached the server with requests.
  EXPECT_EQ(server.requests().size(), 5u);
}

}  // namespace
}  // namespace postern
