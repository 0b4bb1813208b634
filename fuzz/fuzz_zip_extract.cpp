// Archives built in memory from the input and extracted with small limits: entry names made of
// "..", ".", absolute paths, backslashes, drive prefixes, GBK bytes and names that collide with
// the extractor's own part files; contents that inflate far past the limits; and declared sizes
// patched into the headers afterwards (a lying archive). Nothing may be written outside the
// target folder, no part file may be left behind, no file may pass the limits, and an archive of
// distinct plain names within the limits must come out whole and unchanged.
#include <fuzzer/FuzzedDataProvider.h>
#include <zip.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "update/zip_extract.h"

namespace {

namespace fs = std::filesystem;
using postern::ZipLimits;
using postern::ZipNames;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr ZipLimits kLimits{.max_entry_bytes = 64 << 10,
                            .max_total_bytes = 256 << 10,
                            .max_entries = 32,
                            .keep_free_bytes = 0};

// Names of one component that the extractor must write as they are.
constexpr std::array<std::string_view, 6> kPlainNames = {
    "a", "B", "b", "a.unzip-part", "a.unzip-part.unzip-part", "\xE6\x9C\x8D.txt"};
constexpr std::array<std::string_view, 16> kPieces = {
    "..", ".", "/", "\\", "C:", "c:\\", "//server/share/", "a", "Data", "data",
    "a.unzip-part", "\xB7\x5C", "\xC4\xE3", "../", "..\\", "x/"};

struct Entry {
  std::string name;
  std::string content;
  bool folder = false;
  bool deflate = true;
};

std::string piece_name(FuzzedDataProvider& input) {
  std::string name;
  for (int i = input.ConsumeIntegralInRange(1, 6); i > 0; --i) {
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
      name += input.ConsumeRandomLengthString(8);
    } else {
      name += input.PickValueInArray(kPieces);
    }
  }
  return name;
}

std::string content(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) return input.ConsumeRandomLengthString(64);
  // Around each limit, or far past them: deflated, a megabyte of one byte is a kilobyte.
  static constexpr std::array<std::size_t, 5> kSizes = {0, 64 << 10, 256 << 10, 1 << 20, 100};
  const std::size_t base = input.PickValueInArray(kSizes);
  const auto delta = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  const std::size_t size = base + delta >= 2 ? base + delta - 2 : 0;
  return std::string(size, static_cast<char>(input.ConsumeIntegral<std::uint8_t>()));
}

// The archive's bytes, or empty when libzip would not write it.
std::string build_archive(const std::deque<Entry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return {};
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    return {};
  }
  for (const Entry& entry : entries) {
    zip_int64_t index = -1;
    if (entry.folder) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      if (source == nullptr) continue;
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
      if (index < 0) {
        zip_source_free(source);
        continue;
      }
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                               entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
    }
  }
  std::string bytes;
  if (zip_close(archive) != 0) {
    zip_discard(archive);
  } else if (zip_source_open(buffer) == 0) {
    char block[1 << 16];
    for (zip_int64_t read; (read = zip_source_read(buffer, block, sizeof block)) > 0;) {
      bytes.append(block, static_cast<std::size_t>(read));
    }
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return bytes;
}

// Writes `size` as the uncompressed size of the `which`-th local or central header.
void patch_size(std::string& bytes, bool central, std::size_t which, std::uint32_t size) {
  const std::string_view signature = central ? std::string_view("PK\1\2", 4) : "PK\3\4";
  const std::size_t field = central ? 24 : 22;
  std::size_t at = bytes.find(signature);
  for (; at != std::string::npos && which > 0; --which) at = bytes.find(signature, at + 1);
  if (at == std::string::npos || at + field + 4 > bytes.size()) return;
  for (std::size_t i = 0; i < 4; ++i) bytes[at + field + i] = static_cast<char>(size >> (8 * i));
}

const fs::path& scratch() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "postern-fuzz-zip-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
  }();
  return path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const ZipNames names = input.ConsumeBool() ? ZipNames::kExact : ZipNames::kMatchExistingCase;
  const bool target_exists = input.ConsumeBool();

  std::deque<Entry> entries;
  std::map<std::string, std::string> expected;  // plain names only
  bool plain = true;
  for (int i = input.ConsumeIntegralInRange(0, 12); i > 0 && input.remaining_bytes() > 0; --i) {
    Entry entry;
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 0:
        entry.name = input.PickValueInArray(kPlainNames);
        break;
      case 1:
        entry.name = input.ConsumeRandomLengthString(32);
        plain = false;
        break;
      default:
        entry.name = piece_name(input);
        plain = false;
        break;
    }
    entry.folder = !entry.name.empty() && entry.name.back() == '/' && input.ConsumeBool();
    entry.deflate = input.ConsumeBool();
    if (!entry.folder) entry.content = content(input);
    if (entry.name.empty() || entry.name.find('\0') != std::string::npos) continue;
    if (expected.contains(entry.name)) continue;  // libzip refuses a second entry of a name
    expected[entry.name] = entry.content;
    entries.push_back(std::move(entry));
  }
  std::string archive = build_archive(entries);
  if (archive.empty()) return 0;
  for (int i = input.ConsumeIntegralInRange(0, 3); i > 0; --i) {
    plain = false;
    const bool central = input.ConsumeBool();
    const auto which = input.ConsumeIntegralInRange<std::size_t>(0, 12);
    static constexpr std::array<std::uint32_t, 6> kClaims = {0, 1, 64 << 10, (64 << 10) + 1,
                                                             256 << 10, 0xFFFFFFFF};
    const std::uint32_t claim =
        input.ConsumeBool() ? input.PickValueInArray(kClaims) : input.ConsumeIntegral<std::uint32_t>();
    patch_size(archive, central, which, claim);
    if (input.ConsumeBool()) patch_size(archive, !central, which, claim);
  }

  const fs::path box = scratch() / "box";
  const fs::path target = box / "target";
  const fs::path archive_path = scratch() / "archive.zip";
  std::error_code error;
  fs::remove_all(box, error);
  fs::create_directories(box, error);
  if (target_exists) fs::create_directory(target, error);
  { std::ofstream(box / "sentinel", std::ios::binary) << "sentinel"; }
  { std::ofstream(archive_path, std::ios::binary) << archive; }

  const bool ok = postern::extract_zip(archive_path, target, names, kLimits);

  // Nothing beside the target folder, and the folder holds only finished files within limits.
  for (const auto& item : fs::directory_iterator(box)) {
    const std::string name = item.path().filename().string();
    check(name == "sentinel" || name == "target");
  }
  check(read_file(box / "sentinel") == "sentinel");
  bool may_end_as_part = false;
  for (const Entry& entry : entries) may_end_as_part |= entry.name.find("unzip-part") != std::string::npos;
  std::uintmax_t total = 0;
  std::map<std::string, std::string> found;
  if (fs::exists(target)) {
    for (const auto& item : fs::recursive_directory_iterator(target)) {
      check(!item.is_symlink());
      if (!item.is_regular_file()) continue;
      const std::string name = fs::relative(item.path(), target).string();
      check(!name.ends_with(".unzip-part") || may_end_as_part);
      check(item.file_size() <= kLimits.max_entry_bytes);
      total += item.file_size();
      found[name] = read_file(item.path());
    }
  }
  check(total <= kLimits.max_total_bytes);

  // Distinct plain names within the limits, nothing patched: every entry comes out as it went in.
  std::uint64_t declared = 0;
  bool within = true;
  for (const Entry& entry : entries) {
    declared += entry.content.size();
    within = within && entry.content.size() <= kLimits.max_entry_bytes;
  }
  within = within && declared <= kLimits.max_total_bytes;
  if (plain && within && names == ZipNames::kExact) {
    check(ok);
    check(found == expected);
  }
  return 0;
}
