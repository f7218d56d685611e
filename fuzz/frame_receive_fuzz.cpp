// FrameReceive over a line that delivers the fuzzer's bytes, in virtual
// time. Whatever arrives, the receive ends within its time bounds, never
// writes past the capacity, and a frame it accepts is exactly the encoding
// of what it returns, ending with the last byte it read.
//
// Input: capacity (2 bytes, taken modulo 1501), limit (1 byte, times 10 ms),
// mode (1 byte: bit 0 the line goes away once drained, bit 1 the bytes that
// follow are pairs of gap and byte), then the line's bytes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/frame.h"
#include "link/frame_codec.h"
#include "link/loader_link.h"

namespace {
using quorv::fuzz::Check;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorv::fuzz::InputReader in(data, size);
  const std::size_t capacity = in.U16() % (quorv::kFrameBufferSize + 1);
  const std::uint32_t limitMs = in.Byte() * 10u;
  const std::uint8_t mode = in.Byte();
  const std::vector<std::uint8_t> line = in.Rest();

  quorv::VirtualClock clock(0xFFFFF000u);  // the tick wraps during the receive
  auto device = std::make_unique<quorv::fuzz::FeedDevice>(clock);
  device->goneWhenDrained = (mode & 1) != 0;
  std::vector<std::uint8_t> bytes;  // what the line carries, in order
  std::uint64_t totalGapMs = 0;
  if (mode & 2) {
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
      const std::uint32_t gap = line[i] * 4u;
      device->Queue(line[i + 1], gap);
      bytes.push_back(line[i + 1]);
      totalGapMs += gap;
    }
  } else {
    for (std::uint8_t b : line) device->Queue(b);
    bytes = line;
  }
  quorv::fuzz::FeedDevice& feed = *device;

  quorv::LoaderLink link;
  link.clock = &clock;
  link.handle = std::move(device);
  link.open = 1;

  // A guard byte after the capacity shows any write past it.
  std::vector<std::uint8_t> buffer(capacity + 1, 0xA5);
  const std::uint32_t start = clock.TickMs();
  const std::int32_t result = quorv::FrameReceive(link, capacity, buffer.data(), limitMs);
  const std::uint32_t elapsed = clock.TickMs() - start;

  Check(buffer[capacity] == 0xA5, "wrote past the capacity");
  Check(result >= 0 || result == quorv::kPortTimeout || result == quorv::kPortFailed ||
            result == quorv::kFrameBadEscape || result == quorv::kFrameBadChecksum ||
            result == quorv::kFrameOverflow,
        "result outside the documented codes");
  // Every byte costs at most its gap; silence past the last one at most the
  // limit twice (hunt and body) plus two read attempts for each wait.
  Check(elapsed <= totalGapMs + 2ull * limitMs + 4 * 110 + 110,
        "receive took longer than its time bound");
  // However slowly the bytes come, the frame ends once its longest form (every
  // byte doubled, ten bits a byte at the link's 9600 bit/s) and the limit
  // have passed, after a hunt of at most the limit.
  const std::uint64_t longestFrameMs =
      ((quorv::MaxEncodedFrameSize(capacity) - 2) * 10ull * 1000 + 9599) / 9600;
  Check(elapsed <= 2ull * limitMs + longestFrameMs + 4 * 110 + 110,
        "frame took longer than its longest form allows");
  Check(feed.reads <= feed.delivered + (totalGapMs + 2ull * limitMs) / 110 + 8,
        "more read attempts than the limit allows");

  if (result >= 0) {
    Check(static_cast<std::size_t>(result) <= capacity, "more bytes than the capacity");
    const auto encoded = quorv::EncodeFrame(
        std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(result)));
    Check(feed.delivered >= encoded.size() &&
              std::equal(
                  encoded.begin(), encoded.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(feed.delivered - encoded.size())),
          "accepted frame is not what the line carried");
  }
  return 0;
}
