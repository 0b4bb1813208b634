#pragma once
// postern-tool's command groups. Each takes the words after its group name and returns the
// process exit code; output goes to stdout, errors to stderr.
#include <string>
#include <vector>

namespace postern::tool {

using Args = std::vector<std::string>;

int record_command(const Args& args);
int serverlist_command(const Args& args);
// files-json and upgrade-line, by `name`.
int update_command(const std::string& name, const Args& args);
int package_command(const Args& args);
int sign_command(const Args& args);

}  // namespace postern::tool
