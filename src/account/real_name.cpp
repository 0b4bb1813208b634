/*
 * Builds the real-name request's JSON body, posts it only to an endpoint that passes the
 * https-or-loopback rule, and turns what comes back into a verdict. submit_real_name chooses the
 * endpoint, checks it, fills the HTTP options and passes three things to judge_real_name_answer:
 * whether a whole response came, the status read from the first header line, and the body. The
 * judging needs no network and can be called alone.
 */
#include "account/real_name.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "account/registration_texts.h"
#include "base/ascii.h"
#include "base/text_codecs.h"
#include "data/json_document.h"
#include "data/json_tree.h"
#include "postern/profile.h"

namespace postern {
namespace {

constexpr int kNotFound = 404;
constexpr int kAccepted = 1;
constexpr std::string_view kNotFoundText = "404";
constexpr char kContentType[] = "Content-Type:application/json";

// What a JSON object answer says.
struct ServiceWord {
  // A double because JsonDocument gives numbers so; only exactly 1 accepts, so a code of 1.5 or
  // "1" read as 0 refuses.
  double code = 0;
  GbkString message;
};

// The answer read as a JSON object, first by the JSON document, then by the lenient tree.
std::optional<ServiceWord> read_object(GbkView text) {
  JsonDocument document;
  // A text that parses but is no object (an array, a bare number) falls through to the tree; if
  // neither reads an object, the caller falls back to searching the text for "404".
  if (document.parse(text) && document.engine()->kind() == JsonValue::Kind::kObject) {
    return ServiceWord{document.get_number("code"), document.get_text("msg")};
  }
  JsonTree tree;
  if (tree.parse(text) && tree.root().kind() == JsonTreeKind::kObject) {
    return ServiceWord{static_cast<double>(tree.get_int("code")), tree.get_text("msg", true)};
  }
  return std::nullopt;
}

// The status code of the response's status line ("HTTP/1.1 404 Not Found"); 0 when there is
// none to read.
int status_of(GbkView headers) {
  // With no CRLF the find gives npos and the whole text is taken; from_chars reads only leading
  // digits, so text after the number is ignored and text not starting with one gives 0.
  const GbkString message = status_message(headers.substr(0, headers.find("\r\n")));
  int status = 0;
  const auto [end, error] =
      std::from_chars(message.data(), message.data() + message.size(), status);
  return error == std::errc() ? status : 0;
}

// "localhost" or a dotted address 127.x.x.x (a name that merely starts so is somewhere else).
bool loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  if (!host.starts_with("127.") || std::count(host.begin(), host.end(), '.') != 3) return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace

Utf8String real_name_request_body(const RealNameRequest& request) {
  JsonDocument document;
  document.init();
  // Members set on the value itself: each text is written as JSON escapes it, a backslash too.
  JsonValue& root = *document.engine();
  const std::pair<std::u16string, GbkView> members[] = {
      {u"groupName", request.group_name}, {u"serverName", request.server_name},
      {u"channelSign", kRealNameChannel}, {u"cardNo", request.card_no},
      {u"realName", request.real_name},   {u"gameAccount", request.game_account},
  };
  for (const auto& [name, value] : members) {
    // Each GBK text is turned into UTF-16 units for the JSON value; the finished JSON text is
    // converted to UTF-8 below.
    root.set_member(name, JsonValue::make_string(gbk_to_units(value)));
  }
  return gbk_to_utf8_text(document.to_json());
}

RealNameVerdict judge_real_name_answer(bool answered, int status, ByteView body) {
  if (!answered) return {RealNameOutcome::unavailable, GbkString(kRealNameUnavailable)};
  // A 404 accepts before the body is even converted or read.
  if (status == kNotFound) return {RealNameOutcome::accepted, {}};
  const GbkString text = utf8_to_gbk(body);
  if (const auto word = read_object(text)) {
    if (word->code == kAccepted) return {RealNameOutcome::accepted, {}};
    return {RealNameOutcome::refused,
            word->message.empty() ? GbkString(kRealNameRefused) : word->message};
  }
  // Reached only for a text that is not a JSON object, e.g. an HTML error page containing "404"
  // accepts even with status 200.
  if (text.find(kNotFoundText) != GbkString::npos) return {RealNameOutcome::accepted, {}};
  return {RealNameOutcome::unavailable, GbkString(kRealNameUnavailable)};
}

std::string default_real_name_endpoint() {
  return std::string(profile::kRealNameBase) + std::string(kRealNamePath);
}

bool real_name_endpoint_allowed(std::string_view endpoint) {
  if (ascii_starts_with_ignoring_case(endpoint, "https://")) return true;
  return ascii_starts_with_ignoring_case(endpoint, "http://") && loopback_host(url_host(endpoint));
}

RealNameVerdict submit_real_name(const RealNameService& service, const RealNameRequest& request,
                                 std::stop_token stop) {
  HttpRequestOptions options;
  options.url = service.endpoint.empty() ? default_real_name_endpoint() : service.endpoint;
  // Returns before any option or body is built, so identity data is never formatted for a refused
  // endpoint.
  if (!real_name_endpoint_allowed(options.url)) return judge_real_name_answer(false, 0, {});
  options.method = kMethodPost;
  options.headers = kContentType;
  options.post_bytes = to_bytes(real_name_request_body(request));
  // A redirect response is judged as it stands, by its status and body, instead of being followed.
  options.no_redirect = true;
  options.ca_file = service.ca_file;
  options.stop = std::move(stop);
  options.limits = service.limits;
  const HttpRequestResult result = http_request(options);
  return judge_real_name_answer(!result.failure, status_of(result.returned_headers), result.body);
}

}  // namespace postern
