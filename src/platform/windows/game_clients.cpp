// Game clients: found in the process snapshot by name and parent, and the windows counted by
// title.
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/text_codecs.h"
#include "platform/windows/win32_support.h"
#include "platform/windows/windows_platform.h"

namespace postern {
namespace {

// The longest title a window holds.
constexpr int kLongestTitle = 32768;

std::optional<ULONGLONG> creation_time(HANDLE process) {
  FILETIME created{}, ended{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return std::nullopt;
  return ULARGE_INTEGER{{created.dwLowDateTime, created.dwHighDateTime}}.QuadPart;
}

std::optional<ULONGLONG> creation_time_of(DWORD id) {
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return std::nullopt;
  return creation_time(process.get());
}

// Whether a process of the snapshot still runs and came after its parent. A process that may not
// be opened is taken at its word.
bool is_living_child(DWORD id, std::optional<ULONGLONG> parent_created) {
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
  if (!process) return true;
  if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return false;
  const auto created = creation_time(process.get());
  return !parent_created || !created || *created >= *parent_created;
}

struct TitleCount {
  GbkString title;
  std::vector<wchar_t> buffer;
  int found = 0;
};

BOOL CALLBACK count_title(HWND window, LPARAM parameter) {
  auto& counting = *reinterpret_cast<TitleCount*>(parameter);
  // GetWindowTextW would send a window of this process WM_GETTEXT and wait for its thread.
  const int length = InternalGetWindowText(window, counting.buffer.data(), kLongestTitle);
  const std::u16string units(counting.buffer.data(), counting.buffer.data() + std::max(length, 0));
  if (units_to_gbk(units) == counting.title) ++counting.found;
  return TRUE;
}

}  // namespace

std::int64_t WindowsPlatform::find_child_process(std::int64_t parent_id, GbkView name) {
  win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot.get(), &entry)) {
    return GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
  }
  // A parent id outlives its process and may be given to a new one: the launcher's id may have
  // been an earlier launcher's, whose client still runs.
  std::optional<ULONGLONG> parent_created;
  if (parent_id > 0 && parent_id <= MAXDWORD) {
    parent_created = creation_time_of(static_cast<DWORD>(parent_id));
  }
  do {
    if (static_cast<std::int64_t>(entry.th32ParentProcessID) != parent_id) continue;
    const std::wstring_view file(entry.szExeFile);
    const GbkString gbk = units_to_gbk(std::u16string(file.begin(), file.end()));
    if (gbk.empty() || !ascii_equal_ignoring_case(gbk, name)) continue;
    if (is_living_child(entry.th32ProcessID, parent_created)) return entry.th32ProcessID;
  } while (Process32NextW(snapshot.get(), &entry));
  return 0;
}

int WindowsPlatform::count_windows_titled(GbkView title) {
  TitleCount count{GbkString(title), std::vector<wchar_t>(kLongestTitle), 0};
  EnumWindows(count_title, reinterpret_cast<LPARAM>(&count));
  return count.found;
}

}  // namespace postern
