/*
 * Three helpers: an environment lookup that treats an empty value as unset, a home folder that
 * falls back from $HOME to the account entry and then to "/", and a whole-file read into a string.
 */
#include "platform/linux/posix_support.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace postern::posix {

namespace fs = std::filesystem;

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

fs::path home_folder() {
  // A relative $HOME is ignored, so callers always get an absolute path.
  if (auto home = environment("HOME"); home && fs::path(*home).is_absolute()) return *home;
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 with `found` still null when the user has no entry, so both are
  // checked, and a relative pw_dir falls through to "/".
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "/";
}

std::optional<std::string> read_text_file(const fs::path& file) {
  // Binary mode leaves every byte as it is; nullopt means only that the file could not be opened.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace postern::posix
