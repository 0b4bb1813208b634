// The file calls of AtomicFileWriter on POSIX file descriptors: the C++ streams cannot flush a
// file to the disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "base/files.h"
#include "base/files_system.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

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

namespace detail {

// The random part keeps two writers of one place (two launchers updating one game folder) from
// sharing a temporary file.
int create_temporary_beside(const fs::path& file, fs::path& temporary) {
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

bool flush_and_close(int descriptor) {
  const bool synced = ::fsync(descriptor) == 0;
  const bool closed = ::close(descriptor) == 0;
  return synced && closed;
}

void close_descriptor(int descriptor) {
  ::close(descriptor);
}

bool flush_file(const fs::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool synced = ::fsync(descriptor) == 0;
  ::close(descriptor);
  return synced;
}

bool rename_durably(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return false;
  sync_folder(to.parent_path());
  return true;
}

}  // namespace detail

std::FILE* open_c_file(const fs::path& file, const char* mode) {
  return std::fopen(file.c_str(), mode);
}

}  // namespace postern
