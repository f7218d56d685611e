#include "link/frame.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "link/frame_codec.h"
#include "link/port.h"

namespace quorv {
namespace {

void TraceFrame(LoaderLink& link, FrameDirection direction, std::span<const std::uint8_t> payload,
                StatusCode status) {
  if (link.onFrame) link.onFrame(FrameTrace{direction, payload, status, link.clock->TickMs()});
}

std::int32_t ReceiveResult(LoaderLink& link, std::int32_t result, const std::uint8_t* buffer) {
  if (result >= 0) {
    TraceFrame(link, FrameDirection::kReceived,
               std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(result)), kOk);
  } else {
    TraceFrame(link, FrameDirection::kReceived, {}, result);
  }
  return result;
}

// How long the longest frame a buffer of `capacity` holds takes on the line
// after its DLE STX: every data byte doubled, ten bits a byte, rounded up.
std::uint32_t LongestFrameMs(std::size_t capacity, std::uint32_t speed) {
  const std::uint64_t bits = std::uint64_t{MaxEncodedFrameSize(capacity) - 2} * 10;
  const std::uint64_t bitsPerSecond = speed != 0 ? speed : 9600;
  const std::uint64_t ms = (bits * 1000 + bitsPerSecond - 1) / bitsPerSecond;
  return ms < 0xFFFFFFFFu ? static_cast<std::uint32_t>(ms) : 0xFFFFFFFFu;
}

// At least how many bytes the frame under way still needs on the wire. Every
// frame of the link starts its payload with the length header (the low three
// bits of its first byte and its second byte); until both are in, the
// shortest payload, the header alone, is all that is known.
std::size_t BytesStillDue(const FrameDecoder& decoder, std::size_t capacity) {
  std::size_t payload = 2;
  if (decoder.size() >= 2) {
    const std::uint8_t* header = decoder.data();
    payload += (static_cast<std::size_t>(header[0] & 7u) << 8) | header[1];
  }
  return decoder.BytesToEnd(std::min(payload, capacity));
}

// Before each read the port learns what the frame still needs, so that it
// can await the rest in one go instead of a wake-up per byte; once the
// receive is over, however it ends, nothing is expected any more.
class ExpectationScope {
 public:
  explicit ExpectationScope(LoaderLink& link) : link_(link) {}
  ~ExpectationScope() { PortExpect(link_, 0); }
  ExpectationScope(const ExpectationScope&) = delete;
  ExpectationScope& operator=(const ExpectationScope&) = delete;

 private:
  LoaderLink& link_;
};

}  // namespace

StatusCode FrameSend(LoaderLink& link, const std::uint8_t* payload, std::size_t n) {
  const std::span<const std::uint8_t> data(payload, n);
  // Every frame the link sends fits the stack buffer; larger ones are still encoded whole.
  std::array<std::uint8_t, MaxEncodedFrameSize(kFrameBufferSize)> local;
  std::vector<std::uint8_t> large;
  std::uint8_t* out = local.data();
  if (MaxEncodedFrameSize(n) > local.size()) {
    large.resize(MaxEncodedFrameSize(n));
    out = large.data();
  }
  const std::size_t length = EncodeFrame(data, out);
  const StatusCode status = PortWrite(link, out, length);
  TraceFrame(link, FrameDirection::kSent, data, status);
  return status;
}

std::int32_t FrameReceive(LoaderLink& link, std::size_t capacity, std::uint8_t* buffer,
                          std::uint32_t limitMs) {
  FrameDecoder decoder(buffer, capacity);
  const ExpectationScope expectation(link);
  const std::uint32_t huntStart = link.clock->TickMs();
  std::uint8_t byte = 0;

  // The hunt for DLE STX is bounded as a whole: noise cannot keep it going
  // past the limit, and a failed port ends it at once.
  while (decoder.Hunting()) {
    const std::uint32_t elapsed = link.clock->TickMs() - huntStart;
    if (elapsed > limitMs) return ReceiveResult(link, kPortTimeout, buffer);
    PortExpect(link, BytesStillDue(decoder, capacity));
    const StatusCode status = PortReadByte(link, byte, limitMs - elapsed);
    if (status != kOk) return ReceiveResult(link, status, buffer);
    decoder.Feed(byte);
  }

  // Inside the frame, the limit bounds the silence before each byte, and the
  // frame as a whole takes at most as long as its longest possible form plus
  // the limit: a sender trickling bytes just within the limit cannot hold the
  // receive for minutes.
  const std::uint32_t frameStart = link.clock->TickMs();
  const std::uint64_t frameBound = std::uint64_t{LongestFrameMs(capacity, link.speed)} + limitMs;
  for (;;) {
    const std::uint64_t elapsed = link.clock->TickMs() - frameStart;
    if (elapsed >= frameBound) return ReceiveResult(link, kPortTimeout, buffer);
    const auto wait =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(limitMs, frameBound - elapsed));
    PortExpect(link, BytesStillDue(decoder, capacity));
    const StatusCode status = PortReadByte(link, byte, wait);
    if (status != kOk) return ReceiveResult(link, status, buffer);
    switch (decoder.Feed(byte)) {
      case FrameDecoder::Result::kNeedMore:
        break;
      case FrameDecoder::Result::kFrame:
        return ReceiveResult(link, static_cast<std::int32_t>(decoder.size()), buffer);
      case FrameDecoder::Result::kBadEscape:
        return ReceiveResult(link, kFrameBadEscape, buffer);
      case FrameDecoder::Result::kBadChecksum:
        return ReceiveResult(link, kFrameBadChecksum, buffer);
      case FrameDecoder::Result::kOverflow:
        return ReceiveResult(link, kFrameOverflow, buffer);
    }
  }
}

}  // namespace quorv
