/*
 * Fetches files.json by trying up to three HTTP operations, each with the same 1 MiB body cap, and
 * keeps the first body that contains the update-time marker. The text is then read into a fixed
 * array of md5 and url values, one pair per kComponentKeys entry. The launch uses of to look up
 * one component's values and required_present to check that the required ones are there.
 */
#include "launch/component_list_fetch.h"

#include "data/json_document.h"
#include "data/json_tree.h"
#include "net/http_client.h"

namespace postern {

namespace {

HttpLimits list_limits() {
  // Only the body cap is set. Every other limit keeps the HttpLimits default.
  HttpLimits limits;
  limits.body_cap = kComponentListBodyCap;
  return limits;
}

}  // namespace

std::array<BodyFetch, 3> component_list_operations() {
  return {
      [](const std::string& url, std::stop_token stop) {
        HttpRequestOptions options;
        options.url = url;
        options.method = kMethodGet;
        options.stop = std::move(stop);
        options.limits = list_limits();
        return http_request(options).body;
      },
      [](const std::string& url, std::stop_token stop) {
        return http_get_url(url, std::move(stop), list_limits());
      },
      [](const std::string& url, std::stop_token stop) {
        return plain_http_get(url, std::move(stop), {}, default_ca_file(), list_limits()).body;
      },
  };
}

std::string component_list_url(GbkView component_base_url) {
  return std::string(component_base_url) + std::string(kComponentListName);
}

std::optional<GbkString> fetch_component_list(const std::string& url, std::stop_token stop,
                                              const std::array<BodyFetch, 3>& operations) {
  for (const BodyFetch& operation : operations) {
    // The stop is checked before each operation, so a stop ends the fetch without starting the
    // next one.
    if (stop.stop_requested()) break;
    const Bytes body = operation(url, stop);
    GbkString text = to_string(body);
    // A failing operation returns an empty body, which cannot hold the marker, so the loop moves
    // on to the next one. Any body that holds the marker anywhere is accepted, even if it is not
    // JSON.
    if (text.find(kComponentListUpdateTime) != GbkString::npos) return text;
  }
  return std::nullopt;
}

const ListedValues& ComponentListValues::of(std::string_view file) const {
  // A function-local static keeps the returned reference valid for an unknown name. The search
  // returns the first entry whose file matches.
  static const ListedValues none;
  for (std::size_t index = 0; index < kComponentKeys.size(); ++index) {
    if (kComponentKeys[index].file == file) return components[index];
  }
  return none;
}

bool ComponentListValues::required_present() const {
  for (std::size_t index = 0; index < kComponentKeys.size(); ++index) {
    if (!kComponentKeys[index].required) continue;
    // A required component counts as present only when both its digest and its address are
    // non-empty. Entries that are not required are never checked.
    if (components[index].md5.empty() || components[index].url.empty()) return false;
  }
  return true;
}

ComponentListValues read_component_list(GbkView text) {
  ComponentListValues values;
  JsonDocument document;
  // If the document accepts the text, its values are used even when they are empty, and the tree
  // is not tried. If neither parser accepts the text, every value stays empty, so required_present
  // returns false.
  if (document.parse(text)) {
    for (std::size_t index = 0; index < kComponentKeys.size(); ++index) {
      values.components[index].md5 = document.get_text(kComponentKeys[index].md5_key);
      values.components[index].url = document.get_text(kComponentKeys[index].url_key);
    }
    return values;
  }
  JsonTree tree;
  if (!tree.parse(text)) return values;
  for (std::size_t index = 0; index < kComponentKeys.size(); ++index) {
    values.components[index].md5 = tree.get_text(kComponentKeys[index].md5_key);
    values.components[index].url = tree.get_text(kComponentKeys[index].url_key);
  }
  return values;
}

}  // namespace postern
