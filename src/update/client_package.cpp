/*
 * Reads a client package through a PackageSource and installs its payloads into a game folder.
 * read_package strips the optional marker, reads the 9-byte trailer, unmasks the configuration
 * block with K and unpacks it under a cap. It then splits the block into pieces and GBK fields and
 * records where the three payloads lie. parse_package runs read_package on the file and, only when
 * that succeeds, installs the built-in patch, the data file and the plug-ins, in that order. Every
 * span is checked against L before a byte is read; the patch is streamed in kChunk pieces, while
 * the other two are unpacked in memory under their caps.
 */
#include "update/client_package.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "base/ascii.h"
#include "base/container.h"
#include "base/files.h"
#include "base/numbers.h"
#include "base/safe_paths.h"
#include "base/text_codecs.h"
#include "update/zip_extract.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// Payloads are copied and compared in pieces of this size: a patch of gigabytes takes no more
// memory than one piece.
constexpr std::size_t kChunk = 1 << 20;

// Four bytes from `at`, least significant first; the caller keeps at + 3 in range (the trailer
// reads at 1 and 5, reaching its last byte, 8). Example: 10 00 00 00 reads 16.
std::uint32_t get_u32(ByteView in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8 |
         static_cast<std::uint32_t>(in[at + 2]) << 16 |
         static_cast<std::uint32_t>(in[at + 3]) << 24;
}

// The most a container of `unpacked` bytes can take packed: zlib's own bound and the header,
// with room to spare. A span longer than this cannot unpack within the cap, so it is not read.
std::uint64_t packed_bound(std::uint32_t unpacked) {
  // Example: the configuration cap of 4194304 bytes gives 4194304 + 4096 + 64 = 4198464 packed
  // bytes at most.
  return std::uint64_t{unpacked} + (unpacked >> 10) + 64;
}

// `data` cut at every occurrence of `separator`, left to right, into at most `max_parts` parts:
// each part ends at a separator or at the end of `data`, and the rest after the last part taken
// is not looked at.
std::vector<ByteView> split_at(ByteView data, ByteView separator, std::size_t max_parts) {
  std::vector<ByteView> parts;
  // The searcher returns the match's first and one-past-last positions, or (end, end) when there
  // is none.
  const std::boyer_moore_horspool_searcher searcher(separator.begin(), separator.end());
  auto start = data.begin();
  while (parts.size() < max_parts) {
    const auto [found, end] = searcher(start, data.end());
    parts.emplace_back(start, found);
    // With no further separator, this part ran to the end of `data`; otherwise the next part
    // starts just past the separator. Example: "a|b|c" cut at "|" with max_parts 2 gives "a" and
    // "b", and "c" is not searched. Empty `data` gives one empty part.
    if (found == data.end()) break;
    start = end;
  }
  return parts;
}

// The same cut over text at kFieldSeparator: "a||b|" gives "a", "", "b" and "", so empty fields
// keep their numbers.
std::vector<GbkView> split_fields(GbkView list, std::size_t max_fields) {
  std::vector<GbkView> fields;
  std::size_t start = 0;
  while (fields.size() < max_fields) {
    const std::size_t end = list.find(kFieldSeparator, start);
    fields.push_back(list.substr(start, end == GbkView::npos ? GbkView::npos : end - start));
    if (end == GbkView::npos) break;
    start = end + 1;
  }
  return fields;
}

PayloadSpan span_of(const std::vector<GbkView>& fields, std::size_t offset, std::size_t length) {
  return {leading_integer(fields[offset]), leading_integer(fields[length])};
}

// The caller has checked that there are at least kPackagePieces pieces and kPackageFields fields.
// Pieces and fields are views into buffers local to read_package, so every value is copied into
// the owned members here.
PackageConfig config_of(const std::vector<ByteView>& pieces, const std::vector<GbkView>& fields) {
  PackageConfig config;
  config.piece3.assign(pieces[3].begin(), pieces[3].end());
  config.piece4.assign(pieces[4].begin(), pieces[4].end());
  config.loader_text = fields[kFieldLoaderText];
  config.loader_number = fields[kFieldLoaderNumber];
  config.hardware = fields[kFieldHardware];
  config.vsync = fields[kFieldVSync];
  config.screen_mode = fields[kFieldScreenMode];
  config.bit_count = fields[kFieldBitCount];
  config.settings_file = fields[kFieldSettingsFile];
  config.client_lib_text = fields[kFieldClientLibText];
  config.client_limit = leading_int(fields[kFieldClientLimit]);
  return config;
}

// A span known to lie in the package, in the package's own terms.
struct Stretch {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The casts are meaningful only after within() has shown both numbers are not negative.
Stretch stretch_of(const PayloadSpan& span) {
  return {static_cast<std::uint64_t>(span.offset), static_cast<std::uint64_t>(span.length)};
}

// The span's raw bytes; nullopt when it is outside the package or cannot be read.
std::optional<Bytes> read_span(PackageSource& package, std::uint64_t package_length,
                               const PayloadSpan& span) {
  // Checked before the cast: a negative length would otherwise become a huge buffer size.
  if (!span.within(package_length)) return std::nullopt;
  const Stretch stretch = stretch_of(span);
  // The whole span is held at once. Each caller has already compared its length against
  // packed_bound of a cap, so this stays near that cap.
  Bytes bytes(static_cast<std::size_t>(stretch.length));
  if (!package.read_at(stretch.offset, bytes)) return std::nullopt;
  return bytes;
}

// A received name of a file below some folder; nullopt when it names no file there.
std::optional<RelativeName> file_name_below(GbkView received) {
  // relative_name's result is refused when it has no components or names a folder.
  auto name = relative_name(gbk_to_utf8_text(received));
  if (!name || name->components.empty() || name->folder) return std::nullopt;
  return name;
}

bool make_parent(const fs::path& file) {
  std::error_code error;
  // The error from creating the folders is not used: success is judged by the parent being a
  // folder afterwards, so a folder that already existed counts too.
  fs::create_directories(file.parent_path(), error);
  return fs::is_directory(file.parent_path(), error);
}

// Calls `use` with the stretch's bytes, one chunk after the other; false when a read failed or
// `use` said stop.
bool for_each_chunk(PackageSource& package, Stretch stretch,
                    const std::function<bool(ByteView)>& use) {
  // One buffer of at most kChunk bytes is reused for every read. Example: 2.5 MiB is read as 1
  // MiB, 1 MiB and 0.5 MiB. A stretch of no bytes reads nothing and gives true.
  Bytes chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, stretch.length)));
  for (std::uint64_t done = 0; done < stretch.length;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, stretch.length - done));
    // Only the first n bytes are passed, so the last short piece carries no stale bytes from the
    // one before.
    const std::span<std::uint8_t> piece(chunk.data(), n);
    if (!package.read_at(stretch.offset + done, piece) || !use(piece)) return false;
    done += n;
  }
  return true;
}

// Whether `file` holds exactly the stretch's bytes.
bool holds_stretch(PackageSource& package, Stretch stretch, const fs::path& file) {
  std::error_code error;
  // A file of another size is refused without reading any of it; `error` is tested last because
  // file_size reports its failure there.
  if (!fs::is_regular_file(file, error) || fs::file_size(file, error) != stretch.length || error) {
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  Bytes theirs(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, stretch.length)));
  return for_each_chunk(package, stretch, [&](ByteView ours) {
    // The file is read in step with the package, piece by piece. The first difference or short
    // read stops the comparison.
    return in.read(reinterpret_cast<char*>(theirs.data()),
                   static_cast<std::streamsize>(ours.size())) &&
           std::equal(ours.begin(), ours.end(), theirs.begin());
  });
}

bool copy_stretch(PackageSource& package, Stretch stretch, const fs::path& file) {
  // commit is reached only when every piece was read and written, because && stops at the first
  // false.
  AtomicFileWriter out(file);
  return for_each_chunk(package, stretch, [&](ByteView piece) { return out.write(piece); }) &&
         out.commit();
}

// bind.zip: the archive is written only when the one there differs, and extracted every time.
void install_built_in_patch(PackageSource& package, const PackageContents& contents,
                            const fs::path& game_folder) {
  const PayloadSpan& span = contents.built_in_patch;
  // No bytes is no archive: a package without a built-in patch leaves bind.zip alone.
  if (span.length == 0 || !span.within(contents.length)) return;
  FolderNames names(NameCase::match_existing);
  const fs::path target = names.child(game_folder, std::string(kBuiltInPatchFile));
  const Stretch stretch = stretch_of(span);
  // A bind.zip that already matches is not rewritten. A differing one whose copy fails is not
  // extracted. Otherwise extraction runs every time, so files the archive holds are put back even
  // when bind.zip itself did not change.
  if (!holds_stretch(package, stretch, target) && !copy_stretch(package, stretch, target)) return;
  extract_zip(target, game_folder, ZipNames::kMatchExistingCase);
}

void install_data_file(PackageSource& package, const PackageContents& contents,
                       const fs::path& game_folder, const PackageLimits& limits) {
  // The name is checked before anything is unpacked, so a refused name costs no decompression.
  const auto name = file_name_below(contents.data_file_name);
  if (!name) return;
  const auto file =
      read_payload_container(package, contents.length, contents.data_file, limits.data_file_bytes);
  if (!file) return;
  FolderNames names(NameCase::match_existing);
  // The target is game_folder/data/name, with each existing folder's letter case kept.
  const fs::path target = names.place(names.child(game_folder, std::string(kDataFolder)), *name);
  if (make_parent(target)) write_file_durably(target, *file);
}

// The last four characters are compared without regard to case, so "A.DLL" and "b.Dll" both match;
// names shorter than four never do. The entry is judged by symlink_status, without following a
// link: a real folder named like a library is kept.
bool is_library(const fs::directory_entry& entry) {
  std::error_code error;
  const std::string name = entry.path().filename().string();
  return name.size() >= 4 &&
         ascii_equal_ignoring_case(GbkView(name).substr(name.size() - 4), ".dll") &&
         !fs::is_directory(entry.symlink_status(error));
}

// Every *.dll in the folder, in any letter case. A folder reached through a link is left alone:
// deleting through it would reach outside the game folder.
void delete_libraries(const fs::path& game_folder, const fs::path& folder) {
  if (!strictly_inside(game_folder, folder)) return;
  std::error_code error;
  // Paths are gathered first and removed after the listing ends, so the folder is not changed
  // while it is being iterated.
  std::vector<fs::path> doomed;
  // Listing stops at the first error; a missing folder lists nothing and deletes nothing.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (is_library(*it)) doomed.push_back(it->path());
  }
  for (const fs::path& file : doomed) fs::remove(file, error);
}

void install_plugins(PackageSource& package, const PackageContents& contents,
                     const fs::path& game_folder, const PackageLimits& limits) {
  // A package without plug-ins removes the old ones all the same.
  const auto block = read_plugin_block(package, contents, limits);
  // A block that cannot be read, does not unpack or holds too many records returns here, before
  // anything is deleted, so the old plug-ins stay.
  if (!block) return;
  const auto records = split_plugin_block(*block, limits.plugin_records);
  if (!records) return;
  FolderNames names(NameCase::match_existing);
  const fs::path folder = names.child(game_folder, std::string(kPluginFolder));
  delete_libraries(game_folder, folder);
  // Records are written in block order, so a later record with the same name is written after an
  // earlier one. A record whose name is refused is skipped alone.
  for (const PluginRecord& record : *records) {
    const auto name = file_name_below(record.name);
    if (!name) continue;
    const fs::path target = names.place(folder, *name);
    if (make_parent(target)) write_file_durably(target, record.bytes);
  }
}

}  // namespace

bool PayloadSpan::within(std::uint64_t size) const {
  // Compared without adding offset and length, which could overflow. Example: size 100, offset 90
  // and length 10 lies within; length 11 does not.
  if (offset < 0 || length < 0) return false;
  const auto start = static_cast<std::uint64_t>(offset);
  return start <= size && static_cast<std::uint64_t>(length) <= size - start;
}

std::string_view package_failure_text(PackageFailure failure) {
  switch (failure) {
    case PackageFailure::none:
      return "none";
    case PackageFailure::unreadable:
      return "the package cannot be read";
    case PackageFailure::too_short:
      return "too short to hold a trailer";
    case PackageFailure::block_outside:
      return "the configuration block lies outside the package";
    case PackageFailure::block_too_large:
      return "the configuration block is larger than a launcher reads";
    case PackageFailure::not_a_container:
      return "the configuration block does not unpack";
    case PackageFailure::too_few_pieces:
      return "the configuration has fewer than 5 pieces";
    case PackageFailure::too_few_fields:
      return "the configuration has fewer than 26 fields";
  }
  return "unknown";
}

// open_ is set only when the stream opened, the path is a regular file and its size is known;
// otherwise read_at refuses every read.
PackageFile::PackageFile(const fs::path& file) : in_(file, std::ios::binary) {
  std::error_code error;
  if (!in_ || !fs::is_regular_file(file, error)) return;
  size_ = fs::file_size(file, error);
  open_ = !error;
}

bool PackageFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  // The same overflow-free bounds test as PayloadSpan::within.
  if (!open_ || offset > size_ || out.size() > size_ - offset) return false;
  if (out.empty()) return true;
  // Clears the failure flags a short read may have left, which would otherwise make the seek and
  // the read do nothing.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // A file that shrank after its size was taken gives a short count and a false result.
  return in_.gcount() == static_cast<std::streamsize>(out.size());
}

bool PackageBytes::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

std::vector<ByteView> split_pieces(ByteView block, std::size_t max_pieces) {
  if (block.size() < 1 + kPieceSeparatorSize) return {};
  // The separator is the block's own bytes D[1..32], so the search from D[0] finds a match no
  // later than index 1. Blocks under 33 bytes give no pieces.
  return split_at(block, block.subspan(1, kPieceSeparatorSize), max_pieces);
}

std::optional<std::vector<PluginRecord>> split_plugin_block(ByteView block,
                                                            std::size_t max_records) {
  // One part more than allowed shows that there are too many.
  const std::vector<ByteView> parts = split_at(block, kPluginRecordSeparator, max_records + 1);
  // Example: with max_records 4096 the split takes up to 4097 parts, and a 4097th part refuses the
  // whole block. An empty block is one empty part without a name separator, so it gives no
  // records.
  if (parts.size() > max_records) return std::nullopt;
  std::vector<PluginRecord> records;
  for (ByteView record : parts) {
    // A third part shows a second name separator: such a record is skipped like one without any.
    const std::vector<ByteView> halves = split_at(record, kPluginNameSeparator, 3);
    if (halves.size() != 2) continue;
    // The name is copied; the bytes stay a view into `block`, which must outlive the records, as
    // it does in install_plugins.
    records.push_back({to_string(halves[0]), halves[1]});
  }
  return records;
}

std::optional<Bytes> read_payload_container(PackageSource& package, std::uint64_t package_length,
                                            const PayloadSpan& span, std::uint32_t max_length) {
  // Both checks come before any read. The packed length is compared against packed_bound, and
  // unpack_container then holds the unpacked length to max_length.
  if (!span.within(package_length) ||
      static_cast<std::uint64_t>(span.length) > packed_bound(max_length)) {
    return std::nullopt;
  }
  const auto packed = read_span(package, package_length, span);
  if (!packed) return std::nullopt;
  return unpack_container(*packed, max_length);
}

std::optional<Bytes> read_plugin_block(PackageSource& package, const PackageContents& contents,
                                       const PackageLimits& limits) {
  const PayloadSpan& span = contents.plugin_block;
  // A zero-length span inside the package is an empty block rather than a failure. A zero-length
  // span outside it falls through and is refused.
  if (span.length == 0 && span.within(contents.length)) return Bytes{};
  return read_payload_container(package, contents.length, span, limits.plugin_block_bytes);
}

PackageContents read_package(PackageSource& package, const PackageLimits& limits) {
  PackageContents contents;
  const std::uint64_t size = package.size();
  contents.length = size;
  // The marker is looked for only when the file can hold it. Example: a 1000-byte file ending in
  // the marker has L = 988, and its trailer is bytes 979 to 987.
  if (size >= kPackageMarker.size()) {
    std::array<std::uint8_t, kPackageMarker.size()> tail{};
    if (!package.read_at(size - tail.size(), tail)) {
      contents.failure = PackageFailure::unreadable;
      return contents;
    }
    contents.marked = tail == kPackageMarker;
    if (contents.marked) contents.length -= kPackageMarker.size();
  }
  if (contents.length < kPackageTrailerSize) {
    contents.failure = PackageFailure::too_short;
    return contents;
  }

  std::array<std::uint8_t, kPackageTrailerSize> trailer{};
  if (!package.read_at(contents.length - trailer.size(), trailer)) {
    contents.failure = PackageFailure::unreadable;
    return contents;
  }
  const std::uint8_t key = trailer[0];
  const std::uint32_t length = get_u32(trailer, 1);
  const std::uint32_t position = get_u32(trailer, 5);
  // The block's offset is P XOR N. Example: N = 0x100 and P = 0x1100 put the block at 0x1000,
  // 0x100 bytes long.
  const PayloadSpan block_span{position ^ length, length};
  if (!block_span.within(contents.length)) {
    contents.failure = PackageFailure::block_outside;
    return contents;
  }
  if (length > packed_bound(limits.config_bytes)) {
    contents.failure = PackageFailure::block_too_large;
    return contents;
  }
  auto packed = read_span(package, contents.length, block_span);
  if (!packed) {
    contents.failure = PackageFailure::unreadable;
    return contents;
  }
  // Every byte is unmasked with K before unpacking.
  for (std::uint8_t& byte : *packed) byte ^= key;
  const auto block = unpack_container(*packed, limits.config_bytes);
  if (!block) {
    contents.failure = PackageFailure::not_a_container;
    return contents;
  }

  const std::vector<ByteView> pieces = split_pieces(*block, kPackagePieces);
  if (pieces.size() < kPackagePieces) {
    contents.failure = PackageFailure::too_few_pieces;
    return contents;
  }
  // Piece 1 is copied into `list`, and the fields are views into it. config_of and the assignment
  // to data_file_name copy them before `list` goes away.
  const std::string list = to_string(pieces[1]);
  const std::vector<GbkView> fields = split_fields(list, kPackageFields);
  if (fields.size() < kPackageFields) {
    contents.failure = PackageFailure::too_few_fields;
    return contents;
  }
  contents.config = config_of(pieces, fields);
  contents.built_in_patch = span_of(fields, kFieldPatchOffset, kFieldPatchLength);
  contents.plugin_block = span_of(fields, kFieldPluginOffset, kFieldPluginLength);
  contents.data_file = span_of(fields, kFieldDataOffset, kFieldDataLength);
  contents.data_file_name = fields[kFieldDataName];
  return contents;
}

std::optional<PackageConfig> parse_package(const fs::path& package_file,
                                           const fs::path& game_folder, const PackageStatus& status,
                                           const PackageLimits& limits) {
  PackageFile package(package_file);
  if (!package.is_open()) return std::nullopt;
  PackageContents contents = read_package(package, limits);
  // When nothing in the package is usable, the function returns here, before any file is touched.
  if (!contents.ok()) return std::nullopt;

  // Each payload finds the names in the game folder afresh: the patch may have created "Data".
  if (status) status(kBuiltInPatchStatus);
  install_built_in_patch(package, contents, game_folder);
  install_data_file(package, contents, game_folder, limits);
  install_plugins(package, contents, game_folder, limits);
  // The configuration is returned even when an install failed, since installs report nothing.
  return std::move(contents.config);
}

}  // namespace postern
