#include "update/aria2_download.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <utility>
#include <variant>

#include "base/clock.h"
#include "update/aria2_rpc.h"

namespace postern {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One status question may take this long before the poll counts as failed.
constexpr milliseconds kStatusLimit{2'000};
// While aria2 starts, it is asked again this often until its port accepts, each question
// waiting this long at most.
constexpr milliseconds kStartRetry{10};
constexpr milliseconds kProbeLimit{250};
constexpr milliseconds kFirstPoll{5};
// A stop asks aria2 to end (it then keeps its record of pieces for the next start) and gives it
// this long before it is killed.
constexpr milliseconds kGracefulEnd{2'000};

int draw_port() {
  std::random_device source;
  std::uniform_int_distribution<int> port(kAria2FirstPort, kAria2LastPort);
  return port(source);
}

// The configuration file with the secret: readable by the user alone (its folder is private
// too), and removed when the download is over.
class ConfigFile {
 public:
  ConfigFile(const std::filesystem::path& folder, std::string_view secret)
      : path_(folder / ("aria2-" + draw_aria2_secret().substr(0, 12) + ".conf")) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    if (!out) return;
    // The file is the user's alone before the secret goes in.
    std::filesystem::permissions(
        path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, error);
    if (error) return;
    out << aria2_config_text(secret);
    out.close();
    written_ = static_cast<bool>(out);
  }
  ~ConfigFile() {
    std::error_code error;
    std::filesystem::remove(path_, error);
  }
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  bool written() const { return written_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool written_ = false;
};

struct RpcReply {
  std::optional<std::string> text;  // the body of whatever HTTP response came
  std::optional<Failure> failure;
};

RpcReply rpc_post(int port, const std::string& body, milliseconds limit, std::stop_token stop) {
  HttpRequestOptions request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/jsonrpc";
  request.method = kMethodPost;
  request.post_bytes = to_bytes(body);
  request.headers = "Content-Type: application/json";
  request.default_headers = false;
  request.cookies = GbkString();  // no cookie engine
  request.merge_cookies = false;
  request.stop = std::move(stop);
  request.limits.deadline = std::max(limit, milliseconds(1));
  request.limits.body_cap = kAria2ReplyLimit;
  HttpRequestResult result = http_request(request);
  if (result.failure) return {std::nullopt, std::move(result.failure)};
  return {to_string(result.body), std::nullopt};
}

// The running aria2 and how it is ended.
class Aria2Child {
 public:
  explicit Aria2Child(std::unique_ptr<ChildProcess> child) : child_(std::move(child)) {}
  ~Aria2Child() { kill(); }
  Aria2Child(const Aria2Child&) = delete;
  Aria2Child& operator=(const Aria2Child&) = delete;

  bool running() { return child_ && child_->running(); }

  // At once: nothing of its file is worth keeping, or the file is complete.
  void kill() {
    if (!child_) return;
    child_->kill();
    child_->wait_for(kGracefulEnd);
    child_.reset();
  }

  // aria2 writes its record of pieces on the way out, so a later start continues the file.
  void end_gracefully() {
    if (!child_) return;
    child_->terminate();
    if (!child_->wait_for(kGracefulEnd)) child_->kill();
    child_->wait_for(kGracefulEnd);
    child_.reset();
  }

 private:
  std::unique_ptr<ChildProcess> child_;
};

Aria2Result ended(Aria2End end, FailureCode code, std::string detail) {
  return Aria2Result{end, Failure{code, std::move(detail)}, 0};
}

struct Started {
  std::unique_ptr<Aria2Child> child;
  int port = 0;
  std::string gid;
};

enum class Readiness { ready, port_taken, silent, stopped };

// Waits until aria2 answers on its port. Its first answer may take a while on a busy machine; a
// program that holds the port instead of aria2 is noticed by aria2 ending, which it does at once
// when it cannot listen. The question asked is harmless to ask twice.
Readiness wait_until_ready(Aria2Child& child, int port, const std::string& probe,
                           SteadyClock::time_point deadline, std::stop_token stop) {
  while (true) {
    if (stop.stop_requested()) return Readiness::stopped;
    if (!child.running()) return Readiness::port_taken;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    if (left <= milliseconds(0)) return Readiness::silent;
    const RpcReply reply = rpc_post(port, probe, std::min(left, kProbeLimit), stop);
    if (reply.text) return Readiness::ready;
    if (reply.failure->code == FailureCode::connect_failed) sleep_for(kStartRetry, stop);
  }
}

// Starts aria2 and hands it the address: the started aria2 with its download id, or an ending.
std::variant<Started, Aria2Result> start_and_add(Platform& platform, const Aria2Setup& setup,
                                                 const ConfigFile& config, std::string_view secret,
                                                 std::string_view url, const DownloadFiles& files,
                                                 std::stop_token stop) {
  const std::string probe = aria2_version_request(secret);
  const std::string add = aria2_add_request(secret, url, kTempFileName);
  for (int attempt = 0; attempt < setup.port_attempts; ++attempt) {
    Aria2Launch launch;
    launch.config_file = config.path();
    launch.port = setup.port_source ? setup.port_source() : draw_port();
    launch.launcher_pid = setup.launcher_pid;
    launch.folder = files.file.parent_path();
    launch.ca_file = setup.ca_file;
    ProcessStart start;
    start.program = setup.program;
    start.arguments = aria2_arguments(launch);
    start.working_folder = setup.program.parent_path();
    auto child = std::make_unique<Aria2Child>(platform.start_child(start));
    if (!child->running()) {
      return ended(Aria2End::silent, FailureCode::no_resources, "aria2 did not start");
    }
    const auto deadline = SteadyClock::now() + setup.answer_limit;
    switch (wait_until_ready(*child, launch.port, probe, deadline, stop)) {
      case Readiness::stopped:
        return ended(Aria2End::stopped, FailureCode::stopped, "stop requested");
      case Readiness::port_taken:
        continue;  // another port
      case Readiness::silent:
        return ended(Aria2End::silent, FailureCode::timed_out, "aria2 did not answer in time");
      case Readiness::ready:
        break;
    }
    // From here on aria2 may write temp.bak: the record says so first.
    files.begin(url, TempWriter::aria2);
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    const RpcReply reply = rpc_post(launch.port, add, std::max(left, kStatusLimit), stop);
    if (stop.stop_requested())
      return ended(Aria2End::stopped, FailureCode::stopped, "stop requested");
    std::optional<std::string> gid = reply.text ? parse_aria2_add_reply(*reply.text) : std::nullopt;
    if (!gid)
      return ended(Aria2End::silent, FailureCode::bad_reply, "aria2 did not take the address");
    return Started{std::move(child), launch.port, std::move(*gid)};
  }
  return ended(Aria2End::silent, FailureCode::connect_failed, "aria2 could not listen");
}

std::uint64_t size_of(const std::filesystem::path& path, bool& present) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  present = !error;
  return error ? 0 : static_cast<std::uint64_t>(size);
}

// "complete" as aria2 says it, checked against the disk.
Aria2Result judge_complete(const Aria2Status& status, const DownloadFiles& files) {
  bool present = false;
  const std::uint64_t size = size_of(files.file, present);
  std::error_code error;
  const bool record_left = std::filesystem::exists(files.control, error);
  if (!present || record_left || status.completed_length != status.total_length ||
      size != status.total_length) {
    return ended(Aria2End::failed, FailureCode::cut_short,
                 "aria2 said complete, but the file has " + std::to_string(size) + " of " +
                     std::to_string(status.total_length) + " bytes");
  }
  return Aria2Result{Aria2End::complete, Failure{}, size};
}

}  // namespace

Aria2Result aria2_download(Platform& platform, const Aria2Setup& setup, std::string_view url,
                           const DownloadFiles& files, const DownloadObserver& observer,
                           std::stop_token stop) {
  const std::string secret = draw_aria2_secret();
  const ConfigFile config(setup.private_folder, secret);
  if (!config.written()) {
    return ended(Aria2End::silent, FailureCode::no_resources, "no configuration file for aria2");
  }
  auto started = start_and_add(platform, setup, config, secret, url, files, stop);
  if (auto* ending = std::get_if<Aria2Result>(&started)) return *ending;
  Started& aria2 = std::get<Started>(started);

  const std::string ask = aria2_status_request(secret, aria2.gid);
  std::uint64_t last_completed = 0;
  auto last_progress = SteadyClock::now();
  // A small file is done within milliseconds: the first polls come soon, then the interval grows
  // to the configured one.
  milliseconds interval = std::min(kFirstPoll, setup.poll_interval);
  while (true) {
    const bool slept = sleep_for(interval, stop);
    interval = std::min(interval * 2, setup.poll_interval);
    if (!slept) {
      aria2.child->end_gracefully();
      return ended(Aria2End::stopped, FailureCode::stopped, "stop requested");
    }
    const RpcReply reply =
        rpc_post(aria2.port, ask, std::min(kStatusLimit, setup.stall_limit), stop);
    if (stop.stop_requested()) {
      aria2.child->end_gracefully();
      return ended(Aria2End::stopped, FailureCode::stopped, "stop requested");
    }
    const std::optional<Aria2Status> status =
        reply.text ? parse_aria2_status(*reply.text) : std::nullopt;
    if (!status) {
      aria2.child->kill();
      return ended(Aria2End::failed, reply.text ? FailureCode::bad_reply : reply.failure->code,
                   "the status of the download could not be had");
    }
    if (observer) {
      observer(
          DownloadProgress{status->completed_length, status->total_length, status->download_speed});
    }
    if (status->status == "complete") {
      // The file is whole and closed: nothing of aria2's is worth waiting for.
      aria2.child->kill();
      return judge_complete(*status, files);
    }
    // The launcher never pauses a download: a paused one would wait for a resume that never
    // comes.
    if (status->status == "error" || status->status == "removed" || status->status == "paused") {
      aria2.child->kill();
      return ended(
          Aria2End::failed, FailureCode::bad_reply,
          "aria2 ended the download (" + status->status + ", error " + status->error_code + ")");
    }
    if (status->status != "active" && status->status != "waiting") {
      aria2.child->kill();
      return ended(Aria2End::failed, FailureCode::bad_reply, "unknown status " + status->status);
    }
    const auto now = SteadyClock::now();
    if (status->completed_length != last_completed) {
      last_completed = status->completed_length;
      last_progress = now;
    } else if (now - last_progress >= setup.stall_limit) {
      aria2.child->kill();
      return ended(Aria2End::failed, FailureCode::timed_out,
                   "no progress (" + status->status + ") within the stall limit");
    }
  }
}

}  // namespace postern
