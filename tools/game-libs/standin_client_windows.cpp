// The client started with CreateProcessW and waited for on its process handle.
#include <windows.h>

#include <memory>
#include <system_error>
#include <thread>

#include "base/text_codecs.h"
#include "standin_client.h"

namespace postern::standin {
namespace {

// One argument of a command line as the C runtime's parser reads it back: in quotes, a quote
// escaped by a backslash, the backslashes before a quote (and before the closing one) doubled.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace

std::optional<std::int32_t> start_client(const std::filesystem::path& program,
                                         const std::filesystem::path& folder,
                                         const std::string& argument, ClientEnded ended) {
  std::wstring line;
  append_quoted(line, program.wstring());
  line += L' ';
  // The argument is the launcher's GBK text; the client reads it back in its own code page.
  const std::u16string units = gbk_to_units(argument);
  append_quoted(line, std::wstring(units.begin(), units.end()));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, /*bInheritHandles=*/FALSE, 0,
                      nullptr, folder.c_str(), &startup, &process)) {
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  const auto id = static_cast<std::int32_t>(process.dwProcessId);
  auto watch = [id, owned = std::make_shared<OwnedHandle>(process.hProcess),
                ended = std::move(ended)] {
    WaitForSingleObject(owned->get(), INFINITE);
    DWORD status = 0;
    const int code = GetExitCodeProcess(owned->get(), &status) ? static_cast<int>(status) : -1;
    owned->reset();
    if (ended) ended(id, code);
  };
  try {
    std::thread(std::move(watch)).detach();
  } catch (const std::system_error&) {
    // No thread: the client runs on unwatched (its handle closed with the lambda).
  }
  return id;
}

}  // namespace postern::standin
