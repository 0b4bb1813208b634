#pragma once
// The Platform interface on Linux: /proc for the launcher's own file, the mount table and the
// game clients, POSIX for processes and folders, Wine for Windows programs, X11 for window
// titles, XDG folders for the desktop, and a lock plus a Unix socket for the single instance.
// One class, defined by concern: mounts.cpp, desktop_entries.cpp, single_instance.cpp,
// processes.cpp, game_clients.cpp, x11_windows.cpp, and linux_platform.cpp for the rest.
#include <sys/types.h>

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

// A field of /proc/self/mounts with its octal escapes (\040 for a space, \011, \012, \134)
// decoded.
std::string decode_mount_field(std::string_view field);

// The install roots named by a mount table in the text form of /proc/self/mounts, in table
// order. A mount point qualifies when it holds a local disk file system (its source is a block
// device under /dev/, or it is a ZFS data set), or it is "/" of a container on an overlay; when
// it lies outside the system's own trees (/boot, /efi, /proc, /sys, /dev, /run, /snap, /tmp,
// /var/tmp); and when `writable_folder` says the user may write to it as a folder. Read-only
// media (squashfs, iso9660, udf, erofs) never qualify. A mount point mounted twice is listed once,
// at the place of its last mount, which is the one that is visible.
using FolderCheck = std::function<bool(const std::filesystem::path&)>;
std::vector<std::filesystem::path> parse_install_roots(std::string_view mounts,
                                                       const FolderCheck& writable_folder);

// True when `folder` is a real folder (not a symbolic link) owned by `owner` that no one else
// may write to, read or enter (mode 0700 or stricter).
bool is_private_folder(const std::filesystem::path& folder, uid_t owner);
// Creates `folder` with mode 0700 when it is missing, then checks it as is_private_folder.
// A folder that exists and fails the check is left alone.
bool make_private_folder(const std::filesystem::path& folder, uid_t owner);

// The desktop folder named by the text of user-dirs.dirs (XDG_DESKTOP_DIR), with "$HOME"
// standing for `home`; nullopt when the text names none or names the home folder itself (the
// way xdg-user-dirs marks a disabled folder).
std::optional<std::filesystem::path> desktop_folder_from_user_dirs(
    std::string_view user_dirs, const std::filesystem::path& home);

// The Exec value of a desktop entry that starts `program` with no arguments: the path quoted
// and escaped as the Desktop Entry format wants ("%" doubled; '"', '`', '$' and '\' escaped
// inside the quotes, then the string escapes of the value itself applied).
std::string desktop_exec_value(const std::filesystem::path& program);
// The program (first argument) of an Exec value; nullopt when it is empty or malformed.
std::optional<std::filesystem::path> program_from_exec_value(std::string_view value);

// Where a launcher copy registered under `name` keeps its lock and its socket inside `folder`.
// The name is a path and may be long, so the files are named after its MD5 digest: a socket
// path must fit in 108 bytes.
struct InstanceFiles {
  std::filesystem::path lock;
  std::filesystem::path socket;
};
InstanceFiles instance_files(const std::filesystem::path& folder, const std::string& name);

// The fields of /proc/PID/stat that supervision reads. The process name there is set in
// parentheses and may itself hold blanks and ')', so the fields after it are counted from the
// last ')'.
struct ProcessStat {
  std::string name;  // as /proc/PID/comm has it: at most 15 bytes
  char state = '?';  // 'Z': ended and not yet collected by its parent
  std::int64_t parent = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot; with the id, names one process
};
std::optional<ProcessStat> parse_process_stat(std::string_view stat);

// A Windows program that the launcher started through Wine, remembered so that it counts under
// its Windows name from its first instant on, while it still runs as Wine's script or loader.
struct WineClient {
  std::int64_t id = 0;
  std::uint64_t start_time = 0;
  GbkString name;  // "Client.exe"
};

// find_child_process over a /proc tree at `proc` (the real one: "/proc"). A process counts under
// the name in its stat, under the last component of its argv[0] (after '/', and after '\\' for
// the Windows paths Wine writes there), under the program Wine's loader was given (argv[1] after a
// wine loader's argv[0]), and, for the listed Wine clients, under their Windows names.
std::int64_t find_child_process_in(const std::filesystem::path& proc, std::int64_t parent_id,
                                   GbkView name, const std::vector<WineClient>& wine_clients);

// The first folder of a PATH value that holds an executable file `program`; relative entries
// (the empty one among them, which means the current folder) are never searched.
std::optional<std::filesystem::path> find_in_path(std::string_view path_value,
                                                  std::string_view program);

// True when the file begins with "MZ", the mark of a Windows program.
bool is_windows_program(const std::filesystem::path& program);

// How start_client runs a Windows program through Wine at `wine`: the same working folder, the
// program's absolute path and then its arguments, Wine's debug output and first-run dialogs
// (the .NET and HTML engine installers) off; the caller's own environment entries come last
// and win.
ProcessStart wine_start(const std::filesystem::path& wine, const ProcessStart& start);

// --- The platform -----------------------------------------------------------------------------

class LinuxPlatform : public Platform {
 public:
  LinuxPlatform();
  // Stops the single-instance listeners (their threads are joined, never killed) and removes
  // their sockets.
  ~LinuxPlatform() override;

  std::filesystem::path executable_path() override;
  std::int64_t process_id() override;

  std::vector<std::filesystem::path> install_roots() override;
  std::optional<std::int64_t> free_space_kib(const std::filesystem::path& root) override;
  std::filesystem::path system_root() override;

  // A "postern" folder inside $XDG_RUNTIME_DIR when that is set and private; else
  // $TMPDIR (or /tmp) + "/postern-" + uid, created with mode 0700 and refused when it is not
  // ours and private; else ~/.cache/postern. Never a folder that others may write.
  std::filesystem::path private_temp_folder() override;

  // The program runs in its own session as a grandchild: the middle process ends at once and is
  // waited for here, so the program is adopted by init (or the session's subreaper), which
  // reaps it. No child of the launcher is ever left unreaped, and SIGCHLD stays free for GLib's
  // child watches.
  bool start_process(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments) override;
  // fork and execve, with a close-on-exec pipe on which a failed exec (or chdir) reports its
  // error, so that a program that cannot run fails the start instead of becoming a child that
  // exits 127. Descriptors the launcher opened without close-on-exec do not reach the program.
  std::unique_ptr<ChildProcess> start_child(const ProcessStart& start) override;

  // NAME + ".desktop" in the user's desktop folder (XDG_DESKTOP_DIR, else ~/Desktop). Without
  // a desktop folder there is no shortcut and none is made: the folder is not created, since
  // the user may have removed it on purpose. A name that would leave the folder ("/", "..")
  // gives no shortcut either.
  std::optional<std::filesystem::path> shortcut_target(const std::string& name) override;
  bool create_shortcut(const std::string& name, const std::filesystem::path& target) override;
  bool remove_shortcut(const std::string& name) override;
  // The desktop entries ("*.desktop") of the desktop folder in the order the folder lists them;
  // the first whose Exec program equals `target` is deleted.
  bool remove_shortcut_to(const std::filesystem::path& target) override;

  // A Windows program runs through the `wine` of the first absolute PATH folder that has one;
  // the child is wine itself, whose process becomes the Windows program's (same id, same
  // parent). The Windows clients started so are remembered for find_child_process.
  ClientStart start_client(const ProcessStart& start) override;
  std::int64_t find_child_process(std::int64_t parent_id, GbkView name) override;
  // The X11 display of $DISPLAY, opened on first use and kept (the one GTK uses on X11); without
  // one there are no windows. Titles are _NET_WM_NAME (UTF-8), else WM_NAME.
  int count_windows_titled(GbkView title) override;

  // Linux has no per-program compatibility setting; a Windows client runs under Wine with its
  // own settings.
  void set_compatibility_flag(const std::filesystem::path& program) override;
  bool open_with_default_handler(const std::string& url) override;
  std::uint64_t uptime_ms() override;
  // The kernel release: major << 8 | minor.
  std::uint16_t os_version() override;

  // WebKitGTK is a system library here, so the runtime file only records which one the
  // launcher uses and marks that it has run from its folder.
  WebViewRuntime webview_runtime() override;

  // The first start of a copy holds an flock on <digest>.lock in the private folder for as
  // long as it lives and listens on <digest>.sock; a later start connects, sends "present"
  // and, on the answer "ok", ends. A socket without a listener is stale and is replaced.
  bool signal_running_instance(const std::string& name) override;
  bool register_instance(const std::string& name, std::function<void()> on_present) override;

 private:
  class InstanceListener;

  std::mutex instances_mutex_;
  // Locks taken by signal_running_instance when it found no one: this start is the instance,
  // and the lock keeps a concurrent start waiting for its socket instead of racing it.
  std::map<std::string, int> claimed_locks_;
  std::vector<std::unique_ptr<InstanceListener>> listeners_;

  std::mutex wine_clients_mutex_;
  std::vector<WineClient> wine_clients_;

  // The X11 connection of count_windows_titled (x11_windows.cpp); its deleter closes it.
  class WindowTitles;
  struct WindowTitlesDeleter {
    void operator()(WindowTitles* titles) const;
  };
  std::mutex windows_mutex_;
  std::unique_ptr<WindowTitles, WindowTitlesDeleter> window_titles_;
};

}  // namespace postern
