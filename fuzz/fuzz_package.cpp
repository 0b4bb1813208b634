// Any bytes as a client package, and as the unpacked configuration of one: the trailer, the block
// and the payload table are read without a crash, and the marker changes nothing.
#include <cstdint>
#include <cstdlib>

#include "base/container.h"
#include "update/client_package.h"

namespace {

using namespace postern;

// Small caps: the fuzzer's inputs are small, and large claims must be refused, not allocated.
PackageLimits limits() {
  PackageLimits limits;
  limits.config_bytes = 1 << 16;
  limits.data_file_bytes = 1 << 20;
  limits.plugin_block_bytes = 1 << 20;
  limits.plugin_records = 64;
  return limits;
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Reads the package with and without the marker; both must say the same (unless the package
// already ends with a marker: only one is taken off).
void read_both_ways(const Bytes& package) {
  Bytes marked = package;
  marked.insert(marked.end(), kPackageMarker.begin(), kPackageMarker.end());
  PackageBytes plain_source(package);
  PackageBytes marked_source(marked);
  const PackageContents plain = read_package(plain_source, limits());
  const PackageContents other = read_package(marked_source, limits());
  if (!other.marked) std::abort();
  const bool comparable = !plain.marked;
  if (comparable && (plain.failure != other.failure || plain.length != other.length)) std::abort();
  if (!plain.ok()) return;
  if (comparable &&
      (!(plain.config == other.config) || plain.data_file_name != other.data_file_name)) {
    std::abort();
  }
  // The payload table: spans outside the package are refused, the others read.
  read_payload_container(plain_source, plain.length, plain.data_file, limits().data_file_bytes);
  if (const auto block = read_plugin_block(plain_source, plain, limits())) {
    split_plugin_block(*block, limits().plugin_records);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);

  // The input as a whole package.
  read_both_ways(Bytes(input.begin(), input.end()));

  // The input as the unpacked configuration, in a package whose payloads are the input itself,
  // so that the fields' offsets can point at real bytes.
  Bytes package(input.begin(), input.end());
  Bytes block = pack_container(input);
  const std::uint8_t key = size > 0 ? data[0] : 0;
  for (std::uint8_t& byte : block) byte ^= key;
  const auto offset = static_cast<std::uint32_t>(package.size());
  const auto length = static_cast<std::uint32_t>(block.size());
  package.insert(package.end(), block.begin(), block.end());
  package.push_back(key);
  put_u32(package, length);
  put_u32(package, offset ^ length);
  PackageBytes source(package);
  const PackageContents contents = read_package(source, limits());
  // The block is a valid container, so only the pieces and the fields can be missing.
  if (contents.failure != PackageFailure::none &&
      contents.failure != PackageFailure::too_few_pieces &&
      contents.failure != PackageFailure::too_few_fields && size <= limits().config_bytes) {
    std::abort();
  }
  read_both_ways(package);
  return 0;
}
