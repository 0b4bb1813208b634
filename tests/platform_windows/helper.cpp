// The program the Windows platform tests start. Its first argument names what it does:
//   args OUT ARG...       its arguments after OUT, as the C runtime and CommandLineToArgvW read
//                         them, into OUT and OUT.shell (UTF-8, each ended by a NUL); its id
//                         into OUT.id
//   where OUT             its current folder into OUT
//   env OUT               its environment into OUT, one entry a line
//   exit CODE             ends with CODE
//   sleep READY           "ready" into READY, then waits (a minute at most)
//   window OUT CLOSE      a visible top-level window; "ready" into OUT once it is shown. CLOSE
//                         "yes": WM_CLOSE ends the program with code 7; "no": WM_CLOSE is ignored
//   handle OUT VALUE MARKER
//                         "open" into OUT when VALUE is a handle of its own from which it
//                         reads MARKER, else "closed"
//   parent OUT PROGRAM    starts PROGRAM sleep as its own child and, once that is ready, writes
//                         the child's id into OUT and waits for it
//   instance NAME OUT     registers as the instance NAME, "registered" into OUT, then waits to be
//                         asked to present itself: "presented" into OUT and code 0 (1 when no one
//                         asks within a minute)
//   signal NAME           asks the instance NAME to present itself: code 0 when it was asked, as
//                         a second start of the launcher ends, else 1
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "base/text_codecs.h"
#include "platform/windows/win32_support.h"
#include "platform/windows/windows_platform.h"

namespace {

using postern::win32::utf8_from_wide;

constexpr DWORD kLongest = 60'000;  // ms: no helper outlives a test that forgot it

void write(const std::wstring& file, const std::string& text) {
  std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::trunc);
  out << text;
}

std::string joined(const std::vector<std::wstring>& arguments) {
  std::string out;
  for (const auto& argument : arguments) {
    out += utf8_from_wide(argument);
    out += '\0';
  }
  return out;
}

int write_arguments(int argc, wchar_t** argv) {
  const std::wstring out = argv[2];
  write(out, joined(std::vector<std::wstring>(argv + 3, argv + argc)));
  int count = 0;
  wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &count);
  if (shell == nullptr) return 2;
  write(out + L".shell",
        joined(count > 3 ? std::vector<std::wstring>(shell + 3, shell + count)
                         : std::vector<std::wstring>()));
  LocalFree(shell);
  write(out + L".id", std::to_string(GetCurrentProcessId()));
  return 0;
}

int write_environment(const std::wstring& out) {
  std::string text;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    text += utf8_from_wide(entry) + "\n";
  }
  FreeEnvironmentStringsW(block);
  write(out, text);
  return 0;
}

int write_current_folder(const std::wstring& out) {
  std::wstring folder(32768, L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  write(out, utf8_from_wide(folder));
  return 0;
}

bool ends_on_close = true;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    if (ends_on_close) PostQuitMessage(7);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int show_window(const std::wstring& out, const std::wstring& close) {
  ends_on_close = close == L"yes";
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"PosternTestHelper";
  if (RegisterClassW(&window_class) == 0) return 2;
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"helper", WS_OVERLAPPEDWINDOW,
                                0, 0, 200, 100, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return 2;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  SetTimer(window, 1, kLongest, nullptr);
  write(out, "ready");
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) return 1;
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

int check_handle(const std::wstring& out, const std::wstring& value,
                 const std::wstring& marker) {
  const auto handle = reinterpret_cast<HANDLE>(
      static_cast<INT_PTR>(std::wcstoll(value.c_str(), nullptr, 10)));
  // Another handle of this program may have the same value: only one that reads the test's
  // file, marker and all, counts.
  char buffer[64] = {};
  DWORD got = 0;
  OVERLAPPED at_start{};
  const bool read = ReadFile(handle, buffer, sizeof buffer, &got, &at_start) != 0;
  const bool open = read && std::string(buffer, got) == utf8_from_wide(marker);
  write(out, open ? "open" : "closed");
  return 0;
}

int start_and_wait(const std::wstring& out, const std::wstring& program) {
  postern::WindowsPlatform platform;
  const std::filesystem::path ready = std::filesystem::path(out + L".ready");
  auto child = platform.start_child(
      {std::filesystem::path(program), {"sleep", postern::utf8_from_path(ready)}, {}, {}});
  if (!child) return 2;
  while (!std::filesystem::exists(ready)) {
    if (child->wait_for(std::chrono::milliseconds(10))) return 2;
  }
  write(out, std::to_string(child->id()));
  return child->wait_for(std::chrono::milliseconds(kLongest)).has_value() ? 0 : 1;
}

int run_instance(const std::wstring& name, const std::wstring& out) {
  const std::string utf8_name = utf8_from_wide(name);
  postern::WindowsPlatform platform;
  if (platform.signal_running_instance(utf8_name)) return 3;
  HANDLE presented = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!platform.register_instance(utf8_name, [presented] { SetEvent(presented); })) return 2;
  write(out, "registered");
  const bool asked = WaitForSingleObject(presented, kLongest) == WAIT_OBJECT_0;
  CloseHandle(presented);
  if (asked) write(out, "presented");
  return asked ? 0 : 1;
}

int signal_instance(const std::wstring& name) {
  postern::WindowsPlatform platform;
  return platform.signal_running_instance(utf8_from_wide(name)) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"args" && argc >= 3) return write_arguments(argc, argv);
  if (what == L"where" && argc == 3) return write_current_folder(argv[2]);
  if (what == L"env" && argc == 3) return write_environment(argv[2]);
  if (what == L"exit" && argc == 3) {
    return static_cast<int>(std::wcstoul(argv[2], nullptr, 10));
  }
  if (what == L"sleep" && argc == 3) {
    write(argv[2], "ready");
    Sleep(kLongest);
    return 1;
  }
  if (what == L"window" && argc == 4) return show_window(argv[2], argv[3]);
  if (what == L"handle" && argc == 5) return check_handle(argv[2], argv[3], argv[4]);
  if (what == L"parent" && argc == 4) return start_and_wait(argv[2], argv[3]);
  if (what == L"instance" && argc == 4) return run_instance(argv[2], argv[3]);
  if (what == L"signal" && argc == 3) return signal_instance(argv[2]);
  return 100;
}
