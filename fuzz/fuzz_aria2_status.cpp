// Any bytes as aria2's reply to tellStatus and to addUri: the readers must never fail, must
// refuse what is longer than their limit, and what they accept must read back the same from a
// reply written anew.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/aria2_rpc.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace postern;
  const std::string reply(reinterpret_cast<const char*>(data), size);

  const auto status = parse_aria2_status(reply);
  if (size > kAria2ReplyLimit) check(!status);
  if (status) {
    check(!status->status.empty());
    // The values, written back into a reply of aria2's form, read the same.
    const std::string again = R"({"id":1,"jsonrpc":"2.0","result":{"completedLength":")" +
                              std::to_string(status->completed_length) +
                              R"(","status":"active","totalLength":")" +
                              std::to_string(status->total_length) + R"("}})";
    const auto reread = parse_aria2_status(again);
    check(reread && reread->total_length == status->total_length &&
          reread->completed_length == status->completed_length);
  }

  const auto gid = parse_aria2_add_reply(reply);
  if (size > kAria2ReplyLimit) check(!gid);
  if (gid) {
    check(!gid->empty() && gid->size() <= 64 && is_hex(*gid));
    check(parse_aria2_add_reply(R"({"id":1,"result":")" + *gid + R"("})") == gid);
    // A download id always goes back into a request that reads as JSON.
    check(!aria2_status_request("secret", *gid).empty());
  }
  return 0;
}
