#include "update/download_files.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace postern {
namespace {

constexpr std::string_view kSequential = "sequential";
constexpr std::string_view kAria2 = "aria2";
// An origin record is a word, a line feed and an address; longer ones were not written here.
constexpr std::size_t kOriginLimit = 64 * 1024;

std::string_view writer_word(TempWriter writer) {
  return writer == TempWriter::aria2 ? kAria2 : kSequential;
}

struct Origin {
  std::string writer;
  std::string url;
};

std::optional<Origin> read_origin(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(kOriginLimit + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kOriginLimit) return std::nullopt;
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  return Origin{text.substr(0, line_end), text.substr(line_end + 1)};
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

void remove_file(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
}

}  // namespace

DownloadFiles::DownloadFiles(const std::filesystem::path& folder)
    : file(folder / kTempFileName),
      origin(folder / (std::string(kTempFileName) + ".url")),
      control(folder / (std::string(kTempFileName) + ".aria2")) {}

bool DownloadFiles::may_continue(std::string_view url, TempWriter writer) const {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  const std::optional<Origin> recorded = read_origin(origin);
  if (!recorded || recorded->url != url) return false;
  const bool prefix = recorded->writer == kSequential && !file_exists(control);
  if (writer == TempWriter::sequential) return prefix;
  // aria2 takes a prefix as a download started by another program (its --continue); its own
  // pre-allocated file only with the record of the pieces it has.
  return prefix || (recorded->writer == kAria2 && file_exists(control));
}

bool DownloadFiles::begin(std::string_view url, TempWriter writer) const {
  const bool keep = may_continue(url, writer);
  if (!keep) {
    remove_file(file);
    remove_file(control);
  }
  // A prefix that aria2 takes over becomes aria2's file, so the record says so before aria2
  // writes its first piece.
  std::ofstream out(origin, std::ios::binary | std::ios::trunc);
  out << writer_word(writer) << '\n' << url;
  out.close();
  if (!out) {
    remove_file(origin);
    remove_file(file);
    remove_file(control);
    return false;
  }
  return keep;
}

void DownloadFiles::finish() const {
  remove_file(origin);
  remove_file(control);
}

void DownloadFiles::discard() const {
  remove_file(file);
  remove_file(control);
  remove_file(origin);
}

}  // namespace postern
