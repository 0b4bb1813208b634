#pragma once
// Small POSIX pieces that the Linux platform's files share. Not part of the platform's interface.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace postern::posix {

// Owns a file descriptor and closes it.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The value of an environment variable; nullopt when it is unset or empty.
std::optional<std::string> environment(const char* name);

// $HOME when it is absolute, else the home folder of the user's account, else "/".
std::filesystem::path home_folder();

std::optional<std::string> read_text_file(const std::filesystem::path& file);

}  // namespace postern::posix
