/*
 * Makes the listener and every accepted socket non-blocking, then builds each wait as a loop of
 * one attempt, a check of the caller's stop flag and a 2 ms sleep. Failures are reported through
 * asio::error_code values and turned into plain return values, so callers see a port of 0, an
 * empty optional, a read count or false.
 */
#include "support/polled_socket.h"

#include <thread>

namespace postern::testing {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// How often a wait looks again.
constexpr auto kPollStep = 2ms;

// A non-blocking call reports "nothing yet" with either code, depending on the system.
bool would_block(const asio::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace

// Each step runs only if all earlier ones succeeded; any failure closes the acceptor and gives 0.
// Binding to port 0 lets the system pick a free port.
std::uint16_t listen_on_loopback(tcp::acceptor& acceptor, int backlog) {
  asio::error_code error;
  std::uint16_t port = 0;
  acceptor.open(tcp::v4(), error);
  if (!error) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), error);
  if (!error) acceptor.listen(backlog, error);
  if (!error) port = acceptor.local_endpoint(error).port();
  if (error) {
    acceptor.close(error);
    return 0;
  }
  return port;
}

PolledListener::PolledListener(int backlog) : port_(listen_on_loopback(acceptor_, backlog)) {
  asio::error_code error;
  // Without this, accept below would block until a client came and never see the stop flag.
  if (port_ != 0) acceptor_.non_blocking(true, error);
  if (error) {
    acceptor_.close(error);
    port_ = 0;
  }
}

std::optional<tcp::socket> PolledListener::accept(const std::atomic<bool>& stopping) {
  while (port_ != 0 && !stopping) {
    asio::error_code error;
    tcp::socket socket(context_);
    acceptor_.accept(socket, error);
    // Every error, not only would_block, leads to another attempt after the pause.
    if (!error) return socket;
    std::this_thread::sleep_for(kPollStep);
  }
  return std::nullopt;
}

PolledSocket::PolledSocket(tcp::socket socket) : socket_(std::move(socket)) {
  asio::error_code ignored;
  socket_.non_blocking(true, ignored);
}

std::ptrdiff_t PolledSocket::read(void* buffer, std::size_t size, const std::atomic<bool>& stopping,
                                  std::chrono::milliseconds idle) {
  // Adding the maximum duration to now() would overflow, so no limit maps straight to the latest
  // time point.
  const auto deadline = idle == no_idle_limit ? std::chrono::steady_clock::time_point::max()
                                              : std::chrono::steady_clock::now() + idle;
  while (true) {
    // The flag is checked before each attempt, so -1 wins even when data is waiting.
    if (stopping) return -1;
    asio::error_code error;
    const std::size_t got = socket_.read_some(asio::buffer(buffer, size), error);
    if (!error) return static_cast<std::ptrdiff_t>(got);
    // A peer's close arrives here as an eof error, so a close, a failure and a passed deadline all
    // return 0.
    if (!would_block(error) || std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool PolledSocket::write(const void* data, std::size_t size, const std::atomic<bool>& stopping) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    if (stopping) return false;
    asio::error_code error;
    const std::size_t sent = socket_.write_some(asio::buffer(at, size), error);
    // A partial write advances by what was sent; would_block leaves the rest for another try after
    // the pause.
    if (error && !would_block(error)) return false;
    at += sent;
    size -= sent;
    if (error) std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

void PolledSocket::shutdown() {
  asio::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace postern::testing
