// The frame format on the wire, as pure functions: DLE STX, the payload with
// every DLE doubled, DLE ETX, then the XOR checksum (doubled if it is DLE).
// Used by the host's FrameSend/FrameReceive and by the simulated loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorv {

inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;

// Worst-case encoded size of a payload of n bytes.
constexpr std::size_t MaxEncodedFrameSize(std::size_t n) {
  return 2 * n + 6;
}

// Encodes `payload` into `out` (at least MaxEncodedFrameSize bytes); returns the encoded length.
std::size_t EncodeFrame(std::span<const std::uint8_t> payload, std::uint8_t* out);
std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> payload);

// Byte-at-a-time receiver. It hunts for DLE STX (a DLE followed by anything
// else is dropped together with that byte), then collects the body and the
// checksum. After any result other than kNeedMore it starts hunting again.
class FrameDecoder {
 public:
  enum class Result {
    kNeedMore,     // keep feeding
    kFrame,        // a complete frame with a good checksum: data()/size()
    kBadEscape,    // DLE followed by a byte other than DLE or ETX
    kBadChecksum,  // checksum differs from the XOR of the data
    kOverflow,     // more data bytes than the capacity
  };

  FrameDecoder(std::uint8_t* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  Result Feed(std::uint8_t byte);
  void Reset() { state_ = State::kHunt; }
  bool Hunting() const { return state_ == State::kHunt || state_ == State::kHuntDle; }
  // At least how many more bytes on the wire end the frame under way, when
  // its payload holds `payloadBytes` in all: the data still missing, DLE ETX
  // and the checksum; after a DLE while hunting, those of a frame it opens.
  // 0 while hunting otherwise: no frame is under way.
  std::size_t BytesToEnd(std::size_t payloadBytes) const;
  std::size_t size() const { return count_; }
  const std::uint8_t* data() const { return buffer_; }

 private:
  enum class State { kHunt, kHuntDle, kBody, kBodyDle, kChecksum, kChecksumDle };
  Result Fail(Result r) {
    state_ = State::kHunt;
    return r;
  }
  Result AddData(std::uint8_t byte);

  std::uint8_t* buffer_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  std::uint8_t checksum_ = 0;
  State state_ = State::kHunt;
};

}  // namespace quorv
