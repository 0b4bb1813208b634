// The client's settings file, read into the toggle and the list and written back with every line
// of the client's own kept.
#include "launch/client_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_ui.h"
#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class ClientSettingsTest : public testing::Sandbox {};

struct LoadCase {
  const char* text;
  DisplaySettings expected;
};

TEST_F(ClientSettingsTest, LoadReadsTheToggleAndTheIndexByTheirRules) {
  // Every case starts from settings that no case gives, so each value read is visible.
  const DisplaySettings previous{false, 7};
  const std::vector<LoadCase> cases = {
      {"[Settings]\r\nWindowMode=1\r\nScreenMode=5\r\n", {true, 5}},
      {"[settings]\r\nwindowmode=0\r\nSCREENMODE=18\r\n", {false, 18}},
      // The toggle is on for exactly "1".
      {"[Settings]\r\nWindowMode=2\r\nScreenMode=1\r\n", {false, 1}},
      {"[Settings]\r\nWindowMode=yes\r\nScreenMode=1\r\n", {false, 1}},
      {"[Settings]\r\nWindowMode=\r\nScreenMode=1\r\n", {false, 1}},
      {"[Settings]\r\nWindowMode = 1 \r\nScreenMode=1\r\n", {true, 1}},
      // Missing keys read their defaults, "1" and "2"; a file without the section too.
      {"[Settings]\r\n", {true, 2}},
      {"; nothing but a comment\r\n", {true, 2}},
      {"", {true, 2}},
      // No number is index 0; neither is a number outside the list.
      {"[Settings]\r\nScreenMode=abc\r\n", {true, 0}},
      {"[Settings]\r\nScreenMode=19\r\n", {true, 0}},
      {"[Settings]\r\nScreenMode=-1\r\n", {true, 0}},
      {"[Settings]\r\nScreenMode=99999999999\r\n", {true, 0}},
      {"[Settings]\r\nScreenMode=12px\r\n", {true, 12}},
      // Keys of another section are not the settings.
      {"[Other]\r\nWindowMode=0\r\nScreenMode=9\r\n[Settings]\r\n", {true, 2}},
  };
  for (const LoadCase& c : cases) {
    const fs::path ini = write("game/ZevoZuRez.ini", c.text);
    DisplaySettings settings = previous;
    EXPECT_TRUE(load_client_settings(ini, settings)) << c.text;
    EXPECT_EQ(settings, c.expected) << c.text;
  }
}

TEST_F(ClientSettingsTest, NoFileOrAnUnreadableOneKeepsThePreviousGamesChoices) {
  const DisplaySettings previous{false, 11};
  DisplaySettings settings = previous;
  EXPECT_FALSE(load_client_settings(dir() / "game" / "ZevoZuRez.ini", settings));
  EXPECT_EQ(settings, previous);
  // A folder where the file should be cannot be read as one.
  fs::create_directories(dir() / "game" / "ZevoZuRez.ini");
  EXPECT_FALSE(load_client_settings(dir() / "game" / "ZevoZuRez.ini", settings));
  EXPECT_EQ(settings, previous);
}

TEST_F(ClientSettingsTest, WritingKeepsTheClientsKeysCommentsAndLineEnds) {
  // The client's own file: a comment, keys the launcher does not know, another section, a GBK
  // value and a last line without its line end.
  const std::string before =
      "; written by the client\r\n"
      "[Settings]\r\n"
      "Volume=80\r\n"
      "windowmode=0\r\n"
      "Name=\xD3\xCE\xCF\xB7\r\n"
      "\r\n"
      "[Keys]\r\n"
      "Attack=F1";
  const fs::path ini = write("game/ZevoZuRez.ini", before);
  ASSERT_TRUE(write_client_settings(ini, {{GbkString(kWindowModeKey), "1"},
                                          {GbkString(kScreenModeKey), "4"},
                                          {GbkString(kCompatibilityKey), "0"}}));
  EXPECT_EQ(testing::read_file(ini), to_bytes("; written by the client\r\n"
                                              "[Settings]\r\n"
                                              "Volume=80\r\n"
                                              "windowmode=1\r\n"
                                              "Name=\xD3\xCE\xCF\xB7\r\n"
                                              "ScreenMode=4\r\n"
                                              "\xBC\xE6\xC8\xDD\xC4\xA3\xCA\xBD=0\r\n"
                                              "\r\n"
                                              "[Keys]\r\n"
                                              "Attack=F1"));
  // What the launcher wrote is what it reads back.
  DisplaySettings settings{false, 0};
  ASSERT_TRUE(load_client_settings(ini, settings));
  EXPECT_EQ(settings, (DisplaySettings{true, 4}));
}

TEST_F(ClientSettingsTest, WritingCreatesAMissingFileAndLeavesAnUnreadableOneAlone) {
  const fs::path created = dir() / "game" / "Client.ini";
  fs::create_directories(created.parent_path());
  ASSERT_TRUE(write_client_settings(created, {{"WindowMode", "0"}}));
  EXPECT_EQ(testing::read_file(created), to_bytes("[Settings]\r\nWindowMode=0\r\n"));

  const fs::path folder = dir() / "game" / "Taken.ini";
  fs::create_directories(folder / "inside");
  EXPECT_FALSE(write_client_settings(folder, {{"WindowMode", "0"}}));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  // Nothing was left behind beside it either.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir() / "game")) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST_F(ClientSettingsTest, TheListsItemsAndWhatTheViewShows) {
  const std::vector<GbkString> items = resolution_items();
  ASSERT_EQ(items.size(), 19u);
  EXPECT_EQ(items.front(), "800 X 600");
  EXPECT_EQ(items[2], "1024 X 768");
  EXPECT_EQ(items.back(), "1920 X 1080");
  EXPECT_EQ(resolution_text(18), "1920 X 1080");
  EXPECT_EQ(resolution_text(19), "");
  EXPECT_EQ(resolution_text(-1), "");

  testing::FakeMainWindowView view;
  show_resolution_items(view);
  show_display_settings(view, DisplaySettings{false, 13});
  EXPECT_EQ(view.resolution_items, items);
  EXPECT_EQ(view.window_mode, false);
  EXPECT_THAT(view.selected_resolutions, ElementsAre(13));
}

}  // namespace
}  // namespace postern
