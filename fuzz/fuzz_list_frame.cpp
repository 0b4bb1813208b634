// One list connection's receive side fed a stream that a program builds: good frames around built
// documents, frames whose container claims more than the document cap, floods past the frame cap
// (fed from one reused block, so they cost no input and little memory), stray bytes, trailers, all
// cut into chunks of any size. The accumulator must never hold more than the frame cap, be empty
// after every complete frame, refuse an oversized frame as too large, and after any of this hand
// over a good frame's document unchanged once it starts clean.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/container.h"
#include "base/operator_constants.h"
#include "base/rc4.h"
#include "list_program.h"
#include "serverlist/server_list.h"

namespace {

using namespace postern;
using Status = ListFrameAccumulator::Status;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Feed {
  ListFrameAccumulator accumulator;
  std::size_t chunk = 1;
  std::size_t documents = 0;
  std::size_t failures = 0;
  std::size_t too_large = 0;
  GbkString last_document;

  void bytes(ByteView stream) {
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::size_t length = std::min(chunk, stream.size() - at);
      auto event = accumulator.on_list_bytes(stream.subspan(at, length));
      check(accumulator.buffered() <= kServerListMaxFrame);
      if (event.status == Status::document) {
        check(!event.document.empty() && event.failure == ServerListFailure::none);
        check(accumulator.buffered() == 0);
        ++documents;
        last_document = std::move(event.document);
      } else if (event.status == Status::failed) {
        check(event.failure != ServerListFailure::none && event.document.empty());
        ++failures;
        if (event.failure == ServerListFailure::too_large) ++too_large;
      }
    }
  }
  bool clean() const { return accumulator.buffered() == 0; }
};

// A frame around `container` as the list server enciphers it.
Bytes frame_of_container(const Bytes& container) {
  Bytes frame = to_bytes(kListFrameHeader);
  const Bytes body = rc4(server_list_frame_key(), container);
  frame.insert(frame.end(), body.begin(), body.end());
  frame.insert(frame.end(), kListFrameTrailer.begin(), kListFrameTrailer.end());
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Feed feed;
  static const Bytes filler(std::size_t{1} << 20, 'A');

  for (int step = 0; step < 16 && input.remaining_bytes() > 0; ++step) {
    feed.chunk = std::size_t{1} << input.ConsumeIntegralInRange(0, 20);
    if (input.ConsumeBool()) feed.chunk += input.ConsumeIntegralInRange<std::size_t>(0, 7);
    switch (input.ConsumeIntegralInRange(0, 4)) {
      case 0: {  // a good frame around a built document
        const std::string bytes = input.ConsumeBytesAsString(
            input.ConsumeIntegralInRange<std::size_t>(0, input.remaining_bytes()));
        FuzzedDataProvider program(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
        // Frames stay well under their cap: the document cap itself is the list target's.
        const std::string document =
            fuzz::ListProgram(program, std::size_t{4} << 20).run(16).document;
        const bool was_clean = feed.clean();
        const std::size_t documents = feed.documents;
        feed.bytes(build_list_frame(as_bytes(wrap_document(document))));
        if (was_clean) {
          check(feed.clean());
          if (!document.empty()) {
            check(feed.documents == documents + 1 && feed.last_document == document);
          }
        }
        break;
      }
      case 1: {  // a container that claims a document over the cap
        Bytes container = pack_container(as_bytes(GbkView("x")));
        const std::uint32_t claim =
            input.ConsumeIntegralInRange<std::uint32_t>(kServerListMaxDocument + 1, 0xFFFFFFFF);
        for (int i = 0; i < 4; ++i) container[4 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(claim >> (8 * i));
        const bool was_clean = feed.clean();
        const std::size_t too_large = feed.too_large;
        feed.bytes(frame_of_container(container));
        if (was_clean) check(feed.clean() && feed.too_large == too_large + 1);
        break;
      }
      case 2: {  // a flood around the frame cap, with or without a header and a trailer
        const auto delta = input.ConsumeIntegralInRange<std::ptrdiff_t>(-64, 64);
        const bool header = input.ConsumeBool();
        const bool trailer = input.ConsumeBool();
        std::size_t left = static_cast<std::size_t>(
            static_cast<std::ptrdiff_t>(kServerListMaxFrame) + delta);
        const bool was_clean = feed.clean();
        const std::size_t too_large = feed.too_large;
        std::size_t fed = 0;
        if (header) {
          feed.bytes(to_bytes(kListFrameHeader));
          fed += kListFrameHeader.size();
        }
        const std::size_t chunk = feed.chunk;
        feed.chunk = std::max(chunk, std::size_t{1} << 16);  // a flood in single bytes takes hours
        while (fed < left) {
          const std::size_t length = std::min(filler.size(), left - fed);
          feed.bytes(ByteView(filler).first(length));
          fed += length;
        }
        feed.chunk = chunk;
        if (trailer) {
          feed.bytes(to_bytes(kListFrameTrailer));
          fed += kListFrameTrailer.size();
        }
        if (was_clean && fed > kServerListMaxFrame) check(feed.too_large == too_large + 1);
        if (was_clean && trailer) check(feed.clean());
        break;
      }
      case 3:  // stray bytes
        feed.bytes(as_bytes(GbkView(input.ConsumeRandomLengthString(64))));
        break;
      default:  // a trailer alone, which ends whatever was buffered
        feed.bytes(to_bytes(kListFrameTrailer));
        break;
    }
  }
  return 0;
}
