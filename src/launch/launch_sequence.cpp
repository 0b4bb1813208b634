#include "launch/launch_sequence.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "base/ascii.h"
#include "base/files.h"
#include "base/md5.h"
#include "base/numbers.h"
#include "base/operator_constants.h"
#include "base/safe_paths.h"
#include "base/text_codecs.h"
#include "launch/client_lib.h"
#include "launch/client_records.h"
#include "launch/component_list_fetch.h"
#include "launch/launch_texts.h"
#include "net/http_client.h"
#include "postern/profile.h"
#include "resources/embedded.h"

namespace postern {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The pauses that keep the window alive while the client gets going.
constexpr auto kStartPause = 500ms;
constexpr auto kPlainStartPause = 2000ms;
constexpr auto kUnpackStep = 500ms;
// How long each turn of the main loop lasts while a worker thread works for the launch.
constexpr auto kWorkerWaitStep = 20ms;
// Tries before the final message.
constexpr int kAttempts = 3;

constexpr char kModulesFolder[] = "Modules";
constexpr char kGameDataFolder[] = "Data";
constexpr char kMapFolder[] = "Map";
constexpr char kWavFolder[] = "Wav";
constexpr char kClientExe[] = "Client.exe";
constexpr char kClientDat[] = "Client.dat";
constexpr char kClientLib[] = "Client.lib";
constexpr char kD3dxDll[] = "D3DX81ab.dll";
constexpr char kProgressBmp[] = "progress.bmp";
constexpr char kBrandFile[] = "bbzdywb.txt";
constexpr char kBrandTag[] = "QELT";
constexpr char kPrguseWzl[] = "Prguse2.wzl";
constexpr char kPrguseWzx[] = "Prguse2.wzx";
// The module components by the file names of the component list.
constexpr std::string_view kLoadDll = kComponentKeys[0].file;
constexpr std::string_view kHookDll = kComponentKeys[1].file;
constexpr std::string_view kLibraryDll = kComponentKeys[2].file;
constexpr std::string_view kLibraryData = kComponentKeys[3].file;

// `folder`'s entry `name`, in the letter case of an entry that exists (the game's files come
// from Windows, where case does not matter), else as written. Looked up afresh each time: the
// update window adds files between two lookups.
fs::path in_folder(const fs::path& folder, std::string_view name) {
  FolderNames names(NameCase::match_existing);
  return names.child(folder, std::string(name));
}

bool is_file(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(file, error);
}

void make_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
}

// Copies through a temporary file beside the target, so an interrupted copy never leaves half a
// module in the game folder.
bool copy_over(const fs::path& from, const fs::path& to) {
  const auto bytes = read_file(from);
  return bytes && write_file_atomically(to, *bytes);
}

// Folders of the game as the entries and the library name them: the path's GBK text.
GbkString gbk_folder(const fs::path& folder) {
  return gbk_from_path(folder) + "/";
}

GbkString box_title() {
  return utf8_to_gbk(Utf8View(profile::kBoxTitle));
}

// The message of a negative StartGame result; empty for a value the library does not name.
std::string_view start_game_message(int result) {
  switch (result) {
    case -1:
      return kBadParameters;
    case -2:
      return kTooManyClients;
    case -3:
      return kTooManyClientsAnywhere;
    case -4:
      return kInternalError;
    default:
      return {};
  }
}

// A package number as decimal text ("32", " 16x" gives "16").
GbkString decimal(GbkView number_text) {
  return std::to_string(leading_int(number_text));
}

// A game folder from a page must name one folder inside the run folder.
std::optional<fs::path> game_folder_of(const fs::path& run_folder, GbkView folder) {
  const auto name = relative_name(gbk_to_utf8_text(folder));
  if (!name || name->folder || name->components.size() != 1) return std::nullopt;
  FolderNames names(NameCase::match_existing);
  return names.place(run_folder, *name);
}

// A file name the client package gives must name one file in the game folder.
std::optional<fs::path> package_file_in(const fs::path& game_folder, GbkView file) {
  const auto name = relative_name(gbk_to_utf8_text(file));
  if (!name || name->folder || name->components.size() != 1) return std::nullopt;
  return in_folder(game_folder, name->components.front());
}

// Sets a flag for as long as it lives.
class Running {
 public:
  explicit Running(bool& flag) : flag_(flag) { flag_ = true; }
  ~Running() { flag_ = false; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  bool& flag_;
};

}  // namespace

std::optional<LoaderFiles> embedded_loader_files() {
  LoaderFiles files{embedded_file(kClientDat), embedded_file(kD3dxDll),
                    embedded_file(kProgressBmp)};
  if (files.client_dat.empty() || files.d3dx_dll.empty() || files.progress_bmp.empty()) {
    return std::nullopt;
  }
  return files;
}

// What one press launches: the values as they were when the player pressed, so that choosing
// another game or server during the launch's waits does not mix two games in one launch.
struct LaunchSequence::Attempt {
  CurrentGame game;
  ServerEntry server;
  ServerListSettings setup;
  DisplaySettings display;
  std::optional<fs::path> game_folder;  // none when the page's folder name is refused
  fs::path modules_folder;
  ComponentListValues components;  // of the current try
};

LaunchSequence::LaunchSequence(Platform& platform, LoopService& loop, MainWindowView& view,
                               LaunchState& state, LaunchInputs inputs, LaunchServices services)
    : platform_(platform),
      loop_(loop),
      view_(view),
      state_(state),
      inputs_(inputs),
      services_(std::move(services)),
      supervision_(platform, loop, [&view] { view.present_main_window(); }) {
  if (!services_.fetch_component_list) {
    services_.fetch_component_list = [](const std::string& url, std::stop_token stop) {
      return fetch_component_list(url, std::move(stop));
    };
  }
  if (!services_.remote_length) {
    services_.remote_length = [](const std::string& url, std::stop_token stop) {
      return remote_content_length(url, std::move(stop));
    };
  }
  if (!services_.loader_files) services_.loader_files = embedded_loader_files;
  if (!services_.end_process) services_.end_process = [](int code) { std::exit(code); };
}

template <typename Result>
Result LaunchSequence::wait_for_worker(std::function<Result(std::stop_token)> work) {
  std::atomic<bool> done{false};
  Result result{};
  {
    std::jthread worker([&](std::stop_token stop) {
      result = work(std::move(stop));
      done = true;
    });
    while (!done) loop_.wait_processing_events(kWorkerWaitStep);
  }
  return result;
}

// ---- the start button ----

void LaunchSequence::launch_game() {
  // The launch's waits run the main loop: a second press arrives while the first is under way.
  if (state_.launch_running) return;
  Running running(state_.launch_running);

  Attempt launch;
  launch.game = inputs_.current_game;
  launch.server = inputs_.chosen_server;
  launch.setup = inputs_.setup;
  launch.display = inputs_.display;
  launch.game_folder = game_folder_of(inputs_.run_folder, launch.game.folder);
  launch.modules_folder = in_folder(inputs_.run_folder, kModulesFolder);
  // A failure with a code tries again, until the final message ends the tries.
  while (const auto code = attempt(launch)) state_.last_launch_error = GbkString(*code);
}

void LaunchSequence::final_failure() {
  state_.launch_attempts = 0;
  GbkString text(kFinalFailureHead);
  text += "\r\n\r\n";
  text += kErrorCodeLabel;
  text += state_.last_launch_error;
  loop_.show_message(box_title(), text, MessageIcon::information);
  open_support_page();
}

std::optional<std::string_view> LaunchSequence::attempt(const Attempt& pressed) {
  if (state_.launch_attempts >= kAttempts) {
    final_failure();
    return std::nullopt;
  }
  ++state_.launch_attempts;
  inputs_.upgrade_list.clear();
  Attempt launch = pressed;
  // A folder name that would leave the run folder is refused before anything is touched.
  if (!launch.game_folder) return launch_code::kBadGame;
  const fs::path& game = *launch.game_folder;
  make_folder(game);
  make_folder(launch.modules_folder);
  for (const char* folder : {kGameDataFolder, kMapFolder, kWavFolder}) {
    make_folder(in_folder(game, folder));
  }

  if (leading_integer(launch.game.id) < 1) {
    std::error_code error;
    fs::remove(in_folder(game, kClientExe), error);
    return launch_code::kBadGame;
  }
  if (services_.record_recent) services_.record_recent(launch.game.id);

  const std::string url = component_list_url(inputs_.component_base_url);
  const auto text = wait_for_worker<std::optional<GbkString>>(
      [this, url](std::stop_token stop) { return services_.fetch_component_list(url, stop); });
  if (!text) return launch_code::kNoComponentList;
  launch.components = read_component_list(*text);
  if (!launch.components.required_present()) return launch_code::kComponentListIncomplete;

  const int mode = launch.game.account_mode;
  if (mode <= 2) {
    write_file_atomically(in_folder(in_folder(game, kGameDataFolder), kBrandFile),
                          as_bytes(kBrandTag));
  }
  switch (mode) {
    case 0:
      return loader_path(launch);
    case 1:
      return login_hook_path(launch);
    case 2:
      return library_path(launch);
    case 3:
      return plain_path(launch);
    default:
      return std::nullopt;
  }
}

void LaunchSequence::check_component(const Attempt& launch, std::string_view file,
                                     UpgradeList& entries) {
  const ListedValues& listed = launch.components.of(file);
  const fs::path local = in_folder(launch.modules_folder, file);
  const auto digest = wait_for_worker<std::optional<std::string>>(
      [local](std::stop_token stop) { return md5_file_hex(local, stop); });
  // The list must hold the digest in upper case: one in lower case never matches.
  std::string upper = digest.value_or("");
  for (char& c : upper) c = ascii_upper(c);
  if (digest && upper == listed.md5) {
    // Current: the loader's module goes beside the client as it is.
    if (file == kLoadDll) copy_over(local, in_folder(*launch.game_folder, file));
    return;
  }
  UpgradeEntry entry;
  entry.kind = UpgradeKind::module_component;
  entry.folder = gbk_folder(launch.modules_folder);
  entry.file = GbkString(file);
  entry.md5 = listed.md5;
  entry.url = listed.url;
  entry.source = UpgradeSource::launch;
  entries.push_back(std::move(entry));
}

bool LaunchSequence::update(const Attempt& launch, UpgradeList entries) {
  if (!services_.run_update) return true;
  const auto result =
      services_.run_update(std::move(entries), launch.game.folder, launch.game.account_mode);
  if (!result) {
    // Another update window is open (the launcher's own update): this press launches nothing.
    --state_.launch_attempts;
    return false;
  }
  // A new launcher or a failed download has ended the process already; a stopped run ends here.
  return result->end == UpdateEnd::done;
}

namespace {

UpgradeEntry client_entry(GbkView package_address, GbkView folder = {}, GbkView file = {}) {
  UpgradeEntry entry;
  entry.kind = UpgradeKind::client_package;
  entry.folder = GbkString(folder);
  entry.file = GbkString(file);
  entry.url = GbkString(package_address);
  entry.source = UpgradeSource::launch;
  return entry;
}

}  // namespace

bool LaunchSequence::write_launch_settings(const Attempt& launch, const fs::path& file,
                                           bool loader) {
  std::vector<IniValue> values = {
      {GbkString(kWindowModeKey), GbkString(window_mode_value(launch.display.window_mode))},
      {GbkString(kScreenModeKey), std::to_string(launch.display.screen_mode)},
  };
  if (loader) {
    const PackageConfig& config = inputs_.package_config;
    values.push_back({GbkString(kBitCountKey), decimal(config.bit_count)});
    values.push_back({GbkString(kHardwareKey), decimal(config.hardware)});
    values.push_back({GbkString(kVSyncKey), decimal(config.vsync)});
    values.push_back({GbkString(kCaptionKey), launch.server.name});
    values.push_back({GbkString(kCompatibilityKey), "0"});
  }
  return write_client_settings(file, values);
}

void LaunchSequence::minimise_and_leave_server() {
  view_.minimise_main_window();
  if (services_.drop_login_connection) services_.drop_login_connection();
  if (services_.show_not_connected) services_.show_not_connected();
  view_.set_status_picture(StatusPicture::nothing_chosen);
}

void LaunchSequence::tell(std::string_view text) {
  loop_.show_message(box_title(), text, MessageIcon::warning);
}

bool LaunchSequence::start(const ProcessStart& start) {
  ClientStart started = platform_.start_client(start);
  if (started.failure == ClientStartFailure::none && started.child) {
    supervision_.adopt(std::move(started.child));
    return true;
  }
  // Nothing runs that the supervision could wait for: the window comes back at once.
  view_.present_main_window();
  tell(started.failure == ClientStartFailure::wine_missing ? kWineMissing : kClientNotStarted);
  return false;
}

// ---- the four paths ----

std::optional<std::string_view> LaunchSequence::loader_path(const Attempt& launch) {
  const fs::path& game = *launch.game_folder;
  UpgradeList entries;
  check_component(launch, kLoadDll, entries);
  entries.push_back(client_entry(launch.game.package_address));
  // The configuration must come from this game's package: an earlier game's is no use to it.
  inputs_.package_config = PackageConfig{};
  if (!update(launch, std::move(entries))) return std::nullopt;

  const fs::path client = in_folder(game, kClientExe);
  const fs::path module = in_folder(launch.modules_folder, kLoadDll);
  if (!is_file(client)) return launch_code::kLoaderClientMissing;
  if (!is_file(module)) return launch_code::kLoaderModuleMissing;
  // A package without a configuration (or with a settings file name that would leave the game
  // folder) cannot give the loader its parameters: the client is as good as missing.
  const PackageConfig& config = inputs_.package_config;
  const auto settings_file = package_file_in(game, config.settings_file);
  if (config == PackageConfig{} || !settings_file) return launch_code::kLoaderClientMissing;

  copy_over(module, in_folder(game, kLoadDll));
  minimise_and_leave_server();
  make_folder(in_folder(game, kGameDataFolder));
  write_launch_settings(launch, *settings_file, /*loader=*/true);

  const ClientSize size = client_size(resolution_text(launch.display.screen_mode));
  ClientParams params;
  params.window_handle = static_cast<std::uint32_t>(view_.native_window_handle());
  params.client_path = gbk_from_path(client);
  params.server_name = launch.server.name;
  params.address = launch.server.address;
  params.port = launch.server.port;
  params.address2 = launch.server.address2;
  params.port2 = launch.server.port2;
  params.loader_text = config.loader_text;
  params.width = static_cast<std::uint16_t>(size.width);
  params.height = static_cast<std::uint16_t>(size.height);
  params.window_mode = launch.display.window_mode;
  params.hardware = record_byte(config.hardware);
  params.vsync = record_byte(config.vsync);
  params.loader_number = record_byte(config.loader_number);

  const GbkString digest =
      client_title_digest(launch.game.server_list_address, launch.game.server_list_address2);
  const int running = config.client_limit != 0 ? platform_.count_windows_titled(digest) : 0;
  ClientLibParts parts;
  parts.piece3 = config.piece3;
  parts.piece4 = config.piece4;
  parts.client_params = client_params_bytes(params);
  parts.loader_text = config.client_lib_text;
  parts.client_title = client_title(launch.game.server_list_address,
                                    launch.game.server_list_address2, config.client_limit, running);
  parts.own_key = launch.setup.use_own_key;
  parts.item_colour1 = launch.setup.item_source_colour1;
  parts.item_colour2 = launch.setup.item_source_colour2;

  const auto files = services_.loader_files();
  const fs::path loader = in_folder(game, kClientDat);
  bool written = files.has_value();
  if (written) {
    written = write_file_atomically(in_folder(in_folder(game, kGameDataFolder), kProgressBmp),
                                    files->progress_bmp) &&
              write_file_atomically(in_folder(game, kClientLib), client_lib_file(parts)) &&
              write_file_atomically(in_folder(game, kD3dxDll), files->d3dx_dll) &&
              write_file_atomically(loader, files->client_dat);
  }
  std::error_code error;
  if (written) {
    fs::permissions(loader,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
  }
  if (!written || error) {
    view_.present_main_window();
    tell(kLaunchFilesNotWritten);
    return std::nullopt;
  }

  loop_.wait_processing_events(kStartPause);
  state_.launch_attempts = 0;
  ProcessStart command;
  command.program = loader;
  command.arguments = {std::string(kLoaderToken)};
  command.working_folder = game;
  if (start(command)) supervision_.start();
  return std::nullopt;
}

std::optional<std::string_view> LaunchSequence::login_hook_path(const Attempt& launch) {
  const fs::path& game = *launch.game_folder;
  UpgradeList entries;
  check_component(launch, kHookDll, entries);
  entries.push_back(client_entry(launch.game.package_address));
  if (!update(launch, std::move(entries))) return std::nullopt;

  const fs::path module = in_folder(launch.modules_folder, kHookDll);
  const fs::path client = in_folder(game, kClientExe);
  if (!is_file(module)) return launch_code::kHookModuleMissing;
  if (!is_file(client)) return launch_code::kHookClientMissing;
  copy_over(module, in_folder(game, kHookDll));

  const ClientSize size = client_size(resolution_text(launch.display.screen_mode));
  write_launch_settings(launch, in_folder(game, kClientSettingsFile), /*loader=*/false);

  HookParams params;
  params.game_folder = launch.game.folder;
  params.address = launch.server.address;
  params.port = launch.server.port;
  params.address2 = launch.server.address2;
  params.port2 = launch.server.port2;
  params.width = size.width;
  params.height = size.height;
  params.window_mode = launch.display.window_mode;
  const auto text = hook_parameter_text(params);
  if (!text) {
    tell(kClientNotStarted);
    return std::nullopt;
  }
  view_.minimise_main_window();
  loop_.wait_processing_events(kStartPause);

  ProcessStart command;
  command.program = client;
  command.arguments = {*text};
  command.working_folder = game;
  const bool started = start(command);
  if (started) supervision_.start();
  state_.launch_attempts = 0;
  if (started) {
    if (services_.show_not_connected) services_.show_not_connected();
    view_.set_status_picture(StatusPicture::nothing_chosen);
  }
  return std::nullopt;
}

std::optional<std::string_view> LaunchSequence::library_path(const Attempt& launch) {
  const fs::path& game = *launch.game_folder;
  UpgradeList entries;
  check_component(launch, kLibraryDll, entries);
  check_component(launch, kLibraryData, entries);
  entries.push_back(client_entry(launch.game.package_address, gbk_folder(game), kClientExe));
  if (!update(launch, std::move(entries))) return std::nullopt;

  if (!is_file(in_folder(launch.modules_folder, kLibraryDll))) {
    return launch_code::kLibraryMissing;
  }
  const fs::path data = in_folder(launch.modules_folder, kLibraryData);
  if (!is_file(data)) return launch_code::kLibraryDataMissing;
  copy_over(data, in_folder(game, kClientDat));
  write_launch_settings(launch, in_folder(game, kClientSettingsFile), /*loader=*/false);

  const fs::path library_file = in_folder(launch.modules_folder, kLibraryDll);
  if (!library_ || library_file != library_path_) {
    library_ = services_.interface_library ? services_.interface_library(library_file) : nullptr;
    library_path_ = library_file;
  }
  InterfaceLibrary* library = library_.get();
  InitGameArguments arguments;
  arguments.key = launch.setup.key;
  arguments.game_folder = gbk_folder(game);
  arguments.client_program = gbk_from_path(in_folder(game, kClientExe));
  arguments.client_data = gbk_from_path(in_folder(game, kClientDat));
  arguments.window = view_.native_window_handle();
  arguments.process_id = platform_.process_id();
  const std::intptr_t handle = library ? library->init_game(arguments) : 0;
  if (handle == 0) {
    loop_.show_message(box_title(), kInitGameFailed, MessageIcon::information);
    return std::nullopt;
  }

  view_.set_unpack_progress(0);
  state_.unpack_done = false;
  const bool unpacking = library->unpack_game(
      handle, [this](int percent) { view_.set_unpack_progress(std::clamp(percent, 0, 100)); },
      [this] { state_.unpack_done = true; });
  // An unpack that never reports its end must not hold the launch (and the start button) for
  // ever.
  const std::int64_t steps = kUnpackWaitLimit / kUnpackStep;
  for (std::int64_t step = 0; unpacking && !state_.unpack_done && step < steps; ++step) {
    loop_.wait_processing_events(kUnpackStep);
  }
  view_.set_unpack_progress(std::nullopt);
  if (!unpacking) {
    loop_.show_message(box_title(), kInitGameFailed, MessageIcon::information);
    return std::nullopt;
  }
  if (!state_.unpack_done) {
    tell(kUnpackTimedOut);
    return std::nullopt;
  }

  // The start record carries 16-bit ports: one it cannot carry ends the launcher, as the game's
  // launchers do. A server without a second address has no second port to check.
  const ServerEntry& server = launch.server;
  const bool second = !server.address2.empty();
  if (server.port >= 65536 || (second && server.port2 >= 65536)) {
    loop_.show_message(box_title(), kPortTooLarge, MessageIcon::information);
    services_.end_process(0);
    return std::nullopt;
  }
  if (server.port <= 0 || (second && server.port2 <= 0)) {
    loop_.show_message(box_title(), kPortNotPositive, MessageIcon::information);
    services_.end_process(0);
    return std::nullopt;
  }
  const ClientSize size = client_size(resolution_text(launch.display.screen_mode));
  BoxStartRecord record;
  record.game_folder = launch.game.folder;
  record.address = server.address;
  record.port = static_cast<std::uint16_t>(server.port);
  record.address2 = server.address2;
  record.port2 = static_cast<std::uint16_t>(server.port2);
  record.width = static_cast<std::uint16_t>(size.width);
  record.height = static_cast<std::uint16_t>(size.height);
  record.window_mode = launch.display.window_mode;
  const Bytes record_bytes = box_start_record_bytes(record);

  const auto result = library->start_game(handle, record_bytes, [this] { game_reported(); });
  if (!result) {
    loop_.show_message(box_title(), kInternalError, MessageIcon::information);
    return std::nullopt;
  }
  if (*result < 0) {
    // The library's own refusals count towards the final message of a later press.
    const std::string_view message = start_game_message(*result);
    if (!message.empty()) loop_.show_message(box_title(), message, MessageIcon::information);
    return std::nullopt;
  }
  state_.launch_attempts = 0;
  supervision_.start();
  return std::nullopt;
}

void LaunchSequence::game_reported() {
  minimise_and_leave_server();
}

namespace {

// The files a plain client expects in its data folder; empty ones do.
void write_plain_data_files(const fs::path& game) {
  for (const char* folder : {kGameDataFolder, kMapFolder, kWavFolder}) {
    make_folder(in_folder(game, folder));
  }
  const fs::path data = in_folder(game, kGameDataFolder);
  if (is_file(in_folder(data, kPrguseWzl))) return;
  write_file_atomically(in_folder(data, kPrguseWzl), {});
  write_file_atomically(in_folder(data, kPrguseWzx), {});
}

}  // namespace

std::optional<std::string_view> LaunchSequence::plain_path(const Attempt& launch) {
  const fs::path& game = *launch.game_folder;
  UpgradeList entries;
  entries.push_back(client_entry(launch.game.package_address, gbk_folder(game), kClientExe));
  if (!update(launch, std::move(entries))) return std::nullopt;

  write_plain_data_files(game);
  const fs::path client = in_folder(game, kClientExe);
  ProcessStart command;
  command.program = client;
  command.working_folder = game;
  const bool started = start(command);
  state_.client_program_path = client;
  state_.launch_attempts = 0;
  if (!started) return std::nullopt;

  view_.minimise_main_window();
  supervision_.start();
  loop_.wait_processing_events(kPlainStartPause);
  platform_.remove_shortcut_to(state_.client_program_path);
  return std::nullopt;
}

// ---- the direct start ----

void LaunchSequence::start_plain_game() {
  if (state_.launch_running) return;
  Running running(state_.launch_running);

  view_.set_loading_panel(true);
  loop_.wait_processing_events(kStartPause);
  CurrentGame& current = inputs_.current_game;
  current.id = "0";
  const CurrentGame game = current;
  const auto folder = game_folder_of(inputs_.run_folder, game.folder);
  // The panel goes as the start ends, whichever way.
  struct HidePanel {
    MainWindowView& view;
    ~HidePanel() { view.set_loading_panel(false); }
  } hide_panel{view_};
  if (!folder) return;

  const fs::path program = in_folder(*folder, gbk_to_utf8_text(game.folder) + ".exe");
  const auto run_pending = [this] {
    if (!services_.run_pending_update) return true;
    const auto result = services_.run_pending_update();
    return result && result->end == UpdateEnd::done;
  };
  if (!is_file(program) && !run_pending()) return;
  const std::string url = game.package_address;
  const auto remote = wait_for_worker<std::int64_t>(
      [this, url](std::stop_token stop) { return services_.remote_length(url, stop); });
  std::error_code error;
  const auto local = fs::file_size(in_folder(*folder, program.filename().string()), error);
  if ((error || static_cast<std::int64_t>(local) != remote) && !run_pending()) return;

  write_plain_data_files(*folder);
  ProcessStart command;
  command.program = in_folder(*folder, program.filename().string());
  command.working_folder = *folder;
  state_.client_program_path = command.program;
  if (!start(command)) return;

  view_.minimise_main_window();
  loop_.wait_processing_events(kPlainStartPause);
  platform_.remove_shortcut_to(state_.client_program_path);
}

// ---- the support page ----

void open_support_page(Platform& platform, const CatalogueConfig& catalogue,
                       const ServerListSettings& setup) {
  GbkString url = catalogue.kfurl;
  if (url.empty() || ascii_equal_ignoring_case(url, "NULL")) url = setup.customer_service;
  if (url.empty() || !is_web_address(url)) return;
  platform.open_with_default_handler(gbk_to_utf8_text(url));
}

void LaunchSequence::open_support_page() {
  postern::open_support_page(platform_, inputs_.catalogue_config, inputs_.setup);
}

}  // namespace postern
