#pragma once

#include <string_view>

namespace postern::gtk {

// With POSTERN_TRACE=1 in the environment, prints "EVENT DETAIL <ms since the process started>"
// to stderr, for the benches under bench/ that time what a player waits for. Off otherwise.
void trace(std::string_view event, std::string_view detail = {});

}  // namespace postern::gtk
