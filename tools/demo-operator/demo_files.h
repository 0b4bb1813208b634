#pragma once
// The demo operator's update files, made at start in the folder it serves as /files/ (in the
// build tree, never in the repository). Only missing files are made, so a file that someone put
// in their place (a real component, a newer patch) is served instead:
//
//   components/   Load.dll, gxxvornlog.dll, RizIzaravedu.dll, davUveClient.dat: placeholders of
//                 a component's size, listed by /files/files.json
//   updates/      DemoNotice.txt (a game file) and DemoMaps.zip (a patch archive), named by the
//                 "Upgrade" lines of the demo's server lists
//   games/        the client packages, games/ID/client.pak as the catalogue's gamedata addresses
//                 say: the demo client program (a short script), a small built-in patch, a data
//                 file and one plug-in each
#include <filesystem>
#include <string>
#include <string_view>

namespace postern::demo {

inline constexpr std::string_view kComponentsFolder = "components";
inline constexpr std::string_view kUpdatesFolder = "updates";
inline constexpr std::string_view kGamesFolder = "games";

// Empty text: the folder holds every demo file; otherwise the problem.
std::string make_demo_files(const std::filesystem::path& folder);

}  // namespace postern::demo
