/*
 * Builds an HtmlNode tree from HTML text and reads the string arguments of javascript:WebCmd(...)
 * links. parse_html makes one pass with a stack of open elements. Text runs become #text children
 * with entities decoded, and comments and <! declarations are skipped. A closing tag pops back to
 * the nearest open element of that name, and script or style content is kept raw. The HtmlNode
 * queries then walk the finished tree. Malformed markup is absorbed rather than rejected.
 */
#include "support/html_reader.h"

#include <algorithm>
#include <cstdint>

namespace postern::testing {
namespace {

// Encodes a code point as UTF-8 in one to four bytes chosen by its range. For example 0xE9 is
// below 0x800, so it gives 0xC3 then 0xA9.
void append_code_point(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads hex digits of either case; empty input or any other character gives nullopt. For example
// "4A" gives 74.
std::optional<std::uint32_t> hex_value(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Same rules for decimal digits, so a sign or a space also gives nullopt.
std::optional<std::uint32_t> decimal_value(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A %XX pair is decoded only when the length check passes and both digits are hex. Otherwise the %
// is copied unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      if (auto byte = hex_value(text.substr(i + 1, 2))) {
        out += static_cast<char>(*byte);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

const std::string* HtmlNode::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string HtmlNode::attr(std::string_view name) const {
  const std::string* value = attribute(name);
  // A missing attribute reads as the text <absent>, so it differs from an empty value.
  return value ? *value : std::string("<absent>");
}

bool HtmlNode::has_class(std::string_view name) const {
  const std::string* classes = attribute("class");
  if (!classes) return false;
  std::size_t start = 0;
  // Splits on single spaces. Allowing start == size lets the last token be compared too; "a b"
  // checks "a" and then "b".
  while (start <= classes->size()) {
    std::size_t end = classes->find(' ', start);
    if (end == std::string::npos) end = classes->size();
    if (std::string_view(*classes).substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

// Direct children only, with text nodes left out.
std::vector<const HtmlNode*> HtmlNode::elements() const {
  std::vector<const HtmlNode*> found;
  for (const auto& child : children) {
    if (child->tag != "#text") found.push_back(child.get());
  }
  return found;
}

// Joins the text of all descendants in document order, adding no spaces between elements.
std::string HtmlNode::inner_text() const {
  if (tag == "#text") return text;
  std::string all;
  for (const auto& child : children) all += child->inner_text();
  return all;
}

std::vector<const HtmlNode*> HtmlNode::by_class(std::string_view name) const {
  return all([name](const HtmlNode& node) { return node.has_class(name); });
}

std::vector<const HtmlNode*> HtmlNode::by_tag(std::string_view name) const {
  return all([name](const HtmlNode& node) { return node.tag == name; });
}

std::string decode_entities(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // An entity is tried only when a ; lies within 10 characters of the &. Otherwise the & is
    // copied as plain text.
    const std::size_t semicolon = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (semicolon == std::string_view::npos || semicolon - i > 10) {
      out += text[i++];
      continue;
    }
    const std::string_view name = text.substr(i + 1, semicolon - i - 1);
    std::optional<std::uint32_t> code;
    // Only these five names are known. Unknown names and bad numbers leave the & literal, and
    // scanning resumes at the next character.
    if (name == "amp") code = '&';
    if (name == "lt") code = '<';
    if (name == "gt") code = '>';
    if (name == "quot") code = '"';
    if (name == "apos") code = '\'';
    // &#x41; and &#65; both give 65, written as "A". A bare "#x" is too short for this branch, so
    // it falls to the decimal one and fails.
    if (name.size() > 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) {
      code = hex_value(name.substr(2));
    } else if (name.size() > 1 && name[0] == '#') {
      code = decimal_value(name.substr(1));
    }
    if (!code) {
      out += text[i++];
      continue;
    }
    append_code_point(out, *code);
    i = semicolon + 1;
  }
  return out;
}

std::unique_ptr<HtmlNode> parse_html(std::string_view html) {
  auto root = std::make_unique<HtmlNode>();
  root->tag = "#document";
  // Raw pointers into the tree, which the unique_ptr children own. open[0] is the root and is
  // never popped, so text and elements always have a parent.
  std::vector<HtmlNode*> open{root.get()};
  auto add_text = [&open](std::string text) {
    if (text.empty()) return;
    auto node = std::make_unique<HtmlNode>();
    node->tag = "#text";
    node->text = std::move(text);
    open.back()->children.push_back(std::move(node));
  };
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      const std::size_t next = html.find('<', i);
      const std::size_t end = next == std::string_view::npos ? html.size() : next;
      add_text(decode_entities(html.substr(i, end - i)));
      i = end;
      continue;
    }
    // Comments are checked before the general <! case, which would stop at the first > inside the
    // comment.
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    if (html.substr(i, 2) == "<!") {
      const std::size_t end = html.find('>', i);
      i = end == std::string_view::npos ? html.size() : end + 1;
      continue;
    }
    if (html.substr(i, 2) == "</") {
      const std::size_t end = html.find('>', i);
      const std::string name = lower(std::string(html.substr(i + 2, end - i - 2)));
      i = end == std::string_view::npos ? html.size() : end + 1;
      // Searches from the innermost element outward, and a tag with no open match is ignored. With
      // [#document, div, p] open, </div> pops both p and div.
      for (std::size_t depth = open.size(); depth > 1; --depth) {
        if (open[depth - 1]->tag == name) {
          open.resize(depth - 1);
          break;
        }
      }
      continue;
    }
    auto node = std::make_unique<HtmlNode>();
    std::size_t p = i + 1;
    // The tag name runs until a space, > or /, and is then lower-cased, so <BR/> gives br.
    while (p < html.size() && !is_space(html[p]) && html[p] != '>' && html[p] != '/') {
      node->tag += html[p++];
    }
    node->tag = lower(node->tag);
    bool self_closing = false;
    while (p < html.size()) {
      while (p < html.size() && is_space(html[p])) ++p;
      if (p >= html.size()) break;
      if (html[p] == '>') {
        ++p;
        break;
      }
      // A / anywhere among the attributes marks the tag self-closing.
      if (html[p] == '/') {
        self_closing = true;
        ++p;
        continue;
      }
      std::string name;
      while (p < html.size() && !is_space(html[p]) && html[p] != '=' && html[p] != '>' &&
             html[p] != '/') {
        name += html[p++];
      }
      std::string value;
      while (p < html.size() && is_space(html[p])) ++p;
      // An attribute without = keeps an empty value. An unquoted value runs to a space or > and so
      // keeps a trailing /, so <a href=x/> gets "x/" and is not self-closing.
      if (p < html.size() && html[p] == '=') {
        ++p;
        while (p < html.size() && is_space(html[p])) ++p;
        if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
          const char quote = html[p++];
          const std::size_t end = html.find(quote, p);
          value = decode_entities(html.substr(p, end - p));
          p = end == std::string_view::npos ? html.size() : end + 1;
        } else {
          std::size_t start = p;
          while (p < html.size() && !is_space(html[p]) && html[p] != '>') ++p;
          value = decode_entities(html.substr(start, p - start));
        }
      }
      // Names are lower-cased and duplicates are all kept in order; attribute() returns the first.
      node->attributes.emplace_back(lower(name), value);
    }
    i = p;
    HtmlNode* element = node.get();
    // The pointer taken before the move stays valid, since ownership only passed into the parent's
    // children.
    open.back()->children.push_back(std::move(node));
    const std::string& tag = element->tag;
    // Script and style bodies become one raw #text child, not entity-decoded, running up to the
    // next "</tag". A < inside them therefore starts no element.
    if (tag == "script" || tag == "style") {
      const std::size_t end = html.find("</" + tag, i);
      auto text = std::make_unique<HtmlNode>();
      text->tag = "#text";
      text->text = std::string(html.substr(i, end - i));
      element->children.push_back(std::move(text));
      const std::size_t close = end == std::string_view::npos ? end : html.find('>', end);
      i = close == std::string_view::npos ? html.size() : close + 1;
      continue;
    }
    // Void and self-closing tags stay off the stack, so the content that follows goes to their
    // parent.
    const bool is_void = tag == "img" || tag == "meta" || tag == "br" || tag == "link" ||
                         tag == "input" || tag == "hr";
    if (!is_void && !self_closing) open.push_back(element);
  }
  return root;
}

// Accepts only an href that, once tabs and line breaks are removed and the rest is
// percent-decoded, starts with javascript:WebCmd(. Any other shape gives nullopt.
std::optional<std::vector<std::string>> webcmd_arguments(std::string href) {
  std::erase_if(href, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  constexpr std::string_view kScheme = "javascript:";
  if (href.rfind(kScheme, 0) != 0) return std::nullopt;
  const std::string script = percent_decode(std::string_view(href).substr(kScheme.size()));
  constexpr std::string_view kCall = "WebCmd(";
  if (script.rfind(kCall, 0) != 0) return std::nullopt;
  std::size_t p = kCall.size();
  std::vector<std::string> arguments;
  // WebCmd() gives an empty list, not nullopt.
  if (script.substr(p) == ")") return arguments;
  for (;;) {
    // Each argument must be a single- or double-quoted string. Numbers, or a space after a comma,
    // make the whole href nullopt.
    if (p >= script.size() || (script[p] != '\'' && script[p] != '"')) return std::nullopt;
    const char quote = script[p++];
    std::string value;
    for (;;) {
      if (p >= script.size()) return std::nullopt;
      const char c = script[p++];
      if (c == quote) break;
      if (c == '\n' || c == '\r') return std::nullopt;
      if (c != '\\') {
        value += c;
        continue;
      }
      if (p >= script.size()) return std::nullopt;
      const char escape = script[p++];
      if (escape == 'n') {
        value += '\n';
      } else if (escape == 'r') {
        value += '\r';
      } else if (escape == 't') {
        value += '\t';
      } else if (escape == 'x' || escape == 'u') {
        const std::size_t digits = escape == 'x' ? 2 : 4;
        const auto code = hex_value(std::string_view(script).substr(p, digits));
        if (!code || p + digits > script.size()) return std::nullopt;
        append_code_point(value, *code);
        p += digits;
      } else {
        value += escape;
      }
    }
    arguments.push_back(value);
    if (p < script.size() && script[p] == ',') {
      ++p;
      continue;
    }
    if (p < script.size() && script[p] == ')') {
      ++p;
      break;
    }
    return std::nullopt;
  }
  // Nothing may follow the closing parenthesis, not even a semicolon. For example WebCmd('a',"b")
  // gives {a, b}.
  if (p != script.size()) return std::nullopt;
  return arguments;
}

}  // namespace postern::testing
