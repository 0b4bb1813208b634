#pragma once
// The files the launcher carries inside itself (seed database, skin, templates, pictures).
#include <cstddef>
#include <string_view>

#include "base/bytes.h"

namespace postern {

// The plain bytes of an embedded file; empty when there is none of that name or it is damaged.
Bytes embedded_file(std::string_view name);

namespace resources {
struct Stored {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};
extern const Stored kStored[];
extern const std::size_t kStoredCount;
}  // namespace resources

}  // namespace postern
