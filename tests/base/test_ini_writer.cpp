/*
 * Tests write_ini_value and write_ini_values, which return the given GBK INI text with keys set in
 * one section, as the Windows profile writer does. An existing key's first line in the first
 * matching section is rewritten in place. A missing key goes after that section's last non-blank
 * line. A missing section is appended at the end, and the line ends follow the text's own style.
 * The second test checks that the reader reads back what was written.
 */
#include <gtest/gtest.h>

#include "base/ini_reader.h"
#include "base/ini_writer.h"

namespace postern {
namespace {

// "窗口" and "兼容模式" in GBK.
constexpr char kWindow[] = "\xB4\xB0\xBF\xDA";
constexpr char kCompat[] = "\xBC\xE6\xC8\xDD\xC4\xA3\xCA\xBD";
// "乚乕": their trail bytes are "]" and "[".
constexpr char kBrackets[] = "\x81\x5D\x81\x5B";
// Two characters whose trail bytes differ only as the ASCII letters "A" and "a" do.
constexpr char kUpperTrail[] = "\x81\x41";
constexpr char kLowerTrail[] = "\x81\x61";

// One table row: `name` labels a failing row, `before` is the input text, and `after` is the exact
// expected output, byte for byte.
struct WriteCase {
  const char* name;
  GbkString section;
  GbkString before;
  GbkString key;
  GbkString value;
  GbkString after;
};

TEST(IniWriter, WritesAsTheWindowsProfileWriterDoes) {
  // The rows pin down several rules. A replaced line becomes plain "key=value" under the file's
  // spelling of the key. A new header uses the caller's spelling. Blank lines before the next
  // section stay after the added key. LF-only text keeps LF, and bytes that are not GBK are copied
  // through unchanged.
  const std::vector<WriteCase> cases = {
      {"no text: the section and the key", "Settings", "", "WindowMode", "1",
       "[Settings]\r\nWindowMode=1\r\n"},
      {"replaced in place, the file's spelling and the rest kept", "Settings",
       "; the client's own\r\n[settings]\r\n  windowmode = 0 \r\nOther=x\r\n", "WindowMode", "1",
       "; the client's own\r\n[settings]\r\nwindowmode=1\r\nOther=x\r\n"},
      {"appended after the section's last line, before the blank lines and the next section",
       "Settings", "[Settings]\r\nA=1\r\n\r\n[Next]\r\nB=2\r\n", "ScreenMode", "2",
       "[Settings]\r\nA=1\r\nScreenMode=2\r\n\r\n[Next]\r\nB=2\r\n"},
      {"a key of the same name in another section is not touched", "Settings",
       "[Other]\r\nVSync=9\r\n[Settings]\r\n", "VSync", "0",
       "[Other]\r\nVSync=9\r\n[Settings]\r\nVSync=0\r\n"},
      {"keys before any section belong to none", "Settings", "VSync=9\r\n", "VSync", "0",
       "VSync=9\r\n[Settings]\r\nVSync=0\r\n"},
      {"only the first section of the name", "Settings",
       "[Settings]\r\nA=1\r\n[SETTINGS]\r\nB=2\r\n", "B", "3",
       "[Settings]\r\nA=1\r\nB=3\r\n[SETTINGS]\r\nB=2\r\n"},
      {"only the first occurrence of a key", "Settings", "[Settings]\r\nA=1\r\na=2\r\n", "A", "9",
       "[Settings]\r\nA=9\r\na=2\r\n"},
      {"a comment that names the key stays a comment", "Settings", "[Settings]\r\n;A=1\r\n", "A",
       "2", "[Settings]\r\n;A=1\r\nA=2\r\n"},
      {"a last line without a line end gets one", "Settings", "[Settings]\r\nA=1", "B", "2",
       "[Settings]\r\nA=1\r\nB=2\r\n"},
      {"a text without the section and without a last line end", "Settings", "x=1", "B", "2",
       "x=1\r\n[Settings]\r\nB=2\r\n"},
      {"LF-only text gets LF lines", "Settings", "[Settings]\nA=1\n", "B", "2",
       "[Settings]\nA=1\nB=2\n"},
      {"GBK names and values", "Settings",
       std::string("[Settings]\r\n") + kCompat + "=1\r\n" + kWindow + "=x\r\n", kCompat, "0",
       std::string("[Settings]\r\n") + kCompat + "=0\r\n" + kWindow + "=x\r\n"},
      {"a trail byte is no ASCII letter", "Settings",
       std::string("[Settings]\r\n") + kUpperTrail + "=1\r\n", kLowerTrail, "2",
       std::string("[Settings]\r\n") + kUpperTrail + "=1\r\n" + kLowerTrail + "=2\r\n"},
      {"a section name whose trail bytes are brackets", kBrackets,
       std::string("[") + kBrackets + "]\r\nA=1\r\n", "A", "2",
       std::string("[") + kBrackets + "]\r\nA=2\r\n"},
      {"bytes that are no GBK stay", "Settings", "[Settings]\r\n\xFF\x80=\x81\r\n", "A", "1",
       "[Settings]\r\n\xFF\x80=\x81\r\nA=1\r\n"},
      {"an empty value", "Settings", "[Settings]\r\nA=1\r\n", "A", "", "[Settings]\r\nA=\r\n"},
  };
  // EXPECT rather than ASSERT, so every row is checked even after one fails.
  for (const WriteCase& c : cases) {
    EXPECT_EQ(write_ini_value(c.before, c.section, c.key, c.value), c.after) << c.name;
  }
}

TEST(IniWriter, WhatItWritesIsWhatTheReaderReads) {
  // The existing key is spelled "windowmode" in lower case, and a comment follows a blank line at
  // the section's end.
  const GbkString before =
      "; written by the client\r\n"
      "[Window]\r\n"
      "Left=10\r\n"
      "\r\n"
      "[Settings]\r\n"
      "Unknown=kept\r\n"
      "windowmode=0\r\n"
      "\r\n"
      "; trailing comment\r\n";
  // Several keys are set in one pass; keys that are not yet present are appended in the order
  // given.
  const GbkString after = write_ini_values(before, "Settings",
                                           {{"WindowMode", "1"},
                                            {"ScreenMode", "12"},
                                            {kCompat, "0"},
                                            {"Caption", std::string(kWindow) + " [1]"}});
  // A lower-case name finds "[Settings]", and the untouched "Unknown" line and the other section
  // still read back.
  const IniSection settings = read_ini_section(after, "settings");
  EXPECT_EQ(settings.text("WindowMode", ""), "1");
  EXPECT_EQ(settings.integer("ScreenMode", -1), 12);
  EXPECT_EQ(settings.text(kCompat, ""), "0");
  // The value's brackets come back as part of it: a line starting "Caption=" is never taken for a
  // section header.
  EXPECT_EQ(settings.text("Caption", ""), std::string(kWindow) + " [1]");
  EXPECT_EQ(settings.text("Unknown", ""), "kept");
  EXPECT_EQ(read_ini_section(after, "Window").integer("Left", 0), 10);
  // WindowMode is replaced in its own lower-case spelling. The new keys land after "; trailing
  // comment", past the inner blank line, because that comment is the section's last non-blank
  // line.
  EXPECT_EQ(after,
            "; written by the client\r\n"
            "[Window]\r\n"
            "Left=10\r\n"
            "\r\n"
            "[Settings]\r\n"
            "Unknown=kept\r\n"
            "windowmode=1\r\n"
            "\r\n"
            // A comment is a line of the section: what is added goes after it.
            "; trailing comment\r\n" +
                GbkString("ScreenMode=12\r\n") + kCompat + "=0\r\nCaption=" + kWindow + " [1]\r\n");
}

}  // namespace
}  // namespace postern
