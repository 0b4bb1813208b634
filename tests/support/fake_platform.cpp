/*
 * Gives FakePlatform its out-of-line answers: each records the request in a public field and
 * replies from what the test set up, touching no real process, shortcut or disk. Started clients
 * report running until terminate or kill is called on them.
 */
#include "support/fake_platform.h"

#include "base/ascii.h"

namespace postern::testing {
namespace {

// A client that "runs" until it is ended through its handle; it never touches the system.
class FakeClientProcess : public ChildProcess {
 public:
  explicit FakeClientProcess(std::int64_t id) : id_(id) {}
  std::int64_t id() const override { return id_; }
  bool running() override { return !ended_; }
  // Answers exit code 0 once ended. The timeout is ignored, so a wait never blocks.
  std::optional<int> wait_for(std::chrono::milliseconds) override {
    if (!ended_) return std::nullopt;
    return 0;
  }
  void terminate() override { ended_ = true; }
  void kill() override { ended_ = true; }

 private:
  std::int64_t id_;
  bool ended_ = false;
};

}  // namespace

std::optional<std::int64_t> FakePlatform::free_space_kib(const std::filesystem::path& root) {
  const auto found = free_kib.find(root);
  if (found == free_kib.end()) return std::nullopt;
  return found->second;
}

bool FakePlatform::start_process(const std::filesystem::path& program,
                                 const std::vector<std::string>&) {
  started.push_back(program);
  return start_succeeds;
}

std::unique_ptr<ChildProcess> FakePlatform::start_child(const ProcessStart& start) {
  child_starts.push_back(start);
  return nullptr;
}

ClientStart FakePlatform::start_client(const ProcessStart& start) {
  client_starts.push_back(start);
  ClientStart result;
  result.failure = client_start_failure;
  if (client_start_failure == ClientStartFailure::none) {
    // Ids are 10000 plus the number of starts so far, so the first client is 10001 and each later
    // one differs.
    result.child =
        std::make_unique<FakeClientProcess>(10000 + static_cast<int>(client_starts.size()));
  }
  return result;
}

std::int64_t FakePlatform::find_child_process(std::int64_t parent_id, GbkView name) {
  // Answers -1 when the list is unreadable, 0 when nothing matches, and otherwise the first
  // matching id; names compare ignoring ASCII case.
  if (process_list_fails) return -1;
  for (const Process& process : processes) {
    if (process.parent == parent_id && ascii_equal_ignoring_case(process.name, name))
      return process.id;
  }
  return 0;
}

int FakePlatform::count_windows_titled(GbkView title) {
  int count = 0;
  for (const std::string& window : window_titles) count += window == title ? 1 : 0;
  return count;
}

bool FakePlatform::remove_shortcut_to(const std::filesystem::path& target) {
  // Removes only the first shortcut whose target matches and returns at once, so the erased
  // iterator is never advanced.
  for (auto it = shortcuts.begin(); it != shortcuts.end(); ++it) {
    if (it->second == target) {
      removed_shortcut_targets.push_back(target);
      shortcuts.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<std::filesystem::path> FakePlatform::shortcut_target(const std::string& name) {
  const auto found = shortcuts.find(name);
  if (found == shortcuts.end()) return std::nullopt;
  return found->second;
}

bool FakePlatform::create_shortcut(const std::string& name, const std::filesystem::path& target) {
  // Every write is counted, including one that replaces an existing name, so a test can see
  // rewrites of the same shortcut.
  ++shortcut_writes;
  shortcuts[name] = target;
  return true;
}

bool FakePlatform::open_with_default_handler(const std::string& url) {
  opened.push_back(url);
  return true;
}

bool FakePlatform::register_instance(const std::string& name, std::function<void()> present) {
  registered.push_back(name);
  // Replaces any earlier callback, so only the last registration's present action is kept.
  on_present = std::move(present);
  return true;
}

}  // namespace postern::testing
