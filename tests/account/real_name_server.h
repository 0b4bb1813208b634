#pragma once
// A real-name service on loopback for the account tests: it records every request and answers
// with what the test sets (a status, a body, a content type), or holds the answer back until the
// test or its own end releases it.
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/real_name.h"

namespace postern::testing {

class RealNameServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
  };
  struct Answer {
    int status = 200;
    std::string body = R"({"code":1,"msg":"ok"})";
    std::string content_type = "application/json";
    std::string location;  // a redirect's target
  };

  RealNameServer() {
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      Answer answer;
      {
        std::unique_lock lock(mutex_);
        requests_.push_back(
            {request.method, request.path, request.get_header_value("Content-Type"), request.body});
        released_.wait(lock, [this] { return !holding_ || ending_; });
        answer = answer_;
      }
      response.status = answer.status;
      if (!answer.location.empty()) response.set_header("Location", answer.location);
      response.set_content(answer.body, answer.content_type);
    };
    server_.Post(".*", handle);
    server_.Get(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RealNameServer() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  RealNameServer(const RealNameServer&) = delete;
  RealNameServer& operator=(const RealNameServer&) = delete;

  // What the requests get from now on.
  void answer(int status, std::string body, std::string content_type = "application/json",
              std::string location = {}) {
    std::lock_guard lock(mutex_);
    answer_ = {status, std::move(body), std::move(content_type), std::move(location)};
  }
  // Requests wait for release() before they are answered.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    released_.notify_all();
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string endpoint() const { return base() + std::string(kRealNamePath); }
  // The service as the launcher is given it.
  RealNameService service() const {
    RealNameService service;
    service.endpoint = endpoint();
    return service;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false;
  bool ending_ = false;
  Answer answer_;
  std::vector<Request> requests_;
};

}  // namespace postern::testing
