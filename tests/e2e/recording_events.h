#pragma once
// A recording MainWindowEvents for tests of the front end alone: it keeps every call. It answers
// the navigation question with the core's own rule when a test gives it one (`rule`, recording what
// is handed to the browser), else by allowing one navigation after each load the test starts
// itself (`allow_next`).
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/main_window_view.h"
#include "window/navigation_rule.h"

namespace postern::testing {

class RecordingEvents : public MainWindowEvents {
 public:
  std::vector<std::array<GbkString, 6>> web_cmds;
  std::vector<std::string> navigations;  // every URL asked about, allowed or not
  std::vector<Navigation> asked;         // ... and all that was told about each
  bool allow_next = false;
  NavigationRule* rule = nullptr;
  std::vector<std::string> handed_to_browser;
  int documents_ready = 0;
  std::vector<PageTab> tabs;
  std::vector<GbkString> searches;
  int refreshes = 0;
  int back_to_default = 0;
  int favourite_toggles = 0;
  int logo_links = 0;
  int repairs = 0;
  std::vector<int> server_selections;
  int start_games = 0;
  int window_mode_clicks = 0;
  std::vector<int> resolutions_chosen;
  int registrations = 0;
  int password_changes = 0;
  int recoveries = 0;
  int customer_services = 0;
  int minimises = 0;

  void on_web_cmd(const std::array<GbkString, 6>& arguments) override {
    web_cmds.push_back(arguments);
  }
  bool on_navigation(const Navigation& navigation) override {
    navigations.push_back(navigation.url);
    asked.push_back(navigation);
    if (rule != nullptr) {
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch());
      switch (rule->decide(navigation, static_cast<std::uint64_t>(now.count()))) {
        case NavigationVerdict::allow:
          return true;
        case NavigationVerdict::hand_to_browser:
          handed_to_browser.push_back(navigation.url);
          return false;
        case NavigationVerdict::cancel:
          return false;
      }
    }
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
  void on_repair() override { ++repairs; }
  void on_start_game() override { ++start_games; }
  void on_window_mode_clicked() override { ++window_mode_clicks; }
  void on_resolution_chosen(int index) override { resolutions_chosen.push_back(index); }
  void on_open_registration() override { ++registrations; }
  void on_open_password_change() override { ++password_changes; }
  void on_open_password_recovery() override { ++recoveries; }
  void on_customer_service() override { ++customer_services; }
  void on_minimise() override { ++minimises; }
};

}  // namespace postern::testing
