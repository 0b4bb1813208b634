#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <tlhelp32.h>

#include "base/text_codecs.h"
#include "gamelib/process_facts.h"

namespace postern::testing {

std::int64_t own_process_id() {
  return static_cast<std::int64_t>(GetCurrentProcessId());
}

std::int64_t parent_process_id() {
  const DWORD own = GetCurrentProcessId();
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
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const std::wstring_view argument(wide[i]);
    arguments.push_back(units_to_gbk(std::u16string(argument.begin(), argument.end())));
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace postern::testing
