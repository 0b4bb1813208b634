#include "platform/windows/windows_platform.h"

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <algorithm>
#include <limits>
#include <string>

#include "base/ascii.h"
#include "platform/windows/win32_support.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

constexpr char kWebViewStamp[] = "webview.stamp";
constexpr char kWebViewRuntime[] = "system\n";

constexpr wchar_t kLayersKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
constexpr wchar_t kCompatibilityLayer[] = L"DisableNXShowUI";

// A DWORD-sized buffer call that reports the size it needs when the buffer is too small.
template <typename Call>
std::wstring grown_text(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(text.size());
    const DWORD got = call(text.data(), size);
    if (got == 0) return {};
    if (got < size) {
      text.resize(got);
      return text;
    }
    // Too small: GetTempPathW says how much it needs, GetModuleFileNameW only fills it up.
    if (text.size() >= 32768 * 2) return {};
    text.resize(std::max<std::size_t>(text.size() * 2, got + 1));
  }
}

bool write_layer(HKEY hive, REGSAM view, const std::wstring& program) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(hive, kLayersKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | view,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // A REG_SZ value's size counts its terminating NUL, so that every reader sees where it ends.
  const auto bytes = static_cast<DWORD>(sizeof kCompatibilityLayer);
  const bool written = RegSetValueExW(key, program.c_str(), 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(kCompatibilityLayer),
                                      bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

}  // namespace

fs::path WindowsPlatform::executable_path() {
  return fs::path(grown_text([](wchar_t* buffer, DWORD size) {
    return GetModuleFileNameW(nullptr, buffer, size);
  }));
}

std::int64_t WindowsPlatform::process_id() {
  return static_cast<std::int64_t>(GetCurrentProcessId());
}

std::vector<fs::path> WindowsPlatform::install_roots() {
  std::vector<fs::path> roots;
  const DWORD drives = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    if ((drives & (DWORD{1} << letter)) == 0) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + letter), L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) == DRIVE_FIXED) roots.emplace_back(root);
  }
  return roots;
}

std::optional<std::int64_t> WindowsPlatform::free_space_kib(const fs::path& root) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  const std::uint64_t kib = available.QuadPart / 1024;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(kib, kMax));
}

fs::path WindowsPlatform::system_root() {
  return fs::path(L"C:\\");
}

fs::path WindowsPlatform::private_temp_folder() {
  std::wstring text =
      grown_text([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); });
  if (text.empty()) return {};
  fs::path folder(text);
  // "C:\Users\me\AppData\Local\Temp\": without the separator at its end it has a file name.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  // When it cannot be made, writes into it fail and their callers treat that as they would
  // any failed write.
  return folder;
}

bool WindowsPlatform::open_with_default_handler(const std::string& url) {
  if (!is_web_address(url)) return false;
  const auto wide = win32::wide_from_utf8(url);
  if (!wide || wide->find(L'\0') != std::wstring::npos) return false;
  // Some handlers the shell hands an address to are COM objects.
  const win32::ComScope com;
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

std::uint64_t WindowsPlatform::uptime_ms() {
  return GetTickCount64();
}

void WindowsPlatform::set_compatibility_flag(const fs::path& program) {
  const std::wstring& name = program.native();
  if (name.empty() || name.find(L'\0') != std::wstring::npos) return;
  // The layers of every program are read from the 64-bit registry on 64-bit Windows; a 32-bit
  // launcher would otherwise write into its redirected view, which nothing reads.
  if (write_layer(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, name)) return;
  // Without an administrator's rights the machine's key stays closed; the user's key holds
  // the same setting for this user.
  write_layer(HKEY_CURRENT_USER, 0, name);
}

std::uint16_t WindowsPlatform::os_version() {
  // GetVersionExW reports the version the program's manifest declares, not the system's.
  using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (found == nullptr ||
      reinterpret_cast<RtlGetVersionCall>(reinterpret_cast<void (*)()>(found))(&info) != 0) {
    return 0;
  }
  const auto major = static_cast<std::uint16_t>(std::min<DWORD>(info.dwMajorVersion, 255));
  const auto minor = static_cast<std::uint16_t>(std::min<DWORD>(info.dwMinorVersion, 255));
  return static_cast<std::uint16_t>(major << 8 | minor);
}

Platform::WebViewRuntime WindowsPlatform::webview_runtime() {
  return {kWebViewStamp, "", to_bytes(kWebViewRuntime)};
}

}  // namespace postern
