/*
 * Tests the launcher's package reader and installer, parse_package and read_package, against
 * packages made by build_package and against byte layouts put together by hand with RawPackage. A
 * package is a payload area, then a container holding the configuration block XORed with a key,
 * then a trailer of the key byte, the block's length and its offset XOR length; a marker may
 * follow. The reader returns a configuration only when the trailer, the block and its field and
 * piece counts check out. Payloads whose fields fail are skipped one by one while the others
 * install into the game folder. Each test starts from a fresh sandbox with an empty game folder.
 */
#include "update/client_package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/container.h"
#include "base/text_codecs.h"
#include "support/sandbox.h"
#include "update/package_builder.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Bytes bytes_of(std::string_view text) {
  return to_bytes(text);
}

// Everything below `folder`, folders with a trailing "/", sorted.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  // The error_code overloads stop the walk on an error instead of throwing, so a missing folder
  // yields an empty list and a test can check that a folder was never made.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = fs::relative(it->path(), folder).generic_string();
    // A link to a folder gets no slash, and the iterator's default options do not follow it, so
    // nothing beyond the link is listed.
    if (it->is_directory() && !it->is_symlink()) name += "/";
    found.push_back(name);
  }
  // Byte order puts upper case first, so "Data/" and "PlugIn/" sort before "bind.zip", and
  // ElementsAre lists are written in that order.
  std::sort(found.begin(), found.end());
  return found;
}

std::string contents(const fs::path& file) {
  return to_string(testing::read_file(file));
}

// A package put together by hand, for the layouts the builder refuses to write: the payload area
// from offset 0, then the configuration block (pieces joined by a fixed separator) and the trailer.
struct RawPackage {
  // The payload area starts at file offset 0, so a field's offset is a position in this buffer.
  Bytes area;
  // Every field starts as an empty string; tests set only the fields they need.
  std::vector<std::string> fields = std::vector<std::string>(kPackageFields);
  Bytes piece3 = bytes_of("three");
  Bytes piece4 = bytes_of("four");
  std::size_t pieces = kPackagePieces;
  // The XOR key for the packed block, written as the trailer's first byte.
  std::uint8_t key = 0x33;

  // Appends `bytes` to the area and points the two fields at them.
  void put(std::size_t offset_field, std::size_t length_field, ByteView bytes) {
    // The offset is taken before the insert, so it is where the bytes begin: a first put on an
    // empty area records offset "0".
    fields[offset_field] = std::to_string(area.size());
    fields[length_field] = std::to_string(bytes.size());
    area.insert(area.end(), bytes.begin(), bytes.end());
  }

  // Builds the lead byte 0x01, the "|"-joined fields, an empty piece, piece3 and piece4, joined by
  // kPieceSeparatorSize bytes of 0xE7; `pieces` counts how many of these five entries are written,
  // so 4 drops piece4 and 2 keeps only the lead byte and the field list.
  Bytes block() const {
    const Bytes separator(kPieceSeparatorSize, 0xE7);
    // With no fields the list is an empty string rather than a read past the vector.
    std::string list = fields.empty() ? "" : fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i) list += "|" + fields[i];
    const std::vector<Bytes> all = {Bytes{0x01}, bytes_of(list), Bytes{}, piece3, piece4};
    Bytes out = all[0];
    for (std::size_t i = 1; i < pieces; ++i) {
      out.insert(out.end(), separator.begin(), separator.end());
      out.insert(out.end(), all[i].begin(), all[i].end());
    }
    return out;
  }

  // Lays out the area, the packed block XORed with the key, then the key byte and two
  // little-endian words: the block's length and offset XOR length. For a 10-byte area and a
  // 40-byte packed block the words are 40 and 10 ^ 40 = 34.
  Bytes bytes() const {
    Bytes out = area;
    Bytes packed = pack_container(block());
    for (auto& byte : packed) byte ^= key;
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto length = static_cast<std::uint32_t>(packed.size());
    out.insert(out.end(), packed.begin(), packed.end());
    out.push_back(key);
    // Writing at out.size() grows the buffer by four, so both calls append.
    set_u32(out, out.size(), length);
    set_u32(out, out.size(), offset ^ length);
    return out;
  }

  // Writes the value low byte first, growing `out` only when the four bytes run past its end;
  // inside the buffer it overwrites, which with_trailer relies on.
  static void set_u32(Bytes& out, std::size_t at, std::uint32_t value) {
    if (out.size() < at + 4) out.resize(at + 4);
    for (int i = 0; i < 4; ++i)
      out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
};

// Each test gets a sandbox whose game folder exists and is empty, made after Sandbox's own setup
// so that dir() is in place.
class ClientPackageTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    fs::create_directories(game());
  }

  fs::path game() const { return dir() / "game"; }

  // zip_source_buffer with freep 0 leaves the strings owned by `entries`, which outlive zip_close,
  // where libzip reads them. If the archive cannot be opened the path is returned with no file
  // behind it.
  fs::path make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                    const std::string& file) {
    const fs::path path = dir() / file;
    int error = 0;
    zip_t* archive = zip_open(utf8_from_path(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    if (archive == nullptr) return path;
    for (const auto& [name, data] : entries) {
      zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
      EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS), 0) << name;
    }
    EXPECT_EQ(zip_close(archive), 0);
    return path;
  }

  // A package with every part: a patch, a data file and two plug-ins.
  PackageBuild full_build() {
    // piece3 holds a NUL, the field separator "|" and 0xFF, so a round trip proves pieces are
    // carried as raw bytes.
    PackageBuild build;
    build.client_program = write("client.exe", "MZ the client program");
    build.config.piece3 = Bytes{0x00, '|', 0xFF, 0x10, 0x20};
    build.config.piece4 = bytes_of("loader piece four");
    build.config.loader_text = utf8_to_gbk(Utf8View("传奇 loader"));
    build.config.loader_number = "300";
    build.config.hardware = "1";
    build.config.vsync = "0";
    build.config.screen_mode = "5";
    build.config.bit_count = "32";
    build.config.settings_file = "ZevoZuRez.ini";
    build.config.client_lib_text = utf8_to_gbk(Utf8View("库文本"));
    build.config.client_limit = 3;
    build.built_in_patch =
        make_zip({{"Data/patch.txt", "patched"}, {"top.txt", "top"}}, "bind-source.zip");
    build.data_file_name = "Prguse2.wzl";
    build.data_file = bytes_of("the data file's bytes");
    build.plugins = {{"one.dll", bytes_of("first plug-in")},
                     {utf8_to_gbk(Utf8View("插件.dll")), bytes_of("second plug-in")}};
    return build;
  }

  // The package goes into the game folder itself, so tree(game()) lists Client.exe among the
  // installed files.
  fs::path build(const PackageBuild& build, const std::string& name = "Client.exe") {
    const fs::path output = game() / name;
    const PackageBuildResult result = build_package(build, output);
    EXPECT_TRUE(result.ok()) << result.error;
    return output;
  }

  // Raw packages go to the sandbox root, outside the game folder.
  fs::path raw(const RawPackage& package, const std::string& name = "raw.pkg") {
    return write(name, package.bytes());
  }

  // Each status text the reader reports is appended here in order; status_ is the callback that
  // fills it.
  std::vector<std::string> statuses_;
  PackageStatus status_ = [this](GbkView text) { statuses_.emplace_back(text); };
};

TEST_F(ClientPackageTest, ReadsEveryFieldAndInstallsEveryPayload) {
  // The game folder as a client has it: "Data" and "plugin" in their own letter case, old
  // libraries in three cases and a file that is not a library.
  write("game/Data/old.wzl", "old");
  write("game/plugin/old.dll", "old");
  write("game/plugin/OLD2.DLL", "old");
  write("game/plugin/Old3.Dll", "old");
  write("game/plugin/notes.txt", "kept");
  const PackageBuild input = full_build();
  const fs::path package = build(input);

  // Passing status_ records every status the install reports.
  const auto config = parse_package(package, game(), status_);

  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, input.config);
  // A full install reports exactly one status, that of the built-in patch.
  EXPECT_THAT(statuses_, ElementsAre(std::string(kBuiltInPatchStatus)));
  // The patch archive is kept in the game folder as bind.zip, byte for byte, besides being
  // extracted.
  EXPECT_EQ(testing::read_file(game() / "bind.zip"), testing::read_file(*input.built_in_patch));
  EXPECT_EQ(contents(game() / "Data/patch.txt"), "patched");
  EXPECT_EQ(contents(game() / "top.txt"), "top");
  EXPECT_EQ(contents(game() / "Data/Prguse2.wzl"), "the data file's bytes");
  EXPECT_EQ(contents(game() / "plugin/one.dll"), "first plug-in");
  EXPECT_EQ(contents(game() / "plugin" / path_from_gbk(input.plugins[1].name)), "second plug-in");
  // The existing "Data" and "plugin" folders are reused in their own letter case; old.wzl and
  // notes.txt stay, while the three old libraries, whatever their case, are gone.
  EXPECT_THAT(
      tree(game()),
      ElementsAre("Client.exe", "Data/", "Data/Prguse2.wzl", "Data/old.wzl", "Data/patch.txt",
                  "bind.zip", "plugin/", "plugin/notes.txt", "plugin/one.dll",
                  "plugin/" + gbk_to_utf8_text(input.plugins[1].name), "top.txt"));
}

// With `marked` the builder appends kPackageMarker after the trailer; the rest of the file is the
// same.
TEST_F(ClientPackageTest, TheMarkerChangesNothing) {
  PackageBuild input = full_build();
  const fs::path plain = build(input, "plain.exe");
  input.marked = true;
  const fs::path marked = build(input, "marked.exe");
  ASSERT_EQ(fs::file_size(marked), fs::file_size(plain) + kPackageMarker.size());

  PackageFile plain_file(plain);
  PackageFile marked_file(marked);
  const PackageContents a = read_package(plain_file);
  const PackageContents b = read_package(marked_file);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(a.marked);
  EXPECT_TRUE(b.marked);
  // The reported length leaves the marker out, so both packages report the same length.
  EXPECT_EQ(a.length, b.length);
  EXPECT_EQ(a.config, b.config);
  EXPECT_EQ(a.config, input.config);
  EXPECT_EQ(a.built_in_patch.offset, b.built_in_patch.offset);
  EXPECT_EQ(a.data_file.offset, b.data_file.offset);
  EXPECT_EQ(a.plugin_block.length, b.plugin_block.length);

  // The game folder has no plug-in folder here, so one is made under the spelling "PlugIn".
  const auto installed = parse_package(marked, game());
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(*installed, input.config);
  EXPECT_EQ(contents(game() / "PlugIn/one.dll"), "first plug-in");
}

TEST_F(ClientPackageTest, AnEqualBindZipIsExtractedAgainButNotRewritten) {
  const fs::path package = build(full_build());
  ASSERT_TRUE(parse_package(package, game()));
  // A day back: a rewrite, in place or by a new file, would make the file new again.
  const fs::path bind = game() / "bind.zip";
  const auto before = fs::last_write_time(bind) - std::chrono::hours(24);
  fs::last_write_time(bind, before);
  // top.txt is removed so that a second extraction can be seen.
  fs::remove(game() / "top.txt");

  ASSERT_TRUE(parse_package(package, game()));
  // The unchanged time shows that bind.zip was compared and left alone, while its contents were
  // still extracted.
  EXPECT_EQ(fs::last_write_time(bind), before);
  EXPECT_EQ(contents(game() / "top.txt"), "top");
}

TEST_F(ClientPackageTest, ABindZipOfTheSameSizeButOtherBytesIsRewritten) {
  const PackageBuild input = full_build();
  const fs::path package = build(input);
  Bytes other = testing::read_file(*input.built_in_patch);
  // Flipping one byte keeps the size but changes the bytes, so a size check alone would miss it.
  other[other.size() / 2] ^= 0xFF;
  write("game/bind.zip", other);

  ASSERT_TRUE(parse_package(package, game()));
  EXPECT_EQ(testing::read_file(game() / "bind.zip"), testing::read_file(*input.built_in_patch));
  EXPECT_EQ(contents(game() / "Data/patch.txt"), "patched");
}

TEST_F(ClientPackageTest, PluginRecordsThatDoNotSplitInTwoAreSkipped) {
  // A well-formed record: name, kPluginNameSeparator, data.
  auto record = [](std::string_view name, std::string_view data) {
    Bytes out = bytes_of(name);
    out.insert(out.end(), kPluginNameSeparator.begin(), kPluginNameSeparator.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
  };
  // A second name separator at the end makes this record split into three parts, not two.
  Bytes twice = record("twice.dll", "a");
  twice.insert(twice.end(), kPluginNameSeparator.begin(), kPluginNameSeparator.end());
  // Five records: two good, one with no separator, one that splits in three and one empty; only
  // a.dll and c.dll may be installed.
  const std::vector<Bytes> records = {record("a.dll", "first"), bytes_of("no separator at all"),
                                      twice, record("c.dll", "third"), Bytes{}};
  Bytes block;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0)
      block.insert(block.end(), kPluginRecordSeparator.begin(), kPluginRecordSeparator.end());
    block.insert(block.end(), records[i].begin(), records[i].end());
  }
  // A raw package holding only a plug-in block, every other field empty.
  RawPackage package;
  package.put(kFieldPluginOffset, kFieldPluginLength, pack_container(block));

  ASSERT_TRUE(parse_package(raw(package), game()));
  EXPECT_THAT(tree(game() / "PlugIn"), ElementsAre("a.dll", "c.dll"));
  EXPECT_EQ(contents(game() / "PlugIn/c.dll"), "third");
}

TEST_F(ClientPackageTest, AnEmptyPluginBlockEmptiesPluginOfItsLibraries) {
  write("game/PlugIn/a.dll", "old");
  write("game/PlugIn/B.DLL", "old");
  write("game/PlugIn/c.Dll", "old");
  write("game/PlugIn/readme.txt", "kept");
  // A folder whose name ends in ".dll" is not a library and must survive the clean-up.
  fs::create_directories(game() / "PlugIn/folder.dll");
  PackageBuild input = full_build();
  // With no plug-ins the builder still writes a plug-in block, empty.
  input.plugins.clear();

  ASSERT_TRUE(parse_package(build(input, "empty.exe"), game()));
  // Files ending in .dll in any letter case are deleted; readme.txt and the folder folder.dll
  // stay.
  EXPECT_THAT(tree(game() / "PlugIn"), ElementsAre("folder.dll/", "readme.txt"));

  // A packed block that unpacks to nothing does the same.
  write("game/PlugIn/d.dll", "old");
  RawPackage package;
  package.put(kFieldPluginOffset, kFieldPluginLength, pack_container({}));
  ASSERT_TRUE(parse_package(raw(package), game()));
  EXPECT_THAT(tree(game() / "PlugIn"), ElementsAre("folder.dll/", "readme.txt"));
}

TEST_F(ClientPackageTest, LibrariesAreNotDeletedThroughALinkedPluginFolder) {
  write("elsewhere/keep.dll", "not the game's");
  // PlugIn is a link to a folder outside the game folder.
  fs::create_directory_symlink(dir() / "elsewhere", game() / "PlugIn");
  PackageBuild input = full_build();
  input.plugins = {{"new.dll", bytes_of("new")}};

  ASSERT_TRUE(parse_package(build(input), game()));
  // The library behind the link is untouched by the install.
  EXPECT_EQ(contents(dir() / "elsewhere/keep.dll"), "not the game's");
}

// Packages that hold no configuration: nothing is returned and nothing is written; the libraries
// already in PlugIn stay.
struct NoConfigCase {
  // Also the test's name suffix, through the naming lambda of the instantiation.
  std::string name;
  std::function<Bytes()> make;
  PackageFailure failure;
};

// Replaces the last eight bytes, the two trailer words, keeping the key byte; the offset word is
// stored XORed with the length, as the reader expects.
Bytes with_trailer(Bytes package, std::uint32_t offset, std::uint32_t length) {
  RawPackage::set_u32(package, package.size() - 8, length);
  RawPackage::set_u32(package, package.size() - 4, offset ^ length);
  return package;
}

// A well-formed raw package whose area starts at offset 0 with the plug-in block's container of an
// empty text.
Bytes good_package() {
  RawPackage package;
  package.put(kFieldPluginOffset, kFieldPluginLength, pack_container(bytes_of("")));
  return package.bytes();
}

// The marker goes after the trailer, as build_package writes it with `marked`.
Bytes with_marker(Bytes package) {
  package.insert(package.end(), kPackageMarker.begin(), kPackageMarker.end());
  return package;
}

class NoConfiguration : public ClientPackageTest,
                        public ::testing::WithParamInterface<NoConfigCase> {};

TEST_P(NoConfiguration, ReturnsNothingAndWritesNothing) {
  write("game/PlugIn/old.dll", "old");
  const fs::path package = write("package.bin", GetParam().make());
  PackageFile file(package);
  // The failure reported by read_package must match the case.
  EXPECT_EQ(read_package(file, {}).failure, GetParam().failure);

  EXPECT_FALSE(parse_package(package, game(), status_).has_value());
  EXPECT_THAT(statuses_, IsEmpty());
  // Nothing installed and nothing removed: old.dll remains, and the package itself lies outside
  // the game folder.
  EXPECT_THAT(tree(game()), ElementsAre("PlugIn/", "PlugIn/old.dll"));
}

// The cases cover files too short for the trailer, wrong field or piece counts, spans outside the
// file and spans that are no container; a zero-length block is in bounds yet still no container.
INSTANTIATE_TEST_SUITE_P(
    Package, NoConfiguration,
    ::testing::Values(
        NoConfigCase{"Empty", [] { return Bytes{}; }, PackageFailure::too_short},
        NoConfigCase{"EightBytes", [] { return Bytes(8, 0x11); }, PackageFailure::too_short},
        NoConfigCase{"EightBytesAndMarker", [] { return with_marker(Bytes(8, 0x11)); },
                     PackageFailure::too_short},
        NoConfigCase{"TenFields",
                     [] {
                       // Fewer fields than kPackageFields: the block unpacks, but its field list
                       // is short.
                       RawPackage package;
                       package.fields.resize(10);
                       return package.bytes();
                     },
                     PackageFailure::too_few_fields},
        NoConfigCase{"TwentyFiveFields",
                     [] {
                       RawPackage package;
                       package.fields.resize(25);
                       return package.bytes();
                     },
                     PackageFailure::too_few_fields},
        NoConfigCase{"FourPieces",
                     [] {
                       // Four pieces: piece4 and its separator are left out.
                       RawPackage package;
                       package.pieces = 4;
                       return package.bytes();
                     },
                     PackageFailure::too_few_pieces},
        NoConfigCase{"TwoPieces",
                     [] {
                       // Two pieces: only the lead byte and the field list remain.
                       RawPackage package;
                       package.pieces = 2;
                       return package.bytes();
                     },
                     PackageFailure::too_few_pieces},
        NoConfigCase{"BlockPastTheEnd",
                     [] {
                       // The block would end one byte past the end of the file.
                       Bytes package = good_package();
                       return with_trailer(package, 0,
                                           static_cast<std::uint32_t>(package.size() + 1));
                     },
                     PackageFailure::block_outside},
        NoConfigCase{"BlockStartsPastTheEnd",
                     [] {
                       // The block starts exactly at the end of the file and its one byte lies
                       // beyond it.
                       Bytes package = good_package();
                       return with_trailer(package, static_cast<std::uint32_t>(package.size()), 1);
                     },
                     PackageFailure::block_outside},
        // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits.
        NoConfigCase{"PositionPlusLengthOverflows",
                     [] { return with_trailer(good_package(), 0xFFFFFFF0u, 0x20); },
                     PackageFailure::block_outside},
        NoConfigCase{"BlockReachesIntoTheMarker",
                     [] {
                       // With offset size - 4 and length 8 the span ends four bytes past the
                       // trailer, inside the marker appended after it; the reader bounds spans by
                       // the length without the marker.
                       Bytes package = good_package();
                       const auto size = static_cast<std::uint32_t>(package.size());
                       return with_marker(with_trailer(package, size - 4, 8));
                     },
                     PackageFailure::block_outside},
        NoConfigCase{"BlockIsNoContainer",
                     [] {
                       // The plug-in block at 0, XORed with the key: no container.
                       return with_trailer(good_package(), 0, 64);
                     },
                     PackageFailure::not_a_container},
        NoConfigCase{"BlockOfZeroBytes", [] { return with_trailer(good_package(), 0, 0); },
                     PackageFailure::not_a_container}),
    [](const auto& test) { return test.param.name; });

TEST_F(ClientPackageTest, AConfigurationOverItsCapIsNone) {
  PackageLimits limits;
  // A cap of 1000 bytes on the configuration block; the default limits accept both packages.
  limits.config_bytes = 1000;
  // Packed small, unpacked over the cap: refused by the length the container claims.
  RawPackage repeated;
  repeated.fields[kFieldLoaderText] = std::string(2000, 'x');
  // Packed over the cap: not even read.
  RawPackage noise;
  // A fixed pseudo-random sequence gives 2000 letters that vary enough that the packed block stays
  // over the cap, and the same letters on every run.
  std::uint32_t state = 1;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1103515245u + 12345u;
    noise.fields[kFieldLoaderText] += static_cast<char>('A' + (state >> 16) % 26);
  }
  // The two blocks fail in different steps: one only once unpacked, the other before unpacking.
  for (const auto& [package, failure] : {std::pair{repeated, PackageFailure::not_a_container},
                                         std::pair{noise, PackageFailure::block_too_large}}) {
    const fs::path file = raw(package);
    PackageFile source(file);
    EXPECT_EQ(read_package(source, limits).failure, failure);
    EXPECT_FALSE(parse_package(file, game(), {}, limits).has_value());
    // With the default limits both packages are read, so only the cap refused them.
    EXPECT_TRUE(parse_package(file, game()).has_value());
  }
}

TEST_F(ClientPackageTest, AMissingPackageIsNone) {
  EXPECT_FALSE(parse_package(dir() / "missing.exe", game()).has_value());
  // A missing file gives a PackageFile that is not open, and no configuration.
  EXPECT_FALSE(PackageFile(dir() / "missing.exe").is_open());
}

// A configuration whose payload fields are wrong: the configuration is read, the payload they
// point at is not installed, and the others are.
struct BadPayloadCase {
  std::string name;
  std::function<void(RawPackage&)> spoil;
  // Sorted as tree() returns it.
  std::vector<std::string> tree;  // of the game folder afterwards
};

class BadPayload : public ClientPackageTest, public ::testing::WithParamInterface<BadPayloadCase> {
 protected:
  // One package with a raw zip patch, a packed data file and a one-record plug-in block, each
  // put() after the last so their offsets differ; settings_file shows the configuration is still
  // read whatever a case spoils.
  RawPackage package_with_everything() {
    RawPackage package;
    const fs::path zip = make_zip({{"patched.txt", "patched"}}, "bind-source.zip");
    package.put(kFieldPatchOffset, kFieldPatchLength, testing::read_file(zip));
    package.put(kFieldDataOffset, kFieldDataLength, pack_container(bytes_of("data")));
    package.fields[kFieldDataName] = "file.dat";
    Bytes block = bytes_of("new.dll");
    block.insert(block.end(), kPluginNameSeparator.begin(), kPluginNameSeparator.end());
    block.push_back('n');
    package.put(kFieldPluginOffset, kFieldPluginLength, pack_container(block));
    package.fields[kFieldSettingsFile] = "settings.ini";
    return package;
  }
};

TEST_P(BadPayload, IsNotInstalled) {
  write("game/PlugIn/old.dll", "old");
  RawPackage package = package_with_everything();
  // Each case changes only the fields of the one payload it targets.
  GetParam().spoil(package);
  const auto config = parse_package(raw(package), game());
  ASSERT_TRUE(config.has_value());
  // The configuration comes back even when a payload is refused.
  EXPECT_EQ(config->settings_file, "settings.ini");
  EXPECT_THAT(tree(game()), ::testing::ElementsAreArray(GetParam().tree));
}

// With no folder of that name, the data file goes into a lower-case "data"; the patch's
// patched.txt lands at the top, and new.dll replaces old.dll.
const std::vector<std::string> kEverything = {"PlugIn/", "PlugIn/new.dll", "bind.zip",
                                              "data/",   "data/file.dat",  "patched.txt"};
// A refused patch leaves out both bind.zip and what it would have extracted.
const std::vector<std::string> kNoPatch = {"PlugIn/", "PlugIn/new.dll", "data/", "data/file.dat"};
const std::vector<std::string> kNoData = {"PlugIn/", "PlugIn/new.dll", "bind.zip", "patched.txt"};
// A refused plug-in block deletes nothing, so old.dll stays.
const std::vector<std::string> kNoPlugins = {"PlugIn/", "PlugIn/old.dll", "bind.zip",
                                             "data/",   "data/file.dat",  "patched.txt"};

// PluginsNoContainer points the block at offset 0, where the raw zip starts, and 4294967296 is one
// past the largest 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    Package, BadPayload,
    ::testing::Values(
        BadPayloadCase{"AllGood", [](RawPackage&) {}, kEverything},
        BadPayloadCase{"PatchPastTheEnd",
                       [](RawPackage& p) { p.fields[kFieldPatchLength] = "999999"; }, kNoPatch},
        BadPayloadCase{"PatchOffsetNegative",
                       [](RawPackage& p) { p.fields[kFieldPatchOffset] = "-1"; }, kNoPatch},
        BadPayloadCase{"PatchSpanOverflows",
                       [](RawPackage& p) {
                         // 10 plus 18446744073709551610, which is 2^64 - 6, wraps to 4 in 64 bits,
                         // a span that would look in bounds.
                         p.fields[kFieldPatchOffset] = "10";
                         p.fields[kFieldPatchLength] = "18446744073709551610";
                       },
                       kNoPatch},
        BadPayloadCase{"DataLengthPastTheEnd",
                       [](RawPackage& p) { p.fields[kFieldDataLength] = "4294967296"; }, kNoData},
        BadPayloadCase{"DataCutShort",
                       [](RawPackage& p) {
                         // One byte short of the data container, which then cannot be unpacked.
                         p.fields[kFieldDataLength] =
                             std::to_string(std::stoi(p.fields[kFieldDataLength]) - 1);
                       },
                       kNoData},
        BadPayloadCase{"DataNameEmpty", [](RawPackage& p) { p.fields[kFieldDataName] = ""; },
                       kNoData},
        BadPayloadCase{"PluginsPastTheEnd",
                       [](RawPackage& p) { p.fields[kFieldPluginOffset] = "99999999"; },
                       kNoPlugins},
        BadPayloadCase{"PluginsNoContainer",
                       [](RawPackage& p) { p.fields[kFieldPluginOffset] = "0"; }, kNoPlugins}),
    [](const auto& test) { return test.param.name; });

TEST_F(ClientPackageTest, PayloadsOverTheirCapsAreNotInstalled) {
  write("game/PlugIn/old.dll", "old");
  PackageBuild input = full_build();
  // 5000-byte data file and a 5000-byte plug-in, each over the 4096-byte caps set below.
  input.data_file = Bytes(5000, 'd');
  input.plugins.push_back({"big.dll", Bytes(5000, 'p')});
  const fs::path package = build(input);
  PackageLimits limits;
  limits.data_file_bytes = 4096;
  limits.plugin_block_bytes = 4096;

  // The configuration is still returned when payloads are refused.
  ASSERT_TRUE(parse_package(package, game(), {}, limits));
  EXPECT_FALSE(fs::exists(game() / "Data/Prguse2.wzl"));
  // The plug-in block is refused before any library is deleted, so old.dll stays.
  EXPECT_THAT(tree(game() / "PlugIn"), ElementsAre("old.dll"));

  // Back to the default limits, so only the record count is capped now.
  limits = {};
  limits.plugin_records = 2;  // the package has three
  ASSERT_TRUE(parse_package(package, game(), {}, limits));
  EXPECT_EQ(testing::read_file(game() / "Data/Prguse2.wzl"), Bytes(5000, 'd'));
  // Three records against a cap of two: the whole block is refused, none are installed and old.dll
  // is kept.
  EXPECT_THAT(tree(game() / "PlugIn"), ElementsAre("old.dll"));
}

// Names from the package that would leave their folder are refused; the other names are written.
class LeavingNames : public ClientPackageTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LeavingNames, AreRefused) {
  std::string name = GetParam();
  // "SANDBOX" at the start is swapped for the sandbox's absolute path, dropping its seven letters,
  // so the name points outside the game folder.
  if (name.rfind("SANDBOX", 0) == 0) name = dir().string() + name.substr(7);
  Bytes block;
  // Two records, the name under test and good.dll, each with the data "x".
  for (const std::string& plugin : {name, std::string("good.dll")}) {
    if (!block.empty())
      block.insert(block.end(), kPluginRecordSeparator.begin(), kPluginRecordSeparator.end());
    block.insert(block.end(), plugin.begin(), plugin.end());
    block.insert(block.end(), kPluginNameSeparator.begin(), kPluginNameSeparator.end());
    block.push_back('x');
  }
  RawPackage package;
  package.put(kFieldPluginOffset, kFieldPluginLength, pack_container(block));
  package.put(kFieldDataOffset, kFieldDataLength, pack_container(bytes_of("data")));
  package.fields[kFieldDataName] = name;

  ASSERT_TRUE(parse_package(raw(package), game()));
  // Only good.dll is written; the data file under the same name is written nowhere, not even as a
  // data folder.
  EXPECT_THAT(tree(dir()), ElementsAre("game/", "game/PlugIn/", "game/PlugIn/good.dll", "raw.pkg"));
}

// Parent steps with either separator, absolute and drive-letter paths, a bare "..", a name ending
// in a separator and an empty name.
INSTANTIATE_TEST_SUITE_P(Package, LeavingNames,
                         ::testing::Values("../evil.dll", "..\\evil.dll", "..\\..\\evil.dll",
                                           "a/../../evil.dll", "SANDBOX/evil.dll", "/evil.dll",
                                           "\\evil.dll", "C:\\evil.dll", "c:evil.dll", "..",
                                           "folder\\", ""));

TEST_F(ClientPackageTest, NamesBelowTheirFolderMayHoldFolders) {
  RawPackage package;
  package.put(kFieldDataOffset, kFieldDataLength, pack_container(bytes_of("nested")));
  package.fields[kFieldDataName] = "maps\\v1\\map.dat";
  ASSERT_TRUE(parse_package(raw(package), game()));
  EXPECT_EQ(contents(game() / "data/maps/v1/map.dat"), "nested");
}

TEST_F(ClientPackageTest, ReadsTheSameFromMemoryAsFromAFile) {
  const fs::path package = build(full_build());
  const Bytes bytes = testing::read_file(package);
  // The same package read through an in-memory view of its bytes.
  PackageBytes memory(bytes);
  PackageFile file(package);
  const PackageContents a = read_package(memory);
  const PackageContents b = read_package(file);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.config, b.config);
  EXPECT_EQ(a.data_file_name, b.data_file_name);
  // The data container is read with a 1 << 20, that is 1048576-byte, cap, far above its size.
  const auto data = read_payload_container(memory, a.length, a.data_file, 1 << 20);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(*data, bytes_of("the data file's bytes"));
}

// The builder refuses what a launcher would read differently from what it was given.
struct RefusedBuild {
  std::string name;
  std::function<void(PackageBuild&)> change;
  std::string reason;  // a part of the error
};

class BuilderRefuses : public ClientPackageTest,
                       public ::testing::WithParamInterface<RefusedBuild> {};

TEST_P(BuilderRefuses, WithAReasonAndWithoutAFile) {
  PackageBuild input = full_build();
  GetParam().change(input);
  // The output goes to the sandbox root.
  const PackageBuildResult result = build_package(input, dir() / "out.exe");
  EXPECT_THAT(result.error, ::testing::HasSubstr(GetParam().reason));
  // A refused build leaves no file, not even a partial one.
  EXPECT_FALSE(fs::exists(dir() / "out.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Package, BuilderRefuses,
    ::testing::Values(
        RefusedBuild{"BarInAField", [](PackageBuild& b) { b.config.loader_text = "a|b"; }, "\"|\""},
        RefusedBuild{"BarInTheDataName", [](PackageBuild& b) { b.data_file_name = "a|b"; },
                     "\"|\""},
        RefusedBuild{"DataNameLeaves", [](PackageBuild& b) { b.data_file_name = "..\\x"; },
                     "leave"},
        RefusedBuild{"PluginNameLeaves", [](PackageBuild& b) { b.plugins[0].name = "../x.dll"; },
                     "leave"},
        RefusedBuild{"PluginHoldsTheRecordSeparator",
                     [](PackageBuild& b) {
                       b.plugins[0].bytes.insert(b.plugins[0].bytes.end(),
                                                 kPluginRecordSeparator.begin(),
                                                 kPluginRecordSeparator.end());
                     },
                     "separator"},
        RefusedBuild{"PluginHoldsTheNameSeparator",
                     [](PackageBuild& b) {
                       b.plugins[1].bytes.insert(b.plugins[1].bytes.begin(),
                                                 kPluginNameSeparator.begin(),
                                                 kPluginNameSeparator.end());
                     },
                     "separator"},
        RefusedBuild{"MissingClient",
                     [](PackageBuild& b) { b.client_program = "/nonexistent/client.exe"; },
                     "cannot read"}),
    [](const auto& test) { return test.param.name; });

// The unpacked configuration block of a built package.
Bytes unpacked_block(const fs::path& package, const PackageBuildResult& built, std::uint8_t key) {
  const Bytes bytes = testing::read_file(package);
  const PayloadSpan span = built.layout.config_block;
  // The span the builder reports for the configuration block, copied out of the file.
  Bytes packed(bytes.begin() + span.offset, bytes.begin() + span.offset + span.length);
  // Undoing the XOR with the package key gives the container that unpack_container reads.
  for (auto& byte : packed) byte ^= key;
  return unpack_container(packed);
}

TEST_F(ClientPackageTest, TheBuilderAvoidsASeparatorThatAPieceHolds) {
  PackageBuild input = full_build();
  const PackageBuildResult first = build_package(input, dir() / "first.exe");
  ASSERT_TRUE(first.ok()) << first.error;
  const Bytes block = unpacked_block(dir() / "first.exe", first, input.key);
  ASSERT_GT(block.size(), 1 + kPieceSeparatorSize);
  // The block starts with a single lead byte, so the next kPieceSeparatorSize bytes are the first
  // separator the builder chose.
  const Bytes separator(block.begin() + 1, block.begin() + 1 + kPieceSeparatorSize);

  input.config.piece4 = bytes_of("before");
  // piece4 now holds that separator, so the same choice would split it in two.
  input.config.piece4.insert(input.config.piece4.end(), separator.begin(), separator.end());
  const PackageBuildResult second = build_package(input, dir() / "second.exe");
  ASSERT_TRUE(second.ok()) << second.error;
  const Bytes other = unpacked_block(dir() / "second.exe", second, input.key);
  // The second build picks a different separator.
  EXPECT_NE(Bytes(other.begin() + 1, other.begin() + 1 + kPieceSeparatorSize), separator);
  const auto config = parse_package(dir() / "second.exe", game());
  ASSERT_TRUE(config.has_value());
  // piece4 comes back whole, separator bytes included.
  EXPECT_EQ(config->piece4, input.config.piece4);
}

}  // namespace
}  // namespace postern
