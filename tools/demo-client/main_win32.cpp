// The stand-in game client, Windows build (mingw-w64), for the tests that run a real Windows
// program through Wine: the same started.json as the Linux build, a Win32 window with the title
// the launcher expects, and the same ways to end it (the window closed,
// POSTERN_DEMO_CLIENT_SECONDS, a file named "quit" in its folder).
//
// Paths are recorded as Windows sees them ("Z:\..." under Wine); POSTERN_CLIENT_LIB, a Unix path
// when our loader stub sets it, is read through Wine's mapping of Unix paths.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "launch/client_lib.h"
#include "started_record.h"

namespace {

using namespace postern;

// Converts in two passes: the call with a null buffer returns the byte count needed, and the
// second call fills a string of exactly that size. Empty input returns early, so neither call sees
// a zero length.
std::string utf8_from_wide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// Uses the same two-pass pattern for any code page. Callers pass CP_UTF8 for their own text and
// 936, the Windows GBK code page, for titles.
std::wstring wide_from(UINT code_page, std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Windows converts only between a code page and wide text, so GBK bytes reach UTF-8 by way of
// UTF-16.
std::string gbk_to_utf8(GbkView text) {
  return utf8_from_wide(wide_from(936, text));
}

// The sizing call returns the length including the terminating null, or 0 when the variable is
// unset. The filling call returns the length without it, so the resize drops the null. The
// signature matches the lookup read_options takes.
std::optional<std::string> env(std::string_view name) {
  const std::wstring wide = wide_from(CP_UTF8, name);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD written = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(written);
  return utf8_from_wide(value);
}

// Reads the whole file as raw bytes. It returns nullopt only when the file cannot be opened.
std::optional<Bytes> read_bytes(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at the last backslash or slash, so "C:\game\client.exe" gives "C:\game". A bare name with
// neither gives ".".
std::wstring folder_of(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// Wine's own call that turns a Unix path into a Windows one; absent on Windows.
std::wstring windows_path(const std::string& path) {
  using DosName = WCHAR*(CDECL*)(const char*);
  // Only a path starting with '/' is treated as a Unix path. Anything else is taken to be a
  // Windows path already and is only widened.
  if (path.empty() || path.front() != '/') return wide_from(CP_UTF8, path);
  const auto convert = reinterpret_cast<DosName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_dos_file_name")));
  // If the export is missing, or its call returns null, the path is used unconverted.
  if (convert == nullptr) return wide_from(CP_UTF8, path);
  WCHAR* dos = convert(path.c_str());
  if (dos == nullptr) return wide_from(CP_UTF8, path);
  std::wstring out(dos);
  // The returned string was allocated on the process heap, so it is copied first and then freed
  // there.
  HeapFree(GetProcessHeap(), 0, dos);
  return out;
}

// Copies one snapshot of all processes so the handle can be closed early, then makes two passes.
// The first finds this process's parent id; the second looks up that id's executable name, so the
// order of the passes matters. If the snapshot fails, parent_id and parent_name keep their
// defaults.
void parent_of(demo::StartFacts& facts) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<PROCESSENTRY32W> all;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    all.push_back(entry);
  }
  CloseHandle(snapshot);
  for (const auto& process : all) {
    if (process.th32ProcessID == static_cast<DWORD>(facts.process_id)) {
      facts.parent_id = process.th32ParentProcessID;
    }
  }
  for (const auto& process : all) {
    if (process.th32ProcessID == static_cast<DWORD>(facts.parent_id)) {
      facts.parent_name = utf8_from_wide(process.szExeFile);
    }
  }
}

demo::StartFacts gather() {
  demo::StartFacts facts;
  facts.platform = "windows";
  std::wstring program(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the number of characters written, so the resize trims the MAX_PATH
  // buffer to the real path.
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  facts.program = utf8_from_wide(program);
  const std::wstring folder = folder_of(program);
  facts.folder = utf8_from_wide(folder);
  int argc = 0;
  // argv[0] is the program itself, so arguments are taken from index 1. The array is one
  // allocation, released with LocalFree.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) facts.arguments.push_back(utf8_from_wide(argv[i]));
  LocalFree(argv);
  std::wstring current(MAX_PATH, L'\0');
  // Uses the same resize trick: the return value is the length of the current directory.
  current.resize(GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data()));
  facts.working_folder = utf8_from_wide(current);
  facts.process_id = GetCurrentProcessId();
  parent_of(facts);

  // The block is a run of null-terminated "NAME=value" strings ended by an empty string, so each
  // step skips wcslen + 1 characters.
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::string text = utf8_from_wide(entry);
      // The search starts at index 1 because Windows keeps entries such as "=C:=C:\dir" whose
      // names begin with '='. Such an entry is then split at its second '='.
      const std::size_t equals = text.find('=', 1);
      if (equals != std::string::npos) {
        facts.environment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
      }
    }
    FreeEnvironmentStringsW(block);
  }

  WIN32_FIND_DATAW found{};
  // Lists the program's own folder. Directories and names not ending in ".ini" in any case are
  // skipped, and files that cannot be opened are left out silently.
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = utf8_from_wide(found.cFileName);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
          !demo::is_settings_file_name(name)) {
        continue;
      }
      if (const auto text = read_bytes(folder + L"\\" + found.cFileName)) {
        facts.settings_files.push_back({name, to_string(*text)});
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }

  // Records the path exactly as set. If the bytes cannot be read, client_lib stays empty, and
  // started_json then reports the library as unreadable.
  if (const auto lib = env(kClientLibVariable)) {
    facts.client_lib_path = *lib;
    facts.client_lib = read_bytes(windows_path(*lib));
  }
  return facts;
}

// Writes "<record>.tmp" first and then renames it over the target, so anything polling for the
// record never sees a partial file. The inner scope closes the stream before the rename.
bool write_record(const std::wstring& folder, const std::string& text) {
  const std::wstring target = folder + L"\\" + wide_from(CP_UTF8, demo::kRecordFile);
  const std::wstring temporary = target + L".tmp";
  {
    std::ofstream out(temporary.c_str(), std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// The window procedure gets no user data, so main fills this shared state before creating the
// window or starting the polling loop.
struct Run {
  std::wstring quit_file;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};
Run run;

constexpr UINT_PTR kCheckTimer = 1;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    // On each 100 ms tick, checks for the quit file first and deletes it so a later run is not
    // ended at once, then checks the deadline. DestroyWindow leads to WM_DESTROY, whose quit
    // message ends main's loop.
    case WM_TIMER: {
      const bool quit = GetFileAttributesW(run.quit_file.c_str()) != INVALID_FILE_ATTRIBUTES;
      if (quit) DeleteFileW(run.quit_file.c_str());
      if (quit || (run.deadline && std::chrono::steady_clock::now() >= *run.deadline)) {
        DestroyWindow(window);
      }
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

}  // namespace

// The record is written only after the window exists, so whatever reads the record can already
// find the window by its title.
int main() {
  demo::StartFacts facts = gather();
  const demo::DemoOptions options = demo::read_options(facts.arguments, env);
  facts.title = demo::window_title(options, facts);
  const std::wstring folder = wide_from(CP_UTF8, facts.folder);
  run.quit_file = folder + L"\\" + wide_from(CP_UTF8, demo::kQuitFile);
  // The seconds are a double, so 2.5 becomes 2.5 s in steady-clock ticks.
  if (options.seconds) {
    run.deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(*options.seconds));
  }

  HWND window = nullptr;
  if (options.no_window) {
    facts.window_reason = "asked for none";
  } else {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"PosternDemoClient";
    // Passing a system colour index plus one is the Win32 way to use that colour as the class's
    // background brush.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&window_class);
    // The title in GBK, as the launcher compares window titles.
    const std::wstring title = wide_from(936, facts.title);
    window = CreateWindowW(L"PosternDemoClient", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                           40, 40, 480, 270, nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) facts.window_reason = "CreateWindow failed";
  }
  facts.window_opened = window != nullptr;
  facts.window_id = reinterpret_cast<std::uintptr_t>(window);
  write_record(folder, demo::started_json(facts, gbk_to_utf8));

  if (window != nullptr) {
    // Closing the window through its frame goes through DefWindowProcW to WM_DESTROY, which ends
    // the loop just as the timer's checks do.
    SetTimer(window, kCheckTimer, 100, nullptr);
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error; requiring a value above 0 ends the loop on
    // either.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  } else {
    // With no window, the same quit-file and deadline checks are polled every 100 ms.
    for (;;) {
      const bool quit = GetFileAttributesW(run.quit_file.c_str()) != INVALID_FILE_ATTRIBUTES;
      if (quit) DeleteFileW(run.quit_file.c_str());
      if (quit || (run.deadline && std::chrono::steady_clock::now() >= *run.deadline)) break;
      Sleep(100);
    }
  }
  return options.exit_code;
}
