/*
 * Works out when a request's bytes would have passed a serial line, starting afresh after each
 * Complete.
 */
#include "sim/request_clock.h"

#include <algorithm>

namespace quorv {

void RequestClock::Arrived(TimePoint at, std::size_t count, std::uint32_t bitsPerSecond) {
  // Ten bits a byte: start, eight data, stop.
  const auto lineTime =
      bitsPerSecond == 0
          ? std::chrono::microseconds(0)
          : std::chrono::microseconds(std::uint64_t{count} * 10'000'000 / bitsPerSecond);
  // At 115200 bit/s, 10 bytes cost 868 us; a second 10-byte piece arriving 100 us after the first
  // queues behind it and ends at 1736 us.
  lineFree_ = (any_ ? std::max(lineFree_, at) : at) + lineTime;
  any_ = true;
}

RequestClock::TimePoint RequestClock::Complete() {
  any_ = false;
  return lineFree_;
}

}  // namespace quorv
