/*
 * Builds the Client.lib parts a loader-path launch would write for a given game folder, using
 * fixed sample values, and copies program files into game folders for tests. The client parameters
 * are filled in first and then packed into bytes with client_params_bytes before they join the
 * other parts.
 */
#include "game_folder_files.h"

#include "base/text_codecs.h"
#include "launch/client_records.h"

namespace postern::testing {

namespace fs = std::filesystem;

ClientLibParts sample_client_lib(const fs::path& game) {
  ClientParams params;
  params.window_handle = 0;
  // The client path is stored as GBK bytes of the game folder's Client.exe, so a folder name that
  // is not ASCII reaches the parameters in that encoding.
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
  // The parameters are packed into bytes here, so any change to params after this line would not
  // reach the parts.
  parts.client_params = client_params_bytes(params);
  parts.loader_text = "field 24";
  parts.client_title = client_title_digest("http://127.0.0.1:1/a.txt", "http://127.0.0.1:1/b.txt");
  parts.own_key = "1";
  parts.item_colour1 = "\xBA\xEC";  // "红"
  parts.item_colour2 = "255";
  return parts;
}

void copy_program(const fs::path& from, const fs::path& to) {
  // The parent folders are created first because copy_file fails when the target directory does
  // not exist, and overwrite_existing lets a test copy over an earlier copy.
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace postern::testing
