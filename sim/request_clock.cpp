#include "sim/request_clock.h"

#include <algorithm>

namespace quorv {

void RequestClock::Arrived(TimePoint at, std::size_t count) {
  if (bytes_ == 0 || at - last_ > kStaleAfter) {
    first_ = at;
    bytes_ = 0;
  }
  last_ = at;
  bytes_ += count;
}

RequestClock::TimePoint RequestClock::Complete(std::uint32_t bitsPerSecond) {
  // Ten bits a byte: start, eight data, stop.
  const auto lineTime = std::chrono::microseconds(bytes_ * 10'000'000 / bitsPerSecond);
  // A bridge slower than the line cannot make the request end before its last piece.
  const TimePoint end = std::max(first_ + lineTime, last_);
  bytes_ = 0;
  return end;
}

}  // namespace quorv
