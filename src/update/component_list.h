#pragma once
// The component list, `files.json`: a JSON object of texts that says, for each of the launcher's
// module components, the upper-case MD5 of its current file and where to download it. The launch
// reads it; the operator's tool and the demo operator write it from a folder of component files.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace postern {

// The list's file name, appended to the component base address.
inline constexpr std::string_view kComponentListName = "files.json";
// A text without this word is no component list (an error page, say); its value is not read.
inline constexpr std::string_view kComponentListUpdateTime = "updatetime";

// One component: its file name in the modules folder and the list's two keys for it.
struct ComponentKeys {
  std::string_view file;
  std::string_view md5_key;  // 32 upper-case hexadecimal digits
  std::string_view url_key;  // the download address
  bool required;             // every launch needs it, whatever the game's account mode
};

inline constexpr std::array<ComponentKeys, 4> kComponentKeys = {{
    {"Load.dll", "load_dll_md5", "load_dll_downurl", true},
    {"gxxvornlog.dll", "gxxvornlog_dll_md5", "gxxvornlog_dll_downurl", false},
    {"RizIzaravedu.dll", "rizIzaravedu_dll_md5", "rizIzaravedu_dll_downurl", false},
    {"davUveClient.dat", "newgomclient_dat_md5", "newgomclient_dat_downurl", false},
}};

struct ListedComponent {
  const ComponentKeys* keys = nullptr;
  std::string md5;  // upper case
  std::string url;
};

// The list's text: "updatetime" first, then the digest and the address of each component given,
// in the order of kComponentKeys. Texts are written as JSON strings; the launcher expects ASCII.
std::string component_list_json(std::string_view updatetime,
                                const std::vector<ListedComponent>& components);

// What a folder of component files gives.
struct ComponentFolder {
  std::vector<ListedComponent> components;  // in the order of kComponentKeys
  std::vector<std::string> ignored;         // regular files that are no component
  std::vector<std::string_view> missing;    // components the folder lacks, required or not
  std::filesystem::file_time_type newest =
      std::filesystem::file_time_type::min();  // of a listed file
  std::string problem;                         // empty: the folder was read
};

// The components found in `folder` (names matched without regard to letter case, as the files
// come from Windows), each with its digest and the address `base_url` + its name on disk ("/"
// put between them when the base does not end in one). Sub-folders and the list itself are
// passed over.
ComponentFolder read_component_folder(const std::filesystem::path& folder,
                                      std::string_view base_url);

// "YYYY-MM-DD HH:MM:SS" in local time, as operators write "updatetime".
std::string update_time_text(std::filesystem::file_time_type time);

}  // namespace postern
