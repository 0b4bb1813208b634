// DynamicLibrary on dlopen. The handle is never closed (see the header).
#include <dlfcn.h>

#include "gamelib/dynamic_library.h"

namespace postern {

DynamicLibrary DynamicLibrary::load(const std::filesystem::path& file) {
  DynamicLibrary library;
  // A relative path is refused before dlopen, so the system never searches its library path or the
  // current folder for it.
  if (!file.is_absolute()) {
    library.problem_ = "not an absolute path: " + file.string();
    return library;
  }
  // RTLD_NOW makes an unresolved symbol fail the load here; RTLD_LOCAL keeps the library's symbols
  // out of later lookups.
  library.handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library.handle_ == nullptr) {
    // dlerror is read straight after the failure; should it give null, the path itself is
    // reported.
    const char* reason = ::dlerror();
    library.problem_ = reason != nullptr ? reason : "cannot load " + file.string();
  }
  return library;
}

void* DynamicLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

}  // namespace postern
