#include "data/regex_matcher.h"

#include <exception>
#include <locale>
#include <cstdint>
#include <regex>
#include <string_view>

#include "base/text_codecs.h"

namespace postern {
namespace {

// The classes of the patterns (\w, \d, \s, [[:alpha:]]) hold ASCII characters only, as the
// scripting engine's patterns have them. The C library's wide classes follow the system: glibc's
// "C" locale puts no other character in them, Windows' puts Chinese characters among the
// letters, so \w would match them there.
struct AsciiClassTraits : std::regex_traits<wchar_t> {
  bool isctype(wchar_t c, char_class_type kind) const {
    return static_cast<std::uint32_t>(c) < 0x80 && std::regex_traits<wchar_t>::isctype(c, kind);
  }
};

using Regex = std::basic_regex<wchar_t, AsciiClassTraits>;
using RegexIterator = std::regex_iterator<std::wstring::const_iterator, wchar_t, AsciiClassTraits>;

}  // namespace

struct RegexMatcher::Compiled {
  Regex regex;
};

namespace {

// "#引号" in GBK. '#' is below every GBK trail byte, so a byte search cannot start mid-character.
constexpr std::string_view kQuoteMarker = "#\xD2\xFD\xBA\xC5";

GbkView up_to_nul(GbkView text) {
  return text.substr(0, text.find('\0'));
}

std::wstring wide_of(const std::u16string& units) {
  return {units.begin(), units.end()};
}

std::wstring wide_of(GbkView text) {
  return wide_of(gbk_characters(up_to_nul(text)).units);
}

// Every character here was decoded from GBK, so it fits one UTF-16 unit.
GbkString gbk_of(std::wstring_view wide) {
  Bytes utf16;
  utf16.reserve(wide.size() * 2);
  for (wchar_t c : wide) {
    const auto unit = static_cast<std::uint32_t>(c);
    utf16.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    utf16.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  }
  return utf16_to_gbk(utf16);
}

GbkString replace_quote_marker(GbkView pattern) {
  GbkString out;
  std::size_t from = 0;
  for (auto at = pattern.find(kQuoteMarker); at != GbkView::npos;
       at = pattern.find(kQuoteMarker, from)) {
    out.append(pattern.substr(from, at - from));
    out += '"';
    from = at + kQuoteMarker.size();
  }
  out.append(pattern.substr(from));
  return out;
}

}  // namespace

bool RegexMatcher::execute(GbkView pattern, GbkView subject, bool case_sensitive, bool multiline,
                           bool global, bool quote_marker) {
  *this = RegexMatcher();
  try {
    pattern_ =
        quote_marker ? replace_quote_marker(up_to_nul(pattern)) : GbkString(up_to_nul(pattern));
    global_ = global;

    auto flags = std::regex::ECMAScript;
    if (!case_sensitive) flags |= std::regex::icase;
    if (multiline) flags |= std::regex::multiline;
    auto compiled = std::make_shared<Compiled>();
    // The classic locale keeps `\w` and case folding to ASCII whatever the process locale is;
    // imbue resets the expression, so it comes before assign.
    compiled->regex.imbue(std::locale::classic());
    compiled->regex.assign(wide_of(pattern_), flags);
    compiled_ = std::move(compiled);

    subject = up_to_nul(subject);
    auto characters = gbk_characters(subject);
    if (characters.units.size() > kMaxSubjectChars) return false;
    subject_ = GbkString(subject);
    subject_units_ = std::move(characters.units);
    subject_offsets_ = std::move(characters.offsets);

    const std::wstring wide = wide_of(subject_units_);
    std::vector<std::vector<Span>> found;
    for (RegexIterator it(wide.begin(), wide.end(), compiled_->regex), end; it != end;
         ++it) {
      std::vector<Span> spans;
      spans.reserve(it->size());
      for (const auto& group : *it) {
        Span span;
        span.matched = group.matched;
        if (group.matched) {
          span.begin = static_cast<std::size_t>(group.first - wide.begin());
          span.end = static_cast<std::size_t>(group.second - wide.begin());
        }
        spans.push_back(span);
      }
      found.push_back(std::move(spans));
      if (!global) break;
    }
    matches_ = std::move(found);
    return true;
  } catch (const std::exception&) {
    // A bad pattern (regex_error), an expression too complex to run, or no memory: no collection.
    // The pattern stays readable, as the runtime object keeps it.
    compiled_.reset();
    matches_.clear();
    return false;
  }
}

GbkString RegexMatcher::replace(GbkView replacement) const {
  if (!compiled_ || subject_offsets_.empty()) return {};
  try {
    const std::wstring wide = wide_of(subject_units_);
    const std::wstring format = wide_of(replacement);
    // Text between matches is copied from the subject's own bytes, so bytes that did not decode
    // survive a replace unchanged.
    GbkString out;
    std::size_t copied = 0;  // characters of the subject already in `out`
    for (RegexIterator it(wide.begin(), wide.end(), compiled_->regex), end; it != end;
         ++it) {
      const auto begin = static_cast<std::size_t>(it->position(0));
      out.append(subject_, subject_offsets_[copied],
                 subject_offsets_[begin] - subject_offsets_[copied]);
      out += gbk_of(it->format(format));
      copied = begin + static_cast<std::size_t>(it->length(0));
      if (!global_) break;
    }
    out.append(subject_, subject_offsets_[copied], GbkString::npos);
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

GbkString RegexMatcher::text_of(const Span* span, int* position) const {
  if (span == nullptr || !span->matched) {
    if (position != nullptr) *position = kNoPosition;
    return {};
  }
  const std::size_t begin = subject_offsets_[span->begin];
  const std::size_t end = subject_offsets_[span->end];
  if (position != nullptr) *position = static_cast<int>(begin);
  return subject_.substr(begin, end - begin);
}

GbkString RegexMatcher::match_text(int index, int* position) const {
  const Span* span = nullptr;
  if (index >= 1 && index <= match_count()) {
    span = &matches_[static_cast<std::size_t>(index - 1)].front();
  }
  return text_of(span, position);
}

GbkString RegexMatcher::submatch_text(int match_index, int group, int* position) const {
  const Span* span = nullptr;
  if (match_index >= 1 && match_index <= match_count()) {
    const auto& spans = matches_[static_cast<std::size_t>(match_index - 1)];
    if (group >= 1 && static_cast<std::size_t>(group) < spans.size()) {
      span = &spans[static_cast<std::size_t>(group)];
    }
  }
  return text_of(span, position);
}

int RegexMatcher::submatch_count() const {
  return matches_.empty() ? 0 : static_cast<int>(matches_.front().size() - 1);
}

}  // namespace postern
