#include "support/fake_platform.h"

namespace postern::testing {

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

std::optional<std::filesystem::path> FakePlatform::shortcut_target(const std::string& name) {
  const auto found = shortcuts.find(name);
  if (found == shortcuts.end()) return std::nullopt;
  return found->second;
}

bool FakePlatform::create_shortcut(const std::string& name, const std::filesystem::path& target) {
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
  on_present = std::move(present);
  return true;
}

}  // namespace postern::testing
