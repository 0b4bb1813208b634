/*
 * Holds entries in a vector in insertion order beside a hash index from key to vector position.
 * Every change that shifts entries rewrites the positions of those after it.
 */
#include "data/int_dictionary.h"

#include <cstdio>

namespace postern {
namespace {

// A number as the scripting runtime turns it into text: at most 15 significant digits, no
// trailing zeros, an exponent only for very large or small magnitudes ("0.3", "2", "1E+20").
std::string number_text(double value) {
  char buffer[32];
  // "%.15G" keeps 15 significant digits and drops trailing zeros, so 1/3 gives
  // "0.333333333333333". A failed format gives the empty text.
  const int length = std::snprintf(buffer, sizeof buffer, "%.15G", value);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

void IntDictionary::create() {
  entries_.clear();
  index_.clear();
}

bool IntDictionary::exists(std::int32_t key) const {
  return index_.contains(key);
}

void IntDictionary::add(std::int32_t key, double value, bool replace) {
  if (exists(key)) {
    if (!replace) return;
    remove(key);
  }
  // The position is taken before push_back, so it names the slot the new entry fills.
  index_.emplace(key, entries_.size());
  entries_.push_back({key, value});
}

// A missing key is appended with an empty value, so count grows and items shows "" for it.
double IntDictionary::item(std::int32_t key) {
  auto found = index_.find(key);
  if (found == index_.end()) {
    index_.emplace(key, entries_.size());
    entries_.push_back({key, std::nullopt});
    return 0;
  }
  return entries_[found->second].value.value_or(0);
}

void IntDictionary::remove(std::int32_t key) {
  auto found = index_.find(key);
  if (found == index_.end()) return;
  const std::size_t position = found->second;
  index_.erase(found);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  // The erase shifts later entries down one place, so their indexes are rewritten: with keys
  // [5,9,2], removing 9 moves key 2 from position 2 to 1.
  for (std::size_t i = position; i < entries_.size(); ++i) index_[entries_[i].key] = i;
}

void IntDictionary::remove_all() {
  create();
}

std::vector<std::string> IntDictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(std::to_string(entry.key));
  return out;
}

std::vector<std::string> IntDictionary::items() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) {
    out.push_back(entry.value ? number_text(*entry.value) : std::string());
  }
  return out;
}

}  // namespace postern
