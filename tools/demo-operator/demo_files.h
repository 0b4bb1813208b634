#pragma once
// The demo operator's update files, made at start in the folder it serves as /files/ (in the
// build tree, never in the repository). Only missing files are made, so a file that someone put
// in their place (a real component, a newer patch) is served instead:
//
//   components/   Load.dll, gxxvornlog.dll, RizIzaravedu.dll, davUveClient.dat, listed by
//                 /files/files.json: placeholders of a component's size, except that the stand-in
//                 interface library given is RizIzaravedu.dll and the stand-in login-hook library
//                 gxxvornlog.dll (copied in whenever they differ from what is there)
//   updates/      DemoNotice.txt (a game file) and DemoMaps.zip (a patch archive), named by the
//                 "Upgrade" lines of the demo's server lists
//   games/        the client packages, games/ID/client.pak as the catalogue's gamedata addresses
//                 say: the stand-in game client given (else a short script), a small built-in
//                 patch, a data file and one plug-in each, with the configuration a loader-path
//                 launch hands to the client. games/.made names the packages made here and the
//                 program each carries; those are made again when another program is given, while
//                 a package someone else put in place is kept
#include <filesystem>
#include <string>
#include <string_view>

namespace postern::demo {

inline constexpr std::string_view kComponentsFolder = "components";
inline constexpr std::string_view kUpdatesFolder = "updates";
inline constexpr std::string_view kGamesFolder = "games";

// The programs of ours that the demo's files carry; an empty path leaves its place to the
// placeholder (or the script).
struct DemoPrograms {
  std::filesystem::path client;              // the stand-in game client, the packages' program
  std::filesystem::path interface_library;   // served as RizIzaravedu.dll
  std::filesystem::path login_hook_library;  // served as gxxvornlog.dll
};

// Empty text: the folder holds every demo file; otherwise the problem.
std::string make_demo_files(const std::filesystem::path& folder, const DemoPrograms& programs = {});

}  // namespace postern::demo
