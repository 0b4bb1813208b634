// The real-name check: the request as the service receives it, how an answer is read (the mended
// rules for "404", codes other than 1 and a service that cannot be reached), and which endpoints
// identity data may go to.
#include "account/real_name.h"

#include <gtest/gtest.h>

#include <string>

#include "account/real_name_server.h"
#include "base/text_codecs.h"
#include "support/loopback_ports.h"

namespace postern {
namespace {

using testing::RealNameServer;

GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(as_bytes(utf8));
}

RealNameRequest request() {
  RealNameRequest request;
  request.group_name = "GameA";
  request.server_name = gbk("一区");
  request.card_no = "11010519491231002X";
  request.real_name = gbk("张三");
  request.game_account = "walker01";
  return request;
}

TEST(RealName, TheRequestIsAJsonObjectInItsKeyOrderInUtf8) {
  EXPECT_EQ(real_name_request_body(request()),
            R"({"groupName":"GameA","serverName":"一区","channelSign":"QELT",)"
            R"("cardNo":"11010519491231002X","realName":"张三","gameAccount":"walker01"})");
  // Quotes and backslashes stay inside their strings.
  RealNameRequest odd = request();
  odd.game_account = R"(a\b"c)";
  odd.real_name = "\\";
  EXPECT_EQ(real_name_request_body(odd),
            R"({"groupName":"GameA","serverName":"一区","channelSign":"QELT",)"
            R"("cardNo":"11010519491231002X","realName":"\\","gameAccount":"a\\b\"c"})");
}

TEST(RealName, AnAnswerIsReadByItsStatusItsCodeAndOnlyThenItsText) {
  using O = RealNameOutcome;
  const GbkString unavailable = gbk("实名制认证:认证服务暂时无法访问,请稍后再试!");
  const GbkString refused = gbk("实名制认证:认证未通过,请核对姓名和身份证号码!");
  struct Case {
    const char* what;
    bool answered;
    int status;
    std::string body;  // UTF-8, as the service sends it
    RealNameVerdict verdict;
  };
  const Case cases[] = {
      {"accepted", true, 200, R"({"code":1,"msg":"ok"})", {O::accepted, ""}},
      {"code as a text", true, 200, R"({"code":"1"})", {O::accepted, ""}},
      {"refused with its message",
       true,
       200,
       R"({"code":0,"msg":"身份证号码不正确"})",
       {O::refused, gbk("身份证号码不正确")}},
      {"escaped message",
       true,
       200,
       R"({"code":2,"msg":"\u59d3\u540d"})",
       {O::refused, gbk("姓名")}},
      {"refused without a message", true, 200, R"({"code":0})", {O::refused, refused}},
      {"no code", true, 200, R"({"msg":"who?"})", {O::refused, "who?"}},
      // A JSON answer is the service's word whatever its text holds.
      {"refusal that mentions 404",
       true,
       200,
       R"({"code":404,"msg":"error 404"})",
       {O::refused, "error 404"}},
      {"refusal under a status 500", true, 500, R"({"code":0,"msg":"busy"})", {O::refused, "busy"}},
      {"lenient JSON for the tree", true, 200, "{'code':1,} trailing", {O::accepted, ""}},
      // No such service.
      {"status 404", true, 404, "<html>Not Found</html>", {O::accepted, ""}},
      {"status 404 with JSON", true, 404, R"({"code":0,"msg":"no"})", {O::accepted, ""}},
      {"not JSON but holds 404", true, 200, "<html>404 Not Found</html>", {O::accepted, ""}},
      {"a bare 404", true, 200, "404", {O::accepted, ""}},
      // Nothing that reads as the service's word.
      {"HTML page", true, 200, "<html>maintenance</html>", {O::unavailable, unavailable}},
      {"empty body", true, 200, "", {O::unavailable, unavailable}},
      {"server error page", true, 502, "Bad Gateway", {O::unavailable, unavailable}},
      {"no answer at all", false, 0, "", {O::unavailable, unavailable}},
      {"no answer, whatever came", false, 404, "404", {O::unavailable, unavailable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judge_real_name_answer(c.answered, c.status, as_bytes(c.body)), c.verdict);
  }
}

TEST(RealName, IdentityDataGoesOnlyOverHttpsOrToThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"https://realname.example.com/api/submitGameRealname", true},
      {"HTTPS://realname.example.com", true},
      {"http://127.0.0.1:8018/api/submitGameRealname", true},
      {"http://localhost/api/submitGameRealname", true},
      {"http://realname.example.com/api/submitGameRealname", false},
      {"http://127.0.0.1.example.com/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& [endpoint, allowed] : cases) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(real_name_endpoint_allowed(endpoint), allowed);
  }
  EXPECT_TRUE(real_name_endpoint_allowed(default_real_name_endpoint()));
  EXPECT_TRUE(default_real_name_endpoint().ends_with("/api/submitGameRealname"));
}

TEST(RealNameService, PostsTheJsonAndReadsTheAnswer) {
  RealNameServer server;
  server.answer(200, R"({"code":0,"msg":"姓名与身份证号码不符"})");
  const RealNameVerdict verdict = submit_real_name(server.service(), request());
  EXPECT_EQ(verdict, (RealNameVerdict{RealNameOutcome::refused, gbk("姓名与身份证号码不符")}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/submitGameRealname");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].body, real_name_request_body(request()));

  server.answer(404, "Not Found", "text/plain");
  EXPECT_EQ(submit_real_name(server.service(), request()).outcome, RealNameOutcome::accepted);
}

// Every way the service can fail ends in a verdict the player can read, never in a hang.
TEST(RealNameService, AServiceThatFailsIsUnavailable) {
  RealNameServer server;
  RealNameService service = server.service();

  // A redirect is not followed: the identity data would go somewhere else.
  server.answer(307, "", "text/plain", server.base() + "/elsewhere");
  EXPECT_EQ(submit_real_name(service, request()).outcome, RealNameOutcome::unavailable);
  EXPECT_EQ(server.requests().size(), 1u);

  // A body far larger than any answer.
  server.answer(200, std::string(200 * 1024, ' ') + R"({"code":1})");
  EXPECT_EQ(submit_real_name(service, request()).outcome, RealNameOutcome::unavailable);

  // A service that never answers.
  server.hold();
  RealNameService impatient = service;
  impatient.limits.deadline = std::chrono::milliseconds(500);
  EXPECT_EQ(submit_real_name(impatient, request()).outcome, RealNameOutcome::unavailable);
  server.release();

  // Nothing listens.
  RealNameService nowhere;
  nowhere.endpoint =
      "http://127.0.0.1:" + std::to_string(testing::closed_port()) + std::string(kRealNamePath);
  EXPECT_EQ(submit_real_name(nowhere, request()).outcome, RealNameOutcome::unavailable);

  // An endpoint identity data may not go to is not asked at all.
  RealNameService plain = service;
  plain.endpoint = "http://realname.invalid" + std::string(kRealNamePath);
  const std::size_t asked = server.requests().size();
  EXPECT_EQ(submit_real_name(plain, request()).outcome, RealNameOutcome::unavailable);
  EXPECT_EQ(server.requests().size(), asked);
}

}  // namespace
}  // namespace postern
