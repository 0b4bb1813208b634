#pragma once
// The launch's read of the component list (files.json, update/component_list.h): fetched through
// the launcher's HTTP operations one after the other until one brings a text that holds
// "updatetime", then read with the JSON document, or with the native tree when the document
// rejects the text.
//
// Threads: fetch_component_list blocks (network); the launch runs it on a worker thread. The rest
// is pure.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "update/component_list.h"

namespace postern {

// A component list is a few hundred bytes. A body past this cap ends its operation as a failure
// (the operations never hold more than the cap), so a huge files.json fails the fetch instead of
// filling the memory.
inline constexpr std::size_t kComponentListBodyCap = std::size_t{1} << 20;

// One way to fetch a URL's body: the bytes, empty on any failure. Called on the fetching thread.
using BodyFetch = std::function<Bytes(const std::string& url, std::stop_token stop)>;

// The three operations in the order they are tried: http_request (GET), http_get_url, and the
// platform's plain GET, each with the cap above.
std::array<BodyFetch, 3> component_list_operations();

// The URL of the list: the component base address with "files.json" appended.
std::string component_list_url(GbkView component_base_url);

// The first text of the operations that holds "updatetime" (a plain search); nullopt when none
// does (or a stop was requested).
std::optional<GbkString> fetch_component_list(
    const std::string& url, std::stop_token stop,
    const std::array<BodyFetch, 3>& operations = component_list_operations());

// A component's two values in the list; a missing key reads as the empty text.
struct ListedValues {
  GbkString md5;
  GbkString url;
};

struct ComponentListValues {
  // In the order of kComponentKeys.
  std::array<ListedValues, kComponentKeys.size()> components;
  // The values of the component named `file` (a name of kComponentKeys; another name has none).
  const ListedValues& of(std::string_view file) const;
  // The values every launch needs are there: Load.dll's digest and address.
  bool required_present() const;
};

// The list's nine values: the JSON document reads the text, the native tree when the document
// rejects it; a text neither accepts gives empty values.
ComponentListValues read_component_list(GbkView text);

}  // namespace postern
