// The address and region lookup against pages served on loopback in each service's form.
#include <gtest/gtest.h>

#include <map>

#include "base/text_codecs.h"
#include "net/loopback_server.h"
#include "net/public_address.h"

namespace postern {
namespace {

using testing::http_reply;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;

GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(Utf8View(utf8));
}

// Serves fixed bodies by request target; anything else is a 404.
class Pages {
 public:
  // The handler looks up pages_ on each request, so pages served after construction are found.
  // pages_ is declared before server_, so the map is built before the server starts and is
  // destroyed after it.
  Pages()
      : server_([this](const RecordedRequest& r) {
          auto page = pages_.find(r.target);
          if (page == pages_.end()) return ScriptedReply{http_reply("404 Not Found", {}, "")};
          return ScriptedReply{http_reply("200 OK", {}, page->second)};
        }) {}

  void serve(const std::string& target, const std::string& body) { pages_[target] = body; }
  // Every address slot points at the server root, so each method's own path lands on the loopback
  // server as its target. Slot 0 is the front page of the two-page lookup.
  AddressServices services() const {
    AddressServices services;
    services.addresses.fill(server_.url(""));
    services.addresses[0] = server_.url("/front");
    return services;
  }
  const LoopbackServer& server() const { return server_; }

 private:
  std::map<std::string, std::string> pages_;
  LoopbackServer server_;
};

// The address is read from the title after the full-width colon, and the region from the
// paragraph. The expected region has no newline, so the lookup drops it.
const std::string kSecondPage =
    "<html><head><title>您的IP地址是：203.0.113.9</title></head>"
    "<body><p>来自：广东省深圳市 电信\n</p></body></html>";

TEST(PublicAddress, TwoPageLookupFollowsTheFrame) {
  // The page gives the frame without a scheme, or with one.
  for (std::string prefix : {"//", "http://"}) {
    Pages pages;
    pages.serve("/front", "<body><iframe src=\"" + prefix + pages.server().host_port() +
                              "/frame?x=1\" width=1></iframe>");
    pages.serve("/frame?x=1", kSecondPage);
    GbkString region;
    EXPECT_EQ(lookup_public_address(region, 0, pages.services()), "203.0.113.9") << prefix;
    EXPECT_EQ(region, gbk("广东省深圳市 电信")) << prefix;

    // The two requests are, in order, the front page and then the frame, each with a different
    // agent.
    auto requests = pages.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("User-Agent"),
              "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/50.0.2661.87 Safari/537.36");
    // The second page gets the request object's own agent.
    EXPECT_EQ(requests[1].header("User-Agent"),
              "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
  }
}

TEST(PublicAddress, TwoPageLookupWithoutRegionOrFrame) {
  Pages pages;
  pages.serve("/front", "<iframe src=\"//" + pages.server().host_port() + "/f\">");
  pages.serve("/f", "<title>您的IP地址是：198.51.100.7</title><p>somewhere else</p>");
  // A stale value shows that a page without a region clears the text rather than leaving it.
  GbkString region = "stale";
  EXPECT_EQ(lookup_public_address(region, 0, pages.services()), "198.51.100.7");
  EXPECT_EQ(region, "");

  // Unknown method numbers mean the two-page lookup; a page without a frame gives nothing.
  pages.serve("/front", "<html>no frame</html>");
  // The front page is replaced, so method 42 falls back to the two-page lookup and finds no frame.
  EXPECT_EQ(lookup_public_address(region, 42, pages.services()), "");
  EXPECT_EQ(region, "");
}

// One lookup method. It names the target path it must request, the body served there, and the
// address and region expected back.
struct ServiceCase {
  std::string name;
  int method;
  std::string target;
  std::string body;  // bytes as served
  std::string address;
  std::string region;  // GBK
};

// gtest prints only the case name in failure messages.
void PrintTo(const ServiceCase& c, std::ostream* os) {
  *os << c.name;
}

class Services : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(Services, ReadTheirMarkers) {
  const ServiceCase& c = GetParam();
  Pages pages;
  pages.serve(c.target, c.body);
  GbkString region;
  EXPECT_EQ(lookup_public_address(region, c.method, pages.services()), c.address);
  EXPECT_EQ(region, c.region);
  ASSERT_EQ(pages.server().requests().size(), 1u);
  EXPECT_EQ(pages.server().requests()[0].method, "GET");
}

// Each case serves one body at its method's target and expects exactly one GET. The test names
// come from the name field.
INSTANTIATE_TEST_SUITE_P(
    Methods, Services,
    ::testing::Values(
        ServiceCase{"GeoJson", 1, "/json/?lang=zh-CN",
                    R"({"status":"success","regionName":"广东","query":"203.0.113.1"})",
                    "203.0.113.1", gbk("广东")},
        ServiceCase{"GeoJsonWithoutRegion", 1, "/json/?lang=zh-CN", R"({"query":"203.0.113.1"})",
                    "203.0.113.1", ""},
        ServiceCase{"PlainEcho", 2, "/model-poc2/h", "203.0.113.2", "203.0.113.2", ""},
        ServiceCase{"AddressApi", 3, "/api/index?ip=&type=0",
                    R"({"ip":"203.0.113.3","address":"中国 北京"})", "203.0.113.3",
                    gbk("中国 北京")},
        ServiceCase{"GbkApi", 4, "/ipJson.jsp?json=true",
                    gbk(R"({"ip":"203.0.113.4","pro":"浙江省","city":"杭州市"})"), "203.0.113.4",
                    gbk("浙江省")},
        ServiceCase{"HtmlPage", 5, "/ip", "<p>Your IP: 1</p><p>IP:203.0.113.5</p>",
                    "203.0.113.5</p>", ""},
        ServiceCase{"GbkEcho", 6, "/ip", "203.0.113.6\n" + gbk("电信"), "203.0.113.6", ""},
        ServiceCase{"WinhttpJson", 7, "/json", "{\"ip\": \"203.0.113.7\", \"ok\": true}",
                    "203.0.113.7", ""},
        // Garbage, a compact member where a spaced one is expected, invalid UTF-8: empty texts.
        ServiceCase{"GarbageJson", 1, "/json/?lang=zh-CN", "{\"query\":", "", ""},
        ServiceCase{"CompactForMethod7", 7, "/json", R"({"ip":"203.0.113.7"})", "", ""},
        ServiceCase{"InvalidUtf8", 3, "/api/index?ip=&type=0", "{\"ip\":\"\xFF\xFE", "", ""}),
    [](const auto& param) { return param.param.name; });

// Unlike the two-page lookup's first request, method 3 sets an agent of its own.
TEST(PublicAddress, MethodThreeSendsItsOwnAgent) {
  Pages pages;
  pages.serve("/api/index?ip=&type=0", R"({"ip":"1"})");
  GbkString region;
  lookup_public_address(region, 3, pages.services());
  ASSERT_EQ(pages.server().requests().size(), 1u);
  EXPECT_EQ(pages.server().requests()[0].header("User-Agent"),
            "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/47.0.2526.80 Safari/537.36 Core/1.47.277.400 QQBrowser/9.4.7658.400");
}

// A host under .invalid never resolves, so all 8 methods, 0 to 7, get no answer. Each must clear
// the stale region.
TEST(PublicAddress, AServiceThatDoesNotAnswerGivesEmptyTexts) {
  AddressServices services;
  services.addresses.fill("http://unknown-host.invalid");
  for (int method = 0; method < 8; ++method) {
    GbkString region = "stale";
    EXPECT_EQ(lookup_public_address(region, method, services), "") << method;
    EXPECT_EQ(region, "") << method;
  }
}

// Only the first bracket pair counts. Either marker missing gives empty, and so does an empty
// span.
TEST(TextBetween, NeedsBothMarkers) {
  EXPECT_EQ(text_between("a[b]c[d]", "[", "]"), "b");
  EXPECT_EQ(text_between("a[b", "[", "]"), "");
  EXPECT_EQ(text_between("ab]", "[", "]"), "");
  EXPECT_EQ(text_between("[]", "[", "]"), "");
  // With one spaced and one compact "ip" member, the compact member's value is returned.
  EXPECT_EQ(json_member(R"({"ip" : "1", "ip":"2"})", "ip"), "2");
}

}  // namespace
}  // namespace postern
