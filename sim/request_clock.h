// When a request would have finished arriving on a real line. The host's bytes
// reach the pseudo-terminal at once, and sometimes in several pieces (a
// network bridge forwards what it has); on a serial line the request takes its
// bytes' time from the first one on, however it was cut up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quorv {

class RequestClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A piece of `count` bytes arrived at `at`.
  void Arrived(TimePoint at, std::size_t count);
  // The request is complete (the loader answered it): the moment its last
  // byte is through at `bitsPerSecond`, and the clock starts afresh.
  TimePoint Complete(std::uint32_t bitsPerSecond);
  // Input that drew no answer and sat idle this long is not part of the next request.
  static constexpr std::chrono::milliseconds kStaleAfter{500};

 private:
  TimePoint first_{};
  TimePoint last_{};
  std::uint64_t bytes_ = 0;
};

}  // namespace quorv
