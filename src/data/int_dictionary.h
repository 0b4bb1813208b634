#pragma once
// A dictionary from 32-bit integer keys to numbers, in place of the scripting runtime's dictionary
// object, including its habit of creating a key on a read: `item` of a missing key reads 0 and
// leaves that key behind with an empty value. Keys keep the order in which they were added.
// Failures (adding a present key, removing a missing one) change nothing and report nothing.
// Not thread-safe: even `item` writes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace postern {

class IntDictionary {
 public:
  IntDictionary() { create(); }

  // Starts over with an empty dictionary.
  void create();
  bool exists(std::int32_t key) const;
  // With `replace`, a present key takes the new value (and moves to the end of the order, as a
  // remove and add would); without it, adding a present key changes nothing.
  void add(std::int32_t key, double value, bool replace = false);
  double item(std::int32_t key);
  void remove(std::int32_t key);
  void remove_all();
  // Keys and values as texts, in key order; an empty value is the empty text.
  std::vector<std::string> keys() const;
  std::vector<std::string> items() const;
  int count() const { return static_cast<int>(entries_.size()); }

 private:
  struct Entry {
    std::int32_t key = 0;
    std::optional<double> value;  // empty for a key created by reading it
  };

  std::vector<Entry> entries_;
  std::unordered_map<std::int32_t, std::size_t> index_;  // key -> position in entries_
};

}  // namespace postern
