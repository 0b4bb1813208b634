#pragma once
// The launcher's own update: whether the catalogue's update address offers a newer launcher, and
// the clean-ups after a self-update or a relocation (the backup copy, the hand-over file).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/bytes.h"
#include "update/upgrade_entry.h"

namespace postern {

// The size of the file at a URL: remote_content_length's answer (-1, -2 when none).
using RemoteSize = std::function<std::int64_t(const std::string& url)>;

// The launcher update due for `updateurl`, if any: none when "Demo.exe" is in the run folder, when
// the address is 10 bytes or shorter, when the remote size equals the launcher's own size, when it
// is 50,000 bytes or less (which also covers the failures -1 and -2), or when the launcher's own
// size cannot be read. Otherwise a kind-1 entry with digest "111" and that address.
std::optional<UpgradeEntry> self_update_entry(const std::filesystem::path& run_folder,
                                              const std::filesystem::path& executable,
                                              GbkView updateurl, const RemoteSize& remote_size,
                                              std::stop_token stop = {});

// ---- closing clean-ups (quick file work, any thread) ----

// Deletes run_folder/OWN_NAME.bak, left by a self-update. True when one was deleted.
bool remove_update_backup(const std::filesystem::path& executable);

// The hand-over file of a relocation or a self-update: it names the copy to delete. The named
// file is deleted only when it is named by its full path, is a regular file and is not the running
// launcher itself (a damaged or planted del.dat must not take anything else with it); del.dat
// itself is always deleted. True
// when a file was deleted besides del.dat.
bool handle_delete_marker(const std::filesystem::path& marker,
                          const std::filesystem::path& executable);

}  // namespace postern
