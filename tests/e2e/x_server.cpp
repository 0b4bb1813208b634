/*
 * Starts Xvfb on a display number the server picks itself, then reads that number back from
 * descriptor 3.
 */
#include "e2e/x_server.h"

#include <chrono>

namespace postern::testing {

bool XServer::start() {
  ChildOptions options;
  options.lines_from = 3;  // where -displayfd writes the display's number
  if (!server_.start({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                      "-nolisten", "tcp", "-noreset"},
                     options)) {
    return false;
  }
  const std::optional<std::string> number = server_.read_line(std::chrono::seconds(20));
  // If no line arrives within 20 seconds, or the line is empty, the start fails; a line "7" gives
  // ":7".
  if (!number || number->empty()) return false;
  display_ = ":" + *number;
  return true;
}

}  // namespace postern::testing
