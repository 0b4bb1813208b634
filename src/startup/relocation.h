#pragma once
// Where a launcher copy belongs, and moving it there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "startup/launcher_identity.h"

namespace postern {

struct RootSpace {
  std::filesystem::path root;
  std::optional<std::int64_t> free_kib;  // nullopt when it could not be read
};

// Walks the roots from last to first, skipping the system root; a root replaces the choice
// only with strictly more free space than the best so far (which starts at 0), so among equals
// the one listed later wins. Nothing chosen: the system root.
std::filesystem::path choose_install_root(const std::vector<RootSpace>& roots,
                                          const std::filesystem::path& system_root);

// root + install folder name + separator.
std::filesystem::path install_folder(const std::filesystem::path& root,
                                     GbkView install_folder_name);

// Folder paths compared without regard to letter case, as the Windows client and Wine do.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Asks the platform for its roots and their free space, then chooses.
std::filesystem::path choose_install_folder(Platform& platform, GbkView install_folder_name);

// Copies the running launcher into `target_folder` (with Parameter.dat), leaves del.dat naming
// the old copy for the new one to delete, and starts the new copy. True when the new copy runs
// and this process should end; false when a step failed, in which case del.dat is withdrawn and
// this copy goes on where it is.
bool relocate(Platform& platform, const LauncherIdentity& state,
              const std::filesystem::path& target_folder);

}  // namespace postern
