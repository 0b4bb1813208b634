/*
 * Answers the process questions on Windows: the parent comes from a process snapshot and liveness
 * from whether the process still opens. Arguments are re-split from the wide command line and
 * given in GBK, and UTF-16 paths and variables are returned in UTF-8.
 */
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <tlhelp32.h>

#include <filesystem>

#include "base/text_codecs.h"
#include "gamelib/process_facts.h"

namespace postern::testing {

std::int64_t own_process_id() {
  return static_cast<std::int64_t>(GetCurrentProcessId());
}

std::int64_t parent_process_id() {
  const DWORD own = GetCurrentProcessId();
  // Looks for its own entry in a snapshot of all processes; the result is -1 when the snapshot
  // fails or no entry matches.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  std::int64_t parent = -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == own) {
      parent = static_cast<std::int64_t>(entry.th32ParentProcessID);
      break;
    }
  }
  CloseHandle(snapshot);
  return parent;
}

bool process_is_gone(std::int64_t id) {
  // The process object stays while anyone (its parent) holds a handle to it.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return true;
  CloseHandle(process);
  return false;
}

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  // Entry 0, the program name, is skipped; a failed split gives an empty list.
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const std::wstring_view argument(wide[i]);
    arguments.push_back(units_to_gbk(std::u16string(argument.begin(), argument.end())));
  }
  LocalFree(wide);
  return arguments;
}

std::string own_program_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) return {};
    if (size < path.size()) {
      path.resize(size);
      return utf8_from_path(std::filesystem::path(path));
    }
    // A result as long as the buffer means the path was cut off, so the buffer doubles (260, 520,
    // ...) until it fits.
    path.resize(path.size() * 2);
  }
}

std::string environment_value(const std::string& name) {
  const std::wstring wide_name = path_from_utf8(name).native();
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  // The first call gives the size with the terminator and the second the length without it; "abc"
  // gives 4, then 3, which trims the extra unit.
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  return utf8_from_path(std::filesystem::path(value));
}

}  // namespace postern::testing
