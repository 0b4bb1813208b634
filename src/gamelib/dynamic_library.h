#pragma once
// A shared library loaded by absolute path, and its entry points by name. One implementation per
// system in a sibling file (dynamic_library_posix.cpp: dlopen; Windows adds LoadLibraryW).
//
// A library, once loaded, stays loaded until the process ends: a game library may still be
// running code of its own on its threads (an unpack, a watch over the client) when the launcher
// no longer wants it, and unloading it under them would crash the process.
#include <filesystem>
#include <string>

namespace postern {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;

  // Loads `file` with every symbol bound at once and its symbols kept to itself. Only an
  // absolute path is loaded: a bare or relative name would make the system search its library
  // path or the current folder. A library that is not loaded (`loaded()` false) says why in
  // `problem`.
  static DynamicLibrary load(const std::filesystem::path& file);

  bool loaded() const { return handle_ != nullptr; }
  const std::string& problem() const { return problem_; }

  // The address of the exported `name`; nullptr when the library lacks it or is not loaded.
  void* symbol(const char* name) const;

  // The exported function `name` as the pointer type `Function`; nullptr when missing.
  template <typename Function>
  Function function(const char* name) const {
    return reinterpret_cast<Function>(symbol(name));
  }

 private:
  void* handle_ = nullptr;
  std::string problem_;
};

}  // namespace postern
