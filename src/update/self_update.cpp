#include "update/self_update.h"

#include <fstream>
#include <sstream>

#include "base/launcher_files.h"
#include "base/text_codecs.h"
#include "net/http_client.h"

namespace postern {

namespace fs = std::filesystem;

namespace {

// A launcher file smaller than this is no launcher (an error page, say).
constexpr std::int64_t kSelfUpdateMinimumBytes = 50'000;
constexpr std::size_t kUpdateUrlMinimumBytes = 11;

}  // namespace

std::optional<UpgradeEntry> self_update_entry(const fs::path& run_folder,
                                              const fs::path& executable, GbkView updateurl,
                                              const RemoteSize& remote_size, std::stop_token stop) {
  std::error_code error;
  if (fs::exists(run_folder / kDemoExe, error)) return std::nullopt;
  if (updateurl.size() < kUpdateUrlMinimumBytes) return std::nullopt;
  const std::string url(updateurl);
  const std::int64_t remote = remote_size ? remote_size(url) : remote_content_length(url, stop);
  if (remote <= kSelfUpdateMinimumBytes) return std::nullopt;
  // A launcher that cannot read its own size cannot tell that it is out of date; replacing it
  // on that ground alone would be a guess.
  const auto own = fs::file_size(executable, error);
  if (error || static_cast<std::uintmax_t>(remote) == own) return std::nullopt;
  UpgradeEntry entry;
  entry.source = UpgradeSource::launcher;
  entry.kind = UpgradeKind::launcher;
  entry.md5 = "111";
  entry.url = url;
  return entry;
}

bool remove_update_backup(const fs::path& executable) {
  fs::path backup = executable;
  backup += ".bak";
  std::error_code error;
  return fs::remove(backup, error);
}

bool handle_delete_marker(const fs::path& marker, const fs::path& executable) {
  std::error_code error;
  if (!fs::exists(marker, error)) return false;
  GbkString named;
  {
    std::ifstream in(marker, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    named = std::move(text).str();
  }
  bool deleted = false;
  if (!named.empty()) {
    const fs::path target = path_from_gbk(named);
    // Only ever a launcher copy, which the launcher names by its full path.
    const bool regular = target.is_absolute() && fs::is_regular_file(target, error);
    const bool ourselves = fs::equivalent(target, executable, error) && !error;
    if (regular && !ourselves) deleted = fs::remove(target, error);
  }
  fs::remove(marker, error);
  return deleted;
}

}  // namespace postern
