#pragma once
#include <filesystem>
#include <optional>
#include <stop_token>

#include "base/bytes.h"

namespace postern {

// MD5 digests as 32 lower-case hexadecimal digits, the form every comparison in the launcher uses.
std::string md5_hex(ByteView data);
// Streams the file; nullopt when it cannot be read, or when `stop` is requested before the end
// (a digest of a large file takes seconds).
std::optional<std::string> md5_file_hex(const std::filesystem::path& file,
                                        std::stop_token stop = {});

}  // namespace postern
