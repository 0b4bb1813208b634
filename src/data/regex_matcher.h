#pragma once
// Regular expressions over GBK texts, with the options and match collection of the scripting
// runtime's RegExp object. The launcher uses it to find a page's declared charset.
//
// Matching works on characters, not bytes: pattern and subject are decoded from GBK first, so `.`,
// `\w` and case folding never see half of a double-byte character (GBK trail bytes 0x40-0x7E look
// like ASCII letters and punctuation, and a byte-wise `[a-z]` or case-insensitive "a" would match
// inside Chinese text). Texts end at their first NUL. `\w` and case folding are ASCII-only.
//
// Failures are values: a bad pattern, a too long subject or an index out of range give false, 0
// or the empty text. Not thread-safe; one thread uses an object at a time.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace postern {

class RegexMatcher {
 public:
  // The backtracking engine recurses once or more per character that a quantifier spans, and a
  // stack overflow cannot be caught, so subjects longer than this many characters are refused
  // (execute returns false). The launcher itself searches only the first 1024 characters of a page.
  // Time is not bounded the same way: std::regex has no step budget, so a pattern with nested
  // quantifiers can backtrack for seconds even within this limit. Patterns here are the
  // launcher's own, never received ones.
  static constexpr std::size_t kMaxSubjectChars = 4096;
  // Position reported for a match or group that does not exist or did not take part.
  static constexpr int kNoPosition = -2;

  // Drops the previous pattern and matches, compiles `pattern` and collects its matches in
  // `subject` (all of them when `global`, else the first). With `quote_marker`, every "#引号" in
  // the pattern stands for a double quote. True when a match collection was produced, also an
  // empty one.
  bool execute(GbkView pattern, GbkView subject, bool case_sensitive = false, bool multiline = true,
               bool global = true, bool quote_marker = false);

  // The pattern of the last execute (after the quote marker was replaced); empty before any.
  GbkString pattern() const { return pattern_; }
  // The last subject with the matches (all or the first, as the last execute asked) replaced;
  // "$&", "$1".."$99", "$`", "$'" and "$$" work as in ECMAScript.
  GbkString replace(GbkView replacement) const;
  int match_count() const { return static_cast<int>(matches_.size()); }
  // Match `index` (1-based). `position` receives its 0-based byte offset in the GBK subject.
  GbkString match_text(int index, int* position = nullptr) const;
  // Capture group `group` (1-based) of match `match_index` (1-based), with its byte offset.
  GbkString submatch_text(int match_index, int group, int* position = nullptr) const;
  // Capture groups of the first match; 0 when there is no match.
  int submatch_count() const;

 private:
  // Character indexes into the subject.
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool matched = false;
  };
  struct Compiled;

  GbkString text_of(const Span* span, int* position) const;

  GbkString pattern_;
  // Shared by copies: a compiled expression never changes.
  std::shared_ptr<const Compiled> compiled_;
  bool global_ = true;
  GbkString subject_;
  std::u16string subject_units_;
  std::vector<std::size_t> subject_offsets_;
  // One entry per match: the whole match, then each capture group.
  std::vector<std::vector<Span>> matches_;
};

}  // namespace postern
