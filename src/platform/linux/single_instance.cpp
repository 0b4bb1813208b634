// Single instance: an flock names the running copy, a Unix socket lets a later start reach it.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stop_token>
#include <thread>
#include <utility>

#include "base/md5.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/posix_support.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using posix::FileDescriptor;

constexpr char kPresentRequest[] = "present\n";
constexpr char kPresentAnswer[] = "ok\n";
// How long a start waits for an instance that holds the lock but is not listening yet (it is
// between its own check and its registration).
constexpr auto kStartingInstanceWait = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(50);
constexpr int kAnswerTimeoutMs = 2000;

// --- The client side -----------------------------------------------------------------------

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

// --- The listening side --------------------------------------------------------------------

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

InstanceFiles instance_files(const fs::path& folder, const std::string& name) {
  const std::string digest = md5_hex(as_bytes(name));
  return {folder / (digest + ".lock"), folder / (digest + ".sock")};
}

// --- LinuxPlatform ----------------------------------------------------------------------------

// Most of the platform's state is the registration below, so its life is kept beside it.
LinuxPlatform::LinuxPlatform() = default;

LinuxPlatform::~LinuxPlatform() {
  listeners_.clear();
  for (auto& [name, fd] : claimed_locks_) ::close(fd);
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
