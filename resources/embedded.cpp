/*
 * Finds a named file in the stored table and returns its bytes unpacked with the embedded key.
 */
#include "resources/embedded.h"

#include "base/container.h"
#include "base/operator_constants.h"

namespace postern {

Bytes embedded_file(std::string_view name) {
  for (std::size_t i = 0; i < resources::kStoredCount; ++i) {
    const auto& stored = resources::kStored[i];
    // The first stored entry with a matching name is used; any later entry of the same name is
    // never reached.
    if (name == stored.name) return unpack_embedded(ByteView(stored.data, stored.size), kEmbeddedKey);
  }
  // Reached only when no stored name matches.
  return {};
}

}  // namespace postern
