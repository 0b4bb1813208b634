// postern-tool package: build the client package that a loader-path game downloads, and show what
// a launcher reads from one. Texts on the command line and in the configuration file are UTF-8;
// the package carries them in GBK, as the launcher reads them.
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "base/ini_reader.h"
#include "base/text_codecs.h"
#include "commands.h"
#include "json_text.h"
#include "update/client_package.h"
#include "update/package_builder.h"

namespace postern::tool {
namespace {

namespace fs = std::filesystem;

// Printed to stderr for every usage error of either subcommand, then exit code 2.
constexpr const char* kUsage =
    "usage: postern-tool package build --client FILE [OPTION...] OUTPUT\n"
    "       postern-tool package show PACKAGE\n"
    "build options (each configuration option may also be a key of section [package] of --config;\n"
    "an option given on the command line wins):\n"
    "  --config FILE            an INI file (UTF-8) with the configuration keys below; piece3 and\n"
    "                           piece4 name files relative to it\n"
    "  --loader-text TEXT       the loader parameters' text (field 10)\n"
    "  --loader-number N        the loader parameters' number (field 11)\n"
    "  --hardware N             the client settings' Hardware (field 16)\n"
    "  --vsync N                VSync (field 17)\n"
    "  --screen-mode N          ScreenMode (field 18; the launch puts its own in its place)\n"
    "  --bit-count N            BitCount (field 19)\n"
    "  --settings-file NAME     the client settings file (field 23; default ZevoZuRez.ini)\n"
    "  --client-lib-text TEXT   the text handed to the loader in Client.lib (field 24)\n"
    "  --client-limit N         running clients allowed, 0 for no limit (field 25)\n"
    "  --piece3 FILE            the first of the loader's two byte strings\n"
    "  --piece4 FILE            the second\n"
    "  --patch ZIP              the built-in patch, installed as bind.zip and extracted\n"
    "  --data FILE              the data file, installed in the game's data folder\n"
    "  --data-name NAME         its name there (default: FILE's name)\n"
    "  --plugin FILE            a plug-in, installed in PlugIn under FILE's name (repeatable);\n"
    "                           without any, a launcher empties PlugIn of its *.dll\n"
    "  --key N                  the configuration block's XOR key, 0 to 255 (default 90)\n"
    "  --marked                 end with the marker a launcher adds when it stores a package\n"
    "show prints the configuration and the payloads as JSON; it exits 1 when a launcher would\n"
    "find no configuration.\n";

// The configuration keys: option name without "--", also the INI key.
constexpr const char* kTextKeys[] = {"loader-text", "settings-file", "client-lib-text"};
// Values of these keys must pass is_number, from the command line or the configuration file alike;
// this keeps the std::stoi of client-limit within int range.
constexpr const char* kNumberKeys[] = {"loader-number", "hardware",  "vsync",
                                       "screen-mode",   "bit-count", "client-limit"};
// From the command line these are taken as given; from the configuration file they are joined to
// the file's folder.
constexpr const char* kFileKeys[] = {"piece3", "piece4"};

// Reads the whole file through rdbuf. An empty file gives empty bytes and true, since only the
// stream's bad state counts as a read failure; each failure prints its own message.
bool read_input(const fs::path& name, Bytes& out) {
  std::ifstream in(name, std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    out = to_bytes(text.view());
    if (!in.bad()) return true;
  }
  std::fprintf(stderr, "postern-tool: cannot read %s\n", utf8_from_path(name).c_str());
  return false;
}

// One to nine decimal digits, no sign, so the largest value, 999999999, fits an int; "1000000000"
// and "-1" are both refused.
bool is_number(const std::string& text) {
  return !text.empty() && text.size() <= 9 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

template <std::size_t N>
bool one_of(const std::string& key, const char* const (&keys)[N]) {
  for (const char* k : keys) {
    if (key == k) return true;
  }
  return false;
}

// What the command line and the configuration file say, by key (UTF-8 values).
struct BuildOptions {
  // Command-line values go in first; the configuration file fills only the keys still missing,
  // which is how the command line wins.
  std::map<std::string, std::string> values;
  std::map<std::string, fs::path> files;  // piece3, piece4
  fs::path client;
  std::optional<fs::path> patch;
  std::optional<fs::path> data;
  std::optional<std::string> data_name;
  std::vector<fs::path> plugins;
  std::optional<fs::path> config;
  // 0x5A is 90, the default given in the usage text.
  int key = 0x5A;
  bool marked = false;
  fs::path output;
};

// The UTF-8 file is converted to GBK for the INI reader and each value back to UTF-8. Keys outside
// the three lists are ignored; a file without [package] is an error, which read_options turns into
// exit code 1.
bool read_config_file(BuildOptions& options) {
  Bytes text;
  if (!read_input(*options.config, text)) return false;
  const GbkString gbk = utf8_to_gbk(ByteView(text));
  const IniSection section = read_ini_section(gbk, "package");
  if (!section.found()) {
    std::fprintf(stderr, "postern-tool: %s has no [package] section\n",
                 utf8_from_path(*options.config).c_str());
    return false;
  }
  const fs::path base = options.config->parent_path();
  // try_emplace leaves in place a value already set on the command line.
  auto take = [&](const char* key) {
    if (const GbkString* value = section.find(key)) {
      if (one_of(key, kFileKeys)) {
        options.files.try_emplace(key, base / path_from_gbk(*value));
      } else {
        options.values.try_emplace(key, gbk_to_utf8_text(*value));
      }
    }
  };
  for (const char* key : kTextKeys) take(key);
  for (const char* key : kNumberKeys) take(key);
  for (const char* key : kFileKeys) take(key);
  return true;
}

// 0 when the options were read, else the exit code.
int read_options(const Args& args, BuildOptions& options) {
  // Every word starting with "--", other than --marked, takes the next word as its value even when
  // that word starts with "--": "--client --marked" names a client file "--marked".
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--marked") {
      options.marked = true;
      continue;
    }
    if (word.rfind("--", 0) != 0) {
      positional.push_back(word);
      continue;
    }
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "postern-tool: %s needs a value\n", word.c_str());
      return 2;
    }
    const std::string key = word.substr(2);
    const std::string& value = args[++i];
    if (one_of(key, kTextKeys) || one_of(key, kNumberKeys)) {
      options.values[key] = value;
    } else if (one_of(key, kFileKeys)) {
      options.files[key] = path_from_utf8(value);
    } else if (key == "client") {
      options.client = path_from_utf8(value);
    } else if (key == "config") {
      options.config = path_from_utf8(value);
    } else if (key == "patch") {
      options.patch = path_from_utf8(value);
    } else if (key == "data") {
      options.data = path_from_utf8(value);
    } else if (key == "data-name") {
      options.data_name = value;
    } else if (key == "plugin") {
      options.plugins.push_back(path_from_utf8(value));
    } else if (key == "key" && is_number(value) && std::stoi(value) <= 255) {
      options.key = std::stoi(value);
    } else {
      std::fprintf(stderr, "postern-tool: unknown option or bad value: %s %s\n", word.c_str(),
                   value.c_str());
      return 2;
    }
  }
  // Exactly one word besides the options (OUTPUT), and --client is required.
  if (positional.size() != 1 || options.client.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  options.output = path_from_utf8(positional[0]);
  // The file is read only after the whole command line, so the command line wins wherever --config
  // stands among the arguments.
  if (options.config && !read_config_file(options)) return 1;
  // Checked after the configuration file is merged, so bad numbers from either source are caught
  // with exit code 2.
  for (const char* key : kNumberKeys) {
    auto found = options.values.find(key);
    if (found != options.values.end() && !is_number(found->second)) {
      std::fprintf(stderr, "postern-tool: %s must be a number from 0 to 999999999: %s\n", key,
                   found->second.c_str());
      return 2;
    }
  }
  return 0;
}

std::string value_of(const BuildOptions& options, const std::string& key,
                     const std::string& fallback) {
  auto found = options.values.find(key);
  return found == options.values.end() ? fallback : found->second;
}

// 0 when `build` was filled, else the exit code.
int make_build(const BuildOptions& options, PackageBuild& build) {
  build.client_program = options.client;
  PackageConfig& c = build.config;
  auto text = [&](const char* key, const char* fallback) {
    return utf8_to_gbk(Utf8View(value_of(options, key, fallback)));
  };
  c.loader_text = text("loader-text", "");
  c.loader_number = text("loader-number", "0");
  c.hardware = text("hardware", "0");
  c.vsync = text("vsync", "0");
  c.screen_mode = text("screen-mode", "0");
  c.bit_count = text("bit-count", "0");
  c.settings_file = text("settings-file", "ZevoZuRez.ini");
  c.client_lib_text = text("client-lib-text", "");
  c.client_limit = std::stoi(value_of(options, "client-limit", "0"));
  // options.files can hold only piece3 and piece4, so every other key here means piece4.
  for (const auto& [key, file] : options.files) {
    if (!read_input(file, key == "piece3" ? c.piece3 : c.piece4)) return 1;
  }
  build.built_in_patch = options.patch;
  if (options.data) {
    if (!read_input(*options.data, build.data_file)) return 1;
    // Without --data-name the data file keeps its own name; an explicit empty --data-name is
    // refused with exit code 2.
    build.data_file_name =
        utf8_to_gbk(Utf8View(options.data_name.value_or(utf8_from_path(options.data->filename()))));
    if (build.data_file_name.empty()) {
      std::fputs("postern-tool: the data file needs a name\n", stderr);
      return 2;
    }
  }
  // Plug-ins keep the order of the command line, each named after its file's name without its
  // folder.
  for (const fs::path& file : options.plugins) {
    PackagePlugin plugin;
    plugin.name = utf8_to_gbk(Utf8View(utf8_from_path(file.filename())));
    if (!read_input(file, plugin.bytes)) return 1;
    build.plugins.push_back(std::move(plugin));
  }
  // The key was checked to be at most 255, so the cast keeps its value.
  build.key = static_cast<std::uint8_t>(options.key);
  build.marked = options.marked;
  return 0;
}

// Exit codes: 2 for usage errors, 1 for unreadable inputs or a failed build, 0 once the package is
// written.
int build_command(const Args& args) {
  BuildOptions options;
  if (int code = read_options(args, options); code != 0) return code;
  PackageBuild build;
  if (int code = make_build(options, build); code != 0) return code;
  const PackageBuildResult result = build_package(build, options.output);
  if (!result.ok()) {
    std::fprintf(stderr, "postern-tool: %s\n", result.error.c_str());
    return 1;
  }
  return 0;
}

// --- show ------------------------------------------------------------------------------------

std::string hex(ByteView bytes) {
  // Lower-case digits, two per byte, in quotes so the result is a JSON string: bytes 0x0A 0xFF
  // give "0aff".
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return "\"" + out + "\"";
}

// Only the fields, without braces, so callers can add more fields to the same object; within
// compares the span with the package's total length.
std::string span_json(const PayloadSpan& span, std::uint64_t length) {
  return "\"offset\": " + std::to_string(span.offset) +
         ", \"length\": " + std::to_string(span.length) +
         ", \"within\": " + (span.within(length) ? "true" : "false");
}

// The trailing comma after the object is needed because the payloads object always follows it.
void print_config(const PackageConfig& c) {
  std::printf("  \"configuration\": {\n");
  std::printf("    \"piece3\": %s,\n", hex(c.piece3).c_str());
  std::printf("    \"piece4\": %s,\n", hex(c.piece4).c_str());
  std::printf("    \"loader_text\": %s,\n", json_string(c.loader_text).c_str());
  std::printf("    \"loader_number\": %s,\n", json_string(c.loader_number).c_str());
  std::printf("    \"hardware\": %s,\n", json_string(c.hardware).c_str());
  std::printf("    \"vsync\": %s,\n", json_string(c.vsync).c_str());
  std::printf("    \"screen_mode\": %s,\n", json_string(c.screen_mode).c_str());
  std::printf("    \"bit_count\": %s,\n", json_string(c.bit_count).c_str());
  std::printf("    \"settings_file\": %s,\n", json_string(c.settings_file).c_str());
  std::printf("    \"client_lib_text\": %s,\n", json_string(c.client_lib_text).c_str());
  std::printf("    \"client_limit\": %d\n", c.client_limit);
  std::printf("  },\n");
}

// "unpacked" is the data file's size after reading its container, or null when that read fails.
// "plugins" is null when the block cannot be read or split within the default limits.
void print_payloads(PackageFile& package, const PackageContents& contents) {
  const PackageLimits limits;
  std::printf("  \"payloads\": {\n");
  std::printf("    \"built_in_patch\": {%s},\n",
              span_json(contents.built_in_patch, contents.length).c_str());
  const auto data =
      read_payload_container(package, contents.length, contents.data_file, limits.data_file_bytes);
  std::printf("    \"data_file\": {%s, \"name\": %s, \"unpacked\": %s},\n",
              span_json(contents.data_file, contents.length).c_str(),
              json_string(contents.data_file_name).c_str(),
              data ? std::to_string(data->size()).c_str() : "null");
  const auto block = read_plugin_block(package, contents, limits);
  const auto records = block ? split_plugin_block(*block, limits.plugin_records) : std::nullopt;
  std::printf("    \"plugin_block\": {%s, \"plugins\": ",
              span_json(contents.plugin_block, contents.length).c_str());
  if (!records) {
    std::printf("null}\n");
  } else {
    std::printf("[");
    for (std::size_t i = 0; i < records->size(); ++i) {
      std::printf("%s{\"name\": %s, \"size\": %zu}", i == 0 ? "" : ", ",
                  json_string((*records)[i].name).c_str(), (*records)[i].bytes.size());
    }
    std::printf("]}\n");
  }
  std::printf("  }\n");
}

// The length and marked fields are printed even for a package a launcher would reject; then
// failure holds its text and the exit code is 1.
int show_command(const Args& args) {
  if (args.size() != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  PackageFile package(path_from_utf8(args[0]));
  if (!package.is_open()) {
    std::fprintf(stderr, "postern-tool: cannot read %s\n", args[0].c_str());
    return 1;
  }
  const PackageContents contents = read_package(package);
  std::printf("{\n  \"length\": %llu,\n  \"marked\": %s,\n",
              static_cast<unsigned long long>(contents.length), contents.marked ? "true" : "false");
  if (!contents.ok()) {
    std::printf("  \"failure\": %s\n}\n",
                json_string(package_failure_text(contents.failure)).c_str());
    // Flushed here because this path returns before the final flush, which on success also sets
    // the exit code.
    std::fflush(stdout);
    return 1;
  }
  std::printf("  \"failure\": null,\n");
  print_config(contents.config);
  print_payloads(package, contents);
  std::printf("}\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// The first word picks build or show; no word or any other word prints the usage and gives exit
// code 2.
int package_command(const Args& args) {
  const Args rest = args.empty() ? Args{} : Args(args.begin() + 1, args.end());
  if (!args.empty() && args[0] == "build") return build_command(rest);
  if (!args.empty() && args[0] == "show") return show_command(rest);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace postern::tool
