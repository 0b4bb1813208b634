#pragma once
// The demo operator's downloads: GET and HEAD of /files/PATH, answered from the files folder as a
// plain file server answers (Content-Length, 200, 206 with Content-Range for one byte range, 416
// for a range past the end, 404, 405), so the launcher's size checks and resumed downloads meet
// what they meet at a real operator's. Besides the folder's files:
//   /files/files.json  the component list of the folder's components/ (read at each request),
//                      unless the folder holds a files.json of its own;
//   /files/postern     the launcher file, unless the folder holds a file "postern" (a newer
//                      launcher dropped there); with `newer_launcher` the launcher file with a
//                      tail, so its size differs and a launcher's self-update check finds it due.
// A HEAD or a range reads no more of a file than it answers with; a whole answer is held in
// memory while it is sent, which suits the demo's files (placeholders and small packages).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace postern::demo {

struct FileServerConfig {
  std::filesystem::path folder;         // empty: only the two answers above
  std::filesystem::path launcher_file;  // empty: no launcher
  bool newer_launcher = false;
  // Where /files/ is reached ("http://127.0.0.1:PORT/files/"), for the component list's addresses.
  std::string base_url;
};

// The parts of a request the answer depends on.
struct FileRequest {
  std::string_view method;
  std::string_view target;  // as sent: path and query
  std::string_view range;   // the Range header's value, empty when none
};

struct FileAnswer {
  int status = 0;
  std::string head;  // status line and headers, up to and with the blank line
  std::string body;  // empty for HEAD
};

class FileServer {
 public:
  explicit FileServer(FileServerConfig config) : config_(std::move(config)) {}

  // Set once the web port is known, before the first request.
  void set_base_url(std::string base_url) { config_.base_url = std::move(base_url); }

  // The answer when `request` is for /files/..., else nothing (the other routes answer it).
  // `keep_alive` goes into the Connection header. Called on the pool, several at once.
  std::optional<FileAnswer> answer(const FileRequest& request, bool keep_alive) const;

 private:
  FileServerConfig config_;
};

// The launcher file as the demo offers a newer one: the bytes with a fixed tail after its
// appended record. The tail begins with a NUL, where a launcher stops reading its record, so the
// copy keeps its operator. A file that already ends with the tail is offered as it is, so a
// launcher that has updated itself to the offer finds no further update.
std::string newer_launcher(std::string launcher);

}  // namespace postern::demo
