#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <time.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stop_token>
#include <thread>
#include <utility>

#include "base/md5.h"

extern char** environ;

namespace postern {
namespace {

namespace fs = std::filesystem;

constexpr char kWebViewStamp[] = "webview.stamp";
constexpr char kWebViewRuntime[] = "webkit2gtk-4.1\n";
constexpr char kPresentRequest[] = "present\n";
constexpr char kPresentAnswer[] = "ok\n";
// How long a start waits for an instance that holds the lock but is not listening yet (it is
// between its own check and its registration).
constexpr auto kStartingInstanceWait = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(50);
constexpr int kAnswerTimeoutMs = 2000;

// --- Small POSIX helpers ----------------------------------------------------------------------

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

fs::path home_folder() {
  if (auto home = environment("HOME"); home && fs::path(*home).is_absolute()) return *home;
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "/";
}

bool starts_with_folder(const std::string& path, std::string_view folder) {
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

std::optional<std::string> read_text_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- Desktop entry escapes ------------------------------------------------------------------

// The string escapes of a desktop entry value (\s \n \t \r \\), undone.
std::string unescape_desktop_string(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:  // not a string escape: the quoting rule of Exec reads it
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

std::string escape_desktop_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A shortcut name becomes a file name in the desktop folder and must stay there.
bool usable_shortcut_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// --- Single instance: the client side -------------------------------------------------------

bool fill_socket_address(const fs::path& socket_path, sockaddr_un& address) {
  const std::string text = socket_path.string();
  address = {};
  address.sun_family = AF_UNIX;
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

enum class AskResult { presented, no_listener, no_answer };

AskResult ask_to_present(const fs::path& socket_path) {
  sockaddr_un address{};
  if (!fill_socket_address(socket_path, address)) return AskResult::no_listener;
  FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client) return AskResult::no_listener;
  // A listener whose backlog is full would otherwise keep connect() and recv() waiting.
  timeval limit{kAnswerTimeoutMs / 1000, (kAnswerTimeoutMs % 1000) * 1000};
  setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return AskResult::no_listener;
  }
  const std::size_t request_size = sizeof kPresentRequest - 1;
  if (::send(client.get(), kPresentRequest, request_size, MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request_size)) {
    return AskResult::no_answer;
  }
  std::string answer;
  std::array<char, 16> buffer{};
  while (answer.find('\n') == std::string::npos && answer.size() < 64) {
    const ssize_t got = ::recv(client.get(), buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return answer == kPresentAnswer ? AskResult::presented : AskResult::no_answer;
}

// An flock on the lock file, or an empty descriptor when someone else holds it (or the file
// cannot be opened: then no one can hold it either, and this start goes on alone).
enum class LockResult { taken, held_elsewhere, unavailable };

LockResult try_lock(const fs::path& lock_path, FileDescriptor& out) {
  FileDescriptor fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return LockResult::unavailable;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? LockResult::held_elsewhere : LockResult::unavailable;
  }
  out = std::move(fd);
  return LockResult::taken;
}

}  // namespace

// --- Single instance: the listening side ----------------------------------------------------

class LinuxPlatform::InstanceListener {
 public:
  InstanceListener(FileDescriptor lock, FileDescriptor listening, FileDescriptor wake,
                   fs::path socket_path, std::function<void()> on_present)
      : lock_(std::move(lock)),
        listening_(std::move(listening)),
        wake_(std::move(wake)),
        socket_path_(std::move(socket_path)),
        on_present_(std::move(on_present)) {
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  ~InstanceListener() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    // Still holding the lock, so the socket is ours to remove. The lock file stays: removing
    // it would let a later start lock a new file while another holds the old one.
    ::unlink(socket_path_.c_str());
  }

 private:
  // Runs on the listener's own thread.
  void serve(const std::stop_token& stop) {
    const int wake_fd = wake_.get();
    std::stop_callback wake_on_stop(stop, [wake_fd] {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(wake_fd, &one, sizeof one);
    });
    while (!stop.stop_requested()) {
      std::array<pollfd, 2> watched{{{listening_.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}}};
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      if ((watched[0].revents & POLLIN) == 0) continue;
      FileDescriptor peer(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer) answer(peer.get());
    }
  }

  void answer(int peer) {
    // The folder is private already; the credentials check keeps it so if it is not.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::getuid()) {
      return;
    }
    std::string request;
    std::array<char, 16> buffer{};
    while (request.find('\n') == std::string::npos && request.size() < 64) {
      std::array<pollfd, 2> watched{{{peer, POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
      const int ready = ::poll(watched.data(), watched.size(), kAnswerTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || watched[1].revents != 0) return;
      const ssize_t got = ::recv(peer, buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      request.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (request != kPresentRequest) return;
    on_present_();
    ::send(peer, kPresentAnswer, sizeof kPresentAnswer - 1, MSG_NOSIGNAL);
  }

  FileDescriptor lock_;
  FileDescriptor listening_;
  FileDescriptor wake_;
  fs::path socket_path_;
  std::function<void()> on_present_;
  std::jthread thread_;  // last: it uses everything above
};

// --- Pure pieces ----------------------------------------------------------------------------

std::string decode_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value <= 0xFF) {
        out += static_cast<char>(static_cast<unsigned char>(value));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<fs::path> parse_install_roots(std::string_view mounts,
                                          const FolderCheck& writable_folder) {
  static constexpr std::array<std::string_view, 9> kSystemTrees = {
      "/boot", "/efi", "/proc", "/sys", "/dev", "/run", "/snap", "/tmp", "/var/tmp"};
  static constexpr std::array<std::string_view, 4> kReadOnlyMedia = {"squashfs", "iso9660", "udf",
                                                                     "erofs"};
  std::vector<fs::path> roots;
  std::istringstream lines{std::string(mounts)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string source, point, type;
    if (!(fields >> source >> point >> type)) continue;
    source = decode_mount_field(source);
    point = decode_mount_field(point);
    if (point.empty() || point.front() != '/') continue;

    const bool block_device = source.rfind("/dev/", 0) == 0;
    const bool local_disk =
        (block_device || type == "zfs") &&
        std::find(kReadOnlyMedia.begin(), kReadOnlyMedia.end(), type) == kReadOnlyMedia.end();
    // A container's own root is an overlay, and it is where its user keeps data.
    const bool container_root = type == "overlay" && point == "/";
    if (!local_disk && !container_root) continue;
    if (std::any_of(kSystemTrees.begin(), kSystemTrees.end(),
                    [&](std::string_view tree) { return starts_with_folder(point, tree); })) {
      continue;
    }
    // A later mount on the same point hides the earlier one.
    roots.erase(std::remove(roots.begin(), roots.end(), fs::path(point)), roots.end());
    if (writable_folder(point)) roots.emplace_back(point);
  }
  return roots;
}

bool is_private_folder(const fs::path& folder, uid_t owner) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == owner && (info.st_mode & 077) == 0;
}

bool make_private_folder(const fs::path& folder, uid_t owner) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return is_private_folder(folder, owner);
}

std::optional<fs::path> desktop_folder_from_user_dirs(std::string_view user_dirs,
                                                      const fs::path& home) {
  static constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
  std::optional<fs::path> found;
  std::istringstream lines{std::string(user_dirs)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.substr(0, kKey.size()) != kKey) continue;
    rest.remove_prefix(kKey.size());
    // The value is written for a shell: in double quotes, with backslash escapes.
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      bool closed = false;
      for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          value += rest[++i];
        } else if (rest[i] == '"') {
          closed = true;
          break;
        } else {
          value += rest[i];
        }
      }
      if (!closed) continue;
    } else {
      value = std::string(rest);
      while (!value.empty() &&
             (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
        value.pop_back();
      }
    }
    fs::path folder;
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      folder = home / fs::path(value.substr(std::min<std::size_t>(value.size(), 6)));
    } else if (!value.empty() && value.front() == '/') {
      folder = value;
    } else {
      continue;
    }
    found = folder.lexically_normal();
  }
  if (found) {
    auto text = found->string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    auto home_text = home.lexically_normal().string();
    while (home_text.size() > 1 && home_text.back() == '/') home_text.pop_back();
    if (text == home_text) return std::nullopt;
    return fs::path(text);
  }
  return std::nullopt;
}

std::string desktop_exec_value(const fs::path& program) {
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return escape_desktop_string(quoted);
}

std::optional<fs::path> program_from_exec_value(std::string_view value) {
  const std::string command = unescape_desktop_string(value);
  std::string program;
  std::size_t i = 0;
  while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
  if (i == command.size()) return std::nullopt;
  if (command[i] == '"') {
    bool closed = false;
    for (++i; i < command.size(); ++i) {
      if (command[i] == '\\' && i + 1 < command.size()) {
        program += command[++i];
      } else if (command[i] == '"') {
        closed = true;
        ++i;
        break;
      } else {
        program += command[i];
      }
    }
    if (!closed) return std::nullopt;
  } else {
    while (i < command.size() && command[i] != ' ' && command[i] != '\t') program += command[i++];
  }
  // "%%" is a literal percent sign in either form.
  std::string plain;
  for (std::size_t k = 0; k < program.size(); ++k) {
    plain += program[k];
    if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
  }
  if (plain.empty()) return std::nullopt;
  return fs::path(plain);
}

InstanceFiles instance_files(const fs::path& folder, const std::string& name) {
  const std::string digest = md5_hex(as_bytes(name));
  return {folder / (digest + ".lock"), folder / (digest + ".sock")};
}

// --- LinuxPlatform ----------------------------------------------------------------------------

LinuxPlatform::LinuxPlatform() = default;

LinuxPlatform::~LinuxPlatform() {
  listeners_.clear();
  for (auto& [name, fd] : claimed_locks_) ::close(fd);
}

fs::path LinuxPlatform::executable_path() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path{} : path;
}

std::vector<fs::path> LinuxPlatform::install_roots() {
  auto mounts = read_text_file("/proc/self/mounts");
  if (!mounts) return {};
  return parse_install_roots(*mounts, [](const fs::path& point) {
    std::error_code error;
    return fs::is_directory(point, error) && ::access(point.c_str(), W_OK) == 0;
  });
}

std::optional<std::int64_t> LinuxPlatform::free_space_kib(const fs::path& root) {
  struct statvfs info {};
  if (::statvfs(root.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  const std::uint64_t kib = bytes / 1024;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(kib, kMax));
}

fs::path LinuxPlatform::system_root() {
  return home_folder();
}

fs::path LinuxPlatform::private_temp_folder() {
  const uid_t uid = ::getuid();
  if (auto runtime = environment("XDG_RUNTIME_DIR");
      runtime && fs::path(*runtime).is_absolute() && is_private_folder(*runtime, uid)) {
    // A folder of our own inside it, so that del.dat and the instance files meet no other
    // program's files.
    const fs::path folder = fs::path(*runtime) / "postern";
    if (make_private_folder(folder, uid)) return folder;
  }
  const std::string own_name = "postern-" + std::to_string(uid);
  std::vector<fs::path> shared_temps;
  if (auto tmpdir = environment("TMPDIR"); tmpdir && fs::path(*tmpdir).is_absolute()) {
    shared_temps.emplace_back(*tmpdir);
  }
  shared_temps.emplace_back("/tmp");
  for (const auto& temp : shared_temps) {
    // A folder of this name that someone else made, or made open, is refused, never adopted.
    const fs::path folder = temp / own_name;
    if (make_private_folder(folder, uid)) return folder;
  }
  const fs::path cache = home_folder() / ".cache";
  std::error_code ignored;
  fs::create_directories(cache, ignored);
  const fs::path folder = cache / "postern";
  make_private_folder(folder, uid);
  // When even this fails, writes into it fail and their callers treat that as they would
  // any failed write.
  return folder;
}

bool LinuxPlatform::start_process(const fs::path& program,
                                  const std::vector<std::string>& arguments) {
  // Everything the children need is prepared here: after fork() only async-signal-safe calls
  // may run, since other threads may hold locks (malloc's among them).
  const std::string program_text = program.string();
  std::vector<std::string> argument_texts;
  argument_texts.reserve(arguments.size() + 1);
  argument_texts.push_back(program_text);
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  std::array<int, 2> report{};
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return false;
  FileDescriptor report_read(report[0]);
  FileDescriptor report_write(report[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    ::setsid();
    const pid_t program_pid = ::fork();
    if (program_pid == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &plain, nullptr);
      ::execve(program_text.c_str(), argv.data(), environ);
      const int error = errno;
      [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    ::_exit(program_pid < 0 ? 1 : 0);
  }
  report_write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

namespace {

std::optional<fs::path> desktop_folder() {
  const fs::path home = home_folder();
  fs::path config_home = home / ".config";
  if (auto config = environment("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute()) {
    config_home = *config;
  }
  std::optional<fs::path> folder = home / "Desktop";
  if (auto user_dirs = read_text_file(config_home / "user-dirs.dirs")) {
    if (user_dirs->find("XDG_DESKTOP_DIR=") != std::string::npos) {
      folder = desktop_folder_from_user_dirs(*user_dirs, home);
    }
  }
  std::error_code error;
  if (!folder || !fs::is_directory(*folder, error)) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<fs::path> LinuxPlatform::shortcut_target(const std::string& name) {
  if (!usable_shortcut_name(name)) return std::nullopt;
  auto folder = desktop_folder();
  if (!folder) return std::nullopt;
  auto entry = read_text_file(*folder / (name + ".desktop"));
  if (!entry) return std::nullopt;
  std::istringstream lines(*entry);
  bool in_main_group = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key != "Exec") continue;
    std::string_view value(line);
    value.remove_prefix(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return program_from_exec_value(value);
  }
  return std::nullopt;
}

bool LinuxPlatform::create_shortcut(const std::string& name, const fs::path& target) {
  if (!usable_shortcut_name(name)) return false;
  auto folder = desktop_folder();
  if (!folder) return false;
  const fs::path file = *folder / (name + ".desktop");
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + escape_desktop_string(name) + "\n";
  entry += "Exec=" + desktop_exec_value(target) + "\n";
  entry += "Path=" + escape_desktop_string(target.parent_path().string()) + "\n";
  entry += "Terminal=false\nCategories=Game;\n";

  fs::path temporary = file;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << entry;
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return false;
    }
  }
  // Desktops start only entries that are marked executable.
  std::error_code error;
  fs::permissions(temporary, fs::perms(0755), error);
  if (!error) fs::rename(temporary, file, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

// Wine keeps no per-program compatibility flag that the launcher could set.
void LinuxPlatform::set_compatibility_flag(const fs::path&) {}

bool LinuxPlatform::open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  return opened;
}

std::uint64_t LinuxPlatform::uptime_ms() {
  // CLOCK_BOOTTIME counts from system start, through suspends, like the uptime it stands for.
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

std::uint16_t LinuxPlatform::os_version() {
  utsname names{};
  if (::uname(&names) != 0) return 0;
  unsigned long parts[2] = {0, 0};
  const char* at = names.release;
  for (auto& part : parts) {
    char* end = nullptr;
    part = std::strtoul(at, &end, 10);
    if (end == at) break;
    at = (*end == '.') ? end + 1 : end;
  }
  const auto major = static_cast<std::uint16_t>(std::min(parts[0], 255UL));
  const auto minor = static_cast<std::uint16_t>(std::min(parts[1], 255UL));
  return static_cast<std::uint16_t>(major << 8 | minor);
}

Platform::WebViewRuntime LinuxPlatform::webview_runtime() {
  return {kWebViewStamp, "", to_bytes(kWebViewRuntime)};
}

bool LinuxPlatform::signal_running_instance(const std::string& name) {
  const auto files = instance_files(private_temp_folder(), name);
  const auto give_up_at = std::chrono::steady_clock::now() + kStartingInstanceWait;
  for (;;) {
    if (ask_to_present(files.socket) == AskResult::presented) return true;
    {
      std::lock_guard guard(instances_mutex_);
      if (claimed_locks_.count(name) != 0) return false;  // we are the instance already
      FileDescriptor lock;
      const auto result = try_lock(files.lock, lock);
      if (result == LockResult::taken) {
        claimed_locks_[name] = lock.release();
        return false;
      }
      if (result == LockResult::unavailable) return false;
    }
    // The lock's holder is alive but not listening yet: it is still starting.
    if (std::chrono::steady_clock::now() >= give_up_at) return false;
    std::this_thread::sleep_for(kRetryPause);
  }
}

bool LinuxPlatform::register_instance(const std::string& name, std::function<void()> on_present) {
  const auto files = instance_files(private_temp_folder(), name);
  std::lock_guard guard(instances_mutex_);
  FileDescriptor lock;
  if (auto claimed = claimed_locks_.find(name); claimed != claimed_locks_.end()) {
    lock.reset(claimed->second);
    claimed_locks_.erase(claimed);
  } else if (try_lock(files.lock, lock) != LockResult::taken) {
    return false;
  }

  sockaddr_un address{};
  if (!fill_socket_address(files.socket, address)) return false;
  // Holding the lock, no live instance can own a socket here: whatever is there is stale.
  ::unlink(files.socket.c_str());
  FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening) return false;
  if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  // The private folder already keeps others out; the socket itself says the same.
  ::chmod(files.socket.c_str(), 0600);
  if (::listen(listening.get(), 8) != 0) {
    ::unlink(files.socket.c_str());
    return false;
  }
  FileDescriptor wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) {
    ::unlink(files.socket.c_str());
    return false;
  }
  listeners_.push_back(std::make_unique<InstanceListener>(
      std::move(lock), std::move(listening), std::move(wake), files.socket, std::move(on_present)));
  return true;
}

}  // namespace postern
