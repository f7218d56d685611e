#include "link/clock.h"

#include <chrono>
#include <thread>

namespace quorv {
namespace {

class SteadyClock final : public Clock {
 public:
  std::uint32_t TickMs() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
  }
  void SleepMs(std::uint32_t ms) override {
    // Sleep until the tick has moved by `ms`, so the wait is never shorter
    // than asked even when the sleep returns early.
    const std::uint32_t start = TickMs();
    while (TickMs() - start < ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms - (TickMs() - start)));
    }
  }
};

}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace quorv
