#pragma once
// Which launcher copy this is and where it runs: settled by the start-up, read by every part.
#include <filesystem>
#include <string>

#include "startup/appended_record.h"

namespace postern {

struct LauncherIdentity {
  // The launcher's folder; every relative path of the launcher is relative to it.
  std::filesystem::path run_folder;
  std::filesystem::path own_file_name;
  AppendedRecord record;

  std::filesystem::path executable() const { return run_folder / own_file_name; }
};

// The name under which a launcher copy registers as the single instance: its run path and file
// name with every path separator removed.
std::string single_instance_name(const LauncherIdentity& identity);

}  // namespace postern
