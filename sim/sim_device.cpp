#include "sim/sim_device.h"

#include <algorithm>

namespace quorv {

// What a host holds while the SimDevice is open: forwards everything and
// frees the device again when dropped.
class SimDeviceHandle final : public ForwardingDevice {
 public:
  explicit SimDeviceHandle(SimDevice& device) : ForwardingDevice(device), device_(device) {}
  ~SimDeviceHandle() override { device_.held_ = false; }

 private:
  SimDevice& device_;
};

namespace {

constexpr std::uint32_t kAttemptMs = 110;  // longest wait of one read attempt

// Time of one byte (start bit, 8 data bits, stop bit) in microseconds.
std::uint64_t ByteMicros(std::uint32_t speed) {
  return 10'000'000ull / speed;
}

}  // namespace

StatusCode SimDevice::SetSpeed(std::uint32_t bitsPerSecond) {
  if (bitsPerSecond == 0 || refusedSpeeds.count(bitsPerSecond)) return kPortOpenFailed;
  speed_ = bitsPerSecond;
  return kOk;
}

void SimDevice::PurgeInput() {
  // Only what has arrived can be discarded; bytes still on their way come later.
  while (!input_.empty() && Arrived(input_.front())) input_.pop_front();
}

ReadAttempt SimDevice::ReadOne(std::uint8_t& byte) {
  if (Gone()) return ReadAttempt::kGone;
  if (input_.empty()) {
    clock_.Advance(kAttemptMs);
    return ReadAttempt::kNoByte;
  }
  const Pending& next = input_.front();
  if (!Arrived(next)) {
    const std::uint32_t wait = next.readyAtMs - clock_.TickMs();
    if (wait > kAttemptMs) {
      clock_.Advance(kAttemptMs);
      return ReadAttempt::kNoByte;
    }
    clock_.Advance(wait);
  }
  byte = next.byte;
  input_.pop_front();
  return ReadAttempt::kByte;
}

StatusCode SimDevice::Write(const std::uint8_t* bytes, std::size_t count) {
  if (loader_.LineClosed()) return kPortWriteFailed;
  const std::uint32_t now = clock_.TickMs();
  const std::uint64_t byteUs = countWireTime ? ByteMicros(speed_) : 0;
  // Microseconds from now: the request has to reach the loader first.
  std::uint64_t atUs = byteUs * count;
  const auto outputs = loader_.Receive(std::span<const std::uint8_t>(bytes, count), speed_);
  for (const SimOutput& output : outputs) {
    if (busySet_) {
      const auto busy = static_cast<std::int32_t>(busyUntilMs_ - now);
      if (busy > 0) atUs = std::max<std::uint64_t>(atUs, std::uint64_t(busy) * 1000);
    }
    atUs += std::uint64_t{output.commandMs + output.delayMs} * 1000;
    for (std::uint8_t b : output.bytes) {
      atUs += byteUs;
      input_.push_back({b, now + static_cast<std::uint32_t>((atUs + 999) / 1000)});
    }
    busyUntilMs_ = now + static_cast<std::uint32_t>((atUs + 999) / 1000);
    busySet_ = true;
  }
  return kOk;
}

DeviceOpener SimDevice::Opener() {
  return [this](const std::string&, PortOpenFailure& failure) -> std::unique_ptr<SerialDevice> {
    if (loader_.LineClosed()) {
      failure = {PortOpenError::kNotFound, "the simulated probe has gone"};
      return nullptr;
    }
    if (held_) {
      failure = {PortOpenError::kInUse, "the simulated port is already open"};
      return nullptr;
    }
    held_ = true;
    // A fresh open starts at 9600 bit/s with nothing received.
    speed_ = 9600;
    input_.clear();
    return std::make_unique<SimDeviceHandle>(*this);
  };
}

}  // namespace quorv
