#pragma once
// The real-name check before a registration: the player's full name and identity-card number go
// to the operator's real-name service, which accepts or refuses them.
//
// The request: POST to the endpoint of the build profile (its scheme and host; the path is
// fixed), "Content-Type:application/json", the JSON object {"groupName", "serverName",
// "channelSign", "cardNo", "realName", "gameAccount"} in that order, all strings, in UTF-8.
// The answer: a JSON object with "code" (1 accepts) and "msg" (the refusal's text).
//
// Identity data goes nowhere else: the endpoint must be https, or http on this machine (the
// demo), and a redirect is not followed.
//
// Threads: submit_real_name blocks for the whole exchange and belongs on a worker; the rest is
// plain computation for any thread.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "net/http_client.h"

namespace postern {

inline constexpr std::string_view kRealNamePath = "/api/submitGameRealname";
// The launcher's channel code, the same in every request.
inline constexpr std::string_view kRealNameChannel = "QELT";

struct RealNameRequest {
  GbkString group_name;    // the current game's folder name
  GbkString server_name;   // the picked server entry's name
  GbkString card_no;       // the identity-card number
  GbkString real_name;     // the full name
  GbkString game_account;  // the account, lower-cased
};

// The request's body: the JSON text in UTF-8.
Utf8String real_name_request_body(const RealNameRequest& request);

enum class RealNameOutcome {
  accepted,
  refused,      // the service said no: its message is the notice
  unavailable,  // no answer, or none that reads as the service's word
};

struct RealNameVerdict {
  RealNameOutcome outcome = RealNameOutcome::unavailable;
  GbkString notice;  // what the player is told when not accepted
  bool operator==(const RealNameVerdict&) const = default;
};

// Reads the service's answer. `answered`: a whole response came (false: nothing could be had,
// and `status` and `body` are not read); `status` its HTTP status, 0 when unknown.
// - Status 404 accepts: where the operator runs no such service, registrations go through.
// - A JSON object (read by JsonDocument, else by JsonTree) accepts exactly when its "code" is 1;
//   any other code refuses with its "msg", whatever else the text holds.
// - Anything else accepts when it holds "404" and is unavailable otherwise.
RealNameVerdict judge_real_name_answer(bool answered, int status, ByteView body);

struct RealNameService {
  // Scheme, host and path; empty means the build profile's endpoint.
  std::string endpoint;
  // A service that does not answer is given up well before the player gives up on the window.
  HttpLimits limits{std::chrono::seconds(20), std::size_t{64} * 1024, std::chrono::seconds(10)};
  std::string ca_file = default_ca_file();
};

// The build profile's service with the fixed path.
std::string default_real_name_endpoint();
// An endpoint identity data may go to: https anywhere, http only on this machine.
bool real_name_endpoint_allowed(std::string_view endpoint);

// Sends the request and reads the answer. An endpoint that is not allowed, a stop, or any
// failure to get a whole response is unavailable.
RealNameVerdict submit_real_name(const RealNameService& service, const RealNameRequest& request,
                                 std::stop_token stop = {});

}  // namespace postern
