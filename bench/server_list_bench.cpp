// Server list documents: parsing grows linearly with the server lines, a large document
// arriving over TCP in 4 KB chunks is accumulated in linear time, and the documents that small
// hostile pages unwrap to cost time and memory in proportion to their size.
// usage: server_list_bench [LARGE_MB=50]
//        server_list_bench equals|lines   (one hostile document, its time and peak memory)
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "serverlist/server_list.h"

namespace {

using namespace postern;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A document like an operator's, scaled: settings, upgrade entries, `lines` servers in groups
// of 20, half of them coloured, and every tenth group expanded.
GbkString server_document(int lines) {
  GbkString text = "[Setup]\r\nKey=bench\r\n\xD7\xD4\xB6\xAF\xCB\xA2\xD0\xC2=0\r\n[Upgrade]\r\n";
  for (int i = 0; i < 10; ++i) {
    text += std::to_string(i) + "=3 Data\\ file" + std::to_string(i) + ".wil " +
            "0123456789abcdef0123456789abcdef http://files.example/" + std::to_string(i) + "\r\n";
  }
  text += "[Servers]\r\n";
  for (int i = 0; i < lines; ++i) {
    const std::string group = "Group" + std::to_string(i / 20);
    text += (i % 2 ? "250,7=" : std::to_string(i) + "=") + group + "|Server" + std::to_string(i) +
            "|Caption|10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) +
            "." + std::to_string(i % 256) + "|7000|0|10.1.0.1|7100|extra\r\n";
  }
  text += "[expand]\r\n";
  for (int g = 0; g < lines / 20; g += 10) text += "Group" + std::to_string(g) + "=1\r\n";
  return text;
}

// Seconds of one parse; `items` gets the tree list's length.
double time_parse(const GbkString& text, std::size_t& items) {
  const auto start = std::chrono::steady_clock::now();
  ServerListResult result = parse_server_list(text, false);
  const double seconds = seconds_since(start);
  items = result.tree_list.size();
  return seconds;
}

// A marked document of about `bytes` bytes that does not compress: comment lines of random
// bytes, so its frame is as large as the document.
GbkString incompressible_document(std::size_t bytes) {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> byte(1, 0xFE);
  GbkString text = mark_plain_document(server_document(100));
  while (text.size() < bytes) {
    text += ';';
    for (int i = 0; i < 1000; ++i) {
      char c = static_cast<char>(byte(random));
      if (c == '\r' || c == '\n') c = ' ';
      text += c;
    }
    text += "\r\n";
  }
  return text;
}

struct Accumulation {
  double receive_seconds = 1e9;  // every chunk before the one that ends the frame
  double finish_seconds = 1e9;   // the last chunk: decipher, unpack and unwrap
  double bare_seconds = 1e9;     // the same chunks appended to a bare byte vector, for scale
  std::size_t frame_bytes = 0;
  bool ok = false;
};

Accumulation time_accumulation(std::size_t document_bytes) {
  const GbkString text = incompressible_document(document_bytes);
  const Bytes frame = build_list_frame(as_bytes(text));
  const std::size_t last = (frame.size() - 1) / 4096 * 4096;
  Accumulation out;
  out.frame_bytes = frame.size();
  for (int round = 0; round < 3; ++round) {
    ListFrameAccumulator accumulator;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < last; at += 4096) {
      accumulator.on_list_bytes(ByteView(frame).subspan(at, 4096));
    }
    out.receive_seconds = std::min(out.receive_seconds, seconds_since(start));
    start = std::chrono::steady_clock::now();
    ListFrameAccumulator::Event event = accumulator.on_list_bytes(ByteView(frame).subspan(last));
    out.finish_seconds = std::min(out.finish_seconds, seconds_since(start));
    out.ok = event.status == ListFrameAccumulator::Status::document && event.document == text;

    start = std::chrono::steady_clock::now();
    Bytes bare;
    for (std::size_t at = 0; at < last; at += 4096) {
      const ByteView chunk = ByteView(frame).subspan(at, 4096);
      bare.insert(bare.end(), chunk.begin(), chunk.end());
    }
    out.bare_seconds = std::min(out.bare_seconds, seconds_since(start));
    if (bare.size() != last) out.ok = false;
  }
  return out;
}

// Documents that a small page or frame unwraps to, at the size a list may have: one line of
// 20 MB of "=", and 64 MiB of the shortest line that makes a server ("=|||||").
GbkString hostile_document(std::string_view which) {
  if (which == "equals") return GbkString(20'000'000, '=');
  GbkString text;
  text.reserve(kServerListMaxDocument);
  while (text.size() + 7 <= kServerListMaxDocument) text += "=|||||\n";
  return text;
}

int run_hostile(std::string_view which) {
  const GbkString text = hostile_document(which);
  const auto start = std::chrono::steady_clock::now();
  const ServerListResult result = parse_server_list(text, false);
  const double seconds = seconds_since(start);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "%s: %zu bytes parsed in %.2f s, peak memory %.0f MB (document %.0f MB); "
      "%zu groups, %zu tree items\n",
      std::string(which).c_str(), text.size(), seconds, static_cast<double>(usage.ru_maxrss) / 1024,
      static_cast<double>(text.size()) / (1 << 20), result.groups.size(), result.tree_list.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string_view(argv[1]) == "equals" || std::string_view(argv[1]) == "lines")) {
    return run_hostile(argv[1]);
  }
  const long large_mb = argc > 1 ? std::atol(argv[1]) : 50;
  if (large_mb < 10 || static_cast<std::size_t>(large_mb) << 20 > kServerListMaxDocument) {
    std::fprintf(stderr, "LARGE_MB must be from 10 to %zu\n", kServerListMaxDocument >> 20);
    return 2;
  }

  // Every large buffer is mapped afresh, as in a launcher that receives its first list. Left to
  // itself the allocator keeps buffers up to 32 MB for reuse and maps larger ones anew each time,
  // and the ratios below would measure that instead of the work.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);

  // Each size is parsed several times in a row and its best time kept: the machine may be busy.
  struct Size {
    int lines;
    int rounds;
    double seconds = 1e9;
  };
  // Up to the most servers a parse yields.
  Size sizes[] = {{100, 100}, {1000, 30}, {static_cast<int>(kServerListMaxServers), 10}};
  for (Size& size : sizes) {
    const GbkString text = server_document(size.lines);
    std::size_t items = 0;
    for (int round = 0; round < size.rounds; ++round) {
      size.seconds = std::min(size.seconds, time_parse(text, items));
    }
    std::printf("parse %7d server lines: %8.2f ms, %.2f us a line (%zu tree items, %zu bytes)\n",
                size.lines, size.seconds * 1e3, size.seconds * 1e6 / size.lines, items,
                text.size());
  }
  std::printf("ratio 1,000 / 100: %.2f, 10,000 / 1,000: %.2f (linear: 10)\n",
              sizes[1].seconds / sizes[0].seconds, sizes[2].seconds / sizes[1].seconds);

  const std::size_t small_bytes = static_cast<std::size_t>(large_mb) << 20;
  const Accumulation tenth = time_accumulation(small_bytes / 10);
  const Accumulation half = time_accumulation(small_bytes / 2);
  const Accumulation whole = time_accumulation(small_bytes);
  for (const Accumulation* run : {&tenth, &half, &whole}) {
    std::printf(
        "%5.1f MB frame in 4 KB chunks: received in %7.2f ms (a bare vector: %7.2f ms), then "
        "unwrapped in %7.2f ms (%s)\n",
        static_cast<double>(run->frame_bytes) / (1 << 20), run->receive_seconds * 1e3,
        run->bare_seconds * 1e3, run->finish_seconds * 1e3, run->ok ? "document" : "FAILED");
  }
  std::printf(
      "ratio whole / half: receiving %.2f (a bare vector: %.2f), unwrapping %.2f (linear: 2)\n",
      whole.receive_seconds / half.receive_seconds, whole.bare_seconds / half.bare_seconds,
      whole.finish_seconds / half.finish_seconds);
  std::printf(
      "ratio whole / tenth: receiving %.2f (a bare vector: %.2f), unwrapping %.2f (linear: 10)\n",
      whole.receive_seconds / tenth.receive_seconds, whole.bare_seconds / tenth.bare_seconds,
      whole.finish_seconds / tenth.finish_seconds);
  return tenth.ok && half.ok && whole.ok ? 0 : 1;
}
