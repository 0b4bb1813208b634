#include "platform/linux/linux_platform.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/linux/posix_support.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using posix::environment;
using posix::home_folder;

constexpr char kWebViewStamp[] = "webview.stamp";
constexpr char kWebViewRuntime[] = "webkit2gtk-4.1\n";

}  // namespace

bool is_private_folder(const fs::path& folder, uid_t owner) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == owner && (info.st_mode & 077) == 0;
}

bool make_private_folder(const fs::path& folder, uid_t owner) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return is_private_folder(folder, owner);
}

fs::path LinuxPlatform::executable_path() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path{} : path;
}

fs::path LinuxPlatform::private_temp_folder() {
  const uid_t uid = ::getuid();
  if (auto runtime = environment("XDG_RUNTIME_DIR");
      runtime && fs::path(*runtime).is_absolute() && is_private_folder(*runtime, uid)) {
    // A folder of our own inside it, so that del.dat and the instance files meet no other
    // program's files.
    const fs::path folder = fs::path(*runtime) / "postern";
    if (make_private_folder(folder, uid)) return folder;
  }
  const std::string own_name = "postern-" + std::to_string(uid);
  std::vector<fs::path> shared_temps;
  if (auto tmpdir = environment("TMPDIR"); tmpdir && fs::path(*tmpdir).is_absolute()) {
    shared_temps.emplace_back(*tmpdir);
  }
  shared_temps.emplace_back("/tmp");
  for (const auto& temp : shared_temps) {
    // A folder of this name that someone else made, or made open, is refused, never adopted.
    const fs::path folder = temp / own_name;
    if (make_private_folder(folder, uid)) return folder;
  }
  const fs::path cache = home_folder() / ".cache";
  std::error_code ignored;
  fs::create_directories(cache, ignored);
  const fs::path folder = cache / "postern";
  make_private_folder(folder, uid);
  // When even this fails, writes into it fail and their callers treat that as they would
  // any failed write.
  return folder;
}

// Wine keeps no per-program compatibility flag that the launcher could set.
void LinuxPlatform::set_compatibility_flag(const fs::path&) {}

bool LinuxPlatform::open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  return opened;
}

std::int64_t LinuxPlatform::process_id() {
  return static_cast<std::int64_t>(::getpid());
}

std::uint64_t LinuxPlatform::uptime_ms() {
  // CLOCK_BOOTTIME counts from system start, through suspends, like the uptime it stands for.
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

std::uint16_t LinuxPlatform::os_version() {
  utsname names{};
  if (::uname(&names) != 0) return 0;
  unsigned long parts[2] = {0, 0};
  const char* at = names.release;
  for (auto& part : parts) {
    char* end = nullptr;
    part = std::strtoul(at, &end, 10);
    if (end == at) break;
    at = (*end == '.') ? end + 1 : end;
  }
  const auto major = static_cast<std::uint16_t>(std::min(parts[0], 255UL));
  const auto minor = static_cast<std::uint16_t>(std::min(parts[1], 255UL));
  return static_cast<std::uint16_t>(major << 8 | minor);
}

Platform::WebViewRuntime LinuxPlatform::webview_runtime() {
  return {kWebViewStamp, "", to_bytes(kWebViewRuntime)};
}

}  // namespace postern
