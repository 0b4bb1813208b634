#pragma once
// The files a download leaves in its target folder, and which partial file a later download may
// continue.
//
// Every way writes the body to `temp.bak`. Beside it lies `temp.bak.url`, written before a way
// starts to write: which way writes the file and for which address. aria2 keeps its own record
// of the pieces it has (`temp.bak.aria2`). A partial file is continued only by a way that can
// tell what it holds: the direct download continues a prefix that the direct download or the
// plain GET wrote for the same address (bytes from the start, nothing else); aria2 continues its
// own file through its record, or such a prefix. Anything else (another address, no origin
// record, aria2's pre-allocated file without its record) is removed before a way starts, so two
// files are never spliced into one.
//
// Worker thread only; one download at a time per folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace postern {

inline constexpr std::string_view kTempFileName = "temp.bak";

// Who writes temp.bak: `sequential` writes it from the first byte on, in order (the direct
// download and the plain GET); `aria2` writes pieces anywhere in a pre-allocated file.
enum class TempWriter { sequential, aria2 };

struct DownloadFiles {
  explicit DownloadFiles(const std::filesystem::path& folder);

  std::filesystem::path file;     // temp.bak
  std::filesystem::path origin;   // temp.bak.url: the writer and the address
  std::filesystem::path control;  // temp.bak.aria2: aria2's record of its pieces

  // Whether a partial temp.bak may be continued by `writer` for `url`.
  bool may_continue(std::string_view url, TempWriter writer) const;
  // Before `writer` starts on `url`: removes what it may not continue, then records the writer
  // and the address. True when a partial file is kept to be continued; false when the way starts
  // from nothing (also when the record cannot be written: the file is then removed).
  bool begin(std::string_view url, TempWriter writer) const;
  // temp.bak is complete: the records go, the file stays for the caller.
  void finish() const;
  // Removes temp.bak and its records.
  void discard() const;
};

}  // namespace postern
