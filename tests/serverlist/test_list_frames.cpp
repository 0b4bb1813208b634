/*
 * Tests the accumulator that gathers server-list bytes arriving in chunks and reports on each call
 * whether it is still waiting, holds a whole document, or has failed. Each test frames a body,
 * either with build_list_frame or by placing it between the header and trailer, then feeds it to
 * on_list_bytes and checks the returned event and buffered(). A frame completes only when its
 * trailer arrives. A completed or failed frame leaves the buffer empty, and reset() drops a
 * partial one. Bodies are containers encrypted with rc4 under the list frame key, and separate
 * caps limit the document and the whole frame.
 */
#include <gtest/gtest.h>

#include "base/container.h"
#include "base/operator_constants.h"
#include "base/rc4.h"
#include "base/text_codecs.h"
#include "serverlist/server_list.h"

namespace postern {
namespace {

using Status = ListFrameAccumulator::Status;

// Frames any body, including bytes that are not a valid container, so the failure cases can reach
// the body checks.
Bytes frame_around(ByteView body) {
  Bytes frame = to_bytes(kListFrameHeader);
  frame.insert(frame.end(), body.begin(), body.end());
  frame.insert(frame.end(), kListFrameTrailer.begin(), kListFrameTrailer.end());
  return frame;
}

class ListFrames : public ::testing::Test {
 protected:
  const GbkString document_ =
      mark_plain_document(utf8_to_gbk(Utf8View("[Setup]\r\n1,2=东区|东一|主|10.0.0.1|7000|0\r\n")));
  // The well-formed reference frame, whose document every successful read must return unchanged.
  const Bytes frame_ = build_list_frame(as_bytes(document_));

  // Feeds `bytes` in chunks of `size`; every event before the last must be `waiting`.
  ListFrameAccumulator::Event feed(ListFrameAccumulator& accumulator, ByteView bytes,
                                   std::size_t size) {
    // The check inside the loop looks at the previous event, so on the first pass it tests the
    // default Event, whose status must be waiting.
    ListFrameAccumulator::Event event;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
      EXPECT_EQ(event.status, Status::waiting) << "complete before byte " << at;
      // The final chunk is shortened by min: for a 50-byte frame cut every 7 bytes, the last call
      // gets only byte 49.
      event = accumulator.on_list_bytes(bytes.subspan(at, std::min(size, bytes.size() - at)));
    }
    return event;
  }
};

TEST_F(ListFrames, AFrameIsCompleteAtItsTrailerHoweverItIsCut) {
  // 1 and 3 cut the header and the trailer; 4096 sends it whole, as one chunk that starts with
  // the header and ends with the trailer.
  for (std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{8},
                           std::size_t{9}, frame_.size() - 4, std::size_t{4096}}) {
    ListFrameAccumulator accumulator;
    ListFrameAccumulator::Event event = feed(accumulator, frame_, size);
    EXPECT_EQ(event.status, Status::document) << size;
    EXPECT_EQ(event.document, document_) << size;
    // Completing a frame consumes it entirely, so no leftover bytes can be mistaken for the start
    // of the next frame.
    EXPECT_EQ(accumulator.buffered(), 0u) << size;
  }
}

TEST_F(ListFrames, AFrameWithoutItsTrailerWaitsUntilReset) {
  ListFrameAccumulator accumulator;
  const ByteView cut = ByteView(frame_).first(frame_.size() - 1);
  EXPECT_EQ(feed(accumulator, cut, 5).status, Status::waiting);
  // Every byte but the last stays buffered, because completion waits for the whole trailer.
  EXPECT_EQ(accumulator.buffered(), cut.size());

  accumulator.reset();
  EXPECT_EQ(accumulator.buffered(), 0u);
  EXPECT_EQ(accumulator.on_list_bytes(frame_).status, Status::document);
}

TEST_F(ListFrames, EachRequestHasItsOwnBuffer) {
  // An older request still waiting for its bytes does not see, or spoil, a newer one's reply.
  ListFrameAccumulator older;
  ListFrameAccumulator newer;
  EXPECT_EQ(older.on_list_bytes(ByteView(frame_).first(20)).status, Status::waiting);
  ListFrameAccumulator::Event event = newer.on_list_bytes(frame_);
  EXPECT_EQ(event.status, Status::document);
  EXPECT_EQ(event.document, document_);
  EXPECT_EQ(older.buffered(), 20u);
  // The older accumulator completes the frame from its own 20 buffered bytes plus the remainder.
  EXPECT_EQ(older.on_list_bytes(ByteView(frame_).subspan(20)).document, document_);
}

TEST_F(ListFrames, BodiesThatGiveNoDocumentFail) {
  const Bytes key = server_list_frame_key();
  Bytes other_key = key;
  // Flipping one bit of the key makes decryption yield bytes that no longer open as a container.
  other_key[0] ^= 1;
  Bytes over_cap = pack_container(as_bytes(document_));
  const std::uint32_t claim = static_cast<std::uint32_t>(kServerListMaxDocument) + 1;
  // Writes a size one over kServerListMaxDocument into bytes 4 to 7, least significant byte first,
  // so the size alone triggers too_large.
  for (int i = 0; i < 4; ++i) {
    over_cap[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(claim >> (8 * i));
  }
  Bytes truncated = pack_container(as_bytes(document_));
  truncated.resize(truncated.size() - 4);  // the stream's end and checksum are missing
  const std::vector<std::pair<Bytes, ServerListFailure>> cases = {
      {frame_around({}), ServerListFailure::bad_container},
      {frame_around(as_bytes(std::string_view("random bytes, no container at all"))),
       ServerListFailure::bad_container},
      {frame_around(rc4(other_key, pack_container(as_bytes(document_)))),
       ServerListFailure::bad_container},
      {frame_around(rc4(key, truncated)), ServerListFailure::bad_container},
      {frame_around(rc4(key, over_cap)), ServerListFailure::too_large},
      // The container opens, but what it holds is neither marked nor wrapped.
      {frame_around(rc4(key, pack_container(as_bytes(std::string_view("1=a|b|c|d|7000|0"))))),
       ServerListFailure::no_markers},
      {to_bytes("garbage that ends like a frame 55AA55AA"), ServerListFailure::no_header},
      {to_bytes("AAABAAAB55AA55AA"), ServerListFailure::bad_container},
  };
  for (const auto& [bytes, failure] : cases) {
    ListFrameAccumulator accumulator;
    ListFrameAccumulator::Event event = accumulator.on_list_bytes(bytes);
    EXPECT_EQ(event.status, Status::failed) << to_string(bytes);
    EXPECT_EQ(event.failure, failure) << to_string(bytes);
    EXPECT_TRUE(event.document.empty());
    // A failed frame leaves nothing behind: the next one stands on its own.
    EXPECT_EQ(accumulator.buffered(), 0u);
    // The same accumulator then reads a good frame, which shows that nothing of the failed one
    // remained.
    EXPECT_EQ(accumulator.on_list_bytes(frame_).status, Status::document);
  }
}

TEST_F(ListFrames, AWrappedPageTravelsInAFrameToo) {
  const GbkString text = "[Setup]\r\n1=G|S|C|h|7000|0\r\n";
  ListFrameAccumulator accumulator;
  ListFrameAccumulator::Event event =
      accumulator.on_list_bytes(build_list_frame(as_bytes(wrap_document(text))));
  ASSERT_EQ(event.status, Status::document);
  EXPECT_EQ(event.document, text);
  EXPECT_EQ(parse_server_list(event.document, true).tree_list.size(), 2u);
}

TEST_F(ListFrames, AFrameOverTheCapFailsOnceAndIsDroppedToItsTrailer) {
  ListFrameAccumulator accumulator;
  // A 1 MiB filler chunk that begins with the header. It is resent until more than
  // kServerListMaxFrame plus one chunk has gone in.
  Bytes chunk(std::size_t{1} << 20, 0x5A);
  std::copy(kListFrameHeader.begin(), kListFrameHeader.end(), chunk.begin());
  std::size_t sent = 0;
  int failures = 0;
  while (sent <= kServerListMaxFrame + chunk.size()) {
    ListFrameAccumulator::Event event = accumulator.on_list_bytes(chunk);
    if (event.status == Status::failed) {
      EXPECT_EQ(event.failure, ServerListFailure::too_large);
      ++failures;
    } else {
      EXPECT_EQ(event.status, Status::waiting);
    }
    EXPECT_LE(accumulator.buffered(), kServerListMaxFrame);
    sent += chunk.size();
    chunk[0] = 0x5A;  // only the first chunk carries the header
  }
  // Past the cap, too_large is reported only once. The input that follows is discarded, and at
  // most a trailer's worth of bytes is kept to find the frame's end.
  EXPECT_EQ(failures, 1);
  EXPECT_LE(accumulator.buffered(), kListFrameTrailer.size());

  // The oversized frame's trailer, cut in two, ends it; the next frame is read normally.
  EXPECT_EQ(accumulator.on_list_bytes(as_bytes(std::string_view("xx55AA"))).status,
            Status::waiting);
  // The call that completes the dropped frame's trailer still reports waiting, not a document, and
  // it empties the buffer.
  EXPECT_EQ(accumulator.on_list_bytes(as_bytes(std::string_view("55AA"))).status, Status::waiting);
  EXPECT_EQ(accumulator.buffered(), 0u);
  EXPECT_EQ(accumulator.on_list_bytes(frame_).status, Status::document);
}

}  // namespace
}  // namespace postern
