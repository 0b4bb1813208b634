#pragma once
// What the core asks of the operating system. One implementation per system (linux/ here);
// the core holds the rules and calls these for the facts and the effects.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace postern {

// A program the launcher started and watches. Any thread may call it, also while another one
// waits in wait_for (a stop request then calls terminate()).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Does not end the program: a handle let go while its program runs hands the program to the
  // system (Linux: a thread that reaps it), so the launcher leaves nothing behind either way.
  virtual ~ChildProcess() = default;

  // The system's id of the process.
  virtual std::int64_t id() const = 0;
  // True until the program has ended. Never waits.
  virtual bool running() = 0;
  // Waits up to `limit` for the program to end. Its exit code when it has ended; a program ended
  // by a signal gives 128 + the signal's number, as a shell reports it, and one whose end was
  // seen without its code (another part of the process collected it) gives -1. nullopt when it
  // is still running at the limit. Asked again after the end, it gives the same value at once.
  virtual std::optional<int> wait_for(std::chrono::milliseconds limit) = 0;
  // Asks the program to end (SIGTERM on Linux). The caller then waits and, when the program
  // does not end in time, calls kill(). Neither does anything once the program has ended.
  virtual void terminate() = 0;
  // Ends the program without asking (SIGKILL on Linux).
  virtual void kill() = 0;
};

// What start_child starts. The child shares the launcher's standard input, output and error.
struct ProcessStart {
  // Not searched for in PATH. A relative path is taken from the launcher's current folder, not
  // from the working folder.
  std::filesystem::path program;
  // After the program itself; each passes verbatim, with no shell between. An argument holding
  // a NUL cannot pass and fails the start.
  std::vector<std::string> arguments;
  // Empty: the launcher's own current folder.
  std::filesystem::path working_folder;
  // Added to the launcher's environment, replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
};

// How a game client's start went (start_client).
enum class ClientStartFailure {
  none,
  // The program is missing, may not run, or its working folder cannot be entered.
  not_started,
  // A Windows program on a system that runs it only through Wine, and Wine is not installed.
  wine_missing,
};

struct ClientStart {
  std::unique_ptr<ChildProcess> child;  // nullptr unless failure is none
  ClientStartFailure failure = ClientStartFailure::not_started;
};

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // Full path of the running launcher.
  virtual std::filesystem::path executable_path() = 0;
  // The system's id of the launcher's own process (a helper it starts may watch it).
  virtual std::int64_t process_id() = 0;

  // --- Install location ---------------------------------------------------------------------
  // The places the launcher may install itself under, in the system's own order (the fixed
  // drives of Windows; on Linux the local mount points that hold user data and that the user
  // may write). The system root may be among them.
  virtual std::vector<std::filesystem::path> install_roots() = 0;
  // Free space under a root in units of 1,024 bytes; nullopt when it cannot be read.
  virtual std::optional<std::int64_t> free_space_kib(const std::filesystem::path& root) = 0;
  // The root that plays the system drive: never chosen from the list, and the fallback when
  // nothing else is found (Windows: "C:\"; Linux: the user's home folder).
  virtual std::filesystem::path system_root() = 0;

  // A per-user folder for hand-over files (del.dat); never a world-writable one. Created when
  // missing.
  virtual std::filesystem::path private_temp_folder() = 0;

  // --- Programs ------------------------------------------------------------------------------
  // Starts a program and lets it go: the launcher keeps no hold on it and may end before it.
  // Only for the programs that replace the launcher (the relocated copy, the restart after a
  // self-update); a program the launcher watches is started with start_child. False when it
  // could not be started.
  virtual bool start_process(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments) = 0;
  // Starts a program as the launcher's own child, to be watched and ended through the handle.
  // nullptr when it could not be started: a program that is missing or may not run, a working
  // folder that cannot be entered, or an environment name that is empty or holds '='.
  virtual std::unique_ptr<ChildProcess> start_child(const ProcessStart& start) = 0;

  // Starts a game client (or the loader that starts it) as the launcher's own direct child, so
  // that find_child_process sees it with the launcher as its parent. A program the system runs
  // natively starts as start_child would start it; on Linux a Windows program (one that begins
  // with "MZ") runs through Wine, in the same working folder, with the same arguments and with
  // Wine's first-run dialogs and debug output off; the user's WINEPREFIX is kept.
  virtual ClientStart start_client(const ProcessStart& start) = 0;

  // --- Game client supervision --------------------------------------------------------------
  // The id of the first running process whose executable name equals `name` (letters A to Z
  // without regard to case, everything else exactly) and whose parent is `parent_id`; 0 when
  // there is none; -1 when the system's process list cannot be read. A process that has ended
  // and waits to be collected does not count. On Linux a program that Wine runs counts under its
  // Windows name.
  virtual std::int64_t find_child_process(std::int64_t parent_id, GbkView name) = 0;
  // The number of top-level windows whose title, in GBK, equals `title` exactly.
  virtual int count_windows_titled(GbkView title) = 0;

  // --- Desktop shortcut ---------------------------------------------------------------------
  // The program a desktop shortcut of this name starts; nullopt when there is no such shortcut.
  virtual std::optional<std::filesystem::path> shortcut_target(const std::string& name) = 0;
  // Creates or replaces the desktop shortcut of this name. False when it could not be written.
  virtual bool create_shortcut(const std::string& name, const std::filesystem::path& target) = 0;
  // Deletes the desktop shortcut of this name. False when there was none or it stayed.
  virtual bool remove_shortcut(const std::string& name) = 0;
  // Deletes the first desktop shortcut, in the order the desktop folder lists them, that starts
  // exactly `target`. False when there was none or it stayed.
  virtual bool remove_shortcut_to(const std::filesystem::path& target) = 0;

  // Opens an address with the system's default handler (the user's browser). The caller decides
  // which addresses may be opened.
  virtual bool open_with_default_handler(const std::string& url) = 0;

  // Milliseconds since the system started: the launcher's uptime clock.
  virtual std::uint64_t uptime_ms() = 0;

  // Marks a program to run in the client's compatibility mode. Nothing to do where the system
  // has no such setting.
  virtual void set_compatibility_flag(const std::filesystem::path& program) = 0;

  // Major version in the high byte, minor in the low byte.
  virtual std::uint16_t os_version() = 0;

  // --- Web view runtime ---------------------------------------------------------------------
  // The file that says the web view is installed next to the launcher, and its contents. Its
  // presence also says that the launcher has run from its folder before. `older_file_name`
  // names a file of an earlier version to remove, or is empty.
  struct WebViewRuntime {
    std::string file_name;
    std::string older_file_name;
    Bytes contents;
  };
  virtual WebViewRuntime webview_runtime() = 0;

  // --- Single instance ----------------------------------------------------------------------
  // `name` identifies one launcher copy (its run path). True when an instance registered under
  // that name is running and has been asked to present its window.
  virtual bool signal_running_instance(const std::string& name) = 0;
  // Registers this process under `name`; `on_present` is called on a platform thread (NOT the
  // UI thread) each time a later start asks this instance to present itself. False when the
  // registration failed; the launcher then runs without it.
  virtual bool register_instance(const std::string& name, std::function<void()> on_present) = 0;
};

}  // namespace postern
