// Long link operations (a sector erase, ten connection attempts with nobody
// answering) must not freeze the window. The link's waits go through these
// wrappers, which call a keep-alive function at every byte attempt, write and
// slice of a delay; the window uses it to repaint without taking input.
// An abandon test, when given and true, cuts the waits short: delays end at
// once, reads find nothing and writes fail, so that an attempt to reach a
// silent loader ends within one wait slice of a Cancel.
#pragma once

#include <cstdint>
#include <functional>

#include "link/clock.h"
#include "link/serial_device.h"

namespace quorv {

using KeepAliveFunction = std::function<void()>;
using AbandonTest = std::function<bool()>;

// Delays are slept in slices of at most this many milliseconds.
inline constexpr std::uint32_t kKeepAliveSliceMs = 50;

class KeepAliveClock final : public Clock {
 public:
  KeepAliveClock(Clock& inner, KeepAliveFunction keepAlive, AbandonTest abandon = {})
      : inner_(inner), keepAlive_(std::move(keepAlive)), abandon_(std::move(abandon)) {}
  std::uint32_t TickMs() override { return inner_.TickMs(); }
  void SleepMs(std::uint32_t ms) override;

 private:
  Clock& inner_;
  KeepAliveFunction keepAlive_;
  AbandonTest abandon_;
};

// Opens devices through `inner` and wraps each so that its reads and writes
// call `keepAlive` first, and give up while `abandon` says so.
DeviceOpener KeepAliveOpener(DeviceOpener inner, KeepAliveFunction keepAlive,
                             AbandonTest abandon = {});

}  // namespace quorv
