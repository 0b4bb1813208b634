#include "base/ini_writer.h"

#include <optional>

#include "base/ini_reader.h"

namespace postern {
namespace {

// One line of the text: its bytes without the line end, and where the next line starts.
struct Line {
  std::size_t start = 0;
  std::size_t end = 0;   // of the content
  std::size_t next = 0;  // after the line end (CR LF, LF or a lone CR); the text's size at the end
};

std::vector<Line> split_lines(GbkView text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    Line line;
    line.start = start;
    line.end = text.find_first_of("\r\n", start);
    if (line.end == GbkView::npos) {
      line.end = line.next = text.size();
    } else if (text[line.end] == '\r' && line.end + 1 < text.size() && text[line.end + 1] == '\n') {
      line.next = line.end + 2;
    } else {
      line.next = line.end + 1;
    }
    lines.push_back(line);
    start = line.next;
  }
  return lines;
}

// The line end that new lines get: the text's first one, CR LF when it has none.
GbkView line_end_of(GbkView text, const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (line.next > line.end) return text.substr(line.end, line.next - line.end);
  }
  return "\r\n";
}

bool is_blank(GbkView text) {
  return text.find_first_not_of(" \t") == GbkView::npos;
}

}  // namespace

GbkString write_ini_value(GbkView text, GbkView section, GbkView key, GbkView value) {
  const std::vector<Line> lines = split_lines(text);
  const GbkView line_end = line_end_of(text, lines);
  const GbkString wanted_section =
      gbk_lower(read_ini_line(GbkString("[") + GbkString(section) + "]").name);
  const GbkString wanted_key = gbk_lower(read_ini_line(GbkString(key) + "=").name);

  std::optional<std::size_t> header;    // the section's header line
  std::optional<std::size_t> last_key;  // the section's last line that is not blank
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const GbkView content = text.substr(lines[index].start, lines[index].end - lines[index].start);
    const IniLine line = read_ini_line(content);
    if (!header) {
      // Only the first section of the name is written to, as only it is read.
      if (line.kind == IniLine::Kind::header && gbk_lower(line.name) == wanted_section) {
        header = last_key = index;
      }
      continue;
    }
    if (line.kind == IniLine::Kind::header) break;
    if (line.kind == IniLine::Kind::key && gbk_lower(line.name) == wanted_key) {
      // In place, with the file's spelling of the key and the line's own line end.
      GbkString out(text.substr(0, lines[index].start));
      out += line.name;
      out += '=';
      out += value;
      out += text.substr(lines[index].end);
      return out;
    }
    if (!is_blank(content)) last_key = index;
  }

  GbkString added = GbkString(key) + "=" + GbkString(value) + GbkString(line_end);
  if (!header) {
    added = "[" + GbkString(section) + "]" + GbkString(line_end) + added;
    GbkString out(text);
    if (!lines.empty() && lines.back().next == lines.back().end) out += line_end;
    return out + added;
  }
  const Line& after = lines[*last_key];
  GbkString out(text.substr(0, after.next));
  // The section's last line may be the text's last, without a line end of its own.
  if (after.next == after.end) out += line_end;
  out += added;
  out += text.substr(after.next);
  return out;
}

GbkString write_ini_values(GbkView text, GbkView section, const std::vector<IniValue>& values) {
  GbkString out(text);
  for (const IniValue& entry : values) out = write_ini_value(out, section, entry.key, entry.value);
  return out;
}

}  // namespace postern
