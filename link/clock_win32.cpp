// The process-wide clock on Windows: the system's millisecond tick
// (GetTickCount), which wraps after 49.7 days; every user takes unsigned
// 32-bit differences, so the wrap does no harm.
#include "link/clock.h"
#include "link/windows_system.h"

namespace quorv {
namespace {

class TickCountClock final : public Clock {
 public:
  std::uint32_t TickMs() override { return GetTickCount(); }
  void SleepMs(std::uint32_t ms) override {
    // Sleep until the tick has moved by `ms`: Sleep may return a little
    // early against the tick, which advances in steps of about 16 ms.
    const std::uint32_t start = TickMs();
    for (std::uint32_t passed = 0; passed < ms; passed = TickMs() - start) {
      Sleep(ms - passed);
    }
  }
};

}  // namespace

Clock& SystemClock() {
  static TickCountClock clock;
  return clock;
}

}  // namespace quorv
