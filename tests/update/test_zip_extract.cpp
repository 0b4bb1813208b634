/*
 * Tests extract_zip against archives built in each test's sandbox, then compares the extracted
 * tree and file contents. make_zip writes the archive with libzip, storing entries uncompressed,
 * and reads it back to confirm the names kept their raw bytes. Some tests then corrupt those
 * bytes: declare_size rewrites an entry's declared size in both of its headers, and others spoil
 * payload bytes. The cases cover separators and dot segments, names that would escape the target,
 * GBK and UTF-8 names, size and disk-space limits, damaged archives, part-file names and letter
 * case.
 */
#include "update/zip_extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_codecs.h"
#include "support/sandbox.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One archive member to write; when folder is true, make_zip adds a directory entry and ignores
// data.
struct Entry {
  std::string name;  // raw bytes, as the archive stores them
  std::string data;
  bool folder = false;
};

// Archives go in dir() and extraction goes into dir()/target, so tree(dir()) reveals anything
// written beside the target.
class ZipExtractTest : public testing::Sandbox {
 protected:
  // The fixture never creates this folder; several tests require that a refused archive does not
  // create it either.
  fs::path target() const { return dir() / "target"; }

  // Writes an archive with libzip, entries stored uncompressed so that a test can find and spoil
  // an entry's bytes. Names go in as given: libzip does not judge them.
  fs::path make_zip(const std::vector<Entry>& entries, const std::string& file = "archive.zip") {
    // The default name matters: RefusedNames expects archive.zip to be the only other thing in
    // dir().
    const fs::path path = dir() / file;
    int error = 0;
    // ZIP_TRUNCATE makes each call start an empty archive, even when a loop reuses the same file
    // name.
    zip_t* archive = zip_open(utf8_from_path(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    // The failure is already recorded; returning the path lets the test go on and fail on a
    // missing archive.
    if (archive == nullptr) return path;
    for (const auto& entry : entries) {
      if (entry.folder) {
        EXPECT_GE(zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_GUESS), 0) << entry.name;
        continue;
      }
      // With freep 0, libzip does not own the buffer and reads it only at zip_close, so the
      // caller's entries must outlive this call, which they do.
      zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_GUESS);
      EXPECT_GE(index, 0) << entry.name;
      if (index >= 0) {
        // ZIP_CM_STORE keeps the payload verbatim, so tests can find it with bytes.find and spoil
        // it, and so declare_size patches only headers.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
      }
    }
    EXPECT_EQ(zip_close(archive), 0);
    // The names are stored as given (the cases depend on it).
    zip_t* check = zip_open(utf8_from_path(path).c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(check, nullptr);
    if (check != nullptr) {
      // The count check also catches an entry that libzip dropped or merged.
      EXPECT_EQ(zip_get_num_entries(check, 0), static_cast<zip_int64_t>(entries.size()));
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // ZIP_FL_ENC_RAW returns the stored bytes without any conversion, so the comparison below
        // is byte for byte.
        const char* stored = zip_get_name(check, i, ZIP_FL_ENC_RAW);
        std::string expected = entries[i].name;
        // zip_dir_add stores folders with a trailing slash: "empty/dir" reads back as
        // "empty/dir/".
        if (entries[i].folder && expected.back() != '/') expected += '/';
        // A null name counts as empty, so the mismatch is reported instead of crashing.
        EXPECT_EQ(stored ? std::string(stored) : std::string(), expected);
      }
      // zip_discard closes the read-only handle without writing anything.
      zip_discard(check);
    }
    return path;
  }

  // Everything below `folder`, folders with a trailing "/", sorted.
  static std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    // The error_code overloads turn a missing folder into an empty list instead of an exception,
    // so tree(target()) is {} when nothing was created.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      // generic_string uses "/" on every platform, so the expected lists are portable.
      std::string name = fs::relative(it->path(), folder).generic_string();
      if (it->is_directory()) name += "/";
      found.push_back(name);
    }
    // Sorting removes any dependence on the directory iterator's order.
    std::sort(found.begin(), found.end());
    return found;
  }

  static std::string contents(const fs::path& file) { return to_string(testing::read_file(file)); }
};

TEST_F(ZipExtractTest, ExtractsNestedFoldersAndWindowsNames) {
  const auto archive = make_zip({{"top.txt", "top"},
                                 {"a/b/c/deep.txt", "deep"},
                                 {"empty/dir", "", true},
                                 {"win\\style\\path.txt", "backslashes"},
                                 {"./dot/./x.txt", "dots"},
                                 {"a//double.txt", "double"}});
  EXPECT_TRUE(extract_zip(archive, target()));
  EXPECT_THAT(tree(target()), ElementsAre("a/", "a/b/", "a/b/c/", "a/b/c/deep.txt", "a/double.txt",
                                          "dot/", "dot/x.txt", "empty/", "empty/dir/", "top.txt",
                                          "win/", "win/style/", "win/style/path.txt"));
  EXPECT_EQ(contents(target() / "a/b/c/deep.txt"), "deep");
  EXPECT_EQ(contents(target() / "win/style/path.txt"), "backslashes");
  EXPECT_EQ(contents(target() / "dot/x.txt"), "dots");
}

TEST_F(ZipExtractTest, OverwritesExistingFilesAndLeavesOthers) {
  // The old contents are longer than the new ones, so any leftover tail would show in the
  // comparison.
  write("target/a/old.txt", "old contents, longer than the new ones");
  write("target/keep.txt", "keep");
  // A read-only existing file must still be replaced.
  fs::permissions(target() / "a/old.txt", fs::perms::owner_read);
  const auto archive = make_zip({{"a/old.txt", "new"}, {"a/added.txt", "added"}});
  EXPECT_TRUE(extract_zip(archive, target()));
  EXPECT_EQ(contents(target() / "a/old.txt"), "new");
  EXPECT_EQ(contents(target() / "a/added.txt"), "added");
  EXPECT_EQ(contents(target() / "keep.txt"), "keep");
  // Files the archive does not name, such as keep.txt, stay.
  EXPECT_THAT(tree(target()), ElementsAre("a/", "a/added.txt", "a/old.txt", "keep.txt"));
}

// Each name would put a file outside the target folder (or, with a drive, somewhere Windows would
// put it); it is refused, the rest of the archive is extracted and the result says so.
class RefusedNames : public ZipExtractTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedNames, StayOutOfEverythingButTheTarget) {
  std::string name = GetParam();
  const std::string sandbox = dir().generic_string();
  // dir() is known only at run time: substr(7) drops "SANDBOX", so "SANDBOX/outside.txt" becomes
  // an absolute name inside the sandbox but outside target.
  if (name.rfind("SANDBOX", 0) == 0) name = sandbox + name.substr(7);
  const auto archive = make_zip({{"inside.txt", "in"}, {name, "escaped"}, {"after.txt", "after"}});

  // The result is false even though the entries around the refused one are extracted.
  EXPECT_FALSE(extract_zip(archive, target())) << name;
  EXPECT_THAT(tree(target()), ElementsAre("after.txt", "inside.txt"));
  // The whole sandbox is listed, so a file escaping to any reachable spot beside target would
  // appear.
  EXPECT_THAT(tree(dir()),
              ElementsAre("archive.zip", "target/", "target/after.txt", "target/inside.txt"));
}

// The names cover ".." with both separators, bare "..", absolute paths, a root-relative path, a
// UNC path, and drive letters with and without a separator.
INSTANTIATE_TEST_SUITE_P(Zip, RefusedNames,
                         ::testing::Values("../outside.txt", "a/../../outside.txt",
                                           "a/b/../../../outside.txt", "..\\outside.txt",
                                           "a\\..\\..\\outside.txt", "..", "a/..",
                                           "SANDBOX/outside.txt", "SANDBOX\\outside.txt",
                                           "\\outside.txt", "\\\\server\\share\\outside.txt",
                                           "C:\\outside.txt", "c:outside.txt", "C:/outside.txt"));

TEST_F(ZipExtractTest, ReadsGbkNamesAsGbkAndUtf8NamesAsUtf8) {
  const auto archive = make_zip({
      // "补丁\说明.txt" in GBK: a folder and a file.
      {"\xB2\xB9\xB6\xA1\\\xCB\xB5\xC3\xF7.txt", "gbk"},
      // "乗.txt" in GBK: the character's second byte is 0x5C, "\", and must not split the name.
      {"\x81\x5C.txt", "trail"},
      {"目录/文件.txt", "utf8"},
  });
  EXPECT_TRUE(extract_zip(archive, target()));
  EXPECT_THAT(tree(target()),
              ElementsAre("乗.txt", "目录/", "目录/文件.txt", "补丁/", "补丁/说明.txt"));
  // path_from_utf8 builds the native path, so the lookup also works where paths are wide strings.
  EXPECT_EQ(contents(target() / path_from_utf8("补丁/说明.txt")), "gbk");
  EXPECT_EQ(contents(target() / path_from_utf8("乗.txt")), "trail");
}

// --- Size limits ------------------------------------------------------------------------------

// Rewrites the uncompressed size that the archive's headers (local and central) declare for the
// entry `name`, as a hostile archive would: the stored bytes stay as they are.
void declare_size(std::string& bytes, const std::string& name, std::uint32_t size) {
  // signature marks a header kind; size_at and name_at are the offsets of its 4-byte uncompressed
  // size and its file name.
  const auto patch = [&](std::string_view signature, std::size_t size_at, std::size_t name_at) {
    int patched = 0;
    for (std::size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 1)) {
      // The name check skips other entries' headers and any signature bytes that happen to occur
      // inside data.
      if (bytes.compare(at + name_at, name.size(), name) != 0) continue;
      for (std::size_t i = 0; i < 4; ++i) {
        // Little-endian order: a size of 10 becomes 0A 00 00 00.
        bytes[at + size_at + i] = static_cast<char>(size >> (8 * i) & 0xFF);
      }
      ++patched;
    }
    // Each entry has exactly one local and one central header, so exactly one patch of each is
    // expected.
    EXPECT_EQ(patched, 1) << name;
  };
  // Local file header: uncompressed size at offset 22, name at 30.
  patch(std::string_view("PK\x03\x04", 4), 22, 30);
  // Central directory header: uncompressed size at offset 24, name at 46.
  patch(std::string_view("PK\x01\x02", 4), 24, 46);
}

TEST_F(ZipExtractTest, ArchivesOverALimitAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    ZipLimits limits;
  };
  // keep_free_bytes is 0, so free disk space plays no part except in no_room.
  auto limits = [](std::uint64_t entry, std::uint64_t total, std::uint64_t entries) {
    ZipLimits out;
    out.max_entry_bytes = entry;
    out.max_total_bytes = total;
    out.max_entries = entries;
    out.keep_free_bytes = 0;
    return out;
  };
  ZipLimits no_room = limits(1000, 1000, 10);
  // More than is free now (with a margin for what other programs free meanwhile) kept free: the
  // archive's 150 bytes no longer fit.
  no_room.keep_free_bytes = fs::space(dir()).available + (std::uint64_t{1} << 40);
  // The archive holds 50 + 100 = 150 bytes in 3 entries, the folder included: 99 is under 100, 149
  // is under 150, and 2 is under 3.
  const std::vector<Case> cases = {
      {"an entry over its limit", limits(99, 1000, 10)},
      {"entries over the total", limits(100, 149, 10)},
      {"too many entries", limits(1000, 1000, 2)},
      {"no room on the disk", no_room},
  };
  const auto archive = make_zip({{"a/one.txt", std::string(50, '1')},
                                 {"two.txt", std::string(100, '2')},
                                 {"three/", "", true}});
  for (const Case& c : cases) {
    // With an existing two.txt, the refusal must leave it untouched; without one, target must not
    // even be created.
    for (bool existing : {false, true}) {
      fs::remove_all(target());
      if (existing) write("target/two.txt", "old");
      EXPECT_FALSE(extract_zip(archive, target(), ZipNames::kExact, c.limits)) << c.what;
      if (existing) {
        EXPECT_THAT(tree(target()), ElementsAre("two.txt")) << c.what;
        EXPECT_EQ(contents(target() / "two.txt"), "old") << c.what;
      } else {
        EXPECT_FALSE(fs::exists(target())) << c.what;
      }
    }
  }
  // At the limits the archive is extracted.
  fs::remove_all(target());
  // Limits of exactly 100, 150 and 3 pass, so each limit is inclusive.
  EXPECT_TRUE(extract_zip(archive, target(), ZipNames::kExact, limits(100, 150, 3)));
  EXPECT_THAT(tree(target()), ElementsAre("a/", "a/one.txt", "three/", "two.txt"));
}

TEST_F(ZipExtractTest, AnEntryLargerThanItsHeaderSaysRefusesTheWholeArchive) {
  write("target/first.txt", "old first");
  const std::string payload(100'000, 'L');
  // The lie in liar.bin's header shows only while writing, after first.txt and made/folder/ have
  // been extracted.
  const auto archive = make_zip({{"first.txt", "new first"},
                                 {"made/folder/before.txt", "before"},
                                 {"made/liar.bin", payload},
                                 {"after.txt", "after"}});
  std::string bytes = contents(archive);
  declare_size(bytes, "made/liar.bin", 10);
  write("archive.zip", bytes);

  EXPECT_FALSE(extract_zip(archive, target()));
  // Nothing of the archive is left, and the file it would have replaced is as it was.
  EXPECT_THAT(tree(target()), ElementsAre("first.txt"));
  EXPECT_EQ(contents(target() / "first.txt"), "old first");
  // No part file or leftover folder remains anywhere in the sandbox.
  EXPECT_THAT(tree(dir()), ElementsAre("archive.zip", "target/", "target/first.txt"));
}

// The declared 10 bytes pass the check made before writing; the real 5,000 exceed the 1,000-byte
// entry limit only while writing, and the target created for the archive goes away.
TEST_F(ZipExtractTest, AnEntryOverTheLimitWhileWrittenRefusesTheArchiveItCreatedTheTargetFor) {
  // The lie and the limit together: the header says 10 bytes, the limit allows 1,000.
  const std::string payload(5'000, 'L');
  const auto archive = make_zip({{"ok.txt", "ok"}, {"liar.bin", payload}});
  std::string bytes = contents(archive);
  declare_size(bytes, "liar.bin", 10);
  write("archive.zip", bytes);
  ZipLimits small;
  small.max_entry_bytes = 1000;
  small.max_total_bytes = 2000;
  EXPECT_FALSE(extract_zip(archive, target(), ZipNames::kExact, small));
  EXPECT_FALSE(fs::exists(target()));
}

// The extractor writes each entry beside its place first; an entry or an existing file that has
// the name of such a part file must not be confused with it, in either order.
TEST_F(ZipExtractTest, NamesOfPartFilesAreOrdinaryNames) {
  // Reversing the entries puts "a.unzip-part.unzip-part" first, so each name is met both before
  // and after the file it resembles.
  for (const bool part_first : {true, false}) {
    SCOPED_TRACE(part_first ? "the part's name first" : "the file's name first");
    fs::remove_all(target());
    std::vector<Entry> entries = {{"a", "the file"},
                                  {"a.unzip-part", "named like its part"},
                                  {"a.unzip-part.unzip-part", "named like the part of that"}};
    if (part_first) std::reverse(entries.begin(), entries.end());
    EXPECT_TRUE(extract_zip(make_zip(entries), target()));
    EXPECT_THAT(tree(target()), ElementsAre("a", "a.unzip-part", "a.unzip-part.unzip-part"));
    EXPECT_EQ(contents(target() / "a"), "the file");
    EXPECT_EQ(contents(target() / "a.unzip-part"), "named like its part");
    EXPECT_EQ(contents(target() / "a.unzip-part.unzip-part"), "named like the part of that");
  }
}

TEST_F(ZipExtractTest, ARefusedArchiveLeavesAnExistingFileNamedLikeAPart) {
  // Cleaning up after the refusal must not delete a file that merely has a part file's name.
  write("target/a.unzip-part", "an existing file");
  const std::string payload(5'000, 'L');
  const auto archive = make_zip({{"a", "ok"}, {"liar.bin", payload}});
  std::string bytes = contents(archive);
  declare_size(bytes, "liar.bin", 10);
  write("archive.zip", bytes);
  EXPECT_FALSE(extract_zip(archive, target()));
  EXPECT_THAT(tree(target()), ElementsAre("a.unzip-part"));
  EXPECT_EQ(contents(target() / "a.unzip-part"), "an existing file");
}

TEST_F(ZipExtractTest, DamagedOrMissingArchivesExtractNothing) {
  const std::string valid = contents(make_zip({{"a.txt", std::string(200, 'a')}}, "valid.zip"));
  write("garbage.zip", "this is not an archive at all, just some text");
  // Cutting the archive in half loses its end, where the zip central directory sits.
  write("truncated.zip", valid.substr(0, valid.size() / 2));
  write("empty.zip", "");
  for (const char* name : {"garbage.zip", "truncated.zip", "empty.zip", "missing.zip"}) {
    EXPECT_FALSE(extract_zip(dir() / name, target())) << name;
    EXPECT_FALSE(fs::exists(target())) << name;
  }
}

TEST_F(ZipExtractTest, DamagedEntryLeavesTheOldFileAndTheOthersAreWritten) {
  write("target/bad.txt", "previous");
  const std::string payload(64, 'B');
  const auto archive = make_zip({{"good.txt", "good"}, {"bad.txt", payload}, {"last.txt", "last"}});
  // Spoil one byte of the stored entry: its checksum no longer matches.
  std::string bytes = contents(archive);
  const auto at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  // Offset 10 falls inside the 64-byte payload, so the stored CRC no longer matches.
  bytes[at + 10] = 'X';
  write("archive.zip", bytes);

  // Unlike a lying size, a checksum failure costs only that entry: the old bad.txt stays and the
  // other entries are written.
  EXPECT_FALSE(extract_zip(archive, target()));
  EXPECT_EQ(contents(target() / "bad.txt"), "previous");
  EXPECT_EQ(contents(target() / "good.txt"), "good");
  EXPECT_EQ(contents(target() / "last.txt"), "last");
  EXPECT_THAT(tree(target()), ElementsAre("bad.txt", "good.txt", "last.txt"));
}

TEST_F(ZipExtractTest, AFolderInTheWayOfAFileFailsThatEntryOnly) {
  // One existing folder takes the place of a file entry, and one existing file takes the place of
  // a folder.
  fs::create_directories(target() / "clash.txt");
  write("target/blocker", "a file where a folder is wanted");
  const auto archive =
      make_zip({{"clash.txt", "x"}, {"blocker/inner.txt", "y"}, {"fine.txt", "fine"}});
  EXPECT_FALSE(extract_zip(archive, target()));
  EXPECT_EQ(contents(target() / "fine.txt"), "fine");
  EXPECT_EQ(contents(target() / "blocker"), "a file where a folder is wanted");
  EXPECT_TRUE(fs::is_directory(target() / "clash.txt"));
}

TEST_F(ZipExtractTest, LetterCaseOfExistingNames) {
  struct Case {
    ZipNames names;
    std::vector<std::string> tree;
    const char* replaced;  // where "data/prguse.wil" went
  };
  // kMatchExistingCase reuses existing spellings and those the archive created first: "data/" and
  // "DATA/" join Data/, and map/1.map goes into Map/. kExact creates each spelling as given.
  const std::vector<Case> cases = {
      {ZipNames::kMatchExistingCase,
       {"Data/", "Data/Prguse.wil", "Data/extra.txt", "Map/", "Map/0.map", "Map/1.map"},
       "Data/Prguse.wil"},
      {ZipNames::kExact,
       {"DATA/", "DATA/extra.txt", "Data/", "Data/Prguse.wil", "Map/", "Map/0.map", "data/",
        "data/prguse.wil", "map/", "map/1.map"},
       "data/prguse.wil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names == ZipNames::kExact ? "exact" : "match existing case");
    fs::remove_all(target());
    write("target/Data/Prguse.wil", "old");
    const auto archive = make_zip({{"data/prguse.wil", "new"},
                                   {"DATA/extra.txt", "extra"},
                                   {"Map/0.map", "0"},
                                   {"map/1.map", "1"}});
    EXPECT_TRUE(extract_zip(archive, target(), c.names));
    EXPECT_THAT(tree(target()), ElementsAreArray(c.tree));
    EXPECT_EQ(contents(target() / c.replaced), "new");
  }
}

}  // namespace
}  // namespace postern
