#pragma once
// Building a client package (the operator's side of client_package.h): the client program, then
// the built-in patch, the data file and the plug-in block, then the configuration block and its
// trailer, laid out exactly as a launcher reads them. Used by postern-tool and the tests.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "update/client_package.h"

namespace postern {

struct PackagePlugin {
  GbkString name;  // the file's name in the game folder's PlugIn folder
  Bytes bytes;
};

struct PackageBuild {
  std::filesystem::path client_program;  // the package starts with it, copied as it is
  PackageConfig config;
  // A ZIP archive, stored as it is; none gives an empty span.
  std::optional<std::filesystem::path> built_in_patch;
  // The data file, written to the game folder's data folder under `data_file_name`; an empty
  // name means no data file (an empty span and no name).
  GbkString data_file_name;
  Bytes data_file;
  // No plug-ins gives an empty plug-in block, which empties the game's PlugIn folder of *.dll.
  std::vector<PackagePlugin> plugins;
  std::uint8_t key = 0x5A;  // the configuration block's XOR key
  // Ends the package with the marker, as the update run stores a package it downloaded.
  bool marked = false;
};

// Where the payloads went, as the fields say.
struct PackageLayout {
  PayloadSpan built_in_patch;
  PayloadSpan plugin_block;
  PayloadSpan data_file;
  PayloadSpan config_block;
  std::uint64_t length = 0;  // without the marker
};

struct PackageBuildResult {
  std::string error;  // empty when the package was written
  PackageLayout layout;
  bool ok() const { return error.empty(); }
};

// Writes the package to `output` (replacing it only once it is whole). Refuses, with a reason,
// what a launcher would read differently from what was given: a field holding "|", a name that
// would leave its folder, a plug-in whose bytes hold a separator, a block over `limits`, a
// package too large for the trailer's 32-bit position.
PackageBuildResult build_package(const PackageBuild& build, const std::filesystem::path& output,
                                 const PackageLimits& limits = {});

}  // namespace postern
