/*
 * Wraps a serial device and a clock so that each read attempt, write and delay slice first calls
 * the keep-alive function and then asks the abandon test. KeepAliveOpener opens through the inner
 * opener and wraps every device it returns. KeepAliveClock sleeps in slices of at most
 * kKeepAliveSliceMs. Setting the speed, purging, expecting bytes and clearing errors pass straight
 * through without a keep-alive call.
 */
#include "app/responsive_link.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace quorv {
namespace {

class KeepAliveDevice final : public SerialDevice {
 public:
  KeepAliveDevice(std::unique_ptr<SerialDevice> inner, KeepAliveFunction keepAlive,
                  AbandonTest abandon)
      : inner_(std::move(inner)), keepAlive_(std::move(keepAlive)), abandon_(std::move(abandon)) {}

  StatusCode SetSpeed(std::uint32_t bitsPerSecond) override {
    return inner_->SetSpeed(bitsPerSecond);
  }
  void PurgeInput() override { inner_->PurgeInput(); }
  ReadAttempt ReadOne(std::uint8_t& byte) override {
    // When the abandon test says true, the inner read is never tried, so a wait for a silent
    // loader ends without running out its limit.
    if (!KeepAlive()) return ReadAttempt::kGone;
    return inner_->ReadOne(byte);
  }
  ReadAttempt ReadOneWithin(std::uint8_t& byte, std::uint32_t waitMs) override {
    if (!KeepAlive()) return ReadAttempt::kGone;
    return inner_->ReadOneWithin(byte, waitMs);
  }
  void ExpectBytes(std::size_t count) override { inner_->ExpectBytes(count); }
  bool ClearError() override { return inner_->ClearError(); }
  StatusCode Write(const std::uint8_t* bytes, std::size_t count) override {
    // An abandoned write sends nothing and reports kPortWriteFailed to the caller.
    if (!KeepAlive()) return kPortWriteFailed;
    return inner_->Write(bytes, count);
  }

 private:
  // Before each read attempt and write. "The line went away": the port
  // reads fail at once instead of waiting out their limits.
  bool KeepAlive() {
    keepAlive_();
    return !(abandon_ && abandon_());
  }

  std::unique_ptr<SerialDevice> inner_;
  KeepAliveFunction keepAlive_;
  AbandonTest abandon_;
};

}  // namespace

void KeepAliveClock::SleepMs(std::uint32_t ms) {
  // For example, 120 ms sleeps 50, 50 and then 20, with keepAlive called after each slice. The
  // abandon test is checked before every slice, so a Cancel ends the delay within one slice.
  while (ms > 0 && !(abandon_ && abandon_())) {
    const std::uint32_t slice = std::min(ms, kKeepAliveSliceMs);
    inner_.SleepMs(slice);
    ms -= slice;
    keepAlive_();
  }
}

DeviceOpener KeepAliveOpener(DeviceOpener inner, KeepAliveFunction keepAlive, AbandonTest abandon) {
  return [inner = std::move(inner), keepAlive = std::move(keepAlive), abandon = std::move(abandon)](
             const std::string& path, PortOpenFailure& failure) -> std::unique_ptr<SerialDevice> {
    std::unique_ptr<SerialDevice> device = inner(path, failure);
    // A failed open returns null and leaves `failure` as the inner opener filled it.
    if (!device) return nullptr;
    return std::make_unique<KeepAliveDevice>(std::move(device), keepAlive, abandon);
  };
}

}  // namespace quorv
