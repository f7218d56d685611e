/*
 * Implements the DLE frame format. EncodeFrame writes a frame in one pass, XORing each payload
 * byte into the checksum and doubling each DLE. FrameDecoder undoes this one byte at a time as a
 * state machine. AddData stores each data byte in the caller's buffer and adds it to the checksum.
 * BytesToEnd estimates from the current state how many bytes still end the frame. Every result
 * other than kNeedMore sends the decoder back to hunting.
 */
#include "link/frame_codec.h"

namespace quorv {

std::size_t EncodeFrame(std::span<const std::uint8_t> payload, std::uint8_t* out) {
  std::size_t n = 0;
  std::uint8_t checksum = 0;
  out[n++] = kDle;
  out[n++] = kStx;
  for (std::uint8_t b : payload) {
    // The checksum covers the bytes before escaping: payload {10, 01} gives 10 02 10 10 01 10 03
    // 11.
    checksum ^= b;
    out[n++] = b;
    if (b == kDle) out[n++] = kDle;
  }
  out[n++] = kDle;
  out[n++] = kEtx;
  out[n++] = checksum;
  if (checksum == kDle) out[n++] = kDle;
  return n;
}

std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(MaxEncodedFrameSize(payload.size()));
  // The output is sized for the worst case first, then shrunk to the length actually written.
  out.resize(EncodeFrame(payload, out.data()));
  return out;
}

FrameDecoder::Result FrameDecoder::AddData(std::uint8_t byte) {
  // Checked before the store, so the buffer is never written past its capacity.
  if (count_ == capacity_) return Fail(Result::kOverflow);
  checksum_ ^= byte;
  buffer_[count_++] = byte;
  return Result::kNeedMore;
}

std::size_t FrameDecoder::BytesToEnd(std::size_t payloadBytes) const {
  // Clamped at 0 when more than payloadBytes have arrived. In kBody with 5 expected and 2 in, the
  // result is 3 + 3 = 6.
  const std::size_t missing = payloadBytes > count_ ? payloadBytes - count_ : 0;
  switch (state_) {
    case State::kHunt:
      return 0;
    case State::kHuntDle:
      // A DLE that may open a frame: STX, the payload, DLE ETX, the checksum.
      return payloadBytes + 4;
    case State::kBody:
      return missing + 3;
    case State::kBodyDle:
      // The DLE is in: the next byte completes a data byte or is the ETX.
      return missing + 2;
    case State::kChecksum:
    case State::kChecksumDle:
      return 1;
  }
  return 0;
}

FrameDecoder::Result FrameDecoder::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::kHunt:
      if (byte == kDle) state_ = State::kHuntDle;
      return Result::kNeedMore;
    case State::kHuntDle:
      if (byte == kStx) {
        state_ = State::kBody;
        // Reset at each DLE STX, so bytes from an abandoned frame never mix into the new one.
        count_ = 0;
        checksum_ = 0;
      } else {
        state_ = State::kHunt;  // the DLE and this byte are dropped together
      }
      return Result::kNeedMore;
    case State::kBody:
      if (byte == kDle) {
        state_ = State::kBodyDle;
        return Result::kNeedMore;
      }
      return AddData(byte);
    case State::kBodyDle:
      if (byte == kDle) {
        state_ = State::kBody;
        return AddData(byte);
      }
      if (byte == kEtx) {
        state_ = State::kChecksum;
        return Result::kNeedMore;
      }
      return Fail(Result::kBadEscape);
    case State::kChecksum:
      if (byte == kDle) {
        state_ = State::kChecksumDle;
        return Result::kNeedMore;
      }
      state_ = State::kHunt;
      return byte == checksum_ ? Result::kFrame : Result::kBadChecksum;
    case State::kChecksumDle:
      if (byte != kDle) return Fail(Result::kBadEscape);
      state_ = State::kHunt;
      // A doubled DLE checksum is only good when the computed checksum is DLE itself.
      return checksum_ == kDle ? Result::kFrame : Result::kBadChecksum;
  }
  return Fail(Result::kBadEscape);
}

}  // namespace quorv
