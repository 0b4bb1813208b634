#pragma once
// The loader stub's tests on every system: a game folder whose name is not ASCII, with the stub
// copied in and the Client.lib a launch writes.
#include <filesystem>
#include <string>

#include "base/text_codecs.h"
#include "game_folder_files.h"
#include "launch/client_records.h"
#include "support/sandbox.h"

namespace postern::testing {

class LoaderStub : public Sandbox {
 protected:
  std::filesystem::path game() const {
    return dir() / "games" / path_from_utf8("\xE7\xA5\x9E sw1");  // "神 sw1"
  }
  std::filesystem::path stub() const { return game() / "Client.dat"; }

  void SetUp() override {
    Sandbox::SetUp();
    copy_program(POSTERN_LOADER_STUB, stub());
  }

  // Client.lib as a launch writes it, naming `client_path` as the client.
  void write_client_lib(const std::string& client_path) {
    ClientLibParts parts = sample_client_lib(game());
    ClientParams params = *read_client_params(parts.client_params);
    params.client_path = client_path;
    parts.client_params = client_params_bytes(params);
    write(game() / "Client.lib", client_lib_file(parts));
  }

  // Runs the stub to its end through the shell, from the test's own folder (not the game
  // folder); its standard error is the run's errors.
  CommandRun run_stub(const std::string& arguments) {
    return run_command(shell_word(stub()) + " " + arguments, dir() / "stub.err");
  }
};

}  // namespace postern::testing
