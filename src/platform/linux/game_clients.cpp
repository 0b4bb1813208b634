// Game clients: started as the launcher's own children (Windows programs through Wine) and found
// again in /proc by name and parent.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/ascii.h"
#include "base/text_codecs.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/posix_support.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// The names Wine's loader runs under before it takes the Windows program's name; the program it
// loads is its first argument then.
constexpr std::array<std::string_view, 6> kWineLoaders = {
    "wine", "wine64", "wine-preloader", "wine64-preloader", "wine-stable", "wine64-stable"};

// The .NET and HTML engines would each ask to be installed on a prefix's first use.
constexpr char kWineDllOverrides[] = "mscoree,mshtml=d";

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string_view after_last(std::string_view text, char separator) {
  const auto at = text.rfind(separator);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

// The arguments of /proc/PID/cmdline. Wine overwrites its argument area with the Windows
// program's and pads it with NULs, so empty pieces at the end are dropped.
std::vector<std::string_view> split_arguments(std::string_view cmdline) {
  std::vector<std::string_view> arguments;
  while (!cmdline.empty()) {
    const auto end = std::min(cmdline.find('\0'), cmdline.size());
    arguments.push_back(cmdline.substr(0, end));
    cmdline.remove_prefix(std::min(end + 1, cmdline.size()));
  }
  while (!arguments.empty() && arguments.back().empty()) arguments.pop_back();
  return arguments;
}

bool is_wine_loader(std::string_view argument0) {
  const auto name = after_last(argument0, '/');
  return std::find(kWineLoaders.begin(), kWineLoaders.end(), name) != kWineLoaders.end();
}

// Names on Linux are UTF-8 bytes; the names looked for are GBK.
bool name_equals(std::string_view file_name, GbkView name) {
  if (file_name.empty()) return false;
  const bool ascii = std::all_of(file_name.begin(), file_name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii_equal_ignoring_case(ascii ? GbkString(file_name) : utf8_to_gbk(file_name), name);
}

// A program path as a process's arguments show it: a Linux path, or the Windows path Wine writes.
bool program_name_equals(std::string_view program, GbkView name) {
  const auto linux_name = after_last(program, '/');
  return name_equals(linux_name, name) || name_equals(after_last(linux_name, '\\'), name);
}

bool process_goes_by(const fs::path& folder, const ProcessStat& stat, GbkView name) {
  if (name_equals(stat.name, name)) return true;
  const auto cmdline = posix::read_text_file(folder / "cmdline");
  if (!cmdline) return false;
  const auto arguments = split_arguments(*cmdline);
  if (arguments.empty()) return false;
  if (program_name_equals(arguments[0], name)) return true;
  return arguments.size() > 1 && is_wine_loader(arguments[0]) &&
         program_name_equals(arguments[1], name);
}

std::optional<ProcessStat> read_process_stat(const fs::path& folder) {
  const auto text = posix::read_text_file(folder / "stat");
  if (!text) return std::nullopt;  // ended while the list was read
  return parse_process_stat(*text);
}

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view stat) {
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcessStat result;
  result.name = std::string(stat.substr(open + 1, close - open - 1));
  // Fields 3 onwards, blank-separated: the state is the first, the parent the second and the
  // start time the twentieth.
  std::vector<std::string_view> fields;
  std::string_view rest = stat.substr(close + 1);
  while (!rest.empty() && fields.size() < 20) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
    const auto end = std::min(rest.find_first_of(" \n"), rest.size());
    if (end == 0) break;
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  result.state = fields[0][0];
  if (!parse_number(fields[1], result.parent) || !parse_number(fields[19], result.start_time)) {
    return std::nullopt;
  }
  return result;
}

std::int64_t find_child_process_in(const fs::path& proc, std::int64_t parent_id, GbkView name,
                                   const std::vector<WineClient>& wine_clients) {
  DIR* listing = ::opendir(proc.c_str());
  if (listing == nullptr) return -1;
  // The folders come in ascending id order: the first match is the oldest id still alive.
  std::int64_t found = 0;
  while (const dirent* entry = ::readdir(listing)) {
    std::int64_t id = 0;
    if (!parse_number(std::string_view(entry->d_name), id)) continue;
    const fs::path folder = proc / entry->d_name;
    const auto stat = read_process_stat(folder);
    // Dead ('X') or waiting to be collected ('Z'): the program has ended.
    if (!stat || stat->parent != parent_id || stat->state == 'Z' || stat->state == 'X') continue;
    const bool known_wine_client =
        std::any_of(wine_clients.begin(), wine_clients.end(), [&](const WineClient& client) {
          return client.id == id && client.start_time == stat->start_time &&
                 ascii_equal_ignoring_case(client.name, name);
        });
    if (known_wine_client || process_goes_by(folder, *stat, name)) {
      found = id;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

std::optional<fs::path> find_in_path(std::string_view path_value, std::string_view program) {
  if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    const auto end = std::min(path_value.find(':'), path_value.size());
    const fs::path folder(path_value.substr(0, end));
    if (folder.is_absolute()) {
      const fs::path candidate = folder / program;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (end == path_value.size()) return std::nullopt;
    path_value.remove_prefix(end + 1);
  }
}

bool is_windows_program(const fs::path& program) {
  std::ifstream in(program, std::ios::binary);
  std::array<char, 2> mark{};
  return in.read(mark.data(), mark.size()) && mark[0] == 'M' && mark[1] == 'Z';
}

ProcessStart wine_start(const fs::path& wine, const ProcessStart& start) {
  ProcessStart through_wine;
  through_wine.program = wine;
  std::error_code error;
  const fs::path program = fs::absolute(start.program, error);
  // The working folder changes before wine runs: a relative path would be read from there.
  through_wine.arguments.push_back(error ? start.program.string() : program.string());
  through_wine.arguments.insert(through_wine.arguments.end(), start.arguments.begin(),
                                start.arguments.end());
  through_wine.working_folder = start.working_folder;
  through_wine.environment = {{"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", kWineDllOverrides}};
  through_wine.environment.insert(through_wine.environment.end(), start.environment.begin(),
                                  start.environment.end());
  return through_wine;
}

ClientStart LinuxPlatform::start_client(const ProcessStart& start) {
  ClientStart result;
  if (!is_windows_program(start.program)) {
    result.child = start_child(start);
    result.failure = result.child ? ClientStartFailure::none : ClientStartFailure::not_started;
    return result;
  }
  // Without PATH, the search the C library itself would use.
  std::string path_value;
  if (auto path = posix::environment("PATH")) {
    path_value = *path;
  } else {
    path_value.resize(::confstr(_CS_PATH, nullptr, 0));
    ::confstr(_CS_PATH, path_value.data(), path_value.size());
    path_value.resize(std::strlen(path_value.c_str()));
  }
  const auto wine = find_in_path(path_value, "wine");
  if (!wine) {
    result.failure = ClientStartFailure::wine_missing;
    return result;
  }
  result.child = start_child(wine_start(*wine, start));
  if (!result.child) {
    result.failure = ClientStartFailure::not_started;
    return result;
  }
  result.failure = ClientStartFailure::none;
  // The child is not collected before its handle says so, so its id still names it here.
  const auto stat = read_process_stat("/proc/" + std::to_string(result.child->id()));
  if (stat) {
    std::lock_guard guard(wine_clients_mutex_);
    wine_clients_.push_back(
        {result.child->id(), stat->start_time, gbk_from_path(start.program.filename())});
  }
  return result;
}

std::int64_t LinuxPlatform::find_child_process(std::int64_t parent_id, GbkView name) {
  std::vector<WineClient> wine_clients;
  {
    std::lock_guard guard(wine_clients_mutex_);
    // Clients that have ended are forgotten: their ids may name other processes later.
    std::erase_if(wine_clients_, [](const WineClient& client) {
      const auto stat = read_process_stat("/proc/" + std::to_string(client.id));
      return !stat || stat->start_time != client.start_time || stat->state == 'Z' ||
             stat->state == 'X';
    });
    wine_clients = wine_clients_;
  }
  return find_child_process_in("/proc", parent_id, name, wine_clients);
}

}  // namespace postern
