// The desktop shortcut: a shell link (.lnk) in the desktop folder.
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>
#include <string_view>

#include "platform/windows/win32_support.h"
#include "platform/windows/windows_platform.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kLinkExtension[] = L".lnk";
// The longest path a link holds (the system's limit for a path).
constexpr int kLongestPath = 32768;

// Releases a COM interface.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  ~ComPointer() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }
  // For the calls that hand out an interface.
  void** out() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

// A shortcut name becomes a file name in the desktop folder and must stay there.
std::optional<std::wstring> link_file_name(const std::string& name) {
  auto wide = win32::wide_from_utf8(name);
  if (!wide || wide->empty() || *wide == L"." || *wide == L"..") return std::nullopt;
  constexpr std::wstring_view kRefused = L"<>:\"/\\|?*";
  for (wchar_t c : *wide) {
    if (c < 0x20 || kRefused.find(c) != std::wstring_view::npos) return std::nullopt;
  }
  return *wide + kLinkExtension;
}

// A shell link object, and its file side.
struct ShellLink {
  ComPointer<IShellLinkW> link;
  ComPointer<IPersistFile> file;

  bool create() {
    return SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkW, link.out())) &&
           SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.out()));
  }
};

// The program the link file starts; nullopt for a file that is no link or starts no file.
std::optional<fs::path> link_target(const fs::path& link_file) {
  ShellLink shell_link;
  if (!shell_link.create() || FAILED(shell_link.file->Load(link_file.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  std::wstring target(kLongestPath, L'\0');
  // The item list names the target in UTF-16 wherever the link was made; the path of GetPath
  // is, in links that Wine writes, kept in the ANSI code page only.
  PIDLIST_ABSOLUTE items = nullptr;
  const bool from_items = shell_link.link->GetIDList(&items) == S_OK && items != nullptr &&
                          SHGetPathFromIDListEx(items, target.data(), kLongestPath, GPFIDL_DEFAULT);
  CoTaskMemFree(items);
  // S_FALSE: a link to something that is not a file (a folder of the shell's own).
  if (!from_items && shell_link.link->GetPath(target.data(), kLongestPath, nullptr, 0) != S_OK) {
    return std::nullopt;
  }
  target.resize(std::wcslen(target.c_str()));
  if (target.empty()) return std::nullopt;
  return fs::path(target);
}

bool same_program(const fs::path& a, const fs::path& b) {
  return win32::same_file_name(a.lexically_normal().native(), b.lexically_normal().native());
}

}  // namespace

std::optional<fs::path> WindowsPlatform::desktop_folder() {
  fs::path folder = desktop_folder_;
  if (folder.empty()) {
    PWSTR found = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &found))) folder = found;
    CoTaskMemFree(found);
  }
  // A desktop folder the user removed is not made again.
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) return std::nullopt;
  return folder;
}

std::optional<fs::path> WindowsPlatform::shortcut_target(const std::string& name) {
  const auto file_name = link_file_name(name);
  const auto folder = desktop_folder();
  if (!file_name || !folder) return std::nullopt;
  const fs::path file = *folder / *file_name;
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  const win32::ComScope com;
  return link_target(file);
}

bool WindowsPlatform::create_shortcut(const std::string& name, const fs::path& target) {
  const auto file_name = link_file_name(name);
  const auto folder = desktop_folder();
  if (!file_name || !folder || target.empty()) return false;
  const win32::ComScope com;
  ShellLink shell_link;
  if (!shell_link.create() || FAILED(shell_link.link->SetPath(target.c_str())) ||
      FAILED(shell_link.link->SetWorkingDirectory(target.parent_path().c_str()))) {
    return false;
  }
  // TRUE: the file becomes the link's own file, as a shortcut made by hand would be.
  return SUCCEEDED(shell_link.file->Save((*folder / *file_name).c_str(), TRUE));
}

bool WindowsPlatform::remove_shortcut(const std::string& name) {
  const auto file_name = link_file_name(name);
  const auto folder = desktop_folder();
  if (!file_name || !folder) return false;
  return DeleteFileW((*folder / *file_name).c_str()) != 0;
}

bool WindowsPlatform::remove_shortcut_to(const fs::path& target) {
  const auto folder = desktop_folder();
  if (!folder) return false;
  const win32::ComScope com;
  WIN32_FIND_DATAW entry{};
  const std::wstring pattern = (*folder / (std::wstring(L"*") + kLinkExtension)).native();
  HANDLE listing = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                    FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return false;
  std::optional<fs::path> found;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const fs::path file = *folder / entry.cFileName;
    // The pattern also matches longer extensions (".lnkx") through their short names.
    if (!win32::same_file_name(file.extension().native(), kLinkExtension)) continue;
    const auto program = link_target(file);
    if (program && same_program(*program, target)) {
      found = file;
      break;
    }
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  return found && DeleteFileW(found->c_str()) != 0;
}

}  // namespace postern
