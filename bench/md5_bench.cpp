// MD5 of a large file: the launcher's digest against md5sum on the same file, side by side.
// usage: md5_bench [SIZE_MIB=1024] [FOLDER=/tmp]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/md5.h"

namespace {

// Returns the seconds elapsed on the steady clock, which changes to the wall clock cannot move, so
// each timing is a plain difference of two readings.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // The size in MiB: one 1 MiB block is written for each, so the default makes a file of 1024 ×
  // 1,048,576 bytes.
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  const std::filesystem::path file =
      std::filesystem::path(argc > 2 ? argv[2] : "/tmp") / "postern-md5-bench.bin";
  {
    // The ofstream lives only inside this block, so the file is flushed and closed before either
    // reader opens it.
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    // A fixed byte pattern: byte i is the low 8 bits of i × 131 + 7, so byte 1 is 138.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (long i = 0; i < mib; ++i) {
      // The first byte carries the block's number, so no two of the first 256 blocks are
      // identical.
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  // Warm the page cache for both readers alike.
  postern::md5_file_hex(file);

  std::string ours;
  double ours_best = 1e9;
  double theirs_best = 1e9;
  // Three rounds, and the shortest time of each reader is kept, so a moment when the machine is
  // busy counts for neither.
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    // If the digest fails, an empty digest is printed.
    ours = postern::md5_file_hex(file).value_or("");
    ours_best = std::min(ours_best, seconds_since(start));

    start = std::chrono::steady_clock::now();
    // md5sum runs through the shell, so its time includes starting that process. Its output is
    // discarded.
    const std::string command = "md5sum '" + file.string() + "' > /dev/null";
    // If md5sum fails, the bench ends with status 1 and the file stays on disk.
    if (std::system(command.c_str()) != 0) return 1;
    theirs_best = std::min(theirs_best, seconds_since(start));
  }
  std::filesystem::remove(file);
  const double size_mb = static_cast<double>(mib);
  std::printf("file: %ld MiB, digest %s\n", mib, ours.c_str());
  std::printf("postern md5_file_hex: %.3f s, %.0f MiB/s (best of 3)\n", ours_best, size_mb / ours_best);
  std::printf("md5sum:               %.3f s, %.0f MiB/s (best of 3)\n", theirs_best,
              size_mb / theirs_best);
  // The time of md5sum over ours equals our throughput over its throughput: 2.0 s against 1.8 s
  // gives 0.90.
  std::printf("throughput ratio (postern / md5sum): %.2f (goal: at least 0.90)\n",
              theirs_best / ours_best);
  return 0;
}
