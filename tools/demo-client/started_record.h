#pragma once
// The stand-in game client's record of how it was started, shared by its Linux (X11) and Windows
// builds: what each build's main gathers from its system goes in as StartFacts, and the record
// comes out as the JSON text of started.json, which the tests and a person read.
//
// started.json, an object:
//   "platform"        "linux" or "windows"
//   "program"         the client's own path; "folder" its folder
//   "arguments"       the arguments after the program, as strings
//   "working_folder"  the current folder it was started in
//   "process_id", "parent_id" numbers; "parent_name" the parent's program name ("" unknown)
//   "environment"     {name: value} of the variables that matter: DISPLAY, LANG, every WINE* and
//                     POSTERN_* variable
//   "settings_files"  {file name: {section: {key: value}}} for every *.ini file in its folder
//                     (first occurrence of a key wins; lines before any section are not read)
//   "client_lib"      null when POSTERN_CLIENT_LIB was not set; else {"path", and either "error"
//                     ("unreadable" or "damaged") or the decoded file: "piece3" and "piece4" in
//                     lower-case hex, "params" {window_handle, client_path, server_name, address,
//                     port, address2, port2, loader_text, width, height, window_mode, hardware,
//                     vsync, loader_number, fixed_flag, local_address, local_port},
//                     "loader_text", "client_title", "own_key", "item_colour1", "item_colour2"}
//   "hook_parameters" null without a parameter text argument; else {"text", and either "error"
//                     or game_folder, address, port, address2, port2, width, height,
//                     window_mode}
//   "start_record"    null when POSTERN_START_RECORD was not set; else the decoded 756-byte
//                     start record given there in hex: {game_folder, address, port, address2,
//                     port2, width, height, window_mode, fixed_flag} or {"error"}
//   "title"           the window's title
//   "window"          {"opened": true, "id": the window's id in decimal} or
//                     {"opened": false, "reason": text}
// Texts that travel as GBK (everything decoded from the parameters, the settings files) are
// written converted to UTF-8; the system's own strings (paths, arguments, the environment) are
// taken as UTF-8, an invalid byte becoming U+FFFD. Booleans are JSON booleans.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace postern::demo {

// Variables the stand-in reads.
inline constexpr char kTitleVariable[] = "POSTERN_DEMO_CLIENT_TITLE";
inline constexpr char kSecondsVariable[] = "POSTERN_DEMO_CLIENT_SECONDS";
inline constexpr char kExitCodeVariable[] = "POSTERN_DEMO_CLIENT_EXIT_CODE";
inline constexpr char kNoWindowVariable[] = "POSTERN_DEMO_CLIENT_NO_WINDOW";
inline constexpr char kStartRecordVariable[] = "POSTERN_START_RECORD";
// The record's file name, and the file whose appearance in the client's folder ends it.
inline constexpr char kRecordFile[] = "started.json";
inline constexpr char kQuitFile[] = "quit";
inline constexpr char kDefaultTitle[] = "Postern demo client";

struct SettingsFile {
  std::string name;  // the file's name, UTF-8
  GbkString text;
};

struct StartFacts {
  std::string platform;
  std::string program;
  std::string folder;
  std::vector<std::string> arguments;
  std::string working_folder;
  std::int64_t process_id = 0;
  std::int64_t parent_id = 0;
  std::string parent_name;
  // Every variable of the environment; the record keeps those that matter.
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<SettingsFile> settings_files;
  // POSTERN_CLIENT_LIB's value and the file's bytes (nullopt: it could not be read).
  std::optional<std::string> client_lib_path;
  std::optional<Bytes> client_lib;
  std::string title;
  bool window_opened = false;
  std::uint64_t window_id = 0;
  std::string window_reason;
};

// How the stand-in behaves, from its arguments and environment.
struct DemoOptions {
  std::optional<std::string> title;  // --title=TEXT, else POSTERN_DEMO_CLIENT_TITLE
  std::optional<double> seconds;     // POSTERN_DEMO_CLIENT_SECONDS: end after this long
  int exit_code = 0;                 // POSTERN_DEMO_CLIENT_EXIT_CODE
  bool no_window = false;            // POSTERN_DEMO_CLIENT_NO_WINDOW=1
};

using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
DemoOptions read_options(const std::vector<std::string>& arguments, const Lookup& environment);

// The window's title: the one given, else the title in the client's parameter file, else
// kDefaultTitle. GBK, as the launcher counts windows by their GBK title.
GbkString window_title(const DemoOptions& options, const StartFacts& facts);

using GbkToUtf8 = std::function<std::string(GbkView)>;
std::string started_json(const StartFacts& facts, const GbkToUtf8& gbk_to_utf8);

// What the window shows of the start, in lines of plain ASCII (a byte outside it reads "?"):
// who started the client, how its parameters came, and the server, size and window mode they
// name.
std::vector<std::string> start_summary(const StartFacts& facts);

// A name ends in ".ini" in any letter case.
bool is_settings_file_name(std::string_view name);

}  // namespace postern::demo
