#pragma once
// Reading whole files, and writing files so that a reader never sees half of one.
#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/bytes.h"

namespace postern {

// The whole of `file`, read in one go; nothing when it cannot be opened or read.
std::optional<Bytes> read_file(const std::filesystem::path& file);

// Writes `contents` to `file` through a temporary file in the same folder, so a reader never
// sees half a file. False when it could not be written.
bool write_file_atomically(const std::filesystem::path& file, ByteView contents);

// A file written piece by piece into a temporary file beside it, which replaces `file` only on
// commit(), once its bytes are on the disk: after a crash or a power cut the place holds the old
// file or the whole new one, never a part. A writer that is not committed removes its temporary
// file. One thread.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path file);
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  // False once the temporary file could not be made or a write failed; the writer then writes
  // nothing more and commit() fails.
  bool ok() const { return descriptor_ >= 0 && !failed_; }
  bool write(ByteView bytes);
  // Flushes the bytes to the disk, renames the temporary file over `file` and flushes the
  // folder's entry. False, with `file` left as it was, when any step failed.
  bool commit();

 private:
  void discard();

  std::filesystem::path file_;
  std::filesystem::path temporary_;
  int descriptor_ = -1;
  bool failed_ = false;
};

// write_file_atomically with the bytes on the disk before the rename (AtomicFileWriter): for
// files an update replaces, which must survive a power cut whole or not at all.
bool write_file_durably(const std::filesystem::path& file, ByteView contents);

// The C library's stream on `file` (fopen's modes), whatever characters its name holds; null when
// it cannot be opened.
std::FILE* open_c_file(const std::filesystem::path& file, const char* mode);

// Puts a finished file (a download) in place of `target` in the same folder: its bytes reach the
// disk first, then it is renamed over `target` and the folder's entry is flushed, so an
// interrupted update leaves the old file or the whole new one. False, with `written` where it
// was and `target` unchanged, when the flush or the rename failed.
bool replace_file(const std::filesystem::path& written, const std::filesystem::path& target);

}  // namespace postern
