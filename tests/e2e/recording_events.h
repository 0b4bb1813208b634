#pragma once
// A recording UiEvents for tests of the front end alone: it keeps every call, and answers the
// navigation question as the core's rule does, allowing one navigation after each load the test
// starts itself (`allow_next`).
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace postern::testing {

class RecordingEvents : public UiEvents {
 public:
  std::vector<std::array<GbkString, 6>> web_cmds;
  std::vector<std::string> navigations;  // every URL asked about, allowed or not
  bool allow_next = false;
  int documents_ready = 0;
  std::vector<PageTab> tabs;
  std::vector<GbkString> searches;
  int refreshes = 0;
  int back_to_default = 0;
  int favourite_toggles = 0;
  int logo_links = 0;
  std::vector<int> server_selections;
  std::map<TimerId, int> ticks;
  std::map<TimerId, std::chrono::steady_clock::time_point> last_tick;
  // Run at each tick, after it is counted; a test can stop or restart timers from here.
  std::function<void(TimerId)> on_tick;

  void on_web_cmd(const std::array<GbkString, 6>& arguments) override {
    web_cmds.push_back(arguments);
  }
  bool on_navigation(Utf8View url) override {
    navigations.emplace_back(url);
    const bool allowed = allow_next;
    allow_next = false;
    return allowed;
  }
  void on_document_ready() override { ++documents_ready; }
  void on_tab(PageTab tab) override { tabs.push_back(tab); }
  void on_search(GbkView text) override { searches.emplace_back(text); }
  void on_refresh() override { ++refreshes; }
  void on_back_to_default() override { ++back_to_default; }
  void on_favourite_toggle() override { ++favourite_toggles; }
  void on_logo_link() override { ++logo_links; }
  void on_server_selected(int index) override { server_selections.push_back(index); }
  void on_timer(TimerId timer) override {
    ++ticks[timer];
    last_tick[timer] = std::chrono::steady_clock::now();
    if (on_tick) on_tick(timer);
  }
};

}  // namespace postern::testing
