#include "gui/gtk/trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace postern::gtk {
namespace {

bool tracing() {
  static const bool on = [] {
    const char* value = std::getenv("POSTERN_TRACE");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return on;
}

// The process's start in clock ticks since boot (field 22 of /proc/self/stat), so the figure
// includes loading the program and its libraries; -1 when it cannot be read.
long long start_ticks() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name may hold spaces and parentheses; the fields after it follow the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  const char* field = stat.c_str() + close + 2;  // field 3, the state
  for (int i = 3; i < 22; ++i) {
    field = std::strchr(field, ' ');
    if (field == nullptr) return -1;
    ++field;
  }
  return std::atoll(field);
}

}  // namespace

void trace(std::string_view event, std::string_view detail) {
  if (!tracing()) return;
  static const long long start = start_ticks();
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const long long ticks_per_second = sysconf(_SC_CLK_TCK);
  long long elapsed = -1;
  if (start >= 0 && ticks_per_second > 0) {
    elapsed = now.tv_sec * 1000 + now.tv_nsec / 1'000'000 - start * 1000 / ticks_per_second;
  }
  std::fprintf(stderr, "%.*s%s%.*s %lld\n", static_cast<int>(event.size()), event.data(),
               detail.empty() ? "" : " ", static_cast<int>(detail.size()), detail.data(), elapsed);
}

}  // namespace postern::gtk
