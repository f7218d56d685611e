// Millisecond tick and delays behind an interface, so that link tests run in
// virtual time and a wrap of the 32-bit counter can be tested.
#pragma once

#include <cstdint>

namespace quorv {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds, truncated to 32 bits: differences are wrap-safe
  // when taken as unsigned 32-bit.
  virtual std::uint32_t TickMs() = 0;
  // Let at least `ms` milliseconds pass.
  virtual void SleepMs(std::uint32_t ms) = 0;
};

// The process-wide monotonic clock. Sleeping really sleeps: nothing depends
// on spinning, and a spinning core slows the user's machine.
Clock& SystemClock();

// A clock that moves only when told to, or when something sleeps on it.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint32_t start = 0) : now_(start) {}
  std::uint32_t TickMs() override { return now_; }
  void SleepMs(std::uint32_t ms) override { now_ += ms; }
  void Advance(std::uint32_t ms) { now_ += ms; }

 private:
  std::uint32_t now_;
};

}  // namespace quorv
