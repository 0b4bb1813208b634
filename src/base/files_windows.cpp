// The file calls of AtomicFileWriter on the C runtime's descriptors of Windows: _commit flushes a
// file to the disk (FlushFileBuffers) and MoveFileExW with MOVEFILE_WRITE_THROUGH returns only
// once the rename is on the disk, so no folder needs flushing.
#include <windows.h>
// The C runtime's descriptor calls.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <random>
#include <string>

#include "base/files.h"
#include "base/files_system.h"

namespace postern {

namespace fs = std::filesystem;

namespace detail {

// The random part keeps two writers of one place (two launchers updating one game folder) from
// sharing a temporary file.
int create_temporary_beside(const fs::path& file, fs::path& temporary) {
  std::random_device seed;
  std::mt19937_64 random(static_cast<std::uint64_t>(seed()) << 32 ^ seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    wchar_t suffix[24];
    std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%08x.part",
                  static_cast<unsigned>(random()));
    temporary = file;
    temporary += suffix;
    const int descriptor = ::_wopen(temporary.c_str(),
                                    _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                    _S_IREAD | _S_IWRITE);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  return -1;
}

bool write_all(int descriptor, ByteView bytes) {
  while (!bytes.empty()) {
    const auto part = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int written = ::_write(descriptor, bytes.data(), part);
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool flush_and_close(int descriptor) {
  const bool synced = ::_commit(descriptor) == 0;
  const bool closed = ::_close(descriptor) == 0;
  return synced && closed;
}

void close_descriptor(int descriptor) {
  ::_close(descriptor);
}

bool flush_file(const fs::path& file) {
  const int descriptor = ::_wopen(file.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) return false;
  const bool synced = ::_commit(descriptor) == 0;
  ::_close(descriptor);
  return synced;
}

bool rename_durably(const fs::path& from, const fs::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace detail

std::FILE* open_c_file(const fs::path& file, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(file.c_str(), wide_mode.c_str());
}

}  // namespace postern
