/*
 * Checks read_file and the atomic writing helpers in a sandbox folder. read_file returns a whole
 * file's bytes, or nothing for a missing path or a folder. AtomicFileWriter writes into a second
 * file beside its target, and only commit puts it in the target's place; destroyed uncommitted, it
 * leaves the old file and no extra file. write_file_durably fails, leaving nothing behind, when
 * the folder is missing or the target is a folder.
 */
#include "base/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class AtomicFiles : public testing::Sandbox {
 protected:
  // Lists the sandbox's entry names sorted, so a leftover temporary file shows up in the
  // comparison.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(AtomicFiles, AWholeFileIsReadByteForByteAndAMissingOneIsNothing) {
  Bytes contents(300'000);
  // 300,000 bytes of i * 7 cut to 8 bits, so the contents are not all one value.
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 7);
  write("big.bin", contents);
  write("empty", "");
  EXPECT_EQ(read_file(dir() / "big.bin"), contents);
  EXPECT_EQ(read_file(dir() / "empty"), Bytes{});
  EXPECT_EQ(read_file(dir() / "missing"), std::nullopt);
  EXPECT_EQ(read_file(dir()), std::nullopt);  // a folder
}

TEST_F(AtomicFiles, ACommittedWriterReplacesTheFileWhole) {
  const fs::path file = write("target.bin", "old contents");
  {
    AtomicFileWriter writer(file);
    ASSERT_TRUE(writer.ok());
    EXPECT_TRUE(writer.write(as_bytes("new ")));
    EXPECT_TRUE(writer.write(as_bytes("contents")));
    // Until the commit, the old file is all a reader sees; the new bytes are beside it.
    EXPECT_EQ(to_string(testing::read_file(file)), "old contents");
    // The target and the writer's file beside it.
    EXPECT_EQ(names().size(), 2u);
    EXPECT_TRUE(writer.commit());
  }
  EXPECT_EQ(to_string(testing::read_file(file)), "new contents");
  EXPECT_THAT(names(), ElementsAre("target.bin"));
}

TEST_F(AtomicFiles, AWriterThatIsNotCommittedLeavesTheOldFileAndNoTrace) {
  const fs::path file = write("target.bin", "old contents");
  {
    AtomicFileWriter writer(file);
    writer.write(as_bytes("half of the new"));
  }
  EXPECT_EQ(to_string(testing::read_file(file)), "old contents");
  EXPECT_THAT(names(), ElementsAre("target.bin"));
}

TEST_F(AtomicFiles, AFolderThatIsNotThereFailsEveryStep) {
  AtomicFileWriter writer(dir() / "missing" / "file.bin");
  EXPECT_FALSE(writer.ok());
  EXPECT_FALSE(writer.write(as_bytes("x")));
  EXPECT_FALSE(writer.commit());
  EXPECT_FALSE(write_file_durably(dir() / "missing" / "file.bin", as_bytes("x")));
  // Failing does not create the missing folder.
  EXPECT_FALSE(fs::exists(dir() / "missing"));
}

TEST_F(AtomicFiles, ARenameOntoAFolderFailsAndCleansUp) {
  fs::create_directories(dir() / "taken" / "inner");
  // The target is a folder with something in it, so the file can't take its place; afterwards the
  // sandbox holds only that folder.
  EXPECT_FALSE(write_file_durably(dir() / "taken", as_bytes("x")));
  EXPECT_THAT(names(), ElementsAre("taken"));
  EXPECT_TRUE(write_file_durably(dir() / "fresh.bin", as_bytes("x")));
  EXPECT_EQ(to_string(testing::read_file(dir() / "fresh.bin")), "x");
}

}  // namespace
}  // namespace postern
