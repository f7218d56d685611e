#include <cstring>

#include "link/frame.h"
#include "link/port.h"

namespace quorv {

std::uint32_t ExchangeByteLimitMs(std::size_t n, std::uint32_t speed, std::uint32_t allowanceMs) {
  // n + 2 request bytes plus a full 1500-byte reply, 10 bits per byte. A
  // speed of 0 never reaches a port; it is read as the opening speed rather
  // than dividing by zero.
  if (speed == 0) speed = 9600;
  const std::uint32_t bytes = static_cast<std::uint32_t>(n) + 1502;
  return bytes * 10000u / speed + allowanceMs + 200u;
}

namespace {

// Discards what arrives until the settling time has passed, then purges.
void SettleLine(LoaderLink& link) {
  const std::uint32_t from = link.settleFromTick;
  const std::uint32_t span = link.settleMs;
  link.settleMs = 0;
  std::uint8_t byte = 0;
  for (;;) {
    const std::uint32_t elapsed = link.clock->TickMs() - from;
    if (elapsed >= span) break;
    const StatusCode read = PortReadByte(link, byte, span - elapsed);
    if (read != kOk && read != kPortTimeout) break;  // a failed port: the attempts will tell
  }
  PortPurge(link);
}

}  // namespace

std::int32_t LinkExchange(LoaderLink& link, std::size_t n, const std::uint8_t* request,
                          std::size_t capacity, std::uint8_t* reply, std::uint32_t allowanceMs) {
  if (!link.open || !link.handle) return kLinkNotOpen;
  if (n > kMaxRequestBytes) return kLinkRequestTooLong;

  // All attempts of this call carry the same header; the sequence moves once per call.
  std::uint8_t* frame = link.requestFrame.data();
  frame[0] = static_cast<std::uint8_t>((n >> 8) | ((link.sequence & 3u) << 6) | link.headerFlags);
  frame[1] = static_cast<std::uint8_t>(n & 0xFF);
  ++link.sequence;
  if (n > 0) std::memmove(frame + 2, request, n);

  if (link.settleMs != 0) SettleLine(link);
  const std::uint32_t limitMs = ExchangeByteLimitMs(n, link.speed, allowanceMs);
  const std::uint8_t* received = link.replyFrame.data();
  const std::uint32_t startTick = link.clock->TickMs();
  // An answer to an earlier attempt comes, if at all, about as long after its
  // request as the reply taken here came after the first: waiting the whole
  // exchange's time again covers it. After no reply at all, one more limit.
  const auto settleAfter = [&](bool answered) {
    const std::uint32_t now = link.clock->TickMs();
    link.settleFromTick = now;
    link.settleMs = answered ? now - startTick + 1 : limitMs + 1;
  };
  for (int attempt = 0; attempt < 3; ++attempt, ++link.failedAttempts) {
    PortPurge(link);
    if (FrameSend(link, frame, n + 2) != kOk) continue;
    const std::int32_t count =
        FrameReceive(link, link.replyFrame.size(), link.replyFrame.data(), limitMs);
    if (count < 2) continue;  // a failure, an empty frame or one without a whole header
    const std::size_t length = (static_cast<std::size_t>(received[0] & 7u) << 8) + received[1];
    if (static_cast<std::size_t>(count) != length + 2) continue;
    if (attempt > 0) settleAfter(true);
    if (length > capacity) return kLinkReplyTooLong;
    if (length > 0) std::memcpy(reply, received + 2, length);
    return static_cast<std::int32_t>(length);
  }
  settleAfter(false);
  return kLinkNoReply;
}

}  // namespace quorv
