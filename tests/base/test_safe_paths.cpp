#include "base/safe_paths.h"
#include "base/text_codecs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

TEST(RelativeName, KeepsNamesBelowTheirFolderAndRefusesTheRest) {
  struct Case {
    std::string received;
    std::vector<std::string> components;  // empty with refused
    bool refused;
  };
  const Case cases[] = {
      {"data\\Map.wil", {"data", "Map.wil"}, false},
      {"data/./sub//x.dat", {"data", "sub", "x.dat"}, false},
      {"a..b\\c", {"a..b", "c"}, false},
      {"..\\x.dll", {}, true},
      {"data\\..\\..\\x", {}, true},
      {"\\Windows\\x.dll", {}, true},
      {"/etc/passwd", {}, true},
      {"C:\\x.dll", {}, true},
      {"c:x.dll", {}, true},
      {"", {}, true},
  };
  for (const Case& c : cases) {
    const auto name = relative_name(c.received);
    ASSERT_EQ(name.has_value(), !c.refused) << c.received;
    if (name) {
      EXPECT_EQ(name->components, c.components) << c.received;
    }
  }
  EXPECT_TRUE(relative_name("data\\")->folder);
  EXPECT_FALSE(relative_name("data\\x")->folder);
}

class SafePlaces : public testing::Sandbox {};

TEST_F(SafePlaces, AnExistingNameInAnotherCaseIsTheOneUsed) {
  write("Data/Map.WIL", "old");
  // A file system that ignores case (Windows') finds the existing file under any spelling, and
  // the name as received is as good as the one on the disk.
  if (fs::exists(dir() / "DATA")) {
    EXPECT_TRUE(fs::equivalent(*place_below(dir(), "data\\map.wil"), dir() / "Data" / "Map.WIL"));
  } else {
    EXPECT_EQ(place_below(dir(), "data\\map.wil"), dir() / "Data" / "Map.WIL");
    EXPECT_EQ(place_below(dir(), "data\\new.wil"), dir() / "Data" / "new.wil");
  }
  EXPECT_EQ(place_below(dir(), "data\\map.wil", NameCase::exact), dir() / "data" / "map.wil");
  EXPECT_EQ(place_below(dir(), "..\\map.wil"), std::nullopt);
}

// Received names are UTF-8 text; they reach the same files on Linux (UTF-8 names) and on Windows
// (UTF-16 names).
TEST_F(SafePlaces, NamesOutsideAsciiReachTheirFiles) {
  write(fs::path(u8"\u6E38\u620F") / "Map.WIL", "old");
  const auto place = place_below(dir(), "\xE6\xB8\xB8\xE6\x88\x8F\\map.wil");
  ASSERT_TRUE(place.has_value());
  EXPECT_TRUE(fs::exists(*place));
  EXPECT_EQ(utf8_from_path(place->parent_path().filename()), "\xE6\xB8\xB8\xE6\x88\x8F");
}

TEST_F(SafePlaces, OnlyWhatLiesStrictlyBelowAndReachedWithoutALinkIsInside) {
  write("game/Data/x", "x");
  // Wine cannot make links (Windows can, with the right to); without one, the rest still holds.
  std::error_code no_link;
  fs::create_directory_symlink(dir() / "game", dir() / "link", no_link);
  const fs::path run = dir();
  EXPECT_TRUE(strictly_inside(run, run / "game"));
  EXPECT_TRUE(strictly_inside(run, run / "game" / "Data"));
  EXPECT_TRUE(strictly_inside(run, run / "missing"));
  EXPECT_FALSE(strictly_inside(run, run));
  EXPECT_FALSE(strictly_inside(run, run / "."));
  EXPECT_FALSE(strictly_inside(run, run / "game" / ".."));
  EXPECT_FALSE(strictly_inside(run, run / ".." / run.filename() / "game" / ".." / ".."));
  EXPECT_FALSE(strictly_inside(run, run.parent_path()));
  if (!no_link) {
    EXPECT_FALSE(strictly_inside(run, run / "link"));
    EXPECT_FALSE(strictly_inside(run, run / "link" / "Data"));
  }
}

}  // namespace
}  // namespace postern
