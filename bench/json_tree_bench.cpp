// Parsing a large JSON text: JsonTree (GBK in) against nlohmann::json (the same text in UTF-8),
// in the same run, each the best of several rounds. MB/s count each parser's own input bytes;
// the ratio compares the times for the same document (above 1: JsonTree is faster).
// usage: json_tree_bench [SIZE_MB=20] [ROUNDS=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text_codecs.h"
#include "data/json_tree.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A component list writ large: records with names, digests, sizes, flags, nested lists and, in
// every fourth record, a Chinese description; all in UTF-8.
std::string make_document(std::size_t target_bytes) {
  static const char* const kDescriptions[] = {
      "\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF\xE8\xA1\xA5"
      "\xE4\xB8\x81",  // 客户端补丁
      "\xE5\x9C\xB0\xE5\x9B\xBE\xE6\x96\x87\xE4\xBB\xB6", "\xE7\x95\x8C\xE9\x9D\xA2 v2"};
  std::string text = "{\"version\":3,\"files\":[\n";
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (std::size_t i = 0; text.size() < target_bytes; ++i) {
    char digest[33];
    std::snprintf(digest, sizeof digest, "%08X%08X%08X%08X", next(), next(), next(), next());
    text += i == 0 ? "" : ",\n";
    text += "{\"id\":" + std::to_string(i) + ",\"folder\":\"Data\\\\sub" + std::to_string(i % 7) +
            "\",\"file\":\"Prguse" + std::to_string(i) + ".wzl\",\"md5\":\"" + digest +
            "\",\"size\":" + std::to_string(next() % 100000000) +
            ",\"ratio\":" + std::to_string(next() % 1000) +
            ".5e-2,\"enabled\":" + (i % 3 == 0 ? "true" : "false") +
            ",\"url\":\"http://files.example.test/c/" + digest + "\",\"tags\":[\"patch\",\"v" +
            std::to_string(i % 11) + "\",null],\"meta\":{\"w\":800,\"h\":600}";
    if (i % 4 == 0) text += ",\"desc\":\"" + std::string(kDescriptions[i % 3]) + "\"";
    text += "}";
  }
  text += "\n]}\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string utf8 = make_document(static_cast<std::size_t>(megabytes) << 20);
  const postern::GbkString gbk = postern::utf8_to_gbk(postern::Utf8View(utf8));

  double ours_best = 1e9;
  double theirs_best = 1e9;
  std::size_t ours_count = 0;
  std::size_t theirs_count = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    {
      postern::JsonTree tree;
      int code = 0;
      if (!tree.parse(gbk, 0, &code, nullptr)) {
        std::fprintf(stderr, "JsonTree failed: %d\n", code);
        return 1;
      }
      ours_count = tree.get_member_node("", "files").size();
    }
    ours_best = std::min(ours_best, seconds_since(start));

    start = std::chrono::steady_clock::now();
    {
      const nlohmann::json value = nlohmann::json::parse(utf8, nullptr, false);
      if (value.is_discarded()) {
        std::fprintf(stderr, "nlohmann::json failed\n");
        return 1;
      }
      theirs_count = value["files"].size();
    }
    theirs_best = std::min(theirs_best, seconds_since(start));
  }
  if (ours_count != theirs_count) {
    std::fprintf(stderr, "record counts differ: %zu and %zu\n", ours_count, theirs_count);
    return 1;
  }

  const double mb = 1024.0 * 1024.0;
  std::printf(
      "document: %zu records, %.1f MB GBK, %.1f MB UTF-8; best of %d rounds, parse and free\n",
      ours_count, static_cast<double>(gbk.size()) / mb, static_cast<double>(utf8.size()) / mb,
      rounds);
  std::printf("JsonTree        %8.3f s  %8.1f MB/s\n", ours_best,
              static_cast<double>(gbk.size()) / mb / ours_best);
  std::printf("nlohmann::json  %8.3f s  %8.1f MB/s\n", theirs_best,
              static_cast<double>(utf8.size()) / mb / theirs_best);
  std::printf("ratio (nlohmann time / JsonTree time): %.2f\n", theirs_best / ours_best);
  return 0;
}
