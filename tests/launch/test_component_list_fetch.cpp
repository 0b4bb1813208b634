// The launch's read of files.json: the three HTTP operations against a scripted server on
// loopback, and the two readers.
#include "launch/component_list_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "data/json_document.h"
#include "net/loopback_server.h"

namespace postern {
namespace {

using ::testing::SizeIs;

const std::string kList =
    R"({"updatetime":"2026-01-02 03:04:05","load_dll_md5":"0123456789ABCDEF0123456789ABCDEF",)"
    R"("load_dll_downurl":"http://files/Load.dll","rizIzaravedu_dll_md5":"AA",)"
    R"("rizIzaravedu_dll_downurl":"http://files/RizIzaravedu.dll"})";

// Each reply below uses this 200 status with a JSON type, so the status cannot be what decides:
// the maintenance page in the second test is refused although it comes with the same 200.
std::string ok(std::string_view body) {
  return testing::http_reply("200 OK", {"Content-Type: application/json"}, body);
}

// Only the first operation is needed here, so exactly one request reaches the server.
// component_list_url turns the folder address "/files/" into the target "/files/files.json".
TEST(ComponentListFetch, TheFirstTextWithTheWordEndsTheFetch) {
  testing::LoopbackServer server(
      [](const testing::RecordedRequest&) { return testing::ScriptedReply{ok(kList)}; });
  const auto text = fetch_component_list(component_list_url(server.url("/files/")), {});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kList);
  ASSERT_THAT(server.requests(), SizeIs(1));
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/files/files.json");
}

TEST(ComponentListFetch, EachOperationIsTriedUntilOneBringsTheWord) {
  // An error page twice (even with a success status), then the list.
  std::atomic<int> served{0};
  // The counter is atomic because the handler runs on the server's side while the test reads the
  // outcome on its own thread.
  testing::LoopbackServer server([&served](const testing::RecordedRequest&) {
    // The numbers run 1, 2, 3 in the order the three operations reach the server.
    const int number = ++served;
    if (number == 1) return testing::ScriptedReply{testing::http_reply("404 Not Found", {}, "no")};
    if (number == 2) return testing::ScriptedReply{ok("<html>maintenance</html>")};
    return testing::ScriptedReply{ok(kList)};
  });
  // The address is passed as it stands, already naming files.json, without going through
  // component_list_url.
  const auto text = fetch_component_list(server.url("/files.json"), {});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kList);
  // One request per operation: the 404, the maintenance page, and then the list that ends the
  // fetch.
  EXPECT_THAT(server.requests(), SizeIs(3));
}

// Every reply is valid JSON with the Load.dll keys but no "updatetime", so all three operations
// are used and the fetch still fails.
TEST(ComponentListFetch, ThreeTextsWithoutTheWordFail) {
  testing::LoopbackServer server([](const testing::RecordedRequest&) {
    return testing::ScriptedReply{ok(R"({"load_dll_md5":"AB","load_dll_downurl":"u"})")};
  });
  EXPECT_FALSE(fetch_component_list(server.url("/files.json"), {}));
  EXPECT_THAT(server.requests(), SizeIs(3));

  // Nobody listening at all fails the same way.
  EXPECT_FALSE(fetch_component_list("http://127.0.0.1:1/files.json", {}));
}

// The body is the cap's count of 'x' plus 15 bytes before and 2 after, so it is 17 bytes longer
// than kComponentListBodyCap even though "updatetime" sits at its start.
TEST(ComponentListFetch, AHugeListFailsEveryOperationAtTheCap) {
  // One announces its size, the other streams without end and without a Content-Length: both
  // end at the cap instead of filling the memory. The word is in the first bytes of both.
  const std::string huge = "{\"updatetime\":\"" + std::string(kComponentListBodyCap, 'x') + "\"}";
  testing::LoopbackServer announced(
      [&huge](const testing::RecordedRequest&) { return testing::ScriptedReply{ok(huge)}; });
  EXPECT_FALSE(fetch_component_list(announced.url("/files.json"), {}));
  EXPECT_THAT(announced.requests(), SizeIs(3));

  // This reply sends a head with no Content-Length and Connection: close, followed by 64 KiB of
  // 'x' in the drip. Its three requests show that each operation gives up at the cap rather than
  // waiting for the stream to end.
  testing::LoopbackServer endless([](const testing::RecordedRequest&) {
    testing::ScriptedReply reply;
    reply.bytes = testing::http_reply("200 OK", {"Connection: close"}, "{\"updatetime\":\"",
                                      /*content_length=*/false);
    reply.drip = std::string(64 * 1024, 'x');
    return reply;
  });
  EXPECT_FALSE(fetch_component_list(endless.url("/files.json"), {}));
  EXPECT_THAT(endless.requests(), SizeIs(3));
}

// The three operations are passed in directly, so no server is involved. The first one requests
// the stop and brings back nothing; the second and third would bring the list.
TEST(ComponentListFetch, AStopEndsTheFetchBeforeTheNextOperation) {
  std::stop_source stop;
  int called = 0;
  const std::array<BodyFetch, 3> operations = {
      [&](const std::string&, std::stop_token) {
        // The count shows which operations ran: 1 means the stop was checked before the second
        // operation started.
        ++called;
        stop.request_stop();
        return Bytes{};
      },
      [&](const std::string&, std::stop_token) {
        ++called;
        return to_bytes(kList);
      },
      [&](const std::string&, std::stop_token) {
        ++called;
        return to_bytes(kList);
      },
  };
  // The address is never contacted, because all three operations ignore it.
  EXPECT_FALSE(fetch_component_list("http://unused/files.json", stop.get_token(), operations));
  EXPECT_EQ(called, 1);
}

// One row of the reader's table: the text, the values expected for Load.dll and RizIzaravedu.dll,
// and what required_present should give.
struct ReadCase {
  const char* name;
  std::string text;
  std::string load_md5;
  std::string load_url;
  std::string riz_md5;
  // In every row, required_present is true just when both Load.dll values, digest and address, are
  // non-empty.
  bool required;
};

// Each row goes through read_component_list. A key that is missing, or whose value is empty, reads
// as an empty string; a text that is no object, such as a bare line, a truncated object or an
// array, gives empty values throughout.
TEST(ComponentListRead, TheDocumentFirstTheTreeWhenTheDocumentRejects) {
  const std::vector<ReadCase> cases = {
      {"plain JSON", kList, "0123456789ABCDEF0123456789ABCDEF", "http://files/Load.dll", "AA",
       true},
      {"missing keys read empty", R"({"updatetime":"t","load_dll_md5":"AB"})", "AB", "", "", false},
      // Text after the root value: the document refuses it, the tree reads it.
      {"text after the object",
       R"({"updatetime":"t","load_dll_md5":"AB","load_dll_downurl":"u"} <!-- served by -->)", "AB",
       "u", "", true},
      {"not JSON at all", "updatetime: none", "", "", "", false},
      {"a truncated object", R"({"updatetime":"t","load_dll_md5":"AB","load_dll_dow)", "", "", "",
       false},
      {"an array", R"(["updatetime","load_dll_md5"])", "", "", "", false},
      {"empty values count as missing",
       R"({"updatetime":"t","load_dll_md5":"","load_dll_downurl":"u"})", "", "u", "", false},
  };
  for (const ReadCase& c : cases) {
    const ComponentListValues values = read_component_list(c.text);
    EXPECT_EQ(values.of("Load.dll").md5, c.load_md5) << c.name;
    EXPECT_EQ(values.of("Load.dll").url, c.load_url) << c.name;
    EXPECT_EQ(values.of("RizIzaravedu.dll").md5, c.riz_md5) << c.name;
    EXPECT_EQ(values.required_present(), c.required) << c.name;
  }
}

// A trailing comma and words after the object make JsonDocument refuse the text, and the assertion
// proves that refusal. The second reader still pulls out the Load.dll pair.
TEST(ComponentListRead, TheTreeReadsWhatTheDocumentRejects) {
  const std::string text =
      R"({"updatetime":"t","load_dll_md5":"AB","load_dll_downurl":"u",} trailing words)";
  JsonDocument document;
  ASSERT_FALSE(document.parse(text));  // the case needs the second reader
  const ComponentListValues values = read_component_list(text);
  EXPECT_EQ(values.of("Load.dll").md5, "AB");
  EXPECT_EQ(values.of("Load.dll").url, "u");
}

// Eight component keys plus updatetime. Each key prefix maps to a file name that of() takes:
// load_dll gives Load.dll, gxxvornlog_dll gives gxxvornlog.dll, rizIzaravedu_dll gives
// RizIzaravedu.dll and newgomclient_dat gives davUveClient.dat. Any other name reads empty.
TEST(ComponentListRead, AllNineKeys) {
  const std::string text =
      R"({"updatetime":"t","load_dll_md5":"L1","load_dll_downurl":"L2","gxxvornlog_dll_md5":"G1",)"
      R"("gxxvornlog_dll_downurl":"G2","rizIzaravedu_dll_md5":"R1","rizIzaravedu_dll_downurl":"R2",)"
      R"("newgomclient_dat_md5":"N1","newgomclient_dat_downurl":"N2"})";
  const ComponentListValues values = read_component_list(text);
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"Load.dll", "L1", "L2"},
      {"gxxvornlog.dll", "G1", "G2"},
      {"RizIzaravedu.dll", "R1", "R2"},
      {"davUveClient.dat", "N1", "N2"},
  };
  for (const auto& [file, md5, url] : expected) {
    EXPECT_EQ(values.of(file).md5, md5) << file;
    EXPECT_EQ(values.of(file).url, url) << file;
  }
  EXPECT_EQ(values.of("Other.dll").md5, "");
}

}  // namespace
}  // namespace postern
