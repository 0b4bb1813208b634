#pragma once
// Finds a game's row in the launcher's page, as the player sees it, for the tests that click one.
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "e2e/gtk_session.h"

namespace postern::testing {

inline std::string web_view_title(WebKitWebView* web) {
  const char* text = webkit_web_view_get_title(web);
  return text != nullptr ? text : "";
}

// Where the middle of the description of the row that shows `name` is, in the view's pixels,
// with the row scrolled into view; false when the page has shown no such row within `limit`. The
// page's title carries each answer back, marked with the number of the question: on a busy
// machine the page may be between two loads, where a question is lost or finds no rows yet, and
// is asked again.
inline bool find_game_row(WebKitWebView* web, const std::string& name, int& left, int& top,
                          std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int ask = 1; std::chrono::steady_clock::now() < deadline; ++ask) {
    const std::string mark = "row " + std::to_string(ask) + " ";
    const std::string script =
        "(function () { var rows = document.querySelectorAll('.list_row');"
        " for (var i = 0; i < rows.length; ++i) {"
        "  if (rows[i].textContent.indexOf(\"" +
        name +
        "\") < 0) continue;"
        "  var spot = rows[i].querySelector('.desc_content') || rows[i];"
        "  spot.scrollIntoView({block: 'center'});"
        "  var box = spot.getBoundingClientRect();"
        "  document.title = '" +
        mark +
        "' + Math.round(box.left + box.width / 2) + ' ' +"
        "   Math.round(box.top + box.height / 2); return; }"
        " document.title = '" +
        mark + "missing'; })()";
    webkit_web_view_evaluate_javascript(web, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    const bool answered = GtkSession::run_until(
        [&] { return web_view_title(web).rfind(mark, 0) == 0; }, 3s);
    if (answered &&
        std::sscanf(web_view_title(web).c_str() + mark.size(), "%d %d", &left, &top) == 2) {
      return true;
    }
    if (answered) GtkSession::run_for(500ms);
  }
  return false;
}

}  // namespace postern::testing
