#pragma once
// Small Win32 pieces that the Windows platform's files share. Not part of the platform's
// interface.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace postern::win32 {

// Owns a kernel handle and closes it. Both null and INVALID_HANDLE_VALUE mean none, as the
// calls that return handles use either.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (*this) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// COM for the calling thread for the life of the object. A thread that has COM already (in
// either apartment) keeps it as it is.
class ComScope {
 public:
  ComScope();
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope();

 private:
  bool initialised_ = false;
};

// UTF-8 text as UTF-16 for the wide calls; nullopt when the text is not valid UTF-8, which
// cannot pass to the system unchanged.
std::optional<std::wstring> wide_from_utf8(std::string_view text);
// UTF-16 from the system as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

// Windows compares file names without regard to letter case, in its own case mapping.
bool same_file_name(std::wstring_view a, std::wstring_view b);

}  // namespace postern::win32
