#pragma once
// Fuzz input read as a small program that writes a server-list document. Plain fuzz inputs stay a
// few kilobytes, while the limits of the list live at ten thousand servers, a thousand groups and
// 64 MiB of text; a repeat count of two bytes reaches them from an input of a dozen.
//
// Every instruction writes whole lines, so one instruction never spoils the line of another, and
// `valid_servers` counts the server lines the program wrote that the parser must take (one "=",
// six or more fields, no GBK lead byte before a separator), wherever they stand.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "serverlist/server_list.h"

namespace postern::fuzz {

struct ListProgramOutput {
  std::string document;
  std::size_t valid_servers = 0;
};

class ListProgram {
 public:
  // `budget`: the most the document may hold; the cap's size itself is one instruction away.
  explicit ListProgram(FuzzedDataProvider& input, std::size_t budget = kServerListMaxDocument + 4096)
      : input_(input), budget_(budget) {}

  ListProgramOutput run(std::size_t max_instructions = 64) {
    for (std::size_t i = 0; i < max_instructions && input_.remaining_bytes() > 0; ++i) step();
    return std::move(out_);
  }

 private:
  // Fields that stay one field: no "=", "|", line end or GBK lead byte at their end.
  static constexpr std::array<std::string_view, 14> kFields = {
      "",     "S1",       "127.0.0.1", "7000",   "7000x", "-5",          "99999",
      "0x10", " 12 ",     "-F-",       "\xB7\xFE\xCE\xF1", "\xA8\x7C",  "+65535", "2abc"};
  static constexpr std::array<std::string_view, 7> kKeys = {"",    "1,2", "x,5", " -7 , 300",
                                                            "255", ",",   "99999999999,-99999999999"};
  static constexpr std::array<std::string_view, 6> kLineEnds = {"\n", "\r\n", "\r",
                                                                "\xFF", "\n\n", "\r\r\xFF"};

  std::string_view field() { return input_.PickValueInArray(kFields); }

  bool room(std::size_t size) const { return out_.document.size() + size <= budget_; }

  void line(std::string_view text) {
    const std::string_view end = input_.PickValueInArray(kLineEnds);
    if (!room(text.size() + end.size())) return;
    out_.document += text;
    out_.document += end;
  }

  // One server line of group `group`: `fields` from 6 to 9.
  std::string server_line(std::string_view group, std::string_view name, std::size_t fields) {
    std::string text(input_.PickValueInArray(kKeys));
    text += '=';
    text += group;
    text += '|';
    text += name;
    for (std::size_t i = 2; i < fields; ++i) {
      text += '|';
      text += field();
    }
    return text;
  }

  void servers(std::size_t count, std::size_t groups, std::size_t fields) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string text = server_line("g" + std::to_string(i % groups),
                                           "s" + std::to_string(i), fields);
      const std::size_t before = out_.document.size();
      line(text);
      if (out_.document.size() == before) return;  // out of budget
      ++out_.valid_servers;
    }
  }

  // `count` copies of `unit` and a line end, so that the next line starts on a line of its own.
  void repeat(std::string_view unit, std::size_t count) {
    if (unit.empty() || !room(1)) return;
    count = std::min(count, (budget_ - out_.document.size() - 1) / unit.size());
    if (count == 0) return;
    // Doubling what is already written: tens of millions of units one by one take seconds.
    std::string& text = out_.document;
    const std::size_t start = text.size();
    const std::size_t end = start + unit.size() * count;
    text.reserve(end + 1);
    text += unit;
    while (text.size() < end) text.append(text, start, std::min(text.size() - start, end - text.size()));
    text += '\n';
  }

  void step() {
    switch (input_.ConsumeIntegralInRange<int>(0, 10)) {
      case 0:  // a line as the input writes it
        line(input_.ConsumeRandomLengthString(256));
        break;
      case 1: {  // one server line of a named group
        const std::string group(field());
        const std::size_t fields = input_.ConsumeIntegralInRange<std::size_t>(6, 9);
        const std::size_t before = out_.document.size();
        line(server_line(group.empty() ? "g" : group, field(), fields));
        if (out_.document.size() != before) ++out_.valid_servers;
        break;
      }
      case 2: {  // many servers over many groups: the server and group limits
        const auto count = input_.ConsumeIntegralInRange<std::size_t>(1, 3 * kServerListMaxServers);
        const auto groups = input_.ConsumeIntegralInRange<std::size_t>(1, 2 * kServerListMaxGroups);
        servers(count, groups, input_.ConsumeIntegralInRange<std::size_t>(6, 9));
        break;
      }
      case 3: {  // a run of one separator or line end: lines of millions of fields, or none
        static constexpr std::array<std::string_view, 7> kUnits = {"=", "|", ",", " ", "\r\n",
                                                                   "\xFF", "=|"};
        const std::string_view unit = input_.PickValueInArray(kUnits);
        repeat(unit, std::size_t{1} << input_.ConsumeIntegralInRange(0, 25));
        break;
      }
      case 4: {  // [Setup] with its keys
        line("[Setup]");
        static constexpr std::array<std::string_view, 7> kSetupKeys = {
            kSetupCustomerService,   kSetupRefreshSpeed,      kSetupAutoRefresh, kSetupUseOwnKey,
            kSetupItemSourceColour1, kSetupItemSourceColour2, kSetupKey};
        for (int i = input_.ConsumeIntegralInRange(0, 8); i > 0; --i) {
          line(std::string(input_.PickValueInArray(kSetupKeys)) + "=" + std::string(field()));
        }
        break;
      }
      case 5: {  // [Upgrade] entries, of five tokens or not
        line("[Upgrade]");
        for (int i = input_.ConsumeIntegralInRange(0, 8); i > 0; --i) {
          std::string entry = std::to_string(input_.ConsumeIntegralInRange(-2, 51)) + "=";
          for (int k = input_.ConsumeIntegralInRange(0, 7); k > 0; --k) {
            entry += std::to_string(input_.ConsumeIntegralInRange(0, 3)) + "data\\ ";
          }
          line(entry);
        }
        break;
      }
      case 6: {  // [expand] naming groups, written anywhere, once or twice
        line(input_.ConsumeBool() ? "[expand]" : "x[EXPAND]");
        for (int i = input_.ConsumeIntegralInRange(0, 8); i > 0; --i) {
          line("g" + std::to_string(input_.ConsumeIntegralInRange(0, 2000)) + "=" +
               std::to_string(input_.ConsumeIntegralInRange(-1, 2)));
        }
        break;
      }
      case 7:  // a comment, the plain marker, or blanks
        line(input_.ConsumeBool() ? ";" + input_.ConsumeRandomLengthString(32) : "  \t ");
        break;
      case 8: {  // the last line again, many times
        const std::size_t end = out_.document.find_last_of('\n');
        if (end == std::string::npos || end == 0) break;
        const std::size_t start = out_.document.find_last_of('\n', end - 1);
        const std::string unit =
            out_.document.substr(start == std::string::npos ? 0 : start + 1,
                                 end - (start == std::string::npos ? 0 : start + 1) + 1);
        repeat(unit, input_.ConsumeIntegralInRange<std::size_t>(1, 1 << 16));
        break;
      }
      case 9: {  // filler up to the document cap, a few bytes under it or over it
        const auto delta = input_.ConsumeIntegralInRange<std::ptrdiff_t>(-16, 16);
        const std::size_t target =
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kServerListMaxDocument) + delta);
        if (target > out_.document.size()) {
          repeat(input_.ConsumeBool() ? "=" : "\n", target - out_.document.size());
        }
        break;
      }
      default:  // a server line with a GBK lead byte before its separator: one field fewer
        line("=g|\xB7|a|b|c|d");
        break;
    }
  }

  FuzzedDataProvider& input_;
  std::size_t budget_;
  ListProgramOutput out_;
};

}  // namespace postern::fuzz
