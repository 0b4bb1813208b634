// AtomicFileWriter on POSIX file descriptors: the C++ streams cannot flush a file to the disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "base/files.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// A name beside `file` that nothing else uses: the random part keeps two writers of one place
// (two launchers updating one game folder) from sharing a temporary file.
int create_temporary(const fs::path& file, fs::path& temporary) {
  std::random_device seed;
  std::mt19937_64 random(static_cast<std::uint64_t>(seed()) << 32 ^ seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
    temporary = file;
    temporary += suffix;
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  return -1;
}

bool write_all(int descriptor, ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// The rename itself is on the disk only once the folder is: a folder that cannot be opened or
// flushed (some file systems refuse it) does not undo the write.
void sync_folder(const fs::path& folder) {
  const int descriptor =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(fs::path file) : file_(std::move(file)) {
  descriptor_ = create_temporary(file_, temporary_);
}

AtomicFileWriter::~AtomicFileWriter() {
  discard();
}

bool AtomicFileWriter::write(ByteView bytes) {
  if (!ok()) return false;
  if (!write_all(descriptor_, bytes)) failed_ = true;
  return !failed_;
}

bool AtomicFileWriter::commit() {
  if (!ok()) {
    discard();
    return false;
  }
  const bool synced = ::fsync(descriptor_) == 0;
  const bool closed = ::close(descriptor_) == 0;
  descriptor_ = -1;
  std::error_code error;
  if (!synced || !closed) {
    failed_ = true;
    discard();
    return false;
  }
  fs::rename(temporary_, file_, error);
  if (error) {
    failed_ = true;
    discard();
    return false;
  }
  temporary_.clear();
  sync_folder(file_.parent_path());
  return true;
}

void AtomicFileWriter::discard() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    temporary_.clear();
  }
}

bool write_file_durably(const fs::path& file, ByteView contents) {
  AtomicFileWriter writer(file);
  writer.write(contents);
  return writer.commit();
}

std::FILE* open_c_file(const fs::path& file, const char* mode) {
  return std::fopen(file.c_str(), mode);
}

bool replace_file(const fs::path& written, const fs::path& target) {
  const int descriptor = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool synced = ::fsync(descriptor) == 0;
  ::close(descriptor);
  if (!synced) return false;
  std::error_code error;
  fs::rename(written, target, error);
  if (error) return false;
  sync_folder(target.parent_path());
  return true;
}

}  // namespace postern
