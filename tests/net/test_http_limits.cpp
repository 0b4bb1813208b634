// What bounds every HTTP operation whatever its peer does: an overall deadline, a stop request
// from another thread, and a cap on the body held in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/text_codecs.h"
#include "net/http_client.h"
#include "net/loopback_server.h"
#include "support/loopback_ports.h"
#include "support/wait.h"

namespace postern {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One operation called the way its callers call it. `call` gives what the caller reads: the body
// (the text for winhttp_request), or the length for remote_content_length.
struct Operation {
  std::string name;
  bool reads_a_body;
  std::function<std::string(const std::string& url, std::stop_token, const HttpLimits&)> call;
};

std::vector<Operation> every_operation() {
  return {
      {"http_request", true,
       [](const std::string& url, std::stop_token stop, const HttpLimits& limits) {
         HttpRequestOptions options;
         options.url = url;
         options.stop = stop;
         options.limits = limits;
         return to_string(http_request(options).body);
       }},
      {"http_get_url", true,
       [](const std::string& url, std::stop_token stop, const HttpLimits& limits) {
         return to_string(http_get_url(url, stop, limits));
       }},
      {"winhttp_request", true,
       [](const std::string& url, std::stop_token stop, const HttpLimits& limits) {
         WinhttpRequestOptions options;
         options.url = url;
         options.stop = stop;
         options.limits = limits;
         return winhttp_request(options).text;
       }},
      {"com_http_request", true,
       [](const std::string& url, std::stop_token stop, const HttpLimits& limits) {
         ComHttpRequestOptions options;
         options.url = url;
         options.stop = stop;
         options.limits = limits;
         return to_string(com_http_request(options).body);
       }},
      {"plain_http_get", true,
       [](const std::string& url, std::stop_token stop, const HttpLimits& limits) {
         return to_string(plain_http_get(url, stop, {}, default_ca_file(), limits).body);
       }},
      {"remote_content_length", false,
       [](const std::string& url, std::stop_token stop, const HttpLimits& limits) {
         return std::to_string(
             remote_content_length(url, stop, {}, false, default_ca_file(), limits));
       }},
  };
}

struct Finished {
  std::string result;
  double seconds = 0;
};

// Runs every operation that applies at once, each on its own thread, and waits for all of them.
// `while_running` runs on this thread once all have started.
std::vector<Finished> run_all(const std::vector<Operation>& operations, const std::string& url,
                              std::stop_token stop, const HttpLimits& limits,
                              const std::function<void()>& while_running = {}) {
  std::vector<Finished> finished(operations.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < operations.size(); ++i) {
      threads.emplace_back([&, i] {
        const auto start = Clock::now();
        finished[i].result = operations[i].call(url, stop, limits);
        finished[i].seconds = seconds_since(start);
      });
    }
    if (while_running) while_running();
  }
  return finished;
}

// Waits (at most 20 s) until the server has seen `count` requests.
bool wait_for_requests(const LoopbackServer& server, std::size_t count) {
  return testing::wait_until([&] { return server.requests().size() >= count; }, 20s);
}

// Two bytes a second for ever: more than libcurl's stall limit of one byte a second, so only
// an overall deadline ends it. In the head, every operation waits for it; in the body, those
// that read one.
struct Trickle {
  std::string name;
  std::string head;
};

const Trickle kTrickles[] = {
    {"InTheHead", "HTTP/1.1 200 OK\r\nX-Slow: "},
    {"InTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"},
};

LoopbackServer trickling_server(const std::string& head) {
  return LoopbackServer([head](const RecordedRequest&) {
    ScriptedReply reply{head};
    reply.drip = "ab";
    reply.drip_interval = 1s;
    return reply;
  });
}

std::vector<Operation> operations_for(const Trickle& trickle) {
  std::vector<Operation> operations = every_operation();
  if (trickle.name == "InTheBody") {
    std::erase_if(operations, [](const Operation& o) { return !o.reads_a_body; });
  }
  return operations;
}

TEST(HttpDeadline, ATricklingPeerCannotHoldAnOperationPastItsDeadline) {
  for (const Trickle& trickle : kTrickles) {
    LoopbackServer server = trickling_server(trickle.head);
    const std::vector<Operation> operations = operations_for(trickle);
    HttpLimits limits;
    limits.deadline = 1500ms;
    const std::vector<Finished> finished = run_all(operations, server.url("/"), {}, limits);
    for (std::size_t i = 0; i < operations.size(); ++i) {
      SCOPED_TRACE(trickle.name + " " + operations[i].name);
      // The stall limits of the stacks (30 s and more) would never have fired.
      EXPECT_LT(finished[i].seconds, 10.0);
      if (operations[i].reads_a_body) {
        EXPECT_LT(finished[i].result.size(), 1000u);
      } else {
        EXPECT_EQ(finished[i].result, "-2");
      }
    }
  }
}

TEST(HttpStop, AStopFromAnotherThreadEndsEveryOperationPromptly) {
  for (const Trickle& trickle : kTrickles) {
    LoopbackServer server = trickling_server(trickle.head);
    const std::vector<Operation> operations = operations_for(trickle);
    std::stop_source source;
    const auto start = Clock::now();
    double stopped_at = 0;
    const std::vector<Finished> finished =
        run_all(operations, server.url("/"), source.get_token(), {}, [&] {
          // Every transfer is under way before the stop comes.
          EXPECT_TRUE(wait_for_requests(server, operations.size()));
          stopped_at = seconds_since(start);
          source.request_stop();
        });
    for (std::size_t i = 0; i < operations.size(); ++i) {
      SCOPED_TRACE(trickle.name + " " + operations[i].name);
      // Far below the default deadline of two minutes.
      EXPECT_LT(finished[i].seconds, stopped_at + 5.0);
      if (!operations[i].reads_a_body) {
        EXPECT_EQ(finished[i].result, "-2");
      }
    }
  }
}

TEST(HttpStop, AStopRequestedBeforeTheCallSendsNothing) {
  LoopbackServer server(
      [](const RecordedRequest&) { return ScriptedReply{"HTTP/1.1 200 OK\r\n\r\n"}; });
  std::stop_source source;
  source.request_stop();
  const std::vector<Operation> operations = every_operation();
  const std::vector<Finished> finished =
      run_all(operations, server.url("/"), source.get_token(), {});
  for (std::size_t i = 0; i < operations.size(); ++i) {
    EXPECT_EQ(finished[i].result, operations[i].reads_a_body ? "" : "-2") << operations[i].name;
  }
  EXPECT_EQ(server.connections(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Body caps

std::vector<Operation> body_operations() {
  std::vector<Operation> operations = every_operation();
  std::erase_if(operations, [](const Operation& o) { return !o.reads_a_body; });
  return operations;
}

struct EndlessBody {
  std::string name;
  std::string head;
  std::string repeated;
};

const std::string kBlock(64 * 1024, 'x');

// Peers that would fill the memory: bodies without end, and a Content-Length of 10 GB followed
// by a few bytes and silence (a reservation of the announced size, or a wait for the rest until
// the stall limit, would both show).
const EndlessBody kEndlessBodies[] = {
    {"Plain", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kBlock},
    {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
     "10000\r\n" + kBlock + "\r\n"},
    {"LyingLength", "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\nshort", ""},
};

TEST(HttpBodyCap, EndlessOrOverAnnouncedBodiesFailAtTheCap) {
  for (const EndlessBody& endless : kEndlessBodies) {
    LoopbackServer server([&](const RecordedRequest&) {
      ScriptedReply reply{endless.head};
      if (endless.repeated.empty()) {
        reply.cut_after = endless.head.size();
        reply.stall = 60s;
      } else {
        reply.drip = endless.repeated;
      }
      return reply;
    });
    const std::vector<Operation> operations = body_operations();
    HttpLimits limits;
    limits.body_cap = 1 << 20;
    const std::vector<Finished> finished = run_all(operations, server.url("/"), {}, limits);
    for (std::size_t i = 0; i < operations.size(); ++i) {
      SCOPED_TRACE(endless.name + " " + operations[i].name);
      EXPECT_EQ(finished[i].result, "");  // a failure, not the first megabyte
      // Well before the stall limits of 30 s, which the lying length would otherwise wait out.
      EXPECT_LT(finished[i].seconds, 20.0);
    }
  }
}

TEST(HttpBodyCap, ABodyAtTheCapArrivesOneByteMoreFails) {
  struct Case {
    std::string name;
    std::size_t body_size;
    bool announced;
    bool arrives;
  };
  constexpr std::size_t kCap = 5000;
  const Case cases[] = {
      {"AtTheCap", kCap, true, true},
      {"AtTheCapUnannounced", kCap, false, true},
      {"OneOver", kCap + 1, true, false},
      {"OneOverUnannounced", kCap + 1, false, false},
  };
  for (const Case& c : cases) {
    const std::string body(c.body_size, 'b');
    LoopbackServer server([&](const RecordedRequest&) {
      ScriptedReply reply{testing::http_reply("200 OK", {"Connection: close"}, body, c.announced)};
      reply.close = true;
      return reply;
    });
    const std::vector<Operation> operations = body_operations();
    HttpLimits limits;
    limits.body_cap = kCap;
    const std::vector<Finished> finished = run_all(operations, server.url("/"), {}, limits);
    for (std::size_t i = 0; i < operations.size(); ++i) {
      EXPECT_EQ(finished[i].result, c.arrives ? body : "") << c.name << " " << operations[i].name;
    }
  }
}

TEST(HttpBodyCap, WinhttpReportsAReadFailureWithoutTheBody) {
  LoopbackServer server([](const RecordedRequest&) {
    return ScriptedReply{testing::http_reply("200 OK", {}, std::string(3000, 'z'))};
  });
  WinhttpRequestOptions options;
  options.url = server.url("/");
  options.limits.body_cap = 2000;
  const WinhttpResult result = winhttp_request(options);
  EXPECT_EQ(result.message, utf8_to_gbk(Utf8View("713 读取数据失败!")));
  EXPECT_TRUE(result.body_bytes.empty());
  EXPECT_EQ(result.returned_headers, "");
}

// ---------------------------------------------------------------------------------------------
// The reason behind a failure, and the specified values it maps to

TEST(HttpFailure, EachFailureCarriesItsReason) {
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/missing") return ScriptedReply{testing::http_reply("404 Not Found", {}, "")};
    if (r.target == "/big") return ScriptedReply{testing::http_reply("200 OK", {}, "0123456789")};
    if (r.target == "/garbled") return ScriptedReply{"not http at all\r\n\r\n"};
    if (r.target == "/slow") {
      ScriptedReply reply{testing::http_reply("200 OK", {}, "late")};
      reply.delay = 30s;
      return reply;
    }
    ScriptedReply cut{testing::http_reply("200 OK", {}, "0123456789")};
    cut.cut_after = cut.bytes.size() - 4;
    return cut;
  });
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    std::string name;
    std::string url;
    std::stop_token stop;
    HttpLimits limits;
    FailureCode code;
    std::int64_t length;  // remote_content_length's value for the same address
  };
  HttpLimits small;
  small.body_cap = 5;
  HttpLimits short_deadline;
  short_deadline.deadline = 300ms;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  const Case cases[] = {
      {"Refused", refused, {}, {}, FailureCode::connect_failed, -2},
      {"UnknownHost", "http://unknown-host.invalid/", {}, {}, FailureCode::connect_failed, -2},
      {"NotHttp", "ftp://127.0.0.1/file", {}, {}, FailureCode::bad_request, -2},
      {"CutShort", server.url("/cut"), {}, {}, FailureCode::cut_short, 10},
      {"Garbled", server.url("/garbled"), {}, {}, FailureCode::bad_reply, -2},
      {"TooLarge", server.url("/big"), {}, small, FailureCode::too_large, 10},
      {"Deadline", server.url("/slow"), {}, short_deadline, FailureCode::timed_out, -2},
      {"Stopped", server.url("/big"), stopped.get_token(), {}, FailureCode::stopped, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpGetResult got = plain_http_get(c.url, c.stop, {}, default_ca_file(), c.limits);
    EXPECT_TRUE(got.body.empty());
    ASSERT_TRUE(got.failure.has_value());
    EXPECT_EQ(failure_code_name(got.failure->code), failure_code_name(c.code))
        << got.failure->detail;

    // A HEAD reads no body: a cap or a cut body do not fail it.
    Failure why;
    EXPECT_EQ(remote_content_length(c.url, c.stop, {}, false, default_ca_file(), c.limits, &why),
              c.length);
    if (c.length == -2) {
      EXPECT_EQ(failure_code_name(why.code), failure_code_name(c.code)) << why.detail;
    }
  }

  Failure why;
  EXPECT_EQ(
      remote_content_length(server.url("/missing"), {}, {}, false, default_ca_file(), {}, &why),
      -1);
  EXPECT_EQ(why.code, FailureCode::http_status);
  const HttpGetResult fine = plain_http_get(server.url("/missing"), {});
  EXPECT_FALSE(fine.failure.has_value());  // a plain GET takes the body whatever the status
}

}  // namespace
}  // namespace postern
