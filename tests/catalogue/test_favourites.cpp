// Favourites and recent games in the local database, seeded as the launcher seeds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text_codecs.h"
#include "catalogue/favourites.h"
#include "resources/embedded.h"
#include "support/sandbox.h"

namespace postern {
namespace {

// Fixture that writes the embedded seed database into the sandbox and opens it read-write, so each
// test starts from the same seeded rows and changes nothing shared.
class Favourites : public testing::Sandbox {
 protected:
  SqliteDatabase db;

  void SetUp() override {
    Sandbox::SetUp();
    const Bytes seed = embedded_file("Ziridizidir.db");
    // An empty seed stops the test here instead of opening an empty file and failing later for
    // another reason.
    ASSERT_FALSE(seed.empty());
    const auto file = write("Ziridizidir.db", seed);
    ASSERT_TRUE(db.open(utf8_from_path(file), kSqliteOpenReadWrite, /*utf8=*/true));
  }
  void TearDown() override {
    // Closed before the sandbox is torn down, so the database file is no longer held open when its
    // folder is cleared.
    db.close_v2();
    Sandbox::TearDown();
  }

  // count starts at 0, so a call that never sets it reads as no rows.
  int rows(const char* table) {
    SqliteTable result;
    int count = 0;
    db.get_table(std::string("select * from ") + table, &result, &count);
    return count;
  }
};

TEST_F(Favourites, MarkingTwiceLeavesOneRow) {
  EXPECT_FALSE(is_favourite(db, "7"));
  EXPECT_TRUE(add_favourite(db, "7"));
  // A second add of the same id inserts nothing and returns false, so the table keeps exactly one
  // row.
  EXPECT_FALSE(add_favourite(db, "7"));
  EXPECT_TRUE(is_favourite(db, "7"));
  EXPECT_EQ(rows("LikeGame"), 1);
  EXPECT_EQ(favourite_ids(db), "7");
}

TEST_F(Favourites, UnmarkingAGameThatIsNoFavouriteDeletesNothing) {
  ASSERT_TRUE(add_favourite(db, "5"));
  // Removing an id that is not stored deletes nothing and returns false, leaving "5" in place.
  EXPECT_FALSE(remove_favourite(db, "7"));
  EXPECT_EQ(favourite_ids(db), "5");
  EXPECT_TRUE(remove_favourite(db, "5"));
  EXPECT_FALSE(is_favourite(db, "5"));
  EXPECT_EQ(rows("LikeGame"), 0);
}

TEST_F(Favourites, IdListsFollowTableOrderAndAreZeroWhenEmpty) {
  // An empty table reads as "0", not as an empty string.
  EXPECT_EQ(favourite_ids(db), "0");
  EXPECT_EQ(recent_ids(db), "0");
  for (const char* id : {"9", "5", "7"}) ASSERT_TRUE(add_favourite(db, id));
  // Ids come back comma-joined in the order they were added, not sorted: adding 9, 5, 7 gives
  // "9,5,7".
  EXPECT_EQ(favourite_ids(db), "9,5,7");
  EXPECT_EQ(recent_ids(db), "0");
}

TEST_F(Favourites, RecentGamesAreKeptOnceEach) {
  EXPECT_TRUE(add_recent(db, "12"));
  EXPECT_FALSE(add_recent(db, "12"));
  EXPECT_TRUE(add_recent(db, "3"));
  EXPECT_TRUE(is_recent(db, "3"));
  EXPECT_FALSE(is_recent(db, "4"));
  EXPECT_EQ(recent_ids(db), "12,3");
  // Recent games are kept apart from favourites, so adding them leaves the favourite list at "0".
  EXPECT_EQ(favourite_ids(db), "0");
}

TEST_F(Favourites, TextsThatAreNoGameIdNeverReachTheTable) {
  // Each text here is something other than bare digits: empty, letters, spaces, a decimal point,
  // quotes or statement text.
  const char* ids[] = {"", "abc", "7 or 1=1", "1); delete from LikeGame; --", "7'", " 7", "7.5"};
  ASSERT_TRUE(add_favourite(db, "1"));
  for (const char* id : ids) {
    EXPECT_FALSE(add_favourite(db, id)) << id;
    EXPECT_FALSE(is_favourite(db, id)) << id;
    EXPECT_FALSE(remove_favourite(db, id)) << id;
    EXPECT_FALSE(add_recent(db, id)) << id;
  }
  // The real row survives every refused call, and no refused text reached the recent games list.
  EXPECT_EQ(favourite_ids(db), "1");
  EXPECT_EQ(recent_ids(db), "0");
}

// A database that was never opened reads as having no favourites and refuses every write.
TEST(FavouritesWithoutADatabase, ReadAsNone) {
  SqliteDatabase closed;
  EXPECT_EQ(favourite_ids(closed), "0");
  EXPECT_FALSE(is_favourite(closed, "7"));
  EXPECT_FALSE(add_favourite(closed, "7"));
}

TEST(IdPageWebUrl, ListsTheIdsForTheOperatorInUtf8) {
  EXPECT_EQ(id_page_web_url("http://127.0.0.1:8018", "12", "0"),
            "http://127.0.0.1:8018/idtogame?id=12&ids=0");
  // The host may be given in GBK, but the address comes back in UTF-8, with the game id and the id
  // list appended as query parameters.
  EXPECT_EQ(id_page_web_url(utf8_to_gbk(Utf8View("http://游戏.example")), "12", "5,7"),
            "http://游戏.example/idtogame?id=12&ids=5,7");
}

}  // namespace
}  // namespace postern
