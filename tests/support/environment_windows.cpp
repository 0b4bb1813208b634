// Both copies of the environment: the C runtime's (getenv) and the system's, which libraries
// such as libcurl read with GetEnvironmentVariable.
#include <windows.h>

#include <cstdlib>

#include "support/scoped_env.h"

namespace postern::testing {
namespace {

std::wstring wide(const std::string& utf8) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

}  // namespace

void set_environment(const char* name, const std::optional<std::string>& value) {
  const std::wstring wide_name = wide(name);
  const std::wstring wide_value = value ? wide(*value) : std::wstring();
  // An empty value removes the variable from the C runtime's copy.
  _wputenv_s(wide_name.c_str(), wide_value.c_str());
  SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

}  // namespace postern::testing
