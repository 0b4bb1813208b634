#pragma once
// A Platform for tests of the core: nothing reaches the system. It answers from its fields and
// records what it was asked to do, so a test sets the machine up and then reads what happened.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace postern::testing {

class FakePlatform : public Platform {
 public:
  // What the machine looks like.
  std::filesystem::path executable;
  std::vector<std::filesystem::path> roots;
  std::map<std::filesystem::path, std::int64_t> free_kib;  // a root missing here: unknown
  std::filesystem::path home;
  std::filesystem::path temp;
  std::atomic<std::uint64_t> uptime{0};  // read from the core's worker threads too
  WebViewRuntime runtime;
  bool start_succeeds = true;
  bool other_instance_running = false;
  std::int64_t pid = 4242;

  // What the core did, in order.
  std::vector<std::filesystem::path> started;
  std::vector<ProcessStart> child_starts;
  std::map<std::string, std::filesystem::path> shortcuts;
  int shortcut_writes = 0;
  std::vector<std::string> opened;
  std::vector<std::string> registered;
  std::function<void()> on_present;  // of the last registration
  // Game clients: what start_client answers (a failure other than none starts nothing), the
  // starts asked for, the processes find_child_process looks through (parent id, name, id) and the
  // windows count_windows_titled counts (GBK titles); process_list_fails makes the list unreadable.
  ClientStartFailure client_start_failure = ClientStartFailure::none;
  std::vector<ProcessStart> client_starts;
  struct Process {
    std::int64_t parent = 0;
    std::string name;
    std::int64_t id = 0;
  };
  std::vector<Process> processes;
  bool process_list_fails = false;
  std::vector<std::string> window_titles;
  std::vector<std::filesystem::path> removed_shortcut_targets;

  std::filesystem::path executable_path() override { return executable; }
  std::int64_t process_id() override { return pid; }
  std::vector<std::filesystem::path> install_roots() override { return roots; }
  std::optional<std::int64_t> free_space_kib(const std::filesystem::path& root) override;
  std::filesystem::path system_root() override { return home; }
  std::filesystem::path private_temp_folder() override { return temp; }
  bool start_process(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments) override;
  std::unique_ptr<ChildProcess> start_child(const ProcessStart& start) override;
  std::optional<std::filesystem::path> shortcut_target(const std::string& name) override;
  bool create_shortcut(const std::string& name, const std::filesystem::path& target) override;
  bool remove_shortcut(const std::string& name) override { return shortcuts.erase(name) > 0; }
  bool remove_shortcut_to(const std::filesystem::path& target) override;
  ClientStart start_client(const ProcessStart& start) override;
  std::int64_t find_child_process(std::int64_t parent_id, GbkView name) override;
  int count_windows_titled(GbkView title) override;
  void set_compatibility_flag(const std::filesystem::path&) override {}
  bool open_with_default_handler(const std::string& url) override;
  std::uint64_t uptime_ms() override { return uptime.load(); }
  std::uint16_t os_version() override { return 0x0601; }
  WebViewRuntime webview_runtime() override { return runtime; }
  bool signal_running_instance(const std::string&) override { return other_instance_running; }
  bool register_instance(const std::string& name, std::function<void()> present) override;
};

}  // namespace postern::testing
