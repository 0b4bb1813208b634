// http_request against the curl command line: both fetch the same 256 MiB body from a server on
// loopback in the same run, taking turns. Judged by the ratio of the median throughputs
// (http_request / curl), which should be at least 0.8. Medians, because a shared machine makes
// single rounds swing widely.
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
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"

namespace {

constexpr std::size_t kBodySize = std::size_t{256} << 20;
constexpr int kRounds = 7;

// Answers every request on a connection with the same large body.
class BodyServer {
 public:
  BodyServer() : block_(std::size_t{1} << 20, 'b') {
    ::signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::fprintf(stderr, "cannot listen on loopback\n");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~BodyServer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/body.bin"; }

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
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(kBodySize) + "\r\n\r\n";
    bool fine = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) > 0;
    for (std::size_t sent = 0; fine && sent < kBodySize;) {
      std::size_t chunk = std::min(block_.size(), kBodySize - sent);
      ssize_t n = ::send(fd, block_.data(), chunk, MSG_NOSIGNAL);
      fine = n > 0;
      if (fine) sent += static_cast<std::size_t>(n);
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

double mib_per_second(std::chrono::steady_clock::duration took) {
  return static_cast<double>(kBodySize) / (1 << 20) / std::chrono::duration<double>(took).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  BodyServer server;
  const std::string url = server.url();
  const std::string command = "curl -s -o /dev/null '" + url + "'";
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    postern::HttpRequestOptions request;
    request.url = url;
    postern::HttpRequestResult result = postern::http_request(request);
    ours.push_back(mib_per_second(std::chrono::steady_clock::now() - start));
    if (result.body.size() != kBodySize) {
      std::fprintf(stderr, "http_request received %zu bytes\n", result.body.size());
      return 1;
    }
    result = {};

    start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "the curl command failed\n");
      return 1;
    }
    theirs.push_back(mib_per_second(std::chrono::steady_clock::now() - start));
    std::printf("round %d: http_request %.0f MiB/s, curl %.0f MiB/s\n", round + 1, ours.back(),
                theirs.back());
  }
  double ours_median = median(ours);
  double theirs_median = median(theirs);
  double ratio = ours_median / theirs_median;
  std::printf("median of %d: http_request %.0f MiB/s, curl %.0f MiB/s, ratio %.2f (goal >= 0.80)\n",
              kRounds, ours_median, theirs_median, ratio);
  return ratio >= 0.8 ? 0 : 2;
}
