// Devices and a link in virtual time, shared by the link tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>
#include <vector>

#include "link/loader_link.h"
#include "link/port.h"
#include "tests/support/scripted_device.h"

namespace quorv::test {

inline std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// A device whose read attempts follow a script: each step is an outcome and
// the time the attempt takes. After the script every attempt is `afterScript`
// (by default a silent line: no byte after 110 ms). An attempt without a
// byte ends early when its wait is bounded; the other outcomes come as scripted.
class AttemptScript final : public SerialDevice {
 public:
  struct Step {
    ReadAttempt outcome;
    std::uint32_t costMs;
    std::uint8_t byte = 0;
  };

  AttemptScript(VirtualClock& clock, std::deque<Step> steps, bool clearable = true)
      : clock_(clock), steps_(std::move(steps)), clearable_(clearable) {}

  // Each byte arrives in its own attempt costing `costMs`.
  static std::deque<Step> Arriving(std::span<const std::uint8_t> bytes, std::uint32_t costMs = 0) {
    std::deque<Step> steps;
    for (std::uint8_t b : bytes) steps.push_back({ReadAttempt::kByte, costMs, b});
    return steps;
  }

  StatusCode SetSpeed(std::uint32_t) override { return kOk; }
  void PurgeInput() override {}
  ReadAttempt ReadOne(std::uint8_t& byte) override { return ReadOneWithin(byte, kWholeAttempt); }
  ReadAttempt ReadOneWithin(std::uint8_t& byte, std::uint32_t waitMs) override {
    ++attempts;
    Step step = afterScript;
    if (!steps_.empty()) {
      step = steps_.front();
      steps_.pop_front();
    }
    clock_.Advance(step.outcome == ReadAttempt::kNoByte ? std::min(step.costMs, waitMs)
                                                        : step.costMs);
    if (step.outcome == ReadAttempt::kByte) byte = step.byte;
    return step.outcome;
  }
  void ExpectBytes(std::size_t count) override { expected.push_back(count); }
  bool ClearError() override {
    ++clears;
    return clearable_;
  }
  StatusCode Write(const std::uint8_t*, std::size_t) override { return kOk; }

  static constexpr std::uint32_t kWholeAttempt = 0xFFFFFFFF;
  Step afterScript{ReadAttempt::kNoByte, 110};
  int attempts = 0;
  int clears = 0;
  std::vector<std::size_t> expected;  // every count the port logic announced, in order

 private:
  VirtualClock& clock_;
  std::deque<Step> steps_;
  bool clearable_;
};

// A link wired to a ScriptedDevice through its opener.
struct LinkOnScriptedDevice {
  VirtualClock clock{1000};
  ScriptedDevice device{clock};
  LoaderLink link;

  LinkOnScriptedDevice() {
    link.clock = &clock;
    link.opener = OpenerFor(device);
  }

  // The state a successful start-up leaves: port open, flag 0x10, sequence 0.
  void OpenAsAfterStartup(std::uint32_t speed = 115200) {
    PortOpen(link, "scripted");
    PortSetSpeed(link, speed);
    link.open = 1;
    link.headerFlags = 0x10;
    link.sequence = 0;
    device.speedsSet.clear();
  }
};

}  // namespace quorv::test
