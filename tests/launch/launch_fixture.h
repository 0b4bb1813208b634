#pragma once
// The launch sequence's test fixture: a recording front end whose waits run what was posted, a
// fake platform, a fake update window that puts files in place as a real one would, a fake
// component list and a fake interface library. The test thread is the UI thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/ascii.h"
#include "base/md5.h"
#include "launch/component_list_fetch.h"
#include "launch/launch_sequence.h"
#include "launch/launch_texts.h"
#include "support/fake_platform.h"
#include "support/fake_ui.h"
#include "support/sandbox.h"

namespace postern::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "一区" (GBK): the picked server's name.
constexpr char kServerName[] = "\xD2\xBB\xC7\xF8";

// A front end whose nested wait runs the posted tasks and what the test does meanwhile, as the
// main loop would, without waiting for real.
class LaunchUi : public FakeUi {
 public:
  std::function<void()> meanwhile;
  // Not 0: each wait first waits this long at most for a post from another thread (a real
  // library's callbacks), as the main loop would.
  std::chrono::milliseconds block_for_posts{0};
  void wait_processing_events(std::chrono::milliseconds duration) override {
    FakeLoopService::wait_processing_events(duration);
    if (block_for_posts > 0ms) wait_for_post(std::min(duration, block_for_posts));
    run_posted();
    if (meanwhile) meanwhile();
  }
  std::size_t waits_of(std::chrono::milliseconds duration) const {
    return static_cast<std::size_t>(std::count(waits.begin(), waits.end(), duration));
  }
};

// The game's library as the tests need it: what it was given, and what it answers.
class FakeLibrary : public InterfaceLibrary {
 public:
  std::intptr_t handle = 77;
  bool unpack_callable = true;
  bool unpack_finishes = true;
  std::optional<int> start_result = 0;
  LoopService* loop = nullptr;

  std::vector<InitGameArguments> inits;
  int unpacks = 0;
  std::vector<Bytes> start_records;
  std::function<void()> game_event;

  std::intptr_t init_game(const InitGameArguments& arguments) override {
    inits.push_back(arguments);
    return handle;
  }
  bool unpack_game(std::intptr_t game, std::function<void(int)> progress,
                   std::function<void()> done) override {
    EXPECT_EQ(game, handle);
    ++unpacks;
    if (!unpack_callable) return false;
    // Reported later, on the UI thread, as the wrapper posts them.
    loop->post([progress] { progress(40); });
    loop->post([progress] { progress(100); });
    if (unpack_finishes) loop->post([done] { done(); });
    return true;
  }
  std::optional<int> start_game(std::intptr_t game, ByteView record,
                                std::function<void()> event) override {
    EXPECT_EQ(game, handle);
    start_records.emplace_back(record.begin(), record.end());
    game_event = std::move(event);
    return start_result;
  }
};

inline std::string upper(std::string text) {
  for (char& c : text) c = ascii_upper(c);
  return text;
}

class LaunchTest : public Sandbox {
 public:
  // The cases of the tables arrange the fixture through its public parts.
  fs::path put(const fs::path& relative, std::string_view contents) {
    return write(relative, contents);
  }

 protected:
  void SetUp() override {
    Sandbox::SetUp();
    run_folder = dir() / "run";
    fs::create_directories(run_folder);
    game.folder = "Game";
    game.id = "12";
    game.server_list_address = "http://lists/a.txt";
    game.server_list_address2 = "http://lists/b.txt";
    game.package_address = "http://packages/Game.exe";
    server.name = kServerName;
    server.address = "127.0.0.1";
    server.port = 7000;
    server.address2 = "127.0.0.2";
    server.port2 = 7100;
    setup.key = "operator-key";
    setup.use_own_key = "1";
    setup.item_source_colour1 = "3";
    setup.item_source_colour2 = "4";
    setup.customer_service = "http://support/cs";
    catalogue.kfurl = "http://support/kf";
    component_base = "http://components/";
    display = {true, 4};  // "1184 X 666"
    platform.window_titles.clear();
    library->loop = &ui;

    // The modules the list names, as they are on the operator's side.
    for (const char* name :
         {"Load.dll", "gxxvornlog.dll", "RizIzaravedu.dll", "davUveClient.dat"}) {
      served[name] = std::string("module ") + name;
    }
    listed = {{"updatetime", "2026-01-01 00:00:00"}};
    for (const auto& keys : kComponentKeys) {
      listed[std::string(keys.md5_key)] = upper(md5_hex(as_bytes(served[std::string(keys.file)])));
      listed[std::string(keys.url_key)] = "http://components/" + std::string(keys.file);
    }
    // The update window brings what its entries name; the client package is the stand-in
    // client with a configuration.
    config.piece3 = to_bytes("piece three");
    config.piece4 = to_bytes("piece four");
    config.loader_text = "loader text";
    config.loader_number = "258";
    config.hardware = "1";
    config.vsync = "0";
    config.bit_count = "32";
    config.settings_file = "Mir.ini";
    config.client_lib_text = "field 24";
    config.client_limit = 0;
  }

  fs::path game_folder() const { return run_folder / "Game"; }
  fs::path modules() const { return run_folder / "Modules"; }

  std::string component_list() const {
    std::string text = "{";
    for (const auto& [key, value] : listed) {
      if (text.size() > 1) text += ",";
      text += "\"" + key + "\":\"" + value + "\"";
    }
    return text + "}";
  }

  // What a real update window does with the entries.
  void bring(const UpgradeList& entries) {
    for (const UpgradeEntry& entry : entries) {
      if (entry.kind == UpgradeKind::module_component && bring_modules) {
        write(fs::relative(fs::path(entry.folder) / entry.file, dir()), served[entry.file]);
      }
      if (entry.kind == UpgradeKind::client_package && bring_client) {
        write(fs::relative(game_folder() / "Client.exe", dir()), "the stand-in client");
        if (game.account_mode == 0 && package_has_config) package_config = config;
      }
    }
  }

  LaunchSequence& sequence() {
    if (!sequence_) {
      LaunchServices services;
      services.run_update = [this](UpgradeList entries, GbkView folder, int mode) {
        updates.push_back({std::move(entries), GbkString(folder), mode});
        if (during_update) during_update();
        bring(updates.back().entries);
        return update_result;
      };
      services.run_pending_update = [this]() -> std::optional<UpdateRunResult> {
        ++pending_updates;
        if (during_update) during_update();
        return update_result;
      };
      services.fetch_component_list = [this](const std::string& url, std::stop_token) {
        fetched_urls.push_back(url);
        return list_served ? std::optional<GbkString>(component_list()) : std::nullopt;
      };
      services.remote_length = [this](const std::string& url, std::stop_token) {
        remote_lengths.push_back(url);
        return remote_size;
      };
      services.interface_library =
          [this](const fs::path& file) -> std::shared_ptr<InterfaceLibrary> {
        library_files.push_back(file);
        if (make_library) return make_library(file);
        return library;
      };
      services.loader_files = [this] { return loader_files; };
      services.record_recent = [this](GbkView id) { recent.emplace_back(id); };
      services.drop_login_connection = [this] { calls.push_back("drop connection"); };
      services.show_not_connected = [this] { calls.push_back("not connected"); };
      services.end_process = [this](int code) { calls.push_back("end " + std::to_string(code)); };
      sequence_.emplace(platform, ui, ui, state,
                        LaunchInputs{run_folder, game, server, setup, catalogue, component_base,
                                     package_config, display, upgrade_list},
                        std::move(services));
    }
    return *sequence_;
  }

  // The final message as the player reads it.
  static std::string final_text(std::string_view code) {
    return std::string(kFinalFailureHead) + "\r\n\r\n" + std::string(kErrorCodeLabel) +
           std::string(code);
  }
  std::vector<std::string> message_texts() const {
    std::vector<std::string> texts;
    for (const auto& message : ui.messages) texts.push_back(message.text);
    return texts;
  }

  struct Update {
    UpgradeList entries;
    GbkString folder;
    int mode = 0;
  };

 public:
  LaunchUi ui;
  FakePlatform platform;
  LaunchState state;
  fs::path run_folder;
  CurrentGame game;
  ServerEntry server;
  ServerListSettings setup;
  CatalogueConfig catalogue;
  GbkString component_base;
  PackageConfig package_config;
  DisplaySettings display;
  UpgradeList upgrade_list;
  std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
  std::optional<LoaderFiles> loader_files =
      LoaderFiles{to_bytes("#!/bin/sh\nthe loader\n"), to_bytes("d3dx"), to_bytes("BMpicture")};

  std::map<std::string, std::string> served;
  std::map<std::string, std::string> listed;
  PackageConfig config;
  bool list_served = true;
  bool bring_modules = true;
  bool bring_client = true;
  bool package_has_config = true;
  std::optional<UpdateRunResult> update_result = UpdateRunResult{};
  std::function<void()> during_update;
  std::int64_t remote_size = -1;

  std::vector<Update> updates;
  int pending_updates = 0;
  std::vector<std::string> fetched_urls;
  std::vector<std::string> remote_lengths;
  std::vector<GbkString> recent;
  std::vector<std::string> calls;
  std::vector<fs::path> library_files;
  // Another library than the fake one, made for the file the launch asks for.
  std::function<std::shared_ptr<InterfaceLibrary>(const fs::path& file)> make_library;

 private:
  std::optional<LaunchSequence> sequence_;
};

}  // namespace postern::testing
