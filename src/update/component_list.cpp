/*
 * Builds the component list's JSON text and gathers its entries from a folder.
 * read_component_folder matches the folder's regular files to kComponentKeys without regard to
 * letter case, digests each match and pairs it with a download address. component_list_json then
 * writes those entries in kComponentKeys order after the update time, and update_time_text can
 * give that time from the folder's newest file time. Entries are tied to their keys by a pointer
 * into kComponentKeys, so a ListedComponent is written only when it points at an element of that
 * array.
 */
#include "update/component_list.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/ascii.h"
#include "base/md5.h"

namespace postern {

namespace fs = std::filesystem;

namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string upper_hex(std::string text) {
  for (char& c : text) c = ascii_upper(c);
  return text;
}

std::string join_url(std::string_view base, std::string_view name) {
  std::string url(base);
  if (!url.empty() && url.back() != '/') url += '/';
  return url + std::string(name);
}

}  // namespace

std::string component_list_json(std::string_view updatetime,
                                const std::vector<ListedComponent>& components) {
  std::string out =
      "{\n  " + json_string(kComponentListUpdateTime) + ": " + json_string(updatetime);
  // Walking kComponentKeys rather than the given list fixes the key order whatever order the
  // caller used. A component that is not given is left out, and of two given for the same keys
  // only the first is written.
  for (const ComponentKeys& keys : kComponentKeys) {
    auto listed = std::find_if(components.begin(), components.end(),
                               [&keys](const ListedComponent& c) { return c.keys == &keys; });
    if (listed == components.end()) continue;
    out += ",\n  " + json_string(keys.md5_key) + ": " + json_string(listed->md5);
    out += ",\n  " + json_string(keys.url_key) + ": " + json_string(listed->url);
  }
  return out + "\n}\n";
}

ComponentFolder read_component_folder(const fs::path& folder, std::string_view base_url) {
  ComponentFolder result;
  std::error_code error;
  // File name on disk for each component, by its place in kComponentKeys.
  std::array<fs::path, kComponentKeys.size()> found;
  // The loop stops at the first error of the iterator. That error is reported as the problem
  // below, and the partial result is not returned.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    if (name == kComponentListName) continue;
    auto keys = std::find_if(
        kComponentKeys.begin(), kComponentKeys.end(),
        [&name](const ComponentKeys& k) { return ascii_equal_ignoring_case(name, k.file); });
    if (keys == kComponentKeys.end()) {
      result.ignored.push_back(name);
      continue;
    }
    // When two names on disk match the same component in different letter case, the one met last
    // in the directory's order is kept.
    found[static_cast<std::size_t>(keys - kComponentKeys.begin())] = it->path();
  }
  if (error) {
    result.problem = "cannot read " + folder.string() + ": " + error.message();
    return result;
  }
  // Sorted because the directory's order is not fixed.
  std::sort(result.ignored.begin(), result.ignored.end());
  for (std::size_t i = 0; i < kComponentKeys.size(); ++i) {
    if (found[i].empty()) {
      result.missing.push_back(kComponentKeys[i].file);
      continue;
    }
    const auto md5 = md5_file_hex(found[i]);
    const auto modified = fs::last_write_time(found[i], error);
    if (!md5 || error) {
      result.problem = "cannot read " + found[i].string();
      return result;
    }
    // newest stays file_time_type::min() when no component is found.
    result.newest = std::max(result.newest, modified);
    // The digest is upper-cased for the list. The address uses the name as it is spelled on disk,
    // not as spelled in kComponentKeys.
    result.components.push_back(
        {&kComponentKeys[i], upper_hex(*md5), join_url(base_url, found[i].filename().string())});
  }
  return result;
}

std::string update_time_text(fs::file_time_type time) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(time));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  // The format always gives 19 characters, so the 32-byte buffer holds it with its terminator.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace postern
