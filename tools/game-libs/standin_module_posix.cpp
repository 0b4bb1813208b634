// The file of a loaded library through dladdr.
#include <dlfcn.h>

#include "standin_support.h"

namespace postern::standin {

std::filesystem::path calls_file_of(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') {
    return {};
  }
  std::filesystem::path file = info.dli_fname;
  file += kCallsSuffix;
  return file;
}

}  // namespace postern::standin
