#pragma once
// The Platform interface on Windows, with the system's own calls: the fixed drives and their
// free space, %TEMP%, shell links on the desktop, a named file mapping for the single instance,
// the registry's compatibility layers, CreateProcessW for programs, a process snapshot for the
// game clients and the top-level windows for their titles.
// One class, defined by concern: shell_links.cpp, single_instance.cpp, processes.cpp,
// game_clients.cpp, and windows_platform.cpp for the rest.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace postern {

// --- Pieces without side effects, kept apart so tests can reach them --------------------------

// The command line that hands `arguments` to a program through CreateProcessW so that the C
// runtime's parser and CommandLineToArgvW read each back unchanged: the program quoted as
// argv[0] is read (without escapes), then each argument, quoted only where it must be, with
// backslashes doubled before a quote and before the closing quote. nullopt when an argument
// cannot pass: it holds a NUL, or the program's path holds a quote.
std::optional<std::wstring> windows_command_line(std::wstring_view program,
                                                 const std::vector<std::wstring>& arguments);

// The name of the file mapping that marks a running launcher copy registered under `name` (its
// run path with the folder separators removed): the name itself when it is a valid kernel object
// name, which holds no backslash and is shorter than MAX_PATH; otherwise a name made from the
// MD5 digest of `name`.
std::wstring instance_mapping_name(const std::string& name);

// --- The platform -----------------------------------------------------------------------------

class WindowsPlatform : public Platform {
 public:
  // `desktop_folder` is where shortcuts are made and looked for; empty: the user's desktop
  // (SHGetKnownFolderPath). Tests give their own folder.
  explicit WindowsPlatform(std::filesystem::path desktop_folder = {});
  // Closes the single-instance windows (their threads are joined) and their mappings.
  ~WindowsPlatform() override;

  // GetModuleFileNameW, without the MAX_PATH limit.
  std::filesystem::path executable_path() override;
  std::int64_t process_id() override;

  // The fixed drives ("D:\") in the order of their letters, as GetLogicalDrives lists them.
  std::vector<std::filesystem::path> install_roots() override;
  // The space the user may take (quotas counted), in 64 bits.
  std::optional<std::int64_t> free_space_kib(const std::filesystem::path& root) override;
  // "C:\".
  std::filesystem::path system_root() override;

  // %TEMP% as GetTempPathW gives it (the user's own temporary folder), created when missing.
  std::filesystem::path private_temp_folder() override;

  // The program starts in its own folder, in a new process group, outside the launcher's job
  // where the job allows it, and inherits no handle.
  bool start_process(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments) override;
  // CreateProcessW with the program's path given apart (never searched for), the command line
  // of windows_command_line and a sorted environment block. Arguments, folder and environment
  // are UTF-8 and must be valid UTF-8 to pass. The child inherits the launcher's standard
  // handles and no other handle. A console program shares the launcher's console, and gets
  // one without a window when the launcher has none.
  std::unique_ptr<ChildProcess> start_child(const ProcessStart& start) override;
  // Windows runs its programs natively: start_child, and wine_missing never happens.
  ClientStart start_client(const ProcessStart& start) override;

  // The process snapshot (CreateToolhelp32Snapshot) with its parent ids; a name is compared
  // after its conversion to GBK. A process older than the living process `parent_id` names is
  // not its child: the parent id it carries belonged to an earlier process of that id.
  std::int64_t find_child_process(std::int64_t parent_id, GbkView name) override;
  // EnumWindows; each title is read without sending the window a message (so a window of a
  // busy thread cannot hold the count up) and converted to GBK.
  int count_windows_titled(GbkView title) override;

  // NAME + ".lnk" in the desktop folder, written and read through IShellLinkW. A name that would
  // leave the folder or that Windows refuses in a file name gives no shortcut.
  std::optional<std::filesystem::path> shortcut_target(const std::string& name) override;
  bool create_shortcut(const std::string& name, const std::filesystem::path& target) override;
  bool remove_shortcut(const std::string& name) override;
  // The ".lnk" files of the desktop folder in the order FindFirstFileW lists them; targets are
  // compared as Windows compares file names, without regard to letter case.
  bool remove_shortcut_to(const std::filesystem::path& target) override;

  // ShellExecuteW "open". Only http and https addresses: the shell would run or open whatever
  // else it were handed (a program, a file, another protocol's handler).
  bool open_with_default_handler(const std::string& url) override;
  // GetTickCount64.
  std::uint64_t uptime_ms() override;
  // The value "DisableNXShowUI" named by the program's full path, under the compatibility
  // layers key of HKEY_LOCAL_MACHINE (its 64-bit view), else, without the rights for that, of
  // HKEY_CURRENT_USER. Failures are silent.
  void set_compatibility_flag(const std::filesystem::path& program) override;
  // RtlGetVersion: the real version, whatever the program's manifest says.
  std::uint16_t os_version() override;

  // The front end uses the system's own web view, so the file only marks that the launcher has
  // run from its folder.
  WebViewRuntime webview_runtime() override;

  // The first start of a copy creates the page-file mapping of instance_mapping_name and keeps
  // it for as long as it lives; its first 4 bytes hold the handle of a message-only window that
  // a platform thread runs. A later start finds the mapping, lets the first take the foreground
  // (AllowSetForegroundWindow) and sends the window a registered message, which the window
  // answers after on_present has run. A mapping whose window is not there yet belongs to a copy
  // that is still starting: a later start waits for it a few seconds.
  bool signal_running_instance(const std::string& name) override;
  bool register_instance(const std::string& name, std::function<void()> on_present) override;

 private:
  class InstanceWindow;

  std::optional<std::filesystem::path> desktop_folder();

  std::filesystem::path desktop_folder_;

  std::mutex instances_mutex_;
  // Mappings created by signal_running_instance when it found no one: this start is the
  // instance, and the mapping keeps a concurrent start waiting for its window instead of racing.
  std::map<std::string, void*> claimed_mappings_;
  std::vector<std::unique_ptr<InstanceWindow>> instance_windows_;
};

}  // namespace postern
