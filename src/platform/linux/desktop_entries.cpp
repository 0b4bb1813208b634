// The desktop shortcut: a desktop entry in the user's desktop folder.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/linux/linux_platform.h"
#include "platform/linux/posix_support.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// The string escapes of a desktop entry value (\s \n \t \r \\), undone.
std::string unescape_desktop_string(std::string_view value) {
  // Each backslash and the character after it are read as a pair. For example, "a\sb" becomes "a
  // b". A lone backslash at the very end is kept as it is. Any pair other than the five escapes
  // stays as backslash plus character, so the Exec quoting step still sees a sequence like "\$".
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:  // not a string escape: the quoting rule of Exec reads it
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

// This is the inverse of unescape_desktop_string. Every backslash it emits starts one of its four
// escapes, so unescaping the output always gives back the input. Spaces are left plain.
std::string escape_desktop_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A shortcut name becomes a file name in the desktop folder and must stay there.
bool usable_shortcut_name(const std::string& name) {
  // The name is joined to the desktop folder as NAME.desktop. A slash or NUL would leave the
  // folder or break the path, and "." or ".." would point at the folder itself or its parent.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// XDG_CONFIG_HOME counts only when it is absolute. Once user-dirs.dirs mentions XDG_DESKTOP_DIR,
// its answer replaces ~/Desktop even when that answer is nullopt, because the user disabled the
// folder. The folder must already exist and is never created.
std::optional<fs::path> desktop_folder() {
  const fs::path home = posix::home_folder();
  fs::path config_home = home / ".config";
  if (auto config = posix::environment("XDG_CONFIG_HOME");
      config && fs::path(*config).is_absolute()) {
    config_home = *config;
  }
  std::optional<fs::path> folder = home / "Desktop";
  if (auto user_dirs = posix::read_text_file(config_home / "user-dirs.dirs")) {
    if (user_dirs->find("XDG_DESKTOP_DIR=") != std::string::npos) {
      folder = desktop_folder_from_user_dirs(*user_dirs, home);
    }
  }
  std::error_code error;
  if (!folder || !fs::is_directory(*folder, error)) return std::nullopt;
  return folder;
}

// The program that a desktop entry's Exec key (in its [Desktop Entry] group) starts.
std::optional<fs::path> program_of_entry(const std::string& entry) {
  // Only the first Exec key inside the [Desktop Entry] group counts, so Exec lines of other groups
  // are skipped. The trailing CR of CRLF files is dropped, and blanks around "=" are trimmed, so
  // "Exec = /x" still matches while "Exec[de]" does not.
  std::istringstream lines(entry);
  bool in_main_group = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key != "Exec") continue;
    std::string_view value(line);
    value.remove_prefix(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return program_from_exec_value(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> desktop_folder_from_user_dirs(std::string_view user_dirs,
                                                      const fs::path& home) {
  // Every valid XDG_DESKTOP_DIR line overwrites found, so the last one in the text wins. A quoted
  // value whose closing quote is missing is skipped rather than half-read.
  static constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
  std::optional<fs::path> found;
  std::istringstream lines{std::string(user_dirs)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.substr(0, kKey.size()) != kKey) continue;
    rest.remove_prefix(kKey.size());
    // The value is written for a shell: in double quotes, with backslash escapes.
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      bool closed = false;
      for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          value += rest[++i];
        } else if (rest[i] == '"') {
          closed = true;
          break;
        } else {
          value += rest[i];
        }
      }
      if (!closed) continue;
    } else {
      value = std::string(rest);
      while (!value.empty() &&
             (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
        value.pop_back();
      }
    }
    fs::path folder;
    // "$HOME/Desktop" becomes home / "Desktop", since substr(6) drops "$HOME/". A bare "$HOME"
    // joins an empty path, which later compares equal to home and yields nullopt. "$HOMEX" is
    // neither form nor absolute, so its line is skipped.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      folder = home / fs::path(value.substr(std::min<std::size_t>(value.size(), 6)));
    } else if (!value.empty() && value.front() == '/') {
      folder = value;
    } else {
      continue;
    }
    found = folder.lexically_normal();
  }
  // Trailing slashes are stripped from both paths so that "/home/u/" and "/home/u" compare equal.
  // A lone "/" keeps its slash because of the size check.
  if (found) {
    auto text = found->string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    auto home_text = home.lexically_normal().string();
    while (home_text.size() > 1 && home_text.back() == '/') home_text.pop_back();
    if (text == home_text) return std::nullopt;
    return fs::path(text);
  }
  return std::nullopt;
}

// For example, /opt/a"b%1 becomes "/opt/a\"b%%1" inside quotes. escape_desktop_string then doubles
// the added backslash, so the file holds "/opt/a\\"b%%1".
std::string desktop_exec_value(const fs::path& program) {
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return escape_desktop_string(quoted);
}

// This undoes desktop_exec_value in reverse order. String escapes are removed first, then the
// quoting is read, then "%%" collapses to "%". An unquoted value ends at the first blank, so
// "/usr/bin/game %u" gives /usr/bin/game. Other field codes such as %f stay in the path.
std::optional<fs::path> program_from_exec_value(std::string_view value) {
  const std::string command = unescape_desktop_string(value);
  std::string program;
  std::size_t i = 0;
  while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
  if (i == command.size()) return std::nullopt;
  if (command[i] == '"') {
    bool closed = false;
    for (++i; i < command.size(); ++i) {
      if (command[i] == '\\' && i + 1 < command.size()) {
        program += command[++i];
      } else if (command[i] == '"') {
        closed = true;
        // The index moves past the closing quote. Whatever follows the program, its arguments
        // included, is ignored.
        ++i;
        break;
      } else {
        program += command[i];
      }
    }
    if (!closed) return std::nullopt;
  } else {
    while (i < command.size() && command[i] != ' ' && command[i] != '\t') program += command[i++];
  }
  // "%%" is a literal percent sign in either form.
  std::string plain;
  for (std::size_t k = 0; k < program.size(); ++k) {
    plain += program[k];
    if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
  }
  if (plain.empty()) return std::nullopt;
  return fs::path(plain);
}

// Any failing step returns nullopt: a bad name, no desktop folder, an unreadable entry, or a
// missing or malformed Exec value.
std::optional<fs::path> LinuxPlatform::shortcut_target(const std::string& name) {
  if (!usable_shortcut_name(name)) return std::nullopt;
  auto folder = desktop_folder();
  if (!folder) return std::nullopt;
  auto entry = posix::read_text_file(*folder / (name + ".desktop"));
  if (!entry) return std::nullopt;
  return program_of_entry(*entry);
}

bool LinuxPlatform::create_shortcut(const std::string& name, const fs::path& target) {
  if (!usable_shortcut_name(name)) return false;
  auto folder = desktop_folder();
  if (!folder) return false;
  const fs::path file = *folder / (name + ".desktop");
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + escape_desktop_string(name) + "\n";
  entry += "Exec=" + desktop_exec_value(target) + "\n";
  entry += "Path=" + escape_desktop_string(target.parent_path().string()) + "\n";
  entry += "Terminal=false\nCategories=Game;\n";

  // The entry is written to NAME.desktop.part and renamed into place, so the desktop never sees it
  // half-written. The rename also replaces an existing entry of the same name.
  fs::path temporary = file;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << entry;
    out.flush();
    // The stream state after the flush covers both a failed open and a failed write. The partial
    // file is removed.
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return false;
    }
  }
  // Desktops start only entries that are marked executable.
  std::error_code error;
  fs::permissions(temporary, fs::perms(0755), error);
  // The rename is attempted only when chmod succeeded. Either failure leaves no .part file behind.
  if (!error) fs::rename(temporary, file, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

bool LinuxPlatform::remove_shortcut(const std::string& name) {
  if (!usable_shortcut_name(name)) return false;
  auto folder = desktop_folder();
  if (!folder) return false;
  std::error_code error;
  // This returns false both when no such entry existed and when removal failed.
  return fs::remove(*folder / (name + ".desktop"), error);
}

// Exec programs are compared with target by path equality, component by component, without
// resolving links. Only the first match is deleted.
bool LinuxPlatform::remove_shortcut_to(const fs::path& target) {
  auto folder = desktop_folder();
  if (!folder) return false;
  // readdir's order, which is the folder's own, not sorted.
  DIR* listing = ::opendir(folder->c_str());
  if (listing == nullptr) return false;
  std::optional<fs::path> found;
  while (const dirent* item = ::readdir(listing)) {
    const fs::path file = *folder / item->d_name;
    if (file.extension() != ".desktop") continue;
    std::error_code error;
    // Folders and broken links named *.desktop are skipped. A link to a regular file passes, and
    // removing it deletes the link, not the file it points to.
    if (!fs::is_regular_file(file, error)) continue;
    const auto entry = posix::read_text_file(file);
    if (entry && program_of_entry(*entry) == target) {
      found = file;
      break;
    }
  }
  ::closedir(listing);
  std::error_code error;
  // This returns false when no entry matched or when the delete failed.
  return found && fs::remove(*found, error);
}

}  // namespace postern
