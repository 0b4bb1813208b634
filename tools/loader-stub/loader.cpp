/*
 * Checks the launcher's token, reads Client.lib from the folder of the stub's own executable, and
 * decodes its parts and then the parameter record. It resolves the client path from that record
 * with client_in_folder, starts the client with the path of Client.lib in its environment, and
 * waits for it. Each failure goes through fail, which prints one prefixed line and returns
 * kLoaderFailure. wait_for_client polls in steps so that a stop request set by the platform's main
 * is noticed while the client runs.
 */
#include "loader.h"

#include <chrono>
#include <system_error>

#include "base/files.h"
#include "base/operator_constants.h"
#include "base/text_codecs.h"
#include "launch/client_lib.h"
#include "launch/client_records.h"

namespace postern {
namespace {

constexpr char kClientLibName[] = "Client.lib";
// The poll step: a stop request is acted on at most about 200 ms after it is set.
constexpr std::chrono::milliseconds kWaitStep{200};
// How long a client asked to end may take before it is ended without asking.
constexpr std::chrono::seconds kTerminateGrace{5};

// Returns kLoaderFailure so that each caller can return fail(...) directly as the exit code.
int fail(std::ostream& errors, const std::string& message) {
  errors << "Client.dat: " << message << '\n';
  return kLoaderFailure;
}

// Once stop_requested is seen it asks the client to end, gives it 5 s, then kills it and waits 5 s
// more, so the stub ends at most about 10 s after the request; a client that still gives no code
// yields kLoaderFailure.
int wait_for_client(ChildProcess& client, const std::atomic<bool>& stop_requested) {
  for (;;) {
    if (const auto code = client.wait_for(kWaitStep)) return *code;
    if (!stop_requested.load()) continue;
    client.terminate();
    if (const auto code = client.wait_for(kTerminateGrace)) return *code;
    client.kill();
    return client.wait_for(kTerminateGrace).value_or(kLoaderFailure);
  }
}

}  // namespace

std::optional<std::filesystem::path> client_in_folder(const std::filesystem::path& folder,
                                                      GbkView client_path) {
  GbkString text(client_path);
  // Backslashes become slashes before the path is built, so a Windows-style name such as
  // "bin\game.exe" also splits into folders on Linux.
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty()) return std::nullopt;
  std::filesystem::path path = path_from_gbk(text);
  if (path.is_relative()) path = folder / path;
  std::error_code error;
  // weakly_canonical follows the symbolic links of the part that exists, so a link inside the
  // folder that points outside it is caught by the check below.
  const auto resolved = std::filesystem::weakly_canonical(path, error);
  if (error) return std::nullopt;
  const auto base = std::filesystem::weakly_canonical(folder, error);
  if (error) return std::nullopt;
  const auto relative = resolved.lexically_relative(base);
  // Example: folder /g with client "..\x.exe" resolves to /x.exe, relative "../x.exe" starts with
  // "..", rejected; the folder itself gives "." and is rejected too.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  return resolved;
}

int run_loader(const std::vector<std::string>& arguments, Platform& platform, std::ostream& errors,
               const std::atomic<bool>& stop_requested) {
  // Exactly one argument, equal to the token; anything else, extra words included, is refused.
  if (arguments.size() != 1 || arguments[0] != kLoaderToken) {
    return fail(errors, "this program is started by the launcher, not by hand");
  }
  const std::filesystem::path folder = platform.executable_path().parent_path();
  const std::filesystem::path lib = folder / kClientLibName;
  const std::string lib_text = utf8_from_path(lib);
  const std::optional<Bytes> file = read_file(lib);
  if (!file) return fail(errors, "cannot read " + lib_text);
  const std::optional<ClientLibParts> parts = read_client_lib_file(*file);
  if (!parts) return fail(errors, lib_text + " is damaged: start the game again");
  const std::optional<ClientParams> params = read_client_params(parts->client_params);
  if (!params) return fail(errors, lib_text + " is damaged: start the game again");
  const auto client = client_in_folder(folder, params->client_path);
  if (!client) {
    return fail(errors, "the game client named in " + lib_text + " is not inside " +
                            utf8_from_path(folder));
  }
  const std::string client_text = utf8_from_path(*client);

  ProcessStart start;
  start.program = *client;
  start.working_folder = folder;
  start.environment = {{kClientLibVariable, lib_text}};
  ClientStart started = platform.start_client(start);
  switch (started.failure) {
    case ClientStartFailure::none:
      break;
    case ClientStartFailure::wine_missing:
      return fail(errors, client_text +
                              " is a Windows program and Wine is not installed: install Wine "
                              "(on Debian and Ubuntu the package wine) and start the game again");
    case ClientStartFailure::not_started:
      return fail(errors, "cannot start " + client_text);
  }
  // A start reported as none can still come without a child handle, which is treated as a failed
  // start.
  if (!started.child) return fail(errors, "cannot start " + client_text);
  return wait_for_client(*started.child, stop_requested);
}

}  // namespace postern
