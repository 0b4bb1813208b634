#pragma once
// JSON output of postern-tool's show commands.
#include <cstdio>
#include <string>

#include "base/text_codecs.h"

namespace postern::tool {

// A GBK text as a JSON string literal, in UTF-8.
inline std::string json_string(GbkView gbk) {
  const Utf8String text = gbk_to_utf8_text(gbk);
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace postern::tool
