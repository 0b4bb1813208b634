/*
 * Writes ZIP archives with libzip and reports problems as gtest failures, not return values.
 * zip_folder walks a folder, turns each relative path into a "/"-joined UTF-8 name, reads each
 * file's bytes, sorts the entries by name and passes them to write_zip. write_zip adds names
 * ending in "/" as directory entries and everything else from in-memory buffers, then closes the
 * archive.
 */
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>

#include "base/text_codecs.h"
#include "support/sandbox.h"

namespace postern::testing {

namespace fs = std::filesystem;

void write_zip(const fs::path& archive, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* zip = zip_open(utf8_from_path(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // ASSERT_NE returns from this void function when it fails, so nothing below runs without an open
  // archive.
  ASSERT_NE(zip, nullptr) << "libzip error " << error << " creating " << utf8_from_path(archive);
  for (const ZipEntry& entry : entries) {
    if (!entry.name.empty() && entry.name.back() == '/') {
      EXPECT_GE(zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_GUESS), 0) << entry.name;
      continue;
    }
    // libzip reads the bytes only at zip_close: `entries` outlives that.
    zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
    // zip_file_add takes ownership of the source only when it succeeds, so a rejected source is
    // freed here.
    if (source == nullptr || zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_GUESS) < 0) {
      zip_source_free(source);
      ADD_FAILURE() << "cannot add " << entry.name << ": " << zip_strerror(zip);
    }
  }
  if (zip_close(zip) != 0) {
    ADD_FAILURE() << "cannot write " << utf8_from_path(archive) << ": " << zip_strerror(zip);
    // A failed zip_close leaves the archive open; zip_discard releases it without writing.
    zip_discard(zip);
  }
}

void zip_folder(const fs::path& folder, const fs::path& archive) {
  std::vector<ZipEntry> entries;
  for (const fs::directory_entry& found : fs::recursive_directory_iterator(folder)) {
    // Names in the archive's form on every system: UTF-8 parts joined by "/".
    std::string name;
    for (const fs::path& part : found.path().lexically_relative(folder)) {
      if (!name.empty()) name += '/';
      name += utf8_from_path(part);
    }
    if (found.is_directory()) {
      entries.push_back({name + '/', {}});
    } else {
      entries.push_back({name, to_string(read_file(found.path()))});
    }
  }
  // Byte-wise order puts a prefix first, so a folder's "a/" entry precedes "a/b.txt".
  std::sort(entries.begin(), entries.end(),
            [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  write_zip(archive, entries);
}

}  // namespace postern::testing
