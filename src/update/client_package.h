#pragma once
// The client package: a client program that carries, at its end, the configuration block that
// the operator's tools write (the values the loader and the client settings need, and where three
// payloads lie in the package: the built-in patch archive, a data file and the plug-in
// libraries). The launcher reads the configuration for the next launch and installs the payloads
// into the game folder; postern-tool builds and shows packages with the same constants and
// readers.
//
// Layout, all integers 32-bit little-endian, offsets from the start of the package:
//   ... payloads anywhere ...
//   config block   at P XOR N, N bytes: each byte XORed with K, then a compressed container
//   K              1 byte, at L - 9
//   N              at L - 8
//   P              at L - 4
//   [marker]       12 bytes, only when the update run stored the package (kPackageMarker); L is
//                  the length without them
// The unpacked block D: D[0] is piece 0; the 32 bytes D[1..32] separate the pieces; piece 1 is the
// GBK field list, fields separated by "|"; pieces 3 and 4 go to the loader unchanged.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace postern {

// ---- what the launcher and postern-tool agree on ----

// Appended by the update run when it stores a package as Client.exe.
inline constexpr std::array<std::uint8_t, 12> kPackageMarker = {0x55, 0xAA, 0x55, 0xAA, 0x01, 0x00,
                                                                0x00, 0x01, 0x55, 0xAA, 0x55, 0xAA};
// K, N and P.
inline constexpr std::size_t kPackageTrailerSize = 9;
inline constexpr std::size_t kPieceSeparatorSize = 32;
// Between the records of the plug-in block, and between a record's name and its bytes.
inline constexpr std::array<std::uint8_t, 14> kPluginRecordSeparator = {
    0x20, 0x22, 0x7B, 0x20, 0x2D, 0x59, 0x1F, 0x0B, 0x20, 0x7B, 0x23, 0x21, 0x0C, 0xEB};
inline constexpr std::array<std::uint8_t, 10> kPluginNameSeparator = {0x20, 0x2E, 0x52, 0x17, 0x1F,
                                                                      0x79, 0x7B, 0x7C, 0x7D, 0x7E};
inline constexpr char kFieldSeparator = '|';
// A configuration has at least this many pieces and fields; fewer is no configuration.
inline constexpr std::size_t kPackagePieces = 5;
inline constexpr std::size_t kPackageFields = 26;

// The fields by number. The others (0, 1, 6 to 9, 15, 20 to 22) carry nothing the launcher reads.
enum PackageField : std::size_t {
  kFieldPatchOffset = 2,
  kFieldPatchLength = 3,
  kFieldPluginOffset = 4,
  kFieldPluginLength = 5,
  kFieldLoaderText = 10,
  kFieldLoaderNumber = 11,
  kFieldDataOffset = 12,
  kFieldDataLength = 13,
  kFieldDataName = 14,
  kFieldHardware = 16,
  kFieldVSync = 17,
  kFieldScreenMode = 18,
  kFieldBitCount = 19,
  kFieldSettingsFile = 23,
  kFieldClientLibText = 24,
  kFieldClientLimit = 25,
};

// The installed payloads' places in the game folder. Folders are matched without regard to
// letter case ("plugin" is "PlugIn").
inline constexpr std::string_view kBuiltInPatchFile = "bind.zip";
inline constexpr std::string_view kDataFolder = "data";
inline constexpr std::string_view kPluginFolder = "PlugIn";

// The update window's status line while the built-in patch is installed: "正在解压内置补丁..."
// (GBK).
inline constexpr GbkView kBuiltInPatchStatus =
    "\xD5\xFD\xD4\xDA\xBD\xE2\xD1\xB9\xC4\xDA\xD6\xC3\xB2\xB9\xB6\xA1...";

// How much a package may make the launcher hold and write. A package comes from the network; a
// few kilobytes of deflated zeros declare gigabytes. An unpacked block over its cap is not read,
// and its payload is not installed.
struct PackageLimits {
  // The configuration: fields and the loader's two pieces, a few kilobytes in practice.
  std::uint32_t config_bytes = 4u << 20;
  // The data file and the plug-in block are unpacked in memory; tens of megabytes in practice.
  std::uint32_t data_file_bytes = 256u << 20;
  std::uint32_t plugin_block_bytes = 128u << 20;
  // A game has a handful of plug-ins; a block of more records is refused as a whole, so that a
  // package cannot make millions of files.
  std::size_t plugin_records = 4096;
};

// ---- the configuration ----

// What the launch of a loader-path game reads (fields by number, numbers as decimal texts as the
// package writes them, except the client limit).
struct PackageConfig {
  Bytes piece3;               // handed unchanged to the loader through Client.lib
  Bytes piece4;               // likewise
  GbkString loader_text;      // field 10: the loader parameters' text
  GbkString loader_number;    // field 11: the loader parameters' number
  GbkString hardware;         // field 16: "Hardware" of the client settings
  GbkString vsync;            // field 17: "VSync"
  GbkString screen_mode;      // field 18: a "ScreenMode" the launch replaces with its own
  GbkString bit_count;        // field 19: "BitCount"
  GbkString settings_file;    // field 23: the client settings file's name
  GbkString client_lib_text;  // field 24: handed to the loader through Client.lib
  int client_limit = 0;       // field 25: running clients allowed; 0 means no limit

  bool operator==(const PackageConfig&) const = default;
};

// Where a payload lies, as the fields give it (decimal texts read as integers; a text that is not
// a number reads 0, a negative one stays negative).
struct PayloadSpan {
  long long offset = 0;
  long long length = 0;

  // Whether the whole span lies in a package of `size` bytes (without the marker).
  bool within(std::uint64_t size) const;
};

// Why a package gave no configuration.
enum class PackageFailure {
  none,
  unreadable,       // the file cannot be opened or read
  too_short,        // 8 bytes or less without the marker: no trailer
  block_outside,    // the configuration block does not lie in the package
  block_too_large,  // the configuration block, packed or unpacked, is over its cap
  not_a_container,  // the block does not unpack
  too_few_pieces,   // fewer than kPackagePieces pieces
  too_few_fields,   // fewer than kPackageFields fields
};
std::string_view package_failure_text(PackageFailure failure);

// What the trailer and the configuration block say.
struct PackageContents {
  PackageFailure failure = PackageFailure::none;
  std::uint64_t length = 0;  // L: the package without the marker
  bool marked = false;       // the marker was there
  // Only with failure none:
  PackageConfig config;
  PayloadSpan built_in_patch;  // fields 2 and 3: a ZIP archive, stored as it is
  PayloadSpan plugin_block;    // fields 4 and 5: a compressed container of plug-in records
  PayloadSpan data_file;       // fields 12 and 13: a compressed container of the file
  GbkString data_file_name;    // field 14, below the game folder's data folder

  bool ok() const { return failure == PackageFailure::none; }
};

// ---- reading ----

// What a package is read from: its size and bytes at given places, so that a package of
// gigabytes is never held whole.
class PackageSource {
 public:
  PackageSource() = default;
  PackageSource(const PackageSource&) = delete;
  PackageSource& operator=(const PackageSource&) = delete;
  virtual ~PackageSource() = default;

  virtual std::uint64_t size() const = 0;
  // Exactly out.size() bytes from `offset`; false when they cannot all be read.
  virtual bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// A package file on disk, read where it is asked.
class PackageFile : public PackageSource {
 public:
  explicit PackageFile(const std::filesystem::path& file);
  bool is_open() const { return open_; }
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
  bool open_ = false;
};

// A package held in memory (tests, fuzzing).
class PackageBytes : public PackageSource {
 public:
  explicit PackageBytes(ByteView bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  ByteView bytes_;
};

// Reads the trailer and the configuration block. Nothing is written.
PackageContents read_package(PackageSource& package, const PackageLimits& limits = {});

// The first `max_pieces` pieces of an unpacked block (D split at D[1..32]); none when D is shorter
// than 33 bytes.
std::vector<ByteView> split_pieces(ByteView block, std::size_t max_pieces);

// A plug-in record that splits into a name and bytes at the name separator.
struct PluginRecord {
  GbkString name;
  ByteView bytes;  // inside the unpacked block
};
// The records that split into exactly a name and bytes (the others are skipped); nullopt when the
// block holds more than `max_records` records.
std::optional<std::vector<PluginRecord>> split_plugin_block(ByteView block,
                                                            std::size_t max_records);

// The span's bytes, unpacked as a compressed container of at most `max_length` bytes; nullopt
// when the span lies outside the package, cannot be read or does not unpack.
std::optional<Bytes> read_payload_container(PackageSource& package, std::uint64_t package_length,
                                            const PayloadSpan& span, std::uint32_t max_length);

// The plug-in block as the launcher reads it: a span of no bytes is an empty block. Nullopt when
// it lies outside the package or does not unpack within the cap.
std::optional<Bytes> read_plugin_block(PackageSource& package, const PackageContents& contents,
                                       const PackageLimits& limits = {});

// ---- installing ----

// The status line of the update window; called on the thread that runs parse_package.
using PackageStatus = std::function<void(GbkView text)>;

// Reads the package at `package_file` (the game folder's Client.exe, the marker allowed) and, when
// it holds a configuration, installs its payloads into `game_folder`:
//   - the built-in patch as bind.zip, written only when its bytes differ from the bind.zip there,
//     and extracted into the game folder every time (a patch of no bytes is none);
//   - the data file, unpacked, as data/ + field 14;
//   - the plug-ins: every *.dll in PlugIn (any letter case) is deleted, then each record is
//     written as PlugIn/ + its name.
// Every file is written beside its place and renamed in once it is on the disk. A payload that
// lies outside the package or does not unpack is not installed and changes nothing; received
// names that would leave their folder are refused. Failed writes are not reported.
//
// Returns the configuration, or nullopt when the package has none (too short, a damaged trailer or
// block, too few pieces or fields): then nothing is written, and the caller keeps the
// configuration it had. The caller owns the launcher's configuration and replaces it whole, so a
// parse on the update worker never leaves it half written. Blocks for as long as the copying and
// extraction take; runs on the update worker.
std::optional<PackageConfig> parse_package(const std::filesystem::path& package_file,
                                           const std::filesystem::path& game_folder,
                                           const PackageStatus& status = {},
                                           const PackageLimits& limits = {});

}  // namespace postern
