#pragma once
// A small, tolerant HTML reader for the tests of the game pages: enough to see a page as a
// browser's tree (elements, attributes and text with character references decoded), and what a
// browser's script engine makes of a row's `javascript:WebCmd(...)` link. Texts are UTF-8.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace postern::testing {

struct HtmlNode {
  std::string tag;  // lower case; "#text" for text, "#document" for the root
  std::string text;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<HtmlNode>> children;

  const std::string* attribute(std::string_view name) const;
  // The attribute's value, or "<absent>".
  std::string attr(std::string_view name) const;
  bool has_class(std::string_view name) const;
  // The child elements, text left out.
  std::vector<const HtmlNode*> elements() const;
  std::string inner_text() const;

  // Every element below this one, in document order, that `predicate` accepts.
  template <typename Predicate>
  std::vector<const HtmlNode*> all(Predicate predicate) const {
    std::vector<const HtmlNode*> found;
    collect(predicate, found);
    return found;
  }
  std::vector<const HtmlNode*> by_class(std::string_view name) const;
  std::vector<const HtmlNode*> by_tag(std::string_view name) const;

 private:
  template <typename Predicate>
  void collect(Predicate& predicate, std::vector<const HtmlNode*>& found) const {
    for (const auto& child : children) {
      if (child->tag != "#text" && predicate(*child)) found.push_back(child.get());
      child->collect(predicate, found);
    }
  }
};

// Start tags, attributes (quoted or not), end tags closing up to their match, void elements, raw
// text inside script and style; comments and the doctype skipped.
std::unique_ptr<HtmlNode> parse_html(std::string_view html);

// Character references (named, decimal, hexadecimal) decoded; one that is not understood stays as
// it is, as a browser leaves it.
std::string decode_entities(std::string_view text);

// The arguments of a `javascript:WebCmd('...',...)` link (its href, references already decoded)
// as the page's script would pass them, in UTF-8: the URL parser's part (tabs and line ends
// dropped, percent escapes decoded), then the script's string literals (either quote, with their
// escapes). Nothing when the link is not such a call.
std::optional<std::vector<std::string>> webcmd_arguments(std::string href);

}  // namespace postern::testing
