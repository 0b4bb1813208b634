// The tests' stand-in game client, started by the interface stand-in as the game's Client.exe:
// writes how it was started (support/client_start.h), lives a moment and ends with exit code 3.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text_codecs.h"
#include "gamelib/process_facts.h"
#include "launch/client_lib.h"
#include "support/client_start.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace postern;
  const auto arguments = testing::program_arguments(argc, argv);
  {
    std::ofstream out("started.part", std::ios::binary);
    out << "cwd=" << utf8_from_path(fs::current_path()) << '\n'
        << "parent=" << testing::parent_process_id() << '\n'
        << "argc=" << arguments.size() << '\n'
        << "arg=" << (arguments.empty() ? std::string() : arguments[0]) << '\n'
        << "program=" << testing::own_program_path() << '\n'
        << "client_lib=" << testing::environment_value(kClientLibVariable) << '\n';
  }
  // Whole or not at all: a test may look while the client writes.
  fs::rename("started.part", "started.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return testing::kClientExitCode;
}
