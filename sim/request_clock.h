// When a request would have finished arriving on a real line. The host's bytes
// reach the pseudo-terminal at once, and sometimes in several pieces (a
// network bridge forwards what it has); on a serial line each byte takes its
// time, one after the other: a piece goes out once the line is free and no
// earlier than it came, so a request takes its bytes' time from its first
// byte however it was cut up, and a piece that comes after the line fell
// silent (the ping that follows the sync bytes) is charged its own time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quorv {

class RequestClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A piece of `count` bytes arrived at `at`, the line running at
  // `bitsPerSecond` (0: no line time).
  void Arrived(TimePoint at, std::size_t count, std::uint32_t bitsPerSecond);
  // The request is complete (the loader answered it): the moment its last
  // byte is through, and the clock starts afresh.
  TimePoint Complete();

 private:
  TimePoint lineFree_{};  // when the last byte so far is through
  bool any_ = false;
};

}  // namespace quorv
