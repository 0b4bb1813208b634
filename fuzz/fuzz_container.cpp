// Any bytes as a container (plain and embedded): unpacking gives the data or nothing.
#include <cstdint>
#include <cstdlib>

#include "base/container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace postern;
  ByteView input(data, size);
  Bytes plain = unpack_container(input);
  unpack_embedded(input, 'P');
  // Whatever unpacks must pack and unpack to itself.
  if (!plain.empty() && unpack_container(pack_container(plain)) != plain) std::abort();
  // Valid containers around the input must always round-trip.
  Bytes wrapped = pack_container(input);
  if (unpack_container(wrapped) != Bytes(input.begin(), input.end())) std::abort();
  return 0;
}
