// Any file as a launcher copy: the record parser must give a record, 001 or 002, nothing else.
#include <cstdint>
#include <cstdlib>

#include "base/operator_constants.h"
#include "startup/appended_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace postern;
  // Half the inputs carry the separator, so the parser gets past its first step.
  Bytes file(data, data + size);
  if (size > 0 && data[0] & 1) {
    Bytes separator = record_separator();
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(size / 2), separator.begin(),
                separator.end());
  }
  RecordResult result = parse_appended_record(file);
  if (result.ok() && result.record.operator_id.size() + result.record.default_game_id.size() +
                             result.record.install_folder_name.size() >
                         kRecordWindow) {
    std::abort();
  }
  return 0;
}
