// The download engine on loopback, two figures:
//  1. A 1 GiB file through the direct download against `curl -o` of the same file in the same
//     run (three rounds each, medians), with the growth of this process's peak resident memory
//     while the direct download runs: the body goes to the disk block by block, so the growth
//     should stay under 64 MB whatever the file's size.
//  2. A 100 KB file through aria2 (started, asked, polled and ended for this one file) against
//     the direct download (nine rounds each, medians): what aria2 costs a small file should stay
//     under 0.3 s.
// Exits 2 when a goal is missed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "update/download_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLargeSize = std::uint64_t{1} << 30;
constexpr std::uint64_t kSmallSize = 100 * 1024;

// Serves /large (1 GiB) and /small (100 KB) of the same repeated block, one response a
// connection; a "Range: bytes=N-" is answered with the rest from N.
class FileServer {
 public:
  FileServer() : block_(std::size_t{1} << 20, '\0') {
    for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>(i * 7 % 251);
    ::signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::fprintf(stderr, "cannot listen on loopback\n");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FileServer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
  }

  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::uint64_t size = head.find(" /large ") != std::string::npos ? kLargeSize : kSmallSize;
    std::uint64_t first = 0;
    if (std::size_t at = head.find("Range: bytes="); at != std::string::npos) {
      first = std::strtoull(head.c_str() + at + 13, nullptr, 10);
    }
    std::string reply = first > 0 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                        std::to_string(first) + "-" + std::to_string(size - 1) +
                                        "/" + std::to_string(size) + "\r\n"
                                  : std::string("HTTP/1.1 200 OK\r\n");
    reply += "Content-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: " +
             std::to_string(size - first) + "\r\n\r\n";
    bool fine = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) > 0;
    for (std::uint64_t at = first; fine && at < size;) {
      const std::size_t offset = at % block_.size();
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(block_.size() - offset, size - at));
      ssize_t n = ::send(fd, block_.data() + offset, chunk, MSG_NOSIGNAL);
      fine = n > 0;
      if (fine) at += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
  }

  std::string block_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A field of /proc/self/status in kB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

// Lets VmHWM start again from the current resident size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds(Clock::duration took) {
  return std::chrono::duration<double>(took).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  using namespace postern;
  FileServer server;
  LinuxPlatform platform;
  char folder_template[] = "/tmp/download_bench.XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  const std::filesystem::path folder = folder_template;

  DownloadEngineSetup direct = download_engine_setup(platform);
  direct.private_folder = folder / "private";
  DownloadEngineSetup aria2 = direct;
  direct.aria2_program.reset();
  if (!aria2.aria2_program) {
    std::fprintf(stderr, "no aria2c on PATH\n");
    return 1;
  }

  auto fetch = [&](const DownloadEngineSetup& setup, const char* path, std::uint64_t size) {
    const auto start = Clock::now();
    const DownloadOutcome outcome =
        download_file(platform, setup, DownloadRequest{server.url(path), folder, {}}, {}, {});
    const double took = seconds(Clock::now() - start);
    std::error_code error;
    if (!outcome.file || std::filesystem::file_size(*outcome.file, error) != size) {
      std::fprintf(stderr, "the download of %s failed: %s\n", path, outcome.failure.detail.c_str());
      std::exit(1);
    }
    std::filesystem::remove(*outcome.file);
    return took;
  };

  // 1. 1 GiB: the direct download against curl.
  std::vector<double> ours, curl;
  long growth_kib = 0;
  const std::string saved = (folder / "curl.bin").string();
  const std::string command = "curl -s -o '" + saved + "' '" + server.url("/large") + "'";
  for (int round = 0; round < 3; ++round) {
    reset_peak();
    const long before = status_kib("VmRSS:");
    ours.push_back(fetch(direct, "/large", kLargeSize));
    growth_kib = std::max(growth_kib, status_kib("VmHWM:") - before);
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    curl.push_back(seconds(Clock::now() - start));
    std::filesystem::remove(saved);
    std::printf("round %d: direct download %.2f s (%.0f MiB/s), curl -o %.2f s (%.0f MiB/s)\n",
                round + 1, ours.back(), 1024 / ours.back(), curl.back(), 1024 / curl.back());
  }
  std::printf(
      "1 GiB, medians of 3: direct download %.2f s, curl -o %.2f s, ratio of times %.2f; peak "
      "resident growth %.1f MB (goal < 64 MB)\n",
      median(ours), median(curl), median(ours) / median(curl),
      static_cast<double>(growth_kib) / 1024.0);

  // 2. 100 KB: aria2 against the direct download.
  std::vector<double> through_aria2, through_direct;
  for (int round = 0; round < 9; ++round) {
    through_aria2.push_back(fetch(aria2, "/small", kSmallSize));
    through_direct.push_back(fetch(direct, "/small", kSmallSize));
  }
  const double overhead = median(through_aria2) - median(through_direct);
  std::printf(
      "100 KB, medians of 9: aria2 %.3f s, direct download %.3f s, aria2's overhead %.3f s (goal "
      "< 0.3 s)\n",
      median(through_aria2), median(through_direct), overhead);

  std::filesystem::remove_all(folder);
  return growth_kib < 64 * 1024 && overhead < 0.3 ? 0 : 2;
}
