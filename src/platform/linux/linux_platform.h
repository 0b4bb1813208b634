#pragma once
// The Platform interface on Linux: /proc for the launcher's own file and the mount table, POSIX
// for processes and folders, XDG folders for the desktop, and a lock plus a Unix socket for the
// single instance. One class, defined by concern: mounts.cpp, desktop_entries.cpp,
// single_instance.cpp, processes.cpp, and linux_platform.cpp for the rest.
#include <sys/types.h>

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
};

}  // namespace postern
