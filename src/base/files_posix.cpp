// flush_to_disk on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include "base/files.h"

namespace postern {

bool flush_to_disk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace postern
