// Single instance: a named page-file mapping marks the running copy and holds the handle of a
// window through which a later start reaches it.
#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "base/md5.h"
#include "platform/windows/win32_support.h"
#include "platform/windows/windows_platform.h"

namespace postern {
namespace {

// The size of the mapping; only its first 4 bytes (the window's handle) are used.
constexpr DWORD kMappingSize = 2786;
constexpr wchar_t kWindowClass[] = L"PosternInstanceWindow";
constexpr wchar_t kPresentMessage[] = L"PosternPresentInstance";
// The window's answer once the instance has been asked to present itself.
constexpr LRESULT kPresented = 0x50524553;  // "PRES"
// How long a start waits for an instance whose window is not there yet (it is between its own
// check and its registration).
constexpr auto kStartingInstanceWait = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(50);
constexpr UINT kAnswerTimeoutMs = 2000;

UINT present_message() {
  static const UINT message = RegisterWindowMessageW(kPresentMessage);
  return message;
}

// Window handles keep to 32 significant bits, so that 32-bit and 64-bit programs can hand them
// to each other; the mapping holds them so.
void store_window(void* view, HWND window) {
  const auto value = static_cast<LONG>(reinterpret_cast<INT_PTR>(window));
  InterlockedExchange(static_cast<volatile LONG*>(view), value);
}

HWND stored_window(const void* view) {
  LONG value = 0;
  std::memcpy(&value, view, sizeof value);
  MemoryBarrier();
  return reinterpret_cast<HWND>(static_cast<INT_PTR>(value));
}

enum class AskResult { presented, starting, none };

// Asks the copy that holds the mapping `name` to present itself.
AskResult ask_to_present(const std::wstring& name) {
  win32::Handle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
  if (!mapping) return AskResult::none;
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, sizeof(LONG));
  if (view == nullptr) return AskResult::none;
  const HWND window = stored_window(view);
  UnmapViewOfFile(view);
  DWORD owner = 0;
  if (window == nullptr || GetWindowThreadProcessId(window, &owner) == 0) {
    return AskResult::starting;
  }
  // The user started this copy, so this process may take the foreground; it hands that right
  // to the running copy, which brings its window to the front itself.
  AllowSetForegroundWindow(owner);
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(window, present_message(), 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                          kAnswerTimeoutMs, &answer) == 0) {
    return AskResult::starting;
  }
  return static_cast<LRESULT>(answer) == kPresented ? AskResult::presented : AskResult::starting;
}

// A new page-file mapping of this name; empty when it exists already (or cannot be made).
enum class CreateResult { created, exists, failed };

CreateResult create_mapping(const std::wstring& name, win32::Handle& out) {
  win32::Handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           kMappingSize, name.c_str()));
  if (!mapping) return CreateResult::failed;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return CreateResult::exists;
  out = std::move(mapping);
  return CreateResult::created;
}

}  // namespace

std::wstring instance_mapping_name(const std::string& name) {
  const auto wide = win32::wide_from_utf8(name);
  if (wide && !wide->empty() && wide->size() < MAX_PATH &&
      wide->find_first_of(std::wstring_view(L"\\\0", 2)) == std::wstring::npos) {
    return *wide;
  }
  const std::string digest = md5_hex(as_bytes(name));
  return L"Postern-" + std::wstring(digest.begin(), digest.end());
}

// --- The listening side --------------------------------------------------------------------

// A message-only window on its own thread (message-only: no top-level window that others would
// list or count). Its handle stands in the mapping while it lives.
class WindowsPlatform::InstanceWindow {
 public:
  InstanceWindow(HANDLE mapping, void* view, std::function<void()> on_present)
      : mapping_(mapping), view_(view), on_present_(std::move(on_present)) {}
  InstanceWindow(const InstanceWindow&) = delete;
  InstanceWindow& operator=(const InstanceWindow&) = delete;

  ~InstanceWindow() {
    // A later start that reads the mapping now finds no window and waits, as for a copy that
    // is still starting, until the mapping is gone with this object.
    store_window(view_, nullptr);
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    UnmapViewOfFile(view_);
  }

  // Starts the window's thread; false when the window could not be made.
  bool start() {
    std::promise<HWND> made;
    auto window = made.get_future();
    // The thread owns the promise: this function may return while set_value is still in it.
    thread_ = std::thread([this, made = std::move(made)]() mutable { run(made); });
    window_ = window.get();
    if (window_ == nullptr) {
      thread_.join();
      return false;
    }
    store_window(view_, window_);
    return true;
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<InstanceWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == present_message()) {
      self->on_present_();
      return kPresented;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  static bool register_class() {
    static const bool registered = [] {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = procedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = kWindowClass;
      return RegisterClassExW(&window_class) != 0 ||
             GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
  }

  // On the window's thread: makes the window, says so, then serves it until WM_CLOSE.
  void run(std::promise<HWND>& made) {
    HWND window = nullptr;
    if (register_class() && present_message() != 0) {
      window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), this);
    }
    made.set_value(window);
    if (window == nullptr) return;
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  win32::Handle mapping_;
  void* view_;
  std::function<void()> on_present_;
  HWND window_ = nullptr;
  std::thread thread_;
};

// --- WindowsPlatform ------------------------------------------------------------------------

// Most of the platform's state is the registration below, so its life is kept beside it.
WindowsPlatform::WindowsPlatform(std::filesystem::path desktop_folder)
    : desktop_folder_(std::move(desktop_folder)) {}

WindowsPlatform::~WindowsPlatform() {
  instance_windows_.clear();
  for (auto& [name, mapping] : claimed_mappings_) CloseHandle(mapping);
}

bool WindowsPlatform::signal_running_instance(const std::string& name) {
  const std::wstring mapping_name = instance_mapping_name(name);
  const auto give_up_at = std::chrono::steady_clock::now() + kStartingInstanceWait;
  for (;;) {
    {
      std::lock_guard guard(instances_mutex_);
      if (claimed_mappings_.count(name) != 0) return false;  // we are the instance already
    }
    const AskResult asked = ask_to_present(mapping_name);
    if (asked == AskResult::presented) return true;
    if (asked == AskResult::none) {
      std::lock_guard guard(instances_mutex_);
      if (claimed_mappings_.count(name) != 0) return false;
      win32::Handle mapping;
      const auto created = create_mapping(mapping_name, mapping);
      if (created == CreateResult::created) {
        claimed_mappings_[name] = mapping.release();
        return false;
      }
      // The system refuses the name: no copy can hold it, and this one goes on alone.
      if (created == CreateResult::failed) return false;
      // exists: another start took it between the two looks; it is starting now.
    }
    if (std::chrono::steady_clock::now() >= give_up_at) return false;
    std::this_thread::sleep_for(kRetryPause);
  }
}

bool WindowsPlatform::register_instance(const std::string& name,
                                        std::function<void()> on_present) {
  std::lock_guard guard(instances_mutex_);
  win32::Handle mapping;
  if (auto claimed = claimed_mappings_.find(name); claimed != claimed_mappings_.end()) {
    mapping.reset(claimed->second);
    claimed_mappings_.erase(claimed);
  } else if (create_mapping(instance_mapping_name(name), mapping) != CreateResult::created) {
    return false;
  }
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(LONG));
  if (view == nullptr) return false;
  auto window = std::make_unique<InstanceWindow>(mapping.release(), view, std::move(on_present));
  if (!window->start()) return false;
  instance_windows_.push_back(std::move(window));
  return true;
}

}  // namespace postern
