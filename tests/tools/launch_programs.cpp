#include "launch_programs.h"

#include <fstream>
#include <sstream>

#include "base/text_codecs.h"
#include "launch/client_records.h"
#include "support/wait.h"

namespace postern::testing {

namespace fs = std::filesystem;

bool PrivateDisplay::start() {
  ChildOptions options;
  options.lines_from = 1;
  if (!server_.start({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                     options)) {
    return false;
  }
  const auto number = server_.read_line(std::chrono::seconds(30));
  if (!number || number->empty()) return false;
  name_ = ":" + *number;
  return true;
}

ClientLibParts sample_client_lib(const fs::path& game) {
  ClientParams params;
  params.window_handle = 0;
  params.client_path = gbk_from_path(game / "Client.exe");
  params.server_name = "\xC9\xF1\xCE\xE4\xD2\xBB\xC7\xF8";  // "神武一区"
  params.address = "127.0.0.1";
  params.port = 7000;
  params.address2 = "127.0.0.2";
  params.port2 = 7100;
  params.loader_text = "loader text";
  params.width = 1024;
  params.height = 768;
  params.window_mode = true;
  params.hardware = 1;
  params.vsync = 0;
  params.loader_number = 9;
  ClientLibParts parts;
  parts.piece3 = {0x00, 0x01, 0xFE};
  parts.piece4 = {0x7C, 0x7C};
  parts.client_params = client_params_bytes(params);
  parts.loader_text = "field 24";
  parts.client_title = client_title_digest("http://127.0.0.1:1/a.txt", "http://127.0.0.1:1/b.txt");
  parts.own_key = "1";
  parts.item_colour1 = "\xBA\xEC";  // "红"
  parts.item_colour2 = "255";
  return parts;
}

std::optional<nlohmann::json> wait_for_record(const fs::path& folder,
                                              std::chrono::milliseconds limit) {
  std::optional<nlohmann::json> record;
  wait_until(
      [&] {
        std::ifstream in(folder / "started.json");
        if (!in) return false;
        std::stringstream text;
        text << in.rdbuf();
        record = nlohmann::json::parse(text.str(), nullptr, false);
        if (record->is_discarded()) record.reset();
        return record.has_value();
      },
      limit);
  return record;
}

void copy_program(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace postern::testing
