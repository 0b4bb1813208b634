// http_request against the curl command line: each fetches the same 256 MiB body from a server
// on loopback in the same run, taking turns. http_request keeps the body (in memory), so it is
// judged against curl keeping it too (saved to a file in a private temporary folder): the ratio of
// the median throughputs should be at least 0.8. curl discarding the body (-o /dev/null) is
// printed as well; that ratio also counts the cost of filling fresh memory, which curl then does
// not pay. Medians, because on a shared machine single rounds swing widely.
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
  char folder_template[] = "/tmp/http_bench.XXXXXX";
  const char* folder = ::mkdtemp(folder_template);
  if (folder == nullptr) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  const std::string saved = std::string(folder) + "/body.bin";
  const std::string to_file = "curl -s -o '" + saved + "' '" + url + "'";
  const std::string to_null = "curl -s -o /dev/null '" + url + "'";

  std::vector<double> ours;
  std::vector<double> file;
  std::vector<double> null;
  auto run_curl = [](const std::string& command, std::vector<double>& figures) {
    auto start = std::chrono::steady_clock::now();
    bool fine = std::system(command.c_str()) == 0;
    figures.push_back(mib_per_second(std::chrono::steady_clock::now() - start));
    return fine;
  };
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
    bool fine = run_curl(to_file, file);
    std::remove(saved.c_str());
    if (!fine || !run_curl(to_null, null)) {
      std::fprintf(stderr, "the curl command failed\n");
      return 1;
    }
    std::printf(
        "round %d: http_request %.0f MiB/s, curl to a file %.0f MiB/s, curl to /dev/null %.0f "
        "MiB/s\n",
        round + 1, ours.back(), file.back(), null.back());
  }
  ::rmdir(folder);
  double ours_median = median(ours);
  double ratio = ours_median / median(file);
  std::printf(
      "median of %d: http_request %.0f MiB/s, curl to a file %.0f MiB/s, ratio %.2f (goal >= "
      "0.80)\n",
      kRounds, ours_median, median(file), ratio);
  std::printf("against curl to /dev/null %.0f MiB/s: ratio %.2f\n", median(null),
              ours_median / median(null));
  return ratio >= 0.8 ? 0 : 2;
}
