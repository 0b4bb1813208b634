/*
 * Implements the shared Win32 helpers: a scope that enters COM for a thread and leaves only if it
 * entered, UTF-8 and UTF-16 conversion by a size query followed by a fill, and case-blind file
 * name comparison. Lengths pass to the calls as int through to_int.
 */
#include "platform/windows/win32_support.h"

#include <objbase.h>

#include <algorithm>
#include <climits>

namespace postern::win32 {
namespace {

// Clamps to INT_MAX so a size_t length never wraps to a negative int.
int to_int(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

ComScope::ComScope() {
  // S_FALSE: already initialised here in this apartment, and still to be balanced.
  // RPC_E_CHANGED_MODE: the thread is in the other apartment, which serves as well.
  initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ComScope::~ComScope() {
  // Balanced only after S_OK or S_FALSE; RPC_E_CHANGED_MODE leaves the thread's COM untouched.
  if (initialised_) CoUninitialize();
}

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
  // Empty input is valid and gives an empty string, since a zero length would make
  // MultiByteToWideChar fail.
  if (text.empty()) return std::wstring();
  if (text.size() > INT_MAX) return std::nullopt;
  const int size = to_int(text.size());
  // Called without a buffer, it returns the UTF-16 units needed; MB_ERR_INVALID_CHARS makes it
  // return 0 on invalid UTF-8.
  const int needed =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), needed) !=
      needed) {
    return std::nullopt;
  }
  return wide;
}

std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = to_int(text.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
  return out;
}

bool same_file_name(std::wstring_view a, std::wstring_view b) {
  // TRUE ignores case, so ".LNK" and ".lnk" compare as CSTR_EQUAL.
  return CompareStringOrdinal(a.data(), to_int(a.size()), b.data(), to_int(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace postern::win32
