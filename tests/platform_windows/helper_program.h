#pragma once
// The test's helper program (helper.cpp), built beside the test, and what the tests share to
// read what it writes.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/sandbox.h"

namespace postern::testing {

inline std::filesystem::path helper_program() {
  std::wstring own(32768, L'\0');
  own.resize(GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  return std::filesystem::path(own).parent_path() / L"platform_windows_helper.exe";
}

inline std::string text_of(const std::filesystem::path& file) {
  const Bytes bytes = read_file(file);
  return std::string(bytes.begin(), bytes.end());
}

// Sets (or, with nullopt, removes) a variable of the process's environment, where the system's
// calls read it, for the life of the object.
class ScopedWindowsEnv {
 public:
  ScopedWindowsEnv(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
    std::wstring old(32768, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size()));
    if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = old.substr(0, length);
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ScopedWindowsEnv(const ScopedWindowsEnv&) = delete;
  ScopedWindowsEnv& operator=(const ScopedWindowsEnv&) = delete;
  ~ScopedWindowsEnv() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

}  // namespace postern::testing
