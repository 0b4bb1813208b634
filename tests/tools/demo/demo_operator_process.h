#pragma once
// A demo operator started by a test on ports it picks itself; stopped with SIGTERM, which must end
// it cleanly (exit code 0, so a sanitizer build has found no leak either). The test's target
// defines POSTERN_DEMO_OPERATOR, the program's path.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace postern::testing {

class DemoOperatorProcess {
 public:
  struct Ports {
    int web = 0;
    int list = 0;  // 0 when the line named none
    int login = 0;
  };

  // Empty problem: started and listening; its first line has named its ports.
  std::string start(std::vector<std::string> args, const std::filesystem::path& log) {
    args.insert(args.begin(), POSTERN_DEMO_OPERATOR);
    ChildOptions options;
    options.lines_from = 1;  // the line that names its ports
    options.errors = log;
    if (!process_.start(args, options)) return "cannot start " POSTERN_DEMO_OPERATOR;
    const std::optional<std::string> first = process_.read_line(std::chrono::seconds(60));
    if (!first) return "the demo operator did not start; it said: " + process_.unread();
    const int read = std::sscanf(first->c_str(),
                                 "demo-operator: serving http://127.0.0.1:%d list 127.0.0.1:%d "
                                 "login 127.0.0.1:%d",
                                 &ports_.web, &ports_.list, &ports_.login);
    if (read < 1 || ports_.web <= 0) return "the demo operator did not start; it said: " + *first;
    return {};
  }

  int port() const { return ports_.web; }
  const Ports& ports() const { return ports_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(ports_.web); }
  pid_t pid() const { return process_.pid(); }

  // The exit code after SIGTERM, or -1 when it did not end within 30 s.
  int stop() { return process_.terminate(std::chrono::seconds(30)).value_or(-1); }

 private:
  ChildProcess process_;
  Ports ports_;
};

}  // namespace postern::testing
