// The file of a loaded DLL through its module handle.
#include <windows.h>

#include <string>

#include "standin_support.h"

namespace postern::standin {

std::filesystem::path calls_file_of(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  std::wstring name(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);  // cut short: try again with more room
  }
  std::filesystem::path file(name);
  file += std::wstring(kCallsSuffix.begin(), kCallsSuffix.end());  // plain ASCII
  return file;
}

}  // namespace postern::standin
