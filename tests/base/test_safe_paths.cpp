#include "base/safe_paths.h"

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
  EXPECT_EQ(place_below(dir(), "data\\map.wil"), dir() / "Data" / "Map.WIL");
  EXPECT_EQ(place_below(dir(), "data\\new.wil"), dir() / "Data" / "new.wil");
  EXPECT_EQ(place_below(dir(), "data\\map.wil", NameCase::exact), dir() / "data" / "map.wil");
  EXPECT_EQ(place_below(dir(), "..\\map.wil"), std::nullopt);
}

TEST_F(SafePlaces, OnlyWhatLiesStrictlyBelowAndReachedWithoutALinkIsInside) {
  write("game/Data/x", "x");
  fs::create_directory_symlink(dir() / "game", dir() / "link");
  const fs::path run = dir();
  EXPECT_TRUE(strictly_inside(run, run / "game"));
  EXPECT_TRUE(strictly_inside(run, run / "game" / "Data"));
  EXPECT_TRUE(strictly_inside(run, run / "missing"));
  EXPECT_FALSE(strictly_inside(run, run));
  EXPECT_FALSE(strictly_inside(run, run / "."));
  EXPECT_FALSE(strictly_inside(run, run / "game" / ".."));
  EXPECT_FALSE(strictly_inside(run, run / ".." / run.filename() / "game" / ".." / ".."));
  EXPECT_FALSE(strictly_inside(run, run.parent_path()));
  EXPECT_FALSE(strictly_inside(run, run / "link"));
  EXPECT_FALSE(strictly_inside(run, run / "link" / "Data"));
}

}  // namespace
}  // namespace postern
