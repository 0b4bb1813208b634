#include "demo_files.h"

#include <zip.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/files.h"
#include "base/md5.h"
#include "base/text_codecs.h"
#include "update/component_list.h"
#include "update/package_builder.h"

namespace postern::demo {
namespace {

namespace fs = std::filesystem;

// Sizes of the components' kind, small enough that the demo downloads them in moments and large
// enough that a throttled download shows its progress.
struct Placeholder {
  std::string_view name;
  std::size_t size;
};
// In the order of kComponentKeys.
constexpr std::size_t kComponentSizes[] = {96 * 1024, 48 * 1024, 160 * 1024, 24 * 1024};
static_assert(std::size(kComponentSizes) == kComponentKeys.size());
constexpr Placeholder kMaps[] = {
    {"DemoMap1.map", 40 * 1024},
    {"DemoMap2.map", 24 * 1024},
};

// The same bytes on every run for the same name: a file made again is the file the lists named.
Bytes placeholder_bytes(std::string_view name, std::size_t size) {
  std::string head = "Postern demo placeholder for " + std::string(name) + "; no working file.\n";
  Bytes bytes(head.begin(), head.end());
  std::uint64_t state = 1469598103934665603ull;  // FNV-1a over the name, then xorshift
  for (char c : name) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  while (bytes.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  bytes.resize(size);
  return bytes;
}

GbkString notice_text() {
  std::string text =
      "【Postern 演示】更新公告\r\n"
      "\r\n"
      "本文件由演示运营商的更新列表下发(种类 0:游戏文件),下载后写入游戏目录的 Data 文件夹。\r\n"
      "同一列表还下发一个补丁包 DemoMaps.zip(种类 2),下载后解压到游戏目录的 Map 文件夹。\r\n"
      "\r\n";
  for (int day = 1; day <= 12; ++day) {
    text += "第" + std::to_string(day) +
            "日:新区开放,经验倍率调整,修复若干已知问题,感谢各位玩家的支持。\r\n";
  }
  return utf8_to_gbk(Utf8View(text));
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The patch archive, written beside its place and renamed in.
std::string write_maps_archive(const fs::path& file) {
  fs::path part = file;
  part += ".part";
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(
      zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!archive) return "cannot write " + part.string();
  // libzip reads the buffers when the archive is closed.
  std::vector<Bytes> contents;
  contents.reserve(std::size(kMaps) + 1);
  for (const Placeholder& map : kMaps) contents.push_back(placeholder_bytes(map.name, map.size));
  const std::string readme = "Postern demo patch: two map placeholders for the Map folder.\r\n";
  contents.emplace_back(readme.begin(), readme.end());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string name = i < std::size(kMaps) ? std::string(kMaps[i].name) : "ReadMe.txt";
    zip_source_t* source =
        zip_source_buffer(archive.get(), contents[i].data(), contents[i].size(), 0);
    if (source == nullptr) return "cannot write " + part.string();
    const zip_int64_t index =
        zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      return "cannot write " + part.string();
    }
    // A fixed time: the archive's bytes, and so its digest, are the same on every run.
    zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index), 1717243200, 0);
  }
  if (zip_close(archive.get()) != 0) return "cannot write " + part.string();
  archive.release();  // closed
  std::error_code renamed;
  fs::rename(part, file, renamed);
  if (renamed) return "cannot write " + file.string() + ": " + renamed.message();
  return {};
}

// The games of the demo's catalogue (resources/demo/seed.sql), each with a client package at
// games/ID/client.pak as its gamedata address says.
constexpr int kDemoGameIds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 101, 102};

// The packages' program when no stand-in client is given: it only says what it is.
constexpr std::string_view kDemoClientProgram =
    "#!/bin/sh\n"
    "# Postern demo client: stands in for the game's client program in the demo's packages.\n"
    "echo 'Postern demo client: no game here.'\n";

// The list of the packages made here, in the games folder: "ID DIGEST" lines, the digest that of
// the program the package carries.
constexpr std::string_view kMadeList = ".made";

// Game 5 (a loader-path game) lets one client run at a time, so that a second start of it shows
// the title a launch gives past the limit.
constexpr int kLimitedGame = 5;

// A small built-in patch: one placeholder beside a short note.
std::string write_builtin_patch(const fs::path& file) {
  fs::path part = file;
  part += ".part";
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(
      zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!archive) return "cannot write " + part.string();
  const Bytes map = placeholder_bytes("Built-in.map", 8 * 1024);
  const std::string note = "Postern demo: the client package's built-in patch.\r\n";
  const std::pair<const char*, ByteView> entries[] = {
      {"Map/Built-in.map", ByteView(map)},
      {"ReadMe.txt", as_bytes(note)},
  };
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(archive.get(), bytes.data(), bytes.size(), 0);
    if (source == nullptr) return "cannot write " + part.string();
    const zip_int64_t index = zip_file_add(archive.get(), name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return "cannot write " + part.string();
    }
    zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index), 1717243200, 0);
  }
  if (zip_close(archive.get()) != 0) return "cannot write " + part.string();
  archive.release();  // closed
  std::error_code renamed;
  fs::rename(part, file, renamed);
  if (renamed) return "cannot write " + file.string() + ": " + renamed.message();
  return {};
}

bool begins_with_script(const fs::path& package) {
  std::ifstream in(package, std::ios::binary);
  std::string head(kDemoClientProgram.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in && head == kDemoClientProgram;
}

std::map<int, std::string> read_made_list(const fs::path& file) {
  std::map<int, std::string> made;
  std::ifstream in(file);
  int id = 0;
  std::string digest;
  while (in >> id >> digest) made[id] = digest;
  return made;
}

std::string write_made_list(const fs::path& file, const std::map<int, std::string>& made) {
  std::string text;
  for (const auto& [id, digest] : made) text += std::to_string(id) + " " + digest + "\n";
  if (!write_file_atomically(file, as_bytes(text))) return "cannot write " + file.string();
  return {};
}

// The configuration a loader-path launch hands to the client through Client.lib and the
// settings file; the same for every game but its client limit.
PackageConfig package_config(int id) {
  PackageConfig config;
  const std::string piece3 = "Postern demo piece 3";
  const std::string piece4 = "Postern demo piece 4";
  config.piece3.assign(piece3.begin(), piece3.end());
  config.piece4.assign(piece4.begin(), piece4.end());
  config.loader_text = "Postern demo loader text";
  config.loader_number = "1";
  config.hardware = "0";
  config.vsync = "0";
  config.screen_mode = "0";
  config.bit_count = "32";
  config.settings_file = "mir.ini";
  config.client_lib_text = "Postern demo field 24";
  config.client_limit = id == kLimitedGame ? 1 : 0;
  return config;
}

// The client packages that are missing or were made here with another program, built from the
// program, the built-in patch, a data file and one plug-in; the same bytes on every run.
std::string write_client_packages(const fs::path& games, const fs::path& client_program) {
  const fs::path parts = games / "parts";
  std::error_code error;
  fs::create_directories(parts, error);
  if (error) return "cannot make " + parts.string() + ": " + error.message();
  fs::path client = client_program;
  if (client.empty()) {
    client = parts / "DemoClient.sh";
    if (!write_file_atomically(client, as_bytes(kDemoClientProgram)))
      return "cannot write " + client.string();
  }
  const auto program_digest = md5_file_hex(client);
  if (!program_digest) return "cannot read " + client.string();
  const fs::path patch = parts / "BuiltIn.zip";
  if (std::string problem = write_builtin_patch(patch); !problem.empty()) return problem;
  std::map<int, std::string> made = read_made_list(games / kMadeList);
  for (int id : kDemoGameIds) {
    const fs::path package = games / std::to_string(id) / "client.pak";
    const auto listed = made.find(id);
    if (fs::exists(package, error)) {
      // Someone else's package, or ours with this program: kept. An unlisted package that begins
      // with the script was made here before the list was kept.
      const bool ours = listed != made.end() || begins_with_script(package);
      if (!ours || (listed != made.end() && listed->second == *program_digest)) continue;
    }
    fs::create_directories(package.parent_path(), error);
    if (error) return "cannot make " + package.parent_path().string() + ": " + error.message();
    PackageBuild build;
    build.client_program = client;
    build.built_in_patch = patch;
    build.data_file_name = "DemoData.dat";
    build.data_file = placeholder_bytes("DemoData.dat " + std::to_string(id), 4 * 1024);
    build.plugins.push_back({"DemoPlugin.dll", placeholder_bytes("DemoPlugin.dll", 2 * 1024)});
    build.config = package_config(id);
    const PackageBuildResult built = build_package(build, package);
    if (!built.ok()) return "cannot build " + package.string() + ": " + built.error;
    made[id] = *program_digest;
    if (std::string problem = write_made_list(games / kMadeList, made); !problem.empty())
      return problem;
  }
  fs::remove_all(parts, error);
  return {};
}

// A program of ours in a component's place, copied in when what is there differs.
std::string copy_component(const fs::path& from, const fs::path& to) {
  const std::optional<Bytes> bytes = read_file(from);
  if (!bytes) return "cannot read " + from.string();
  if (read_file(to) == bytes) return {};
  if (!write_file_atomically(to, *bytes)) return "cannot write " + to.string();
  return {};
}

std::string write_if_missing(const fs::path& file, ByteView contents) {
  std::error_code error;
  if (fs::exists(file, error)) return {};
  if (!write_file_atomically(file, contents)) return "cannot write " + file.string();
  return {};
}

}  // namespace

std::string make_demo_files(const fs::path& folder, const DemoPrograms& programs) {
  std::error_code error;
  for (std::string_view sub : {kComponentsFolder, kUpdatesFolder, kGamesFolder}) {
    fs::create_directories(folder / sub, error);
    if (error) return "cannot make " + (folder / sub).string() + ": " + error.message();
  }
  const std::pair<std::string_view, const fs::path*> ours[] = {
      {"RizIzaravedu.dll", &programs.interface_library},
      {"gxxvornlog.dll", &programs.login_hook_library},
  };
  for (std::size_t i = 0; i < kComponentKeys.size(); ++i) {
    const std::string_view name = kComponentKeys[i].file;
    const fs::path place = folder / kComponentsFolder / name;
    std::string problem;
    for (const auto& [component, program] : ours) {
      if (component == name && !program->empty()) problem = copy_component(*program, place);
    }
    if (problem.empty())
      problem = write_if_missing(place, placeholder_bytes(name, kComponentSizes[i]));
    if (!problem.empty()) return problem;
  }
  const fs::path updates = folder / kUpdatesFolder;
  if (std::string problem = write_if_missing(updates / "DemoNotice.txt", as_bytes(notice_text()));
      !problem.empty()) {
    return problem;
  }
  if (!fs::exists(updates / "DemoMaps.zip", error)) {
    if (std::string problem = write_maps_archive(updates / "DemoMaps.zip"); !problem.empty())
      return problem;
  }
  return write_client_packages(folder / kGamesFolder, programs.client);
}

}  // namespace postern::demo
