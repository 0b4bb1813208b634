// DynamicLibrary on LoadLibraryExW. The handle is never closed (see the header).
#include <windows.h>

#include <algorithm>
#include <string>

#include "gamelib/dynamic_library.h"

namespace postern {
namespace {

// The system's text for an error code, in UTF-8, or the code itself.
std::string error_text(DWORD code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length > 0 && message != nullptr) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    text.resize(static_cast<std::size_t>(std::max(size, 0)));
    WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), text.data(), size, nullptr,
                        nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  LocalFree(message);
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

DynamicLibrary DynamicLibrary::load(const std::filesystem::path& file) {
  DynamicLibrary library;
  const std::u8string name = file.u8string();
  const std::string shown(name.begin(), name.end());
  if (!file.is_absolute()) {
    library.problem_ = "not an absolute path: " + shown;
    return library;
  }
  // The library's own folder first for the libraries it needs, as the game's loader does.
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    library.problem_ = "cannot load " + shown + ": " + error_text(GetLastError());
  }
  library.handle_ = reinterpret_cast<void*>(module);
  return library;
}

void* DynamicLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace postern
