// Install roots: the mount table and the free space under a root.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <sstream>

#include "platform/linux/linux_platform.h"
#include "platform/linux/posix_support.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// True when `path` is `folder` itself or lies beneath it: "/tmp" matches "/tmp" and "/tmp/x" but
// not "/tmpfs", because the next character must be '/'.
bool starts_with_folder(const std::string& path, std::string_view folder) {
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

// Mount table fields write some characters as a backslash and three octal digits: "\040" gives
// 0*64 + 4*8 + 0 = 32, a space.
std::string decode_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    // `i + 3 < size` makes sure all three digits exist; a backslash without them is copied as it
    // is.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits can reach 0777 = 511, so "\400" and above are too large for a byte and
      // stay literal.
      if (value <= 0xFF) {
        out += static_cast<char>(static_cast<unsigned char>(value));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Only the first three fields of each line are read. A point is kept when it is a local disk (a
// /dev/ source or zfs, not a read-only image type) or an overlay mounted on "/", and when it is
// not inside a system tree. Each point appears at most once, at the place of its last mount.
std::vector<fs::path> parse_install_roots(std::string_view mounts,
                                          const FolderCheck& writable_folder) {
  static constexpr std::array<std::string_view, 9> kSystemTrees = {
      "/boot", "/efi", "/proc", "/sys", "/dev", "/run", "/snap", "/tmp", "/var/tmp"};
  static constexpr std::array<std::string_view, 4> kReadOnlyMedia = {"squashfs", "iso9660", "udf",
                                                                     "erofs"};
  std::vector<fs::path> roots;
  std::istringstream lines{std::string(mounts)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string source, point, type;
    // Lines with fewer than three fields are skipped.
    if (!(fields >> source >> point >> type)) continue;
    source = decode_mount_field(source);
    point = decode_mount_field(point);
    if (point.empty() || point.front() != '/') continue;

    const bool block_device = source.rfind("/dev/", 0) == 0;
    const bool local_disk =
        (block_device || type == "zfs") &&
        std::find(kReadOnlyMedia.begin(), kReadOnlyMedia.end(), type) == kReadOnlyMedia.end();
    // A container's own root is an overlay, and it is where its user keeps data.
    const bool container_root = type == "overlay" && point == "/";
    if (!local_disk && !container_root) continue;
    if (std::any_of(kSystemTrees.begin(), kSystemTrees.end(),
                    [&](std::string_view tree) { return starts_with_folder(point, tree); })) {
      continue;
    }
    // A later mount on the same point hides the earlier one.
    roots.erase(std::remove(roots.begin(), roots.end(), fs::path(point)), roots.end());
    // The earlier entry is already gone, so a later mount that fails the check drops the point
    // completely.
    if (writable_folder(point)) roots.emplace_back(point);
  }
  return roots;
}

// An unreadable mount table gives no roots. A point counts only if it is a directory that this
// process may write to.
std::vector<fs::path> LinuxPlatform::install_roots() {
  auto mounts = posix::read_text_file("/proc/self/mounts");
  if (!mounts) return {};
  return parse_install_roots(*mounts, [](const fs::path& point) {
    std::error_code error;
    return fs::is_directory(point, error) && ::access(point.c_str(), W_OK) == 0;
  });
}

// f_bavail counts the blocks open to unprivileged users: 1000 blocks of 4096 bytes give 4096000
// bytes, which is 4000 KiB. The result is capped at the int64 maximum.
std::optional<std::int64_t> LinuxPlatform::free_space_kib(const fs::path& root) {
  struct statvfs info {};
  if (::statvfs(root.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  const std::uint64_t kib = bytes / 1024;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(kib, kMax));
}

fs::path LinuxPlatform::system_root() {
  return posix::home_folder();
}

}  // namespace postern
