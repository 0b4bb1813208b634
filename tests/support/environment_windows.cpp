// The C runtime's copy (getenv) and the process's own (what a started program inherits) are set
// together.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/scoped_env.h"

namespace postern::testing {
namespace {

std::wstring wide(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), size);
  result.resize(result.size() - 1);
  return result;
}

}  // namespace

void set_environment(const char* name, const char* value) {
  _putenv_s(name, value != nullptr ? value : "");  // an empty value removes it
  SetEnvironmentVariableW(wide(name).c_str(), value != nullptr ? wide(value).c_str() : nullptr);
}

}  // namespace postern::testing
