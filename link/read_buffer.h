// Bytes a backend has taken from its driver (or connection) in one go and
// not yet handed to the port logic. The backends read whatever is waiting
// and serve it byte by byte from here, so that a frame costs a few system
// calls instead of two per byte; a byte still counts as received only when
// the port logic takes it, so its time limits hold unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorv {

// How long `due` bytes take to cross the line at `bitsPerSecond` (ten bits
// a byte) when `arrived` of them are already in, in microseconds, rounded up.
inline std::uint64_t DueBytesWaitUs(std::size_t due, std::size_t arrived,
                                    std::uint32_t bitsPerSecond) {
  if (arrived >= due || bitsPerSecond == 0) return 0;
  const std::uint64_t bits = std::uint64_t{due - arrived} * 10;
  return (bits * 1000000 + bitsPerSecond - 1) / bitsPerSecond;
}

class ReadBuffer {
 public:
  // How much one system read asks for.
  static constexpr std::size_t kChunk = 4096;

  bool Empty() const { return readPos_ >= bytes_.size(); }
  std::size_t Size() const { return bytes_.size() - readPos_; }

  // The oldest byte not yet served; false when there is none.
  bool Take(std::uint8_t& byte) {
    if (Empty()) return false;
    byte = bytes_[readPos_++];
    if (Empty()) Clear();
    return true;
  }

  // Room for `count` more bytes after those held, for a system read to fill;
  // Commit then says how many it stored. Nothing else may come between.
  std::uint8_t* Reserve(std::size_t count) {
    reservedAt_ = bytes_.size();
    bytes_.resize(reservedAt_ + count);
    return bytes_.data() + reservedAt_;
  }
  void Commit(std::size_t stored) { bytes_.resize(reservedAt_ + stored); }

  void Append(const std::uint8_t* data, std::size_t count) {
    bytes_.insert(bytes_.end(), data, data + count);
  }

  // What is held and not yet served, oldest first.
  std::vector<std::uint8_t> Pending() const {
    return std::vector<std::uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(readPos_),
                                     bytes_.end());
  }

  // Drops every byte held: part of purging the input.
  void Clear() {
    bytes_.clear();
    readPos_ = 0;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t readPos_ = 0;
  std::size_t reservedAt_ = 0;
};

}  // namespace quorv
