// Starting programs: let go (start_process) or kept as a child behind a handle (start_child).
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cwchar>
#include <mutex>

#include "platform/windows/win32_support.h"
#include "platform/windows/windows_platform.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// The exit codes of a program the launcher ended, as a shell reports the signals that end a
// program elsewhere: asked to end (SIGTERM) and ended without asking (SIGKILL).
constexpr UINT kTerminatedCode = 128 + 15;
constexpr UINT kKilledCode = 128 + 9;

bool holds_nul(std::wstring_view text) {
  return text.find(L'\0') != std::wstring_view::npos;
}

void append_argument(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled, and one more escapes
    // the quote itself.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Before the closing quote, too, so that it stays a closing quote.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// An environment entry's name: up to the first '=' after its first character, since the
// entries that hold the current folders of the drives ("=C:=C:\Games") begin with one.
std::wstring_view entry_name(std::wstring_view entry) {
  const auto equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

// The launcher's environment with `extra` added; a later entry replaces an earlier one of the
// same name, names compared as Windows compares them (without regard to case). Sorted by name,
// as CreateProcessW wants the block; nullopt when an entry cannot pass.
std::optional<std::wstring> environment_block(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(own);
  }
  for (const auto& [name, value] : extra) {
    auto wide_name = win32::wide_from_utf8(name);
    auto wide_value = win32::wide_from_utf8(value);
    if (!wide_name || !wide_value || wide_name->empty() ||
        wide_name->find(L'=') != std::wstring::npos || holds_nul(*wide_name) ||
        holds_nul(*wide_value)) {
      return std::nullopt;
    }
    std::erase_if(entries, [&](const std::wstring& entry) {
      return win32::same_file_name(entry_name(entry), *wide_name);
    });
    entries.push_back(*wide_name + L"=" + *wide_value);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto x = entry_name(a);
    const auto y = entry_name(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // An empty block still needs its two NULs.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// What CreateProcessW is handed, prepared and checked before the call.
struct Launch {
  std::wstring program;
  std::wstring command_line;
  std::wstring working_folder;  // empty: the launcher's own
  std::optional<std::wstring> environment;  // nullopt: the launcher's own
};

std::optional<Launch> prepare(const fs::path& program, const std::vector<std::string>& arguments,
                              const fs::path& working_folder) {
  if (program.empty() || holds_nul(program.native()) || holds_nul(working_folder.native())) {
    return std::nullopt;
  }
  std::error_code error;
  const fs::path absolute = fs::absolute(program, error);
  if (error) return std::nullopt;
  std::vector<std::wstring> wide_arguments;
  for (const auto& argument : arguments) {
    auto wide = win32::wide_from_utf8(argument);
    if (!wide) return std::nullopt;
    wide_arguments.push_back(*std::move(wide));
  }
  auto line = windows_command_line(absolute.native(), wide_arguments);
  if (!line) return std::nullopt;
  return Launch{absolute.native(), *std::move(line), working_folder.native(), std::nullopt};
}

// The launcher's standard handles as inheritable copies that only the child gets: the handle
// list names them, so no other inheritable handle of the launcher (a socket, for one) reaches it.
class InheritedStandardHandles {
 public:
  InheritedStandardHandles() {
    const std::array<DWORD, 3> kinds = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const HANDLE own = GetStdHandle(kinds[i]);
      HANDLE copy = nullptr;
      if (own == nullptr || own == INVALID_HANDLE_VALUE ||
          !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        continue;
      }
      copies_[i].reset(copy);
      listed_.push_back(copy);
    }
    if (listed_.empty()) return;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    attributes_ = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed_.data(),
                                   listed_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      listed_.clear();
    }
  }
  InheritedStandardHandles(const InheritedStandardHandles&) = delete;
  InheritedStandardHandles& operator=(const InheritedStandardHandles&) = delete;
  ~InheritedStandardHandles() {
    if (attributes_ != nullptr) DeleteProcThreadAttributeList(attributes_);
  }

  // Fills the start-up information; true when handles are to be inherited.
  bool apply(STARTUPINFOEXW& info) const {
    if (listed_.empty() || attributes_ == nullptr) return false;
    info.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = copies_[0].get();
    info.StartupInfo.hStdOutput = copies_[1].get();
    info.StartupInfo.hStdError = copies_[2].get();
    info.lpAttributeList = attributes_;
    return true;
  }

 private:
  std::array<win32::Handle, 3> copies_;
  std::vector<HANDLE> listed_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
};

struct WindowsOfProcess {
  DWORD id;
  int closed;
};

BOOL CALLBACK close_window_of(HWND window, LPARAM parameter) {
  auto& search = *reinterpret_cast<WindowsOfProcess*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search.id && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr &&
      PostMessageW(window, WM_CLOSE, 0, 0)) {
    ++search.closed;
  }
  return TRUE;
}

class WindowsChildProcess final : public ChildProcess {
 public:
  WindowsChildProcess(HANDLE process, DWORD id) : process_(process), id_(id) {}

  // Windows keeps no ended process waiting for its parent: closing the handle is all.
  ~WindowsChildProcess() override = default;

  std::int64_t id() const override { return id_; }

  bool running() override {
    std::lock_guard guard(mutex_);
    return !ended_locked();
  }

  std::optional<int> wait_for(std::chrono::milliseconds limit) override {
    {
      std::lock_guard guard(mutex_);
      if (ended_locked()) return exit_code_;
    }
    // The handle lives as long as this object, which no waiter outlives; terminate() and kill()
    // from another thread end the wait by ending the program.
    const auto milliseconds = std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1);
    WaitForSingleObject(process_.get(), static_cast<DWORD>(milliseconds));
    std::lock_guard guard(mutex_);
    if (ended_locked()) return exit_code_;
    return std::nullopt;
  }

  // A program with windows is asked to close them, as the user would; one without windows has
  // no way to be asked (Windows has no signals) and is ended.
  void terminate() override {
    std::lock_guard guard(mutex_);
    if (ended_locked()) return;
    if (close_windows() == 0) TerminateProcess(process_.get(), kTerminatedCode);
  }

  void kill() override {
    std::lock_guard guard(mutex_);
    if (ended_locked()) return;
    TerminateProcess(process_.get(), kKilledCode);
  }

 private:
  bool ended_locked() {
    if (exit_code_) return true;
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    // A code read as a signed number, as the system's failure codes (0xC0000005) are meant.
    exit_code_ = GetExitCodeProcess(process_.get(), &code) ? static_cast<int>(code) : -1;
    return true;
  }

  // Posts WM_CLOSE to the program's visible top-level windows that no other window owns (its
  // main windows, not its tool or input-method windows); how many.
  int close_windows() {
    WindowsOfProcess search{id_, 0};
    EnumWindows(close_window_of, reinterpret_cast<LPARAM>(&search));
    return search.closed;
  }

  win32::Handle process_;
  const DWORD id_;
  std::mutex mutex_;
  std::optional<int> exit_code_;
};

}  // namespace

std::optional<std::wstring> windows_command_line(std::wstring_view program,
                                                 const std::vector<std::wstring>& arguments) {
  // argv[0] is read up to the next quote, with no escapes: it is always quoted, and a path
  // with a quote (which no Windows file name holds) cannot be written.
  if (program.empty() || program.find_first_of(std::wstring_view(L"\"\0", 2)) !=
                             std::wstring_view::npos) {
    return std::nullopt;
  }
  std::wstring line = L"\"";
  line += program;
  line += L'"';
  for (const auto& argument : arguments) {
    if (holds_nul(argument)) return std::nullopt;
    line += L' ';
    append_argument(line, argument);
  }
  return line;
}

bool WindowsPlatform::start_process(const fs::path& program,
                                    const std::vector<std::string>& arguments) {
  std::error_code error;
  auto launch = prepare(program, arguments, fs::absolute(program, error).parent_path());
  if (!launch || error) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
  // The launcher ends at once: a job that ends its programs with it must not take this one
  // along. Jobs that allow no breakaway refuse the flag, and the program then starts inside.
  for (const DWORD breakaway : {DWORD{CREATE_BREAKAWAY_FROM_JOB}, DWORD{0}}) {
    if (CreateProcessW(launch->program.c_str(), launch->command_line.data(), nullptr, nullptr,
                       FALSE, flags | breakaway, nullptr, launch->working_folder.c_str(),
                       &startup, &started)) {
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
      return true;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  }
  return false;
}

std::unique_ptr<ChildProcess> WindowsPlatform::start_child(const ProcessStart& start) {
  auto launch = prepare(start.program, start.arguments, start.working_folder);
  if (!launch) return nullptr;
  launch->environment = environment_block(start.environment);
  if (!launch->environment) return nullptr;

  const InheritedStandardHandles handles;
  STARTUPINFOEXW startup{};
  const bool inherit = handles.apply(startup);
  startup.StartupInfo.cb = inherit ? sizeof startup : sizeof startup.StartupInfo;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (inherit ? EXTENDED_STARTUPINFO_PRESENT : 0);
  // A launcher with a console (a window or not) shares it with the child. Without one, a
  // console program would open a console window of its own in front of the player.
  if (GetConsoleCP() == 0) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(launch->program.c_str(), launch->command_line.data(), nullptr, nullptr,
                      inherit ? TRUE : FALSE, flags, launch->environment->data(),
                      launch->working_folder.empty() ? nullptr : launch->working_folder.c_str(),
                      &startup.StartupInfo, &started)) {
    return nullptr;
  }
  CloseHandle(started.hThread);
  return std::make_unique<WindowsChildProcess>(started.hProcess, started.dwProcessId);
}

ClientStart WindowsPlatform::start_client(const ProcessStart& start) {
  ClientStart result;
  result.child = start_child(start);
  result.failure = result.child ? ClientStartFailure::none : ClientStartFailure::not_started;
  return result;
}

}  // namespace postern
