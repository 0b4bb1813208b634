/*
 * Starts a private Xvfb and reads its display number from its own output. It also polls a folder
 * until started.json parses as JSON. A record caught half-written fails to parse and is simply
 * read again on the next poll.
 */
#include "launch_programs.h"

#include <fstream>
#include <sstream>

#include "support/wait.h"

namespace postern::testing {

namespace fs = std::filesystem;

bool PrivateDisplay::start() {
  ChildOptions options;
  options.lines_from = 1;
  // With -displayfd 1, Xvfb picks a free display itself and writes its number to file descriptor
  // 1, which is read back below.
  if (!server_.start({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                     options)) {
    return false;
  }
  const auto number = server_.read_line(std::chrono::seconds(30));
  // If no line arrives within 30 seconds, or the line is empty, start fails and name_ stays empty.
  if (!number || number->empty()) return false;
  name_ = ":" + *number;
  return true;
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
        // Parsing without exceptions gives a discarded value for bad text. That value is reset so
        // the wait goes on.
        record = nlohmann::json::parse(text.str(), nullptr, false);
        if (record->is_discarded()) record.reset();
        return record.has_value();
      },
      limit);
  return record;
}

}  // namespace postern::testing
