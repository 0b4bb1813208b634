#pragma once
// Why an operation failed, for the callers that act on the reason (retry, give up, tell the
// player). Operations whose callers read a specified return value (an empty body, -1 or -2, a
// numbered message) keep it, and map it from or to this at one place of their own.
#include <string>
#include <string_view>

namespace postern {

enum class FailureCode {
  bad_request,     // cannot be sent as given: no host, a scheme not allowed, a malformed header
  connect_failed,  // no connection: name lookup, refusal, TLS or certificate
  timed_out,       // a time limit or the caller's deadline passed
  stopped,         // the caller asked for a stop
  too_large,       // more than the caller's cap
  cut_short,       // the peer ended or broke off before the whole reply arrived
  bad_reply,       // a reply that does not follow its protocol
  http_status,     // an HTTP status that the operation does not take as success
  no_resources,    // the operation could not be set up (memory, handles)
};

struct Failure {
  FailureCode code = FailureCode::bad_reply;
  std::string detail;  // for logs and tests: the library's message, the status, ...
};

constexpr std::string_view failure_code_name(FailureCode code) {
  switch (code) {
    case FailureCode::bad_request:
      return "bad_request";
    case FailureCode::connect_failed:
      return "connect_failed";
    case FailureCode::timed_out:
      return "timed_out";
    case FailureCode::stopped:
      return "stopped";
    case FailureCode::too_large:
      return "too_large";
    case FailureCode::cut_short:
      return "cut_short";
    case FailureCode::bad_reply:
      return "bad_reply";
    case FailureCode::http_status:
      return "http_status";
    case FailureCode::no_resources:
      return "no_resources";
  }
  return "unknown";
}

}  // namespace postern
