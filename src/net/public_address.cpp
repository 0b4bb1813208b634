/*
 * Finds the player's public IP address and region by asking one of eight outside services, chosen
 * by method number. Each method fetches a reply through the HTTP client, converts it to GBK when
 * the service answers in UTF-8, and cuts the address and region out with plain text searches.
 * Method 0 and any unknown number fall through to a two-page lookup that first reads an iframe
 * address from the echo site's front page.
 */
#include "net/public_address.h"

#include "base/text_codecs.h"
#include "net/http_client.h"
#include "postern/profile.h"

namespace postern {
namespace {

GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(Utf8View(utf8));
}

// Only the reply body is returned; the status and headers of the reply are dropped.
Bytes fetch(const AddressServices& services, const std::string& url, GbkView headers = {}) {
  ComHttpRequestOptions request;
  request.url = url;
  request.headers = GbkString(headers);
  request.ca_file = services.ca_file;
  return com_http_request(request).body;
}

GbkString from_utf8(const Bytes& reply) {
  return utf8_to_gbk(ByteView(reply));
}

}  // namespace

AddressServices default_address_services() {
  AddressServices services;
  // Copies as many entries as the address array holds; each entry is later picked by method number
  // as `base[method]`.
  for (std::size_t i = 0; i < services.addresses.size(); ++i) {
    services.addresses[i] = profile::kAddressLookup[i];
  }
  services.ca_file = profile::kCaFile;
  return services;
}

GbkString text_between(GbkView text, GbkView start, GbkView end) {
  std::size_t from = text.find(start);
  // Example: text "a[x]b" with start "[" and end "]" finds start at 1, so `from` is 2, `to` is 3,
  // and the result is "x".
  if (from == GbkView::npos) return {};
  from += start.size();
  std::size_t to = text.find(end, from);
  if (to == GbkView::npos) return {};
  return GbkString(text.substr(from, to - from));
}

GbkString json_member(GbkView text, GbkView name) {
  // For name "ip" the marker is "ip":" exactly, so a space after the colon or a value that is not
  // quoted is not found.
  GbkString start = "\"";
  start.append(name);
  start.append("\":\"");
  return text_between(text, start, "\"");
}

GbkString lookup_public_address(GbkString& region, int method, const AddressServices& services) {
  // Cleared first so that methods that report no region, and early returns, leave it empty.
  region.clear();
  const auto& base = services.addresses;
  switch (method) {
    case 1: {
      GbkString reply = from_utf8(fetch(services, base[1] + "/json/?lang=zh-CN"));
      region = json_member(reply, "regionName");
      return json_member(reply, "query");
    }
    case 2:
      return from_utf8(fetch(services, base[2] + "/model-poc2/h"));
    case 3: {
      GbkString reply = from_utf8(fetch(
          services, base[3] + "/api/index?ip=&type=0",
          "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
          "Chrome/47.0.2526.80 Safari/537.36 Core/1.47.277.400 QQBrowser/9.4.7658.400"));
      region = json_member(reply, "address");
      return json_member(reply, "ip");
    }
    case 4: {
      // Here and in method 6 the body is used as is, without the UTF-8 conversion the other
      // services get.
      GbkString reply = to_string(fetch(services, base[4] + "/ipJson.jsp?json=true"));
      region = json_member(reply, "pro");
      return json_member(reply, "ip");
    }
    case 5: {
      GbkString reply = from_utf8(fetch(services, base[5] + "/ip"));
      std::size_t last = reply.rfind("IP:");
      // The address is everything after the last "IP:" marker, up to the end of the reply.
      return last == GbkString::npos ? GbkString() : reply.substr(last + 3);
    }
    case 6: {
      GbkString reply = to_string(fetch(services, base[6] + "/ip"));
      // Keeps only the first line; with no newline, `find` gives npos and the whole reply is kept.
      return reply.substr(0, reply.find('\n'));
    }
    case 7: {
      WinhttpRequestOptions request;
      request.url = base[7] + "/json";
      request.ca_file = services.ca_file;
      // Uses the WinHTTP request instead of `fetch`, and its marker expects a space after the
      // colon.
      return text_between(winhttp_request(request).text, "\"ip\": \"", "\"");
    }
    default:
      break;
  }
  // The two-page lookup: the echo site's front page embeds the page that tells the address.
  Bytes front = fetch(services, base[0],
                      "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, "
                      "like Gecko) Chrome/50.0.2661.87 Safari/537.36");
  GbkString frame = text_between(to_string(front), "<iframe src=\"", "\"");
  if (frame.empty()) return {};
  if (!frame.starts_with("http")) frame = "http:" + frame;  // protocol-relative on the page
  GbkString page = from_utf8(fetch(services, frame));
  region = text_between(page, gbk("来自："), "\n</p>");
  return text_between(page, gbk("您的IP地址是："), "</title>");
}

}  // namespace postern
