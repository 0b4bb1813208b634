// A patch archive extracted by the launcher's extract_zip and by unzip(1), side by side on the
// same archive and the same disk.
// usage: zip_extract_bench [SIZE_MIB=200] [ENTRIES=2000] [FOLDER=/tmp]
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "update/zip_extract.h"

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Game data: half of each file noise that does not deflate, half runs that do, spread over a few
// folders as a client's Data, Map and Wav are.
bool make_archive(const fs::path& path, long mib, long entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  const std::size_t size =
      static_cast<std::size_t>(mib) * (1 << 20) / static_cast<std::size_t>(entries);
  std::vector<std::vector<char>> contents(static_cast<std::size_t>(entries));
  std::mt19937 random(42);
  for (long i = 0; i < entries; ++i) {
    std::vector<char>& data = contents[static_cast<std::size_t>(i)];
    data.resize(size);
    for (std::size_t b = 0; b < size; ++b) {
      data[b] = b < size / 2 ? static_cast<char>(random()) : static_cast<char>((b / 64) % 7);
    }
    const std::string name = std::string(i % 3 == 0   ? "Data"
                                         : i % 3 == 1 ? "Map"
                                                      : "Wav") +
                             "/" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".bin";
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) return false;
  }
  return zip_close(archive) == 0;
}

void drop(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  // The written pages go to the disk before the next run, so neither pays for the other's.
  if (std::system("sync") != 0) std::fputs("sync failed\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 200;
  const long entries = argc > 2 ? std::atol(argv[2]) : 2000;
  const fs::path folder = fs::path(argc > 3 ? argv[3] : "/tmp") / "postern-zip-bench";
  drop(folder);
  fs::create_directories(folder);
  const fs::path archive = folder / "patch.zip";
  if (!make_archive(archive, mib, entries)) {
    std::fprintf(stderr, "cannot write %s\n", archive.c_str());
    return 1;
  }
  const fs::path ours_target = folder / "ours";
  const fs::path theirs_target = folder / "theirs";
  const std::string unzip =
      "unzip -q -o '" + archive.string() + "' -d '" + theirs_target.string() + "'";

  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < 3; ++round) {
    drop(ours_target);
    auto start = std::chrono::steady_clock::now();
    if (!postern::extract_zip(archive, ours_target, postern::ZipNames::kMatchExistingCase)) {
      std::fprintf(stderr, "extract_zip failed\n");
      return 1;
    }
    ours.push_back(seconds_since(start));

    drop(theirs_target);
    start = std::chrono::steady_clock::now();
    if (std::system(unzip.c_str()) != 0) {
      std::fprintf(stderr, "unzip failed (is it installed?)\n");
      return 1;
    }
    theirs.push_back(seconds_since(start));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  std::printf("archive: %ld MiB in %ld entries, %.0f MiB packed\n", mib, entries,
              static_cast<double>(fs::file_size(archive)) / (1 << 20));
  std::printf("extract_zip: %.3f s (median of 3; best %.3f)\n", ours[1], ours[0]);
  std::printf("unzip:       %.3f s (median of 3; best %.3f)\n", theirs[1], theirs[0]);
  std::printf("time ratio (extract_zip / unzip): %.2f (goal: at most 1.20)\n", ours[1] / theirs[1]);
  drop(folder);
  return 0;
}
