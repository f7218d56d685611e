// Frames and the request/reply exchange over an open port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/loader_link.h"

namespace quorv {

// Encodes and writes the payload with one PortWrite: 0 or kPortWriteFailed.
StatusCode FrameSend(LoaderLink& link, const std::uint8_t* payload, std::size_t n);

// Receives one frame into `buffer`, every byte within `limitMs` of silence.
// Returns the decoded byte count, or kPortTimeout, kPortFailed,
// kFrameBadEscape, kFrameBadChecksum, kFrameOverflow. The hunt for the frame
// start is bounded too: it ends with kPortTimeout when no start has come
// within `limitMs` of the hunt's beginning, and at once when the port fails.
// So is the frame: from its DLE STX, it ends with kPortTimeout when the
// longest frame `capacity` holds (every byte doubled, ten bits a byte at the
// link's speed) plus `limitMs` has passed.
std::int32_t FrameReceive(LoaderLink& link, std::size_t capacity, std::uint8_t* buffer,
                          std::uint32_t limitMs);

// Per-byte reply time limit of an exchange with an n-byte request.
std::uint32_t ExchangeByteLimitMs(std::size_t n, std::uint32_t speed, std::uint32_t allowanceMs);

// One request and its reply, with the length/sequence header, up to three
// attempts, input purged before each. Returns the reply data length, or
// kLinkNoReply, kLinkRequestTooLong, kLinkNotOpen, kLinkReplyTooLong.
std::int32_t LinkExchange(LoaderLink& link, std::size_t n, const std::uint8_t* request,
                          std::size_t capacity, std::uint8_t* reply, std::uint32_t allowanceMs);

}  // namespace quorv
