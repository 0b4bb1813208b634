/*
 * Builds the single-instance name from the launcher's full executable path by deleting every slash
 * and backslash.
 */
#include "startup/launcher_identity.h"

#include <algorithm>

namespace postern {

std::string single_instance_name(const LauncherIdentity& identity) {
  std::string name = identity.executable().string();
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; }),
             name.end());
  return name;
}

}  // namespace postern
